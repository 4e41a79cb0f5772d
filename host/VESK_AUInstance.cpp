/*
 * Adapts a JUCE audio processor to the interface's C operations. Each AUInstance creates the
 * processor as an Audio Unit wrapper would, numbers its parameters, and turns host blocks into
 * JUCE buffers. initialize prepares a scratch buffer and a MIDI buffer that render reuses.
 * initialize, uninitialize and render all hold the processor's callback lock, so render sees
 * either the old or the new buffers, never a mix. Parameter values cross the interface scaled from
 * JUCE's 0 to 1 range to 0..maximumValue, and state crosses as a class-info dictionary.
 */
#include "VESK_AUInstance.h"
#include "VESK_AUParameterId.h"
#include "VESK_JuceAudioProcessor.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace VESK {

namespace {

// A function-local static is constructed once even when first reached from several threads, so
// every session shares this one mutex.
std::mutex& sessionMutex() {
    static std::mutex mutex;
    return mutex;
}

// JUCE's Audio Unit wrapper shows a discrete parameter in its own steps and
// every other one from 0 to 1.
float maximumValue(const juce::AudioProcessorParameter& parameter) {
    // Example: a discrete parameter with 5 steps spans 0 to 4, so JUCE's normalised 0.5 is shown
    // as 2; a continuous one keeps 0.5.
    return parameter.isDiscrete() ? static_cast<float>(parameter.getNumSteps() - 1) : 1.0f;
}

void copyText(const juce::String& text, char* destination, std::size_t capacity) {
    if (capacity == 0) return;
    // Cuts at a character boundary and always terminates.
    text.copyToUTF8(destination, capacity);
}

} // namespace

AUJuceSession::AUJuceSession() {
    std::lock_guard<std::mutex> lock(sessionMutex());
    _initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

AUJuceSession::~AUJuceSession() {
    std::lock_guard<std::mutex> lock(sessionMutex());
    _initialiser.reset();
}

AUInstance::AUInstance(const AUIdentity& identity) : _identity(identity) {
    // The wrapper type tells the plug-in it runs as an Audio Unit; the play head is a member
    // declared before the processor, so it outlives the processor.
    _processor = juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_AudioUnit);
    if (_processor == nullptr) throw std::runtime_error("createPluginFilter returned no processor");
    _processor->setPlayHead(&_playHead);
    // Parameter numbers are computed once here, so the list and its order stay fixed for the
    // instance's life.
    for (auto* parameter : _processor->getParameters())
        _parameters.emplace_back(auParameterIdFor(*parameter), parameter);
}

AUInstance::~AUInstance() {
    // Releases a prepared processor under the callback lock, then destroys it before any other
    // member is destroyed.
    uninitialize();
    _processor.reset();
}

VESK_AUStatus AUInstance::initialize(double sampleRate, std::uint32_t maximumFrames) {
    // Frames must fit an int because JUCE sizes buffers with int; a zero, negative, NaN or
    // infinite rate is refused.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || maximumFrames == 0 ||
        maximumFrames > static_cast<std::uint32_t>(INT_MAX))
        return kVESK_AUErr_BadArgument;
    const int frames = static_cast<int>(maximumFrames);
    // The scratch buffer is processed in place, so it needs the larger of the two channel counts:
    // 2 inputs and 6 outputs give 6 channels.
    const int channels =
        std::max(_processor->getTotalNumInputChannels(), _processor->getTotalNumOutputChannels());
    try {
        // Allocate outside the lock; a running block keeps its buffers until the swap.
        juce::AudioBuffer<float> buffer(channels, frames);
        juce::MidiBuffer midi;
        // Reserves 2048 bytes of event storage, so render's clear and addEvent can reuse it
        // instead of growing it from empty.
        midi.ensureSize(2048);
        const juce::ScopedLock lock(_processor->getCallbackLock());
        // A second initialize releases the earlier preparation first. _initialized stays false
        // until prepareToPlay returns, so a throw leaves render refusing blocks rather than using
        // a half-prepared processor.
        if (_initialized) _processor->releaseResources();
        _initialized = false;
        // The old buffers move into the locals, which are destroyed after the lock is released.
        std::swap(_buffer, buffer);
        _midi.swapWith(midi);
        _maximumFrames = frames;
        _processor->setRateAndBufferSizeDetails(sampleRate, frames);
        _processor->prepareToPlay(sampleRate, frames);
        _initialized = true;
    } catch (const std::exception&) {
        return kVESK_AUErr_Failed;
    }
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::uninitialize() {
    const juce::ScopedLock lock(_processor->getCallbackLock());
    if (_initialized) _processor->releaseResources();
    _initialized = false;
    return kVESK_AUNoErr;
}

void AUInstance::clearOutputs(const VESK_AURenderBlock& block) noexcept {
    if (block.outputs == nullptr) return;
    for (std::uint32_t ch = 0; ch < block.numOutputChannels; ++ch)
        if (float* out = block.outputs[ch]) std::fill(out, out + block.numFrames, 0.0f);
}

