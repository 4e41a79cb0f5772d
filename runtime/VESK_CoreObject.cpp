/*
 * Wraps an engine for a host: names, ids and patcher facts come from the engine, while parameter
 * values, messages and queued presets go through the own multi-producer interface.
 * Single-precision host blocks pass through two sets of double conversion buffers, sized by
 * prepareToProcess and cut into pieces no longer than that size. Presets are checked against the
 * patcher's own state, taken at each install, before they are queued. initializeEngine must run
 * before any other call, because every member reaches through _engine.
 */
#include "VESK_CoreObject.h"

#include <algorithm>
#include <utility>

namespace VESK {

// Grows each axis to the larger of held and asked: room 2x512 asked for 4x256 becomes 4x512. Held
// samples are not kept when it grows.
void AudioBufferConverterData::reserve(Index numChannels, Index numFrames)
{
    if (numChannels <= channelRoom && numFrames <= frameRoom) {
        return;
    }
    const Index newChannels = numChannels > channelRoom ? numChannels : channelRoom;
    const Index newFrames = numFrames > frameRoom ? numFrames : frameRoom;
    // Freed before allocating, so a failed allocation leaves the object empty with zero room and
    // no dangling pointers; the catch below frees the rows already made before rethrowing.
    release();
    // Cleared: a block skipped during a swap copies these back to the host unwritten.
    SampleValue** fresh = new SampleValue*[newChannels];
    Index made = 0;
    try {
        for (; made < newChannels; ++made) {
            fresh[made] = new SampleValue[newFrames]();
        }
    } catch (...) {
        for (Index c = 0; c < made; ++c) {
            delete[] fresh[c];
        }
        delete[] fresh;
        throw;
    }
    buffers = fresh;
    channelRoom = newChannels;
    frameRoom = newFrames;
}

// Reserves first, so a shape inside the room allocates nothing; channels and frames then mark the
// part of the room that the block uses.
void AudioBufferConverterData::setup(Index numChannels, Index numFrames)
{
    reserve(numChannels, numFrames);
    channels = numChannels;
    frames = numFrames;
}

// Frees every row of channelRoom, not just the running channels, and zeroes both shape and room so
// a later reserve allocates again.
void AudioBufferConverterData::release()
{
    if (buffers != nullptr) {
        for (Index c = 0; c < channelRoom; ++c) {
            delete[] buffers[c];
        }
        delete[] buffers;
    }
    buffers = nullptr;
    channels = 0;
    frames = 0;
    channelRoom = 0;
    frameRoom = 0;
}

CoreObject::CoreObject(UniquePtr<PatcherInterface> patcher, EventHandler* handler)
{
    // The engine has to exist first, because setPatcher forwards to it.
    initializeEngine(handler);
    setPatcher(std::move(patcher));
}

CoreObject::~CoreObject()
{
    // The order matters: the own interface queues its deletion notice to a live engine.
    _outputConversion.release();
    _inputConversion.release();
    _interface.reset();
    // After the body, the queued presets and the own preset are destroyed as members, when the
    // engine is already gone.
    _engine.reset();
}

void CoreObject::initializeEngine(EventHandler* handler)
{
    // An interface of an engine that is about to go must go first.
    _interface.reset();
    // The held state describes the old engine's patcher; it is taken again after the next
    // setPatcher.
    _ownPreset.reset();
    _engine.reset(new Engine());
    _interface = _engine->createParameterInterface(ParameterEventInterface::MultiProducer, handler);
}

bool CoreObject::installPatcher(PatcherInterface* created)
{
    // Owned from the first moment: a swap that times out disposes of it through destroy().
    UniquePtr<PatcherInterface> patcher(created);
    // A null created is passed on as an empty pointer; the result is what the engine answers for
    // it.
    return setPatcher(std::move(patcher));
}

bool CoreObject::setPatcher(UniquePtr<PatcherInterface> patcher)
{
    const bool installed = _engine->setPatcher(std::move(patcher));
    // The own state is taken again even when the install failed, so it follows whatever patcher
    // the engine now holds.
    takeOwnPreset();
    return installed;
}

void CoreObject::takeOwnPreset()
{
    // Cleared first, so a failed read or a dummy answer leaves it null, which turns off the
    // fitting in setPreset.
    _ownPreset.reset();
    try {
        std::shared_ptr<const PatcherState> own = _engine->getPresetSync();
        if (own && !own->isDummy()) {
            _ownPreset = std::move(own);
        }
    } catch (...) {
        // a patcher that cannot tell its state has its presets queued unchecked
    }
}

void CoreObject::setPatcherChangedHandler(PatcherChangedHandler* handler)
{
    _engine->setPatcherChangedHandler(handler);
}

// Names, ids and info come straight from the engine; values and their conversions below go through
// the own interface.
Index CoreObject::getNumParameters() const { return _engine->getNumParameters(); }

const char* CoreObject::getParameterName(ParameterIndex index) const { return _engine->getParameterName(index); }

const char* CoreObject::getParameterId(ParameterIndex index) const { return _engine->getParameterId(index); }

void CoreObject::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    _engine->getParameterInfo(index, info);
}

