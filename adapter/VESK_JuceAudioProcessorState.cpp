// The runtime's outgoing events as the processor receives them (message thread), and the
// host's programs. State save and restore are built with the preset JSON road.
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PresetJSON.h"
#include "VESK_PresetList.h"

namespace VESK {

void JuceAudioProcessor::eventsAvailable()
{
    // Audio thread: only ask for a drain on the message thread.
    triggerAsyncUpdate();
}

void JuceAudioProcessor::handleAsyncUpdate()
{
    if (boundInterface != nullptr) {
        boundInterface->drainEvents();
    }
}

void JuceAudioProcessor::handleStartupEvent(const StartupEvent& event)
{
    _isInStartup = event.type == StartupEvent::Begin;
}

void JuceAudioProcessor::handlePresetEvent(const PresetEvent& event)
{
    if (event.type == PresetEvent::SettingBegin) {
        _isSettingPreset = true;
    } else if (event.type == PresetEvent::SettingEnd) {
        _isSettingPreset = false;
    }
}

void JuceAudioProcessor::handleParameterEvent(const ParameterEvent& event)
{
    const auto it = _paramIndexMap.find(event.index);
    if (it == _paramIndexMap.end()) {
        return;
    }
    const auto value = static_cast<float>(_core.convertToNormalizedParameterValue(event.index, event.value));
    juce::AudioProcessorParameter* parameter = getParameters()[it->second];
    if (parameter == nullptr) {
        return;
    }
    if (_isInStartup) {
        parameter->setValue(value);
    } else if (_isSettingPreset || _notifyParams.count(event.index) != 0) {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(value);
        parameter->endChangeGesture();
    }
}

int JuceAudioProcessor::getNumPrograms() { return _presetList ? static_cast<int>(_presetList->size()) + 1 : 1; }

int JuceAudioProcessor::getCurrentProgram() { return _currentProgram; }

void JuceAudioProcessor::setCurrentProgram(int index)
{
    if (!_presetList) {
        return;
    }
    _currentProgram = index;
    if (index == 0) {
        if (_initialPreset) {
            auto copy = std::make_unique<PatcherState>();
            copyPreset(*_initialPreset, *copy);
            _core.setPreset(std::move(copy));
        }
    } else if (index > 0) {
        if (auto preset = _presetList->presetAtIndex(static_cast<std::size_t>(index - 1))) {
            _core.setPreset(std::move(preset));
        }
    }
}

const juce::String JuceAudioProcessor::getProgramName(int index)
{
    if (index < 0 || !_presetList) {
        return {};
    }
    if (index == 0) {
        return "inital";
    }
    return juce::String(_presetList->presetNameAtIndex(static_cast<std::size_t>(index - 1)));
}

void JuceAudioProcessor::changeProgramName(int, const juce::String&) {}

void JuceAudioProcessor::getStateInformation(juce::MemoryBlock&)
{
    // Filled by the preset JSON road.
}

void JuceAudioProcessor::setStateInformation(const void*, int)
{
    // Filled by the preset JSON road.
}

} // namespace VESK