VESK_AUStatus AUInstance::render(const VESK_AURenderBlock& block) noexcept {
    // Without output pointers nothing can be cleared, so this is the only error that leaves the
    // outputs as they are.
    if (block.numOutputChannels > 0 && block.outputs == nullptr) return kVESK_AUErr_BadArgument;
    if (block.numMIDIEvents > 0 && block.midiEvents == nullptr) {
        clearOutputs(block);
        return kVESK_AUErr_BadArgument;
    }

    // Held until the outputs are written, so _buffer, _midi and _maximumFrames cannot be swapped
    // mid-block.
    const juce::ScopedLock lock(_processor->getCallbackLock());
    if (!_initialized) {
        clearOutputs(block);
        return kVESK_AUErr_Uninitialized;
    }
    if (block.numFrames > static_cast<std::uint32_t>(_maximumFrames)) {
        clearOutputs(block);
        return kVESK_AUErr_TooManyFrames;
    }
    // An empty block has nothing to write; returning here also keeps the MIDI clamp below from
    // computing numFrames - 1 on zero.
    if (block.numFrames == 0) return kVESK_AUNoErr;
    if (_processor->isSuspended()) {
        clearOutputs(block);
        return kVESK_AUNoErr;
    }

    const int frames = static_cast<int>(block.numFrames);
    const int inputs = _processor->getTotalNumInputChannels();
    const int outputs = _processor->getTotalNumOutputChannels();
    // Wraps the scratch channels at this block's length without allocating; frames never exceed
    // _maximumFrames, the length they were allocated with.
    juce::AudioBuffer<float> io(_buffer.getArrayOfWritePointers(), _buffer.getNumChannels(), frames);
    for (int ch = 0; ch < io.getNumChannels(); ++ch) {
        float* dest = io.getWritePointer(ch);
        // A host channel feeds plug-in input ch only when both sides have that channel and the
        // host's pointer array exists; other inputs and the output-only channels are zeroed.
        const float* source = (ch < inputs && block.inputs != nullptr && std::uint32_t(ch) < block.numInputChannels)
                                  ? block.inputs[ch]
                                  : nullptr;
        // One input channel is a mono source: it feeds every input, so the patch's average of
        // its inputs passes it at unity rather than 6 dB low.
        if (source == nullptr && ch < inputs && block.inputs != nullptr && block.numInputChannels == 1)
            source = block.inputs[0];
        if (source != nullptr)
            std::memmove(dest, source, sizeof(float) * std::size_t(frames));
        else
            std::fill(dest, dest + frames, 0.0f);
    }

    _midi.clear();
    for (std::uint32_t i = 0; i < block.numMIDIEvents; ++i) {
        const VESK_AUMIDIEvent& event = block.midiEvents[i];
        if (event.length == 0 || event.data == nullptr || event.length > static_cast<std::uint32_t>(INT_MAX))
            continue;
        // Offsets past the block move to its last frame: with 64 frames, an offset of 100 becomes
        // 63.
        const int offset = static_cast<int>(std::min(event.frameOffset, block.numFrames - 1));
        _midi.addEvent(event.data, static_cast<int>(event.length), offset);
    }

    VESK_AUStatus status = kVESK_AUNoErr;
    // The transport pointer is valid only during this call, so it is cleared afterwards;
    // getPosition outside a block then reports no position.
    _playHead.setTransport(block.transport);
    try {
        _processor->processBlock(io, _midi);
    } catch (...) {
        // Nothing may leave the audio thread; the block is lost, not the host.
        status = kVESK_AUErr_Failed;
    }
    _playHead.setTransport(nullptr);
    if (status != kVESK_AUNoErr) {
        clearOutputs(block);
        return status;
    }

    // Host channels beyond the plug-in's outputs are zeroed, and null channel pointers are
    // skipped.
    for (std::uint32_t ch = 0; ch < block.numOutputChannels; ++ch) {
        float* out = block.outputs[ch];
        if (out == nullptr) continue;
        if (int(ch) < outputs)
            std::memmove(out, io.getReadPointer(int(ch)), sizeof(float) * std::size_t(frames));
        else
            std::fill(out, out + frames, 0.0f);
    }
    return kVESK_AUNoErr;
}

// Linear search in parameter order; if two parameters share a number, only the first can be
// reached.
juce::AudioProcessorParameter* AUInstance::findParameter(std::uint32_t id) const {
    for (const auto& entry : _parameters)
        if (entry.first == id) return entry.second;
    return nullptr;
}