ParameterValue CoreObject::getParameterValue(ParameterIndex index) { return _interface->getParameterValue(index); }

void CoreObject::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    _interface->setParameterValue(index, value, time);
}

void CoreObject::setParameterValueNormalized(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    _interface->setParameterValueNormalized(index, value, time);
}

ParameterValue CoreObject::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _interface->convertToNormalizedParameterValue(index, value);
}

ParameterValue CoreObject::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _interface->convertFromNormalizedParameterValue(index, value);
}

ParameterValue CoreObject::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _interface->constrainParameterValue(index, value);
}

ParameterIndex CoreObject::getParameterIndexForID(const char* id) const
{
    return _engine->getParameterIndexForID(id);
}

// These counts are read from the patcher installed at the time of the call, so they can change
// after a swap.
Index CoreObject::getNumMidiInputPorts() const { return _engine->getPatcher().getNumMidiInputPorts(); }

Index CoreObject::getNumMidiOutputPorts() const { return _engine->getPatcher().getNumMidiOutputPorts(); }

Index CoreObject::getNumInputChannels() const { return _engine->getPatcher().getNumInputChannels(); }

Index CoreObject::getNumOutputChannels() const { return _engine->getPatcher().getNumOutputChannels(); }

Index CoreObject::getNumSignalInParameters() const { return _engine->getPatcher().getNumSignalInParameters(); }

Index CoreObject::getNumSignalOutParameters() const { return _engine->getPatcher().getNumSignalOutParameters(); }

double CoreObject::getSampleRate() const { return _engine->getPatcher().getSampleRate(); }

Index CoreObject::getSamplesPerBlock() const { return _engine->getPatcher().getMaxBlockSize(); }

const char* CoreObject::resolveTag(MessageTag tag) const { return _engine->getPatcher().resolveTag(tag); }

Index CoreObject::getNumMessages() const { return _engine->getPatcher().getNumMessages(); }

const MessageInfo& CoreObject::getMessageInfo(Index index) const
{
    return _engine->getPatcher().getMessageInfo(index);
}

void* CoreObject::getProbingChannels(std::uint32_t outletId) const { return _engine->getProbingChannels(outletId); }

MillisecondTime CoreObject::getCurrentTime() const { return _engine->getCurrentTime(); }

void CoreObject::setCurrentTime(MillisecondTime time) { _engine->setCurrentTime(time); }

