#pragma once
// The runtime as a host sees it: owns the engine (and through it the patch), routes
// parameter access through its own multi-producer interface, converts single-precision
// host buffers, and assembles message and preset events.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "VESK_DataRef.h"
#include "VESK_Engine.h"
#include "VESK_EventHandler.h"
#include "VESK_ExternalData.h"
#include "VESK_Events.h"
#include "VESK_Interfaces.h"
#include "VESK_Logger.h"
#include "VESK_PatcherState.h"

namespace VESK {

// What the patch's exported entry point hands out: makes a new patcher, owned by the caller.
using PatcherFactoryFunction = PatcherInterface* (*)();

} // namespace VESK

// Exported by the patch under plain names. Only CoreObject(EventHandler*) and setPatcher()
// refer to them, and both are inline below: a program that never uses them (a test around a
// given patcher) does not need the patch at link time.
extern "C" {
VESK::PatcherFactoryFunction GetPatcherFactoryFunction();
void SetLogger(VESK::Logger* logger);
}

namespace VESK {

// One side of the single-precision road: double buffers with room for the longest block the
// host was prepared for, of which a block uses its own shape.
struct AudioBufferConverterData {
    Index channels = 0; // of the running block
    Index frames = 0;
    SampleValue** buffers = nullptr;
    Index channelRoom = 0; // allocated
    Index frameRoom = 0;

    AudioBufferConverterData() = default;
    AudioBufferConverterData(const AudioBufferConverterData&) = delete;
    AudioBufferConverterData& operator=(const AudioBufferConverterData&) = delete;
    ~AudioBufferConverterData() { release(); }

    // Main thread: room for at least this shape; what was held is kept when it is enough.
    void reserve(Index numChannels, Index numFrames);
    // Audio thread: the shape of the next block, which must fit the frame room. Allocates
    // only when the block has more channels than the room (a new host layout).
    void setup(Index numChannels, Index numFrames);
    void release();
};

class CoreObject : public BaseInterface, public ProbingInterface {
public:
    // Installs this system's patch through its exported entry points.
    explicit CoreObject(EventHandler* handler);
    // Installs the given patcher; the patch's entry points are not used.
    CoreObject(UniquePtr<PatcherInterface> patcher, EventHandler* handler);
    // Every interface made by createParameterInterface must be gone before this runs.
    virtual ~CoreObject();

    CoreObject(const CoreObject&) = delete;
    CoreObject& operator=(const CoreObject&) = delete;

    void initializeEngine(EventHandler* handler);
    // The patch made by its exported creator; false when it made none or the swap timed out.
    bool setPatcher();
    bool setPatcher(UniquePtr<PatcherInterface> patcher);
    void setPatcherChangedHandler(PatcherChangedHandler* handler);

    // ParameterInterface: values live in the own interface's shadows, any thread.
    Index getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void setParameterValueNormalized(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;
    // The first parameter with this id, or INVALID_INDEX.
    ParameterIndex getParameterIndexForID(const char* id) const;

    // Facts of the installed patcher.
    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;
    Index getNumSignalInParameters() const;
    Index getNumSignalOutParameters() const;
    double getSampleRate() const;
    Index getSamplesPerBlock() const;
    const char* resolveTag(MessageTag tag) const;
    Index getNumMessages() const;
    const MessageInfo& getMessageInfo(Index index) const;

    void* getProbingChannels(std::uint32_t outletId) const override;
    MillisecondTime getCurrentTime() const;
    void setCurrentTime(MillisecondTime time);

    // Main thread; false and nothing done during a patcher swap. Also gives the conversion
    // buffers room for blocks of maxBlockSize frames, so the single-precision road allocates
    // nothing whatever the length of the host's blocks.
    bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force);
    // Any thread: the next block that runs the patcher starts from a clean signal state,
    // prepared again at its sizes; a forced preparation before it fulfils the request.
    void requestCleanStart();
    // Audio thread. Either MIDI list may be null.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames, const EventList<MidiEvent>* midiInput = nullptr,
                 EventList<MidiEvent>* midiOutput = nullptr);
    // Single precision through the conversion buffers; instantiated for float. A block longer
    // than prepared goes to the engine in pieces of the prepared length.
    template <typename Sample>
    void process(const Sample* const* inputs, Index numInputs, Sample* const* outputs, Index numOutputs,
                 Index frames, const EventList<MidiEvent>* midiInput = nullptr,
                 EventList<MidiEvent>* midiOutput = nullptr);

