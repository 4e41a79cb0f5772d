#pragma once
// One editor row per host parameter: a bar slider that changes the parameter the way host
// automation does, and a timer that picks up changes made elsewhere.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace VESK {

class ProcessorParameterPropertyComp : public juce::PropertyComponent,
                                       private juce::AudioProcessorListener,
                                       private juce::Timer {
public:
    class ParamSlider : public juce::Slider {
    public:
        ParamSlider(juce::AudioProcessor& processor, int index);
        void valueChanged() override;
        juce::String getTextFromValue(double) override;

    private:
        juce::AudioProcessorParameter* parameter() const;

        juce::AudioProcessor& _processor;
        const int _index;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParamSlider)
    };

    ProcessorParameterPropertyComp(const juce::String& name, juce::AudioProcessor& processor, int index);
    ~ProcessorParameterPropertyComp() override;

    // Message thread: the slider follows the parameter unless the user is dragging it.
    void refresh() override;
    // Any thread: the next timer tick refreshes the row.
    void markChanged() { _changed.store(true); }

private:
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // Called on whichever thread changed the parameter.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int parameterIndex, float) override;
    // Polls fast after a change and backs off while idle.
    void timerCallback() override;

    juce::AudioProcessor& _processor;
    const int _index;
    std::atomic<bool> _changed{false};
    ParamSlider _slider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProcessorParameterPropertyComp)
};

} // namespace VESK