// Example: a patcher with 2 inputs plus 1 signal parameter and 2 outputs needs 3 channels, and a
// held room of 4 stays 4. A maximum of 512 held again keeps both buffers; going from 512 to 256
// reallocates at 256.
bool CoreObject::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    if (!_engine->prepareToProcess(sampleRate, maxBlockSize, force)) {
        return false;
    }
    // Every channel the patcher reads or writes; a host that hands more makes the room grow
    // once, at its first block. The frame room follows the host's latest maximum: a longer
    // block goes in pieces, so a larger room is only a larger piece.
    PatcherInterface& patcher = _engine->getPatcher();
    const Index ins = patcher.getNumInputChannels() + patcher.getNumSignalInParameters();
    const Index outs = patcher.getNumOutputChannels() + patcher.getNumSignalOutParameters();
    const Index channels = ins > outs ? ins : outs;
    const Index inputChannels = channels > _inputConversion.channelRoom ? channels : _inputConversion.channelRoom;
    const Index outputChannels = channels > _outputConversion.channelRoom ? channels : _outputConversion.channelRoom;
    // The test is for inequality, not for growth, so a smaller maximum also reallocates and the
    // room tracks the latest value.
    if (maxBlockSize != _inputConversion.frameRoom || maxBlockSize != _outputConversion.frameRoom) {
        _inputConversion.release();
        _outputConversion.release();
    }
    _inputConversion.reserve(inputChannels, maxBlockSize);
    _outputConversion.reserve(outputChannels, maxBlockSize);
    return true;
}

void CoreObject::requestCleanStart() { _engine->requestCleanStart(); }

void CoreObject::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput)
{
    _engine->process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
}

// Example: frame rooms of 256 and frames 600 give pieces of 256, 256 and 88. Because of the
// do-while, a block of 0 frames still makes one engine call of length 0.
template <typename Sample>
void CoreObject::process(const Sample* const* inputs, Index numInputs, Sample* const* outputs, Index numOutputs,
                         Index frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
    // Never prepared: there is no room to keep to, the buffers take the block's shape.
    const Index piece = _outputConversion.frameRoom > 0 && _inputConversion.frameRoom > 0
        ? (_inputConversion.frameRoom < _outputConversion.frameRoom ? _inputConversion.frameRoom
                                                                     : _outputConversion.frameRoom)
        : frames;
    Index done = 0;
    do {
        const Index length = frames - done < piece ? frames - done : piece;
        // Done on the audio thread: it allocates only when the host passes more channels than the
        // prepared room, or when nothing was prepared.
        _inputConversion.setup(numInputs, length);
        for (Index c = 0; c < numInputs; ++c) {
            const Sample* in = inputs[c] + done;
            SampleValue* wide = _inputConversion.buffers[c];
            for (Index s = 0; s < length; ++s) {
                wide[s] = static_cast<SampleValue>(in[s]);
            }
        }
        _outputConversion.setup(numOutputs, length);
        // A block the engine skips (during a swap) writes nothing: the host gets silence
        // rather than an earlier block's output.
        for (Index c = 0; c < numOutputs; ++c) {
            std::fill(_outputConversion.buffers[c], _outputConversion.buffers[c] + length, 0.0);
        }

        // The destructor writes the piece back at the end of each pass, and also when the engine
        // call leaves by an exception caught further up. It copies data.channels by data.frames,
        // which setup set to numOutputs and length.
        struct CopyBack {
            const AudioBufferConverterData& data;
            Sample* const* outputs;
            Index offset;
            ~CopyBack()
            {
                for (Index c = 0; c < data.channels; ++c) {
                    const SampleValue* wide = data.buffers[c];
                    Sample* out = outputs[c] + offset;
                    for (Index s = 0; s < data.frames; ++s) {
                        out[s] = static_cast<Sample>(wide[s]);
                    }
                }
            }
        } copyBack{_outputConversion, outputs, done};

        // The host's MIDI goes with the first piece: the engine schedules it by time, so
        // each event still reaches the patch in the piece its time falls in.
        process(_inputConversion.buffers, numInputs, _outputConversion.buffers, numOutputs, length,
                done == 0 ? midiInput : nullptr, midiOutput);
        // copyBack took its offset before this increment, so the piece just run lands at its own
        // place in the host buffers.
        done += length;
    } while (done < frames);
}

