#include "VESK_PresetPropertyComp.h"

namespace VESK {

PresetPropertyComp::PresetPropertyComp(juce::AudioProcessor& processor)
    : juce::PropertyComponent("Preset", 25), _processor(processor)
{
    _comboBox.clear(juce::sendNotificationAsync);
    // Item ids are program index + 1: JUCE reserves id 0 for "nothing selected".
    for (int p = 0; p < _processor.getNumPrograms(); ++p) {
        const juce::String name = _processor.getProgramName(p);
        if (name.isNotEmpty()) {
            _comboBox.addItem(name, p + 1);
        }
    }
    _comboBox.addListener(this);
    addAndMakeVisible(_comboBox);
}

PresetPropertyComp::~PresetPropertyComp() { _comboBox.removeListener(this); }

void PresetPropertyComp::comboBoxChanged(juce::ComboBox*)
{
    // An emptied selection names no program.
    const int id = _comboBox.getSelectedId();
    if (id > 0) {
        _processor.setCurrentProgram(id - 1);
    }
}

} // namespace VESK
