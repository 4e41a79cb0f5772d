/*
 * Each row pairs a bar slider over the parameter's normalized 0 to 1 range with a polling timer.
 * Moving the slider sets the parameter as one host-notified change gesture. Changes made anywhere
 * arrive through the processor listener, which only sets an atomic flag; the timer then refreshes
 * the slider on the message thread. While changes keep arriving the timer ticks at 50 Hz. When
 * idle, its period grows by 10 ms per tick up to 250 ms.
 */
#include "VESK_ProcessorParameterPropertyComp.h"

#include <algorithm>

namespace VESK {

namespace {
constexpr int rowHeight = 25;
constexpr int idleFirstPeriodMs = 100;
constexpr int activeRateHz = 50;
constexpr int idleStepMs = 10;
constexpr int idleLongestPeriodMs = 250;
} // namespace

ProcessorParameterPropertyComp::ParamSlider::ParamSlider(juce::AudioProcessor& processor, int index)
    : _processor(processor), _index(index)
{
    const int steps = parameter()->getNumSteps();
    // JUCE's default step count (2^31 - 1) means continuous.
    if (steps >= 2 && steps <= 2147483646) {
        // With 5 steps the interval is 0.25, so the slider snaps to 0, 0.25, 0.5, 0.75 and 1.
        setRange(0.0, 1.0, 1.0 / (steps - 1));
    } else {
        setRange(0.0, 1.0, 0.0);
    }
    setSliderStyle(juce::Slider::LinearBar);
    setTextBoxIsEditable(false);
    setScrollWheelEnabled(true);
}

juce::AudioProcessorParameter* ProcessorParameterPropertyComp::ParamSlider::parameter() const
{
    return _processor.getParameters()[_index];
}

void ProcessorParameterPropertyComp::ParamSlider::valueChanged()
{
    const auto value = static_cast<float>(getValue());
    juce::AudioProcessorParameter* p = parameter();
    // A refresh that sets the slider to the parameter's own value must not echo back to the host.
    if (p->getValue() != value) {
        p->beginChangeGesture();
        p->setValueNotifyingHost(value);
        p->endChangeGesture();
        updateText();
    }
}

juce::String ProcessorParameterPropertyComp::ParamSlider::getTextFromValue(double)
{
    juce::AudioProcessorParameter* p = parameter();
    return p->getCurrentValueAsText() + " " + p->getLabel().trimEnd();
}

ProcessorParameterPropertyComp::ProcessorParameterPropertyComp(const juce::String& name,
                                                               juce::AudioProcessor& processor, int index)
    : juce::PropertyComponent(name, rowHeight), _processor(processor), _index(index), _slider(processor, index)
{
    startTimer(idleFirstPeriodMs);
    addAndMakeVisible(_slider);
    _processor.addListener(this);
}

ProcessorParameterPropertyComp::~ProcessorParameterPropertyComp() { _processor.removeListener(this); }

void ProcessorParameterPropertyComp::refresh()
{
    // The flag is cleared before the value is read, so a change made during the refresh is picked
    // up on the next tick.
    _changed.store(false);
    if (_slider.getThumbBeingDragged() < 0) {
        // Without notification, valueChanged is not called and nothing is sent back to the host.
        _slider.setValue(_processor.getParameters()[_index]->getValue(), juce::dontSendNotification);
    }
    _slider.updateText();
}

void ProcessorParameterPropertyComp::audioProcessorParameterChanged(juce::AudioProcessor*, int parameterIndex, float)
{
    if (parameterIndex == _index) {
        markChanged();
    }
}

void ProcessorParameterPropertyComp::timerCallback()
{
    if (_changed.load()) {
        refresh();
        startTimerHz(activeRateHz);
    } else {
        // From idle, 100 ms becomes 110 ms, then 120 ms, and so on up to 250 ms, where min keeps
        // it. After active polling at 20 ms, the next period is 30 ms.
        startTimer(std::min(getTimerInterval(), idleLongestPeriodMs - idleStepMs) + idleStepMs);
    }
}

} // namespace VESK