VESK_AUStatus AUInstance::parameterList(std::uint32_t* ids, std::uint32_t& count) const {
    // Writes at most count numbers, then reports the full total: with count 3 and 5 parameters, 3
    // are written and count becomes 5.
    if (ids != nullptr)
        for (std::size_t i = 0; i < _parameters.size() && i < count; ++i) ids[i] = _parameters[i].first;
    count = static_cast<std::uint32_t>(_parameters.size());
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::parameterInfo(std::uint32_t id, VESK_AUParameterInfo& info) const {
    const auto* parameter = findParameter(id);
    if (parameter == nullptr) return kVESK_AUErr_InvalidParameter;
    info = VESK_AUParameterInfo{};
    // The name is asked for at most 63 characters, and copyText still cuts it to the 64-byte field
    // with its terminator.
    copyText(parameter->getName(int(sizeof info.name) - 1), info.name, sizeof info.name);
    copyText(parameter->getLabel(), info.unit, sizeof info.unit);
    const float maximum = maximumValue(*parameter);
    info.minValue = 0.0f;
    info.maxValue = maximum;
    info.defaultValue = parameter->getDefaultValue() * maximum;
    info.flags = kVESK_AUParameterFlag_Readable | kVESK_AUParameterFlag_Writable;
    if (parameter->isAutomatable()) info.flags |= kVESK_AUParameterFlag_Automatable;
    if (parameter->isDiscrete()) info.flags |= kVESK_AUParameterFlag_Discrete;
    const int steps = parameter->getNumSteps();
    // JUCE's default step count marks a continuous parameter, which is reported as 0 steps.
    info.numSteps = steps == juce::AudioProcessor::getDefaultNumParameterSteps() ? 0u : std::uint32_t(steps);
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::getParameter(std::uint32_t id, float& value) const {
    const auto* parameter = findParameter(id);
    if (parameter == nullptr) return kVESK_AUErr_InvalidParameter;
    value = parameter->getValue() * maximumValue(*parameter);
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::setParameter(std::uint32_t id, float value) {
    auto* parameter = findParameter(id);
    if (parameter == nullptr) return kVESK_AUErr_InvalidParameter;
    if (!std::isfinite(value)) return kVESK_AUErr_InvalidParameterValue;
    // Values are divided back into JUCE's range and clamped: on a 0..4 parameter, 3 becomes 0.75
    // and 10 becomes 1.
    const float normalised = juce::jlimit(0.0f, 1.0f, value / maximumValue(*parameter));
    // An unchanged value sends no host notification.
    if (normalised != parameter->getValue()) parameter->setValueNotifyingHost(normalised);
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::stringFromValue(std::uint32_t id, float value, char* text, std::uint32_t capacity) const {
    const auto* parameter = findParameter(id);
    if (parameter == nullptr) return kVESK_AUErr_InvalidParameter;
    if (text == nullptr || capacity == 0) return kVESK_AUErr_BadArgument;
    if (!std::isfinite(value)) return kVESK_AUErr_InvalidParameterValue;
    const float normalised = juce::jlimit(0.0f, 1.0f, value / maximumValue(*parameter));
    // JUCE's text is asked for up to 256 characters, then cut to the caller's capacity.
    copyText(parameter->getText(normalised, 256), text, capacity);
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::valueFromString(std::uint32_t id, const char* text, float& value) const {
    const auto* parameter = findParameter(id);
    if (parameter == nullptr) return kVESK_AUErr_InvalidParameter;
    if (text == nullptr) return kVESK_AUErr_BadArgument;
    const float normalised = parameter->getValueForText(juce::String::fromUTF8(text));
    if (!std::isfinite(normalised)) return kVESK_AUErr_InvalidParameterValue;
    value = normalised * maximumValue(*parameter);
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::getClassInfo(VESK_AUClassInfo*& info) {
    try {
        juce::MemoryBlock state;
        _processor->getStateInformation(state);
        info = makeAUClassInfo(_identity, state.getData(), state.getSize());
    } catch (const std::exception&) {
        return kVESK_AUErr_Failed;
    }
    return kVESK_AUNoErr;
}

VESK_AUStatus AUInstance::setClassInfo(const VESK_AUClassInfo& info) {
    const void* state = nullptr;
    std::size_t size = 0;
    // The dictionary is checked against this instance's identity first, and any failure status is
    // passed through unchanged.
    if (auto status = readAUClassInfo(info, _identity, state, size); status != kVESK_AUNoErr) return status;
    if (size > static_cast<std::size_t>(INT_MAX)) return kVESK_AUErr_BadArgument;
    // A dictionary without a state block restores nothing, as JUCE's wrapper does.
    if (size == 0) return kVESK_AUNoErr;
    try {
        // JUCE's own restore has no result; ours says whether the plug-in took the block.
        if (auto* processor = dynamic_cast<JuceAudioProcessor*>(_processor.get())) {
            if (!processor->restoreState(state, static_cast<int>(size))) return kVESK_AUErr_InvalidState;
        } else {
            _processor->setStateInformation(state, static_cast<int>(size));
        }
    } catch (const std::exception&) {
        return kVESK_AUErr_Failed;
    }
    return kVESK_AUNoErr;
}

} // namespace VESK