    // Reaches the engine at the start of the next block, through the own interface's queue.
    void scheduleEvent(EventVariant event);
    void sendMessage(MessageTag tag, double payload, MessageTag objectId, MillisecondTime time);
    void sendMessage(MessageTag tag, std::unique_ptr<listbase<double, 0>> payload, MessageTag objectId,
                     MillisecondTime time);
    void sendMessage(MessageTag tag, MessageTag objectId, MillisecondTime time);

    // The caller owns the result and destroys it before this object.
    ParameterEventInterfaceUniquePtr createParameterInterface(ParameterEventInterface::Type type,
                                                              EventHandler* handler);

    // Queued: applied, or captured for the callback, on the audio thread in the next block.
    // A preset is fitted to the patcher's own state here, not there (fitPresetTo): one the
    // patcher could not read whole is refused, and nothing is queued. The block that applies
    // it neither allocates nor frees: the sub-states it lacks are added here, and this object
    // keeps a reference until the block is done with it (let go at a later call).
    void setPreset(std::unique_ptr<PatcherState> preset);
    void getPreset(std::function<void(std::shared_ptr<const PatcherState>)> callback);
    // On the calling thread; refused during a swap (a dummy preset is answered then).
    void setPresetSync(std::unique_ptr<PatcherState> preset);
    std::shared_ptr<const PatcherState> getPresetSync();

    // External data references, as the engine exposes them (positions in its exposed list).
    // setExternalData answers whether the block was taken; one that was not stays the
    // caller's and never reaches releaseCallback. One producer at a time, never during a swap.
    Index getNumExternalDataRefs() const;
    const char* getExternalDataId(int index) const;
    ExternalDataInfo getExternalDataInfo(int index) const;
    bool setExternalData(const char* id, char* data, std::size_t sizeInBytes, DataType type,
                         std::function<void(const char*, char*)> releaseCallback);
    void setExternalDataHandler(ExternalDataHandler* handler);
    void releaseExternalData(const char* id);

private:
    bool installPatcher(PatcherInterface* created);
    // The installed patcher's own state, read through the synchronous road.
    void takeOwnPreset();

    // Destroyed in reverse: output and input conversion data, the own interface, the engine.
    std::unique_ptr<Engine> _engine;
    ParameterEventInterfaceUniquePtr _interface;
    AudioBufferConverterData _inputConversion;
    AudioBufferConverterData _outputConversion;
    // The patcher's own state, as it was installed: what queued presets are fitted to. Null
    // when it could not be read (no check then). Set between swaps only.
    std::shared_ptr<const PatcherState> _ownPreset;
    // Queued presets, kept until the engine holds no reference: the last one goes here,
    // never on the audio thread.
    std::mutex _queuedPresetsMutex;
    std::vector<PresetPtr> _queuedPresets;
};

extern template void CoreObject::process<float>(const float* const*, Index, float* const*, Index, Index,
                                                const EventList<MidiEvent>*, EventList<MidiEvent>*);

inline CoreObject::CoreObject(EventHandler* handler)
{
    initializeEngine(handler);
    setPatcher();
}

inline bool CoreObject::setPatcher()
{
    const PatcherFactoryFunction creator = ::GetPatcherFactoryFunction();
    ::SetLogger(logger);
    return installPatcher(creator != nullptr ? creator() : nullptr);
}

} // namespace VESK
