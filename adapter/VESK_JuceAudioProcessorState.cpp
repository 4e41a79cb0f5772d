// The runtime's outgoing events as the processor receives them (message thread), state
// save and restore, and the host's programs.
#include <exception>
#include <iostream>
#include <string>

#include "VESK_JuceAudioProcessor.h"
#include "VESK_PresetJSON.h"
#include "VESK_PresetList.h"
#include "VESK_StateBlock.h"

namespace VESK {

void JuceAudioProcessor::eventsAvailable()
{
    // Audio thread: only mark the events for the message thread's timer.
    _eventsWaiting.store(true, std::memory_order_release);
}

void JuceAudioProcessor::pollOutgoingEvents()
{
    // Cleared before the drain: events pushed while it runs mark the flag again.
    if (_eventsWaiting.exchange(false, std::memory_order_acq_rel)) {
        drainOutgoingEvents();
    }
}

void JuceAudioProcessor::handleAsyncUpdate() { drainOutgoingEvents(); }

void JuceAudioProcessor::drainOutgoingEvents()
{
    // A host may restore a state on another thread while the message thread runs its
    // update: one drain at a time keeps the interface's single consumer, and the handler
    // slots with their start-up and preset flags, to one thread.
    std::lock_guard<std::mutex> lock(_drainMutex);
    if (boundInterface != nullptr) {
        boundInterface->drainEvents();
    }
}

void JuceAudioProcessor::handleStartupEvent(const StartupEvent& event)
{
    _isInStartup = event.type == StartupEvent::Begin;
    if (event.type == StartupEvent::End) {
        announceValuesToLv2Host();
    }
}

void JuceAudioProcessor::announceValuesToLv2Host()
{
    // An LV2 host that does not ask with patch:Get (answered in the LV2 entry) learns a
    // parameter's value only from a patch:Set that the wrapper sends in the block after a
    // listener call. Start-up sets the values silently and a restore reports only what the
    // patch pushed, so such hosts would show 0 or the description's defaults. The listener
    // call alone tells the wrapper what to send; other formats read the values from the
    // parameters and are left alone, since their wrappers turn such a call into an edit the
    // host may record.
    if (wrapperType != wrapperType_LV2) {
        return;
    }
    for (juce::AudioProcessorParameter* parameter : getParameters()) {
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
    }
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

void JuceAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    std::string reason;
    if (!writeStateBlock(*_core.getPresetSync(), destData, reason)) {
        std::cerr << "exception writing state " << reason << std::endl;
    }
}

void JuceAudioProcessor::setStateInformation(const void* data, int sizeInBytes) { restoreState(data, sizeInBytes); }

bool JuceAudioProcessor::restoreState(const void* data, int sizeInBytes)
{
    // A block that is not a preset this patch can apply (empty, cut short, not JSON, of the
    // wrong shape) is refused whole, before anything is applied: hosts hand back whatever
    // their project file holds, and a restore must never leave the plug-in half-restored.
    std::string reason;
    std::unique_ptr<PatcherState> state = readStateBlock(data, sizeInBytes, _core, reason);
    if (!state) {
        std::cerr << "ignoring state that is not a preset: " << reason << std::endl;
        return false;
    }
    bool applied = true;
    try {
        _core.setPresetSync(std::move(state));
    } catch (const std::exception& e) {
        // Not expected after the checks above; the values applied so far stay and are drained.
        std::cerr << "exception applying state " << e.what() << std::endl;
        applied = false;
    }
    drainOutgoingEvents();
    if (!applied) {
        // The application ended without its end notice.
        std::lock_guard<std::mutex> lock(_drainMutex);
        _isSettingPreset = false;
    }
    announceValuesToLv2Host();
    return applied;
}

} // namespace VESK
