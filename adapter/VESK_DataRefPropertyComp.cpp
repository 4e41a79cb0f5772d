/*
 * Builds one property row for a data reference id, which is also the component's name: the label
 * starts with the file the processor reports for that id, and the button hands the id back to the
 * editor's file chooser.
 */
#include "VESK_DataRefPropertyComp.h"

#include "VESK_JuceAudioProcessor.h"
#include "VESK_JuceAudioProcessorEditor.h"

namespace VESK {

DataRefPropertyComp::DataRefPropertyComp(const juce::String& id, JuceAudioProcessor& processor,
                                         VESKAudioProcessorEditor* editor)
    : juce::PropertyComponent(id, 25), _processor(processor), _editor(editor)
{
    _loadButton.addListener(this);
    _label.setText(_processor.loadedDataRefFile(id), juce::dontSendNotification);
    addAndMakeVisible(_label);
    addAndMakeVisible(_loadButton);
}

void DataRefPropertyComp::resized()
{
    const juce::Rectangle<int> bounds = getLocalBounds();
    // Both children share the right half, label to button as 2 to 0.5: a 200-pixel row puts them
    // at x+100 with an 80-pixel label and a 20-pixel button.
    const int half = bounds.getWidth() / 2;
    const float height = static_cast<float>(bounds.getHeight());
    juce::FlexBox box;
    box.items.add(juce::FlexItem(_label).withFlex(2.0f).withHeight(height));
    box.items.add(juce::FlexItem(_loadButton).withFlex(0.5f).withHeight(height));
    box.performLayout(juce::Rectangle<int>(bounds.getX() + bounds.getWidth() - half, bounds.getY(), half,
                                           bounds.getHeight()));
}

void DataRefPropertyComp::buttonClicked(juce::Button*)
{
    // Without an editor a click does nothing.
    if (_editor != nullptr) {
        _editor->chooseFileForDataRef(getName());
    }
}

} // namespace VESK