// float is the only type instantiated here; other sample types fail at link time.
template void CoreObject::process<float>(const float* const*, Index, float* const*, Index, Index,
                                         const EventList<MidiEvent>*, EventList<MidiEvent>*);

void CoreObject::scheduleEvent(EventVariant event) { _interface->scheduleEvent(std::move(event)); }

void CoreObject::sendMessage(MessageTag tag, double payload, MessageTag objectId, MillisecondTime time)
{
    _interface->sendMessage(tag, payload, objectId, time);
}

void CoreObject::sendMessage(MessageTag tag, std::unique_ptr<listbase<double, 0>> payload, MessageTag objectId,
                             MillisecondTime time)
{
    _interface->sendMessage(tag, std::move(payload), objectId, time);
}

void CoreObject::sendMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    _interface->sendMessage(tag, objectId, time);
}

ParameterEventInterfaceUniquePtr CoreObject::createParameterInterface(ParameterEventInterface::Type type,
                                                                      EventHandler* handler)
{
    return _engine->createParameterInterface(type, handler);
}

// The preset is refused silently when empty or when fitting fails. Otherwise one reference stays
// in _queuedPresets and one goes with the event, so a count of 1 later means the engine has let
// go, and the memory is freed here rather than on the audio thread.
void CoreObject::setPreset(std::unique_ptr<PatcherState> preset)
{
    // An empty pointer would reach the patcher as a null state: nothing to apply.
    if (!preset) {
        return;
    }
    // With no own state held, no fitting is done and the preset is queued as given.
    if (_ownPreset && !fitPresetTo(*preset, *_ownPreset)) {
        return;
    }
    PresetPtr shared(std::move(preset));
    {
        // The lock guards only the vector; the event is scheduled after it is released.
        std::lock_guard<std::mutex> lock(_queuedPresetsMutex);
        // Sole owner: the engine has applied it or dropped it.
        _queuedPresets.erase(std::remove_if(_queuedPresets.begin(), _queuedPresets.end(),
                                            [](const PresetPtr& kept) { return kept.use_count() == 1; }),
                             _queuedPresets.end());
        _queuedPresets.push_back(shared);
    }
    _interface->scheduleEvent(PresetEvent(0, PresetEvent::Set, std::move(shared)));
}

void CoreObject::getPreset(std::function<void(std::shared_ptr<const PatcherState>)> callback)
{
    // The engine calls the callback unchecked, on the audio thread: refuse an empty one here.
    if (!callback) {
        return;
    }
    // The event carries no state; the engine fills it and passes it to the callback.
    _interface->scheduleEvent(PresetEvent(0, PresetEvent::Get, nullptr, std::move(callback)));
}

void CoreObject::setPresetSync(std::unique_ptr<PatcherState> preset)
{
    if (!preset) {
        return;
    }
    // Goes past the queue and the fitting, straight to the engine on this thread.
    _engine->setPresetSync(std::move(preset));
}

std::shared_ptr<const PatcherState> CoreObject::getPresetSync() { return _engine->getPresetSync(); }

Index CoreObject::getNumExternalDataRefs() const { return _engine->getNumExternalDataRefs(); }

const char* CoreObject::getExternalDataId(int index) const { return _engine->getExternalDataId(index); }

ExternalDataInfo CoreObject::getExternalDataInfo(int index) const { return _engine->getExternalDataInfo(index); }

// Ownership of data passes only when the engine answers true; releaseCallback is moved along with
// it.
bool CoreObject::setExternalData(const char* id, char* data, std::size_t sizeInBytes, DataType type,
                                 std::function<void(const char*, char*)> releaseCallback)
{
    return _engine->setExternalData(id, data, sizeInBytes, type, std::move(releaseCallback));
}

void CoreObject::setExternalDataHandler(ExternalDataHandler* handler) { _engine->setExternalDataHandler(handler); }

void CoreObject::releaseExternalData(const char* id) { _engine->releaseExternalData(id); }

} // namespace VESK
