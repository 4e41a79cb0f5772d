#pragma once
// The editor's "Preset" row: a drop-down list of the named programs.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace VESK {

class PresetPropertyComp : public juce::PropertyComponent, public juce::ComboBox::Listener {
public:
    explicit PresetPropertyComp(juce::AudioProcessor& processor);
    ~PresetPropertyComp() override;

    void refresh() override {}
    void comboBoxChanged(juce::ComboBox*) override;

private:
    juce::AudioProcessor& _processor;
    juce::ComboBox _comboBox{"Presets"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetPropertyComp)
};

} // namespace VESK
