#include "VESK_CoreObject.h"

#include <utility>

namespace VESK {

void AudioBufferConverterData::setup(Index numChannels, Index numFrames)
{
    if (numChannels == channels && numFrames == frames) {
        return;
    }
    release();
    // Cleared: a block skipped during a swap copies these back to the host unwritten.
    SampleValue** fresh = new SampleValue*[numChannels];
    Index made = 0;
    try {
        for (; made < numChannels; ++made) {
            fresh[made] = new SampleValue[numFrames]();
        }
    } catch (...) {
        for (Index c = 0; c < made; ++c) {
            delete[] fresh[c];
        }
        delete[] fresh;
        throw;
    }
    buffers = fresh;
    channels = numChannels;
    frames = numFrames;
}

void AudioBufferConverterData::release()
{
    if (buffers != nullptr) {
        for (Index c = 0; c < channels; ++c) {
            delete[] buffers[c];
        }
        delete[] buffers;
    }
    buffers = nullptr;
    channels = 0;
    frames = 0;
}

CoreObject::CoreObject(UniquePtr<PatcherInterface> patcher, EventHandler* handler)
{
    initializeEngine(handler);
    setPatcher(std::move(patcher));
}

CoreObject::~CoreObject()
{
    // The order matters: the own interface queues its deletion notice to a live engine.
    _outputConversion.release();
    _inputConversion.release();
    _interface.reset();
    _engine.reset();
}

void CoreObject::initializeEngine(EventHandler* handler)
{
    // An interface of an engine that is about to go must go first.
    _interface.reset();
    _engine.reset(new Engine());
    _interface = _engine->createParameterInterface(ParameterEventInterface::MultiProducer, handler);
}

bool CoreObject::installPatcher(PatcherInterface* created)
{
    // Owned from the first moment: a swap that times out disposes of it through destroy().
    UniquePtr<PatcherInterface> patcher(created);
    return setPatcher(std::move(patcher));
}

bool CoreObject::setPatcher(UniquePtr<PatcherInterface> patcher) { return _engine->setPatcher(std::move(patcher)); }

void CoreObject::setPatcherChangedHandler(PatcherChangedHandler* handler)
{
    _engine->setPatcherChangedHandler(handler);
}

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

bool CoreObject::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    return _engine->prepareToProcess(sampleRate, maxBlockSize, force);
}

void CoreObject::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput)
{
    _engine->process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
}

template <typename Sample>
void CoreObject::process(const Sample* const* inputs, Index numInputs, Sample* const* outputs, Index numOutputs,
                         Index frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
    _inputConversion.setup(numInputs, frames);
    for (Index c = 0; c < numInputs; ++c) {
        const Sample* in = inputs[c];
        SampleValue* wide = _inputConversion.buffers[c];
        for (Index s = 0; s < frames; ++s) {
            wide[s] = static_cast<SampleValue>(in[s]);
        }
    }
    _outputConversion.setup(numOutputs, frames);

    struct CopyBack {
        const AudioBufferConverterData& data;
        Sample* const* outputs;
        ~CopyBack()
        {
            for (Index c = 0; c < data.channels; ++c) {
                const SampleValue* wide = data.buffers[c];
                Sample* out = outputs[c];
                for (Index s = 0; s < data.frames; ++s) {
                    out[s] = static_cast<Sample>(wide[s]);
                }
            }
        }
    } copyBack{_outputConversion, outputs};

    process(_inputConversion.buffers, numInputs, _outputConversion.buffers, numOutputs, frames, midiInput,
            midiOutput);
}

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

void CoreObject::setPreset(std::unique_ptr<PatcherState> preset)
{
    // An empty pointer would reach the patcher as a null state: nothing to apply.
    if (!preset) {
        return;
    }
    PresetPtr shared(std::move(preset));
    _interface->scheduleEvent(PresetEvent(0, PresetEvent::Set, std::move(shared)));
}

void CoreObject::getPreset(std::function<void(std::shared_ptr<const PatcherState>)> callback)
{
    // The engine calls the callback unchecked, on the audio thread: refuse an empty one here.
    if (!callback) {
        return;
    }
    _interface->scheduleEvent(PresetEvent(0, PresetEvent::Get, nullptr, std::move(callback)));
}

void CoreObject::setPresetSync(std::unique_ptr<PatcherState> preset)
{
    if (!preset) {
        return;
    }
    _engine->setPresetSync(std::move(preset));
}

std::shared_ptr<const PatcherState> CoreObject::getPresetSync() { return _engine->getPresetSync(); }

Index CoreObject::getNumExternalDataRefs() const { return _engine->getNumExternalDataRefs(); }

const char* CoreObject::getExternalDataId(int index) const { return _engine->getExternalDataId(index); }

ExternalDataInfo CoreObject::getExternalDataInfo(int index) const { return _engine->getExternalDataInfo(index); }

bool CoreObject::setExternalData(const char* id, char* data, std::size_t sizeInBytes, DataType type,
                                 std::function<void(const char*, char*)> releaseCallback)
{
    return _engine->setExternalData(id, data, sizeInBytes, type, std::move(releaseCallback));
}

void CoreObject::setExternalDataHandler(ExternalDataHandler* handler) { _engine->setExternalDataHandler(handler); }

void CoreObject::releaseExternalData(const char* id) { _engine->releaseExternalData(id); }

} // namespace VESK
