#pragma once
// One editor row per exposed data reference: the loaded file's name and a "load" button.
#include <juce_gui_basics/juce_gui_basics.h>

namespace VESK {

class JuceAudioProcessor;
class VESKAudioProcessorEditor;

class DataRefPropertyComp : public juce::PropertyComponent, private juce::Button::Listener {
public:
    DataRefPropertyComp(const juce::String& id, JuceAudioProcessor& processor, VESKAudioProcessorEditor* editor);

    void resized() override;
    void refresh() override {}
    void setFileName(const juce::String& fileName) { _label.setText(fileName, juce::dontSendNotification); }

private:
    void buttonClicked(juce::Button*) override;

    JuceAudioProcessor& _processor;
    VESKAudioProcessorEditor* _editor;
    juce::Label _label;
    juce::TextButton _loadButton{"load"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataRefPropertyComp)
};

} // namespace VESK
