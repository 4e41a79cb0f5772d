#pragma once
// The engine as other threads see it: a patcher swap that waits for the running block,
// blocks that are skipped during a swap, the registry and service queue of asynchronous
// parameter interfaces, synchronous preset operations that never overlap a block, and the
// data references it exposes to the host (VESK_EngineDataRefs.cpp).
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "VESK_EngineCore.h"
#include "VESK_EventQueue.h"
#include "VESK_ExternalData.h"
#include "VESK_ServiceNotification.h"
#include "VESK_String.h"

namespace VESK {

class Engine : public EngineCore {
public:
    Engine();
    ~Engine() override;

    bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force) override;
    bool setPatcher(UniquePtr<PatcherInterface> patcher) override;
    Index InitialActiveParameterInterfaces() override { return 32; }
    ParameterEventInterfaceUniquePtr createParameterInterface(ParameterEventInterface::Type type,
                                                              EventHandler* handler) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput) override;
    void setPresetSync(std::unique_ptr<PatcherState> preset) override;
    std::shared_ptr<const PatcherState> getPresetSync() override;
    // Installs queued data and lets the external data handler update references (engine's thread).
    void beginProcessDataRefs() override;
    void endProcessDataRefs() override;

    // The schedule callback is not called while a swap is in progress.
    void scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                     ParameterValue value) override;
    void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) override;
    void rescheduleEventTarget(const EventTarget* target) override;

    // Applies queued interface creations and deletions; only the thread running the engine calls it.
    void handleServiceQueue();
    // Any thread; serialised by the service-queue mutex.
    void queueServiceEvent(const ServiceNotification& notice);
    // Any thread; keeps a second reference to the implementation until it is inactive.
    void registerAsyncParameterInterface(std::shared_ptr<ParameterEventInterfaceImpl> impl);
    // True only on the thread of a running guarded block.
    bool insideProcessThread() const;

    // External data references (the positions are those of the exposed list).
    // Valid between swaps, from any thread.
    Index getNumExternalDataRefs() const { return _exposedDataRefs.size(); }
    const char* getExternalDataId(int index) const;
    ExternalDataInfo getExternalDataInfo(int index) const;
    // Queue new data for the named reference, installed at the start of the next block. One
    // producer at a time, never during a swap. Answers whether the data was taken: when not
    // (unknown name, type mismatch) the caller keeps the block and its callback is never
    // called for it; a mismatch still empties the reference at the next block.
    bool setExternalData(const char* id, char* data, std::size_t sizeInBytes, DataType type,
                         DataRefReleaseCallback releaseCallback);
    void releaseExternalData(const char* id);
    // Stored without synchronisation: set only while no block runs. Not owned.
    void setExternalDataHandler(ExternalDataHandler* handler) { _externalDataHandler = handler; }
    // Rebuilds the name table and the exposed list from the installed patcher (swapping thread).
    void updateExternalDataRefs();

    bool isSwapInProgress() const { return _swapInProgress.load(); }
    // Any thread: the next block that owns the engine first prepares the patcher again,
    // forced, at its sizes (a clean signal state). Blocks that pass through or meet a swap
    // leave it due; a forced preparation fulfils it.
    void requestCleanStart() { _cleanStartDue.store(true); }

    static constexpr long long SwapTimeoutMicroseconds = 10000000; // 10 s
    static constexpr long long SyncPresetTimeoutMicroseconds = 10000000;
    // MIDI kept from blocks that pass through; beyond it, note-offs are kept first.
    static constexpr std::size_t DeferredMidiRoom = 256;

private:
    void clearInactiveParameterInterfaces(); // registry mutex held
    // A newly active interface: the values that changed since it read them.
    void catchUpNewInterface(ParameterEventInterfaceImpl& impl, std::uint64_t readAt);
    bool acquireForSyncPreset();
    void releaseAfterSyncPreset();
    // A block that meets a synchronous preset operation: input through, MIDI kept.
    void passBlockThrough(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                          Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput);
    // Installs every queued request; announce sends each change to the patcher as an event.
    void applyExternalDataRequests(bool announce);
    void sendDataRefEvent(const ExternalDataRef& record);
    void handlerUpdatesDataRef(Index position, char* data, std::size_t size, DataType type);
    void handlerReleasesDataRef(Index position);

    std::mutex _registryMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> _registry;
    std::unordered_map<String, std::shared_ptr<ExternalDataRef>, StringHasher> _externalDataRefs;
    std::vector<ExternalDataRef*> _exposedDataRefs;
    SingleProducerQueue<ExternalDataEvent> _externalDataQueue;
    ExternalDataHandler* _externalDataHandler = nullptr;
    // Built once, so handing them to the handler at every block allocates nothing.
    UpdateRefCallback _handlerUpdate;
    ReleaseRefCallback _handlerRelease;

    std::mutex _serviceQueueMutex;
    SingleProducerQueue<ServiceNotification> _serviceQueue;
    std::atomic<bool> _swapInProgress{false};
    std::atomic<bool> _insideProcess{false};
    std::atomic<bool> _cleanStartDue{false};
    // Written only by the block's own thread; atomic so other threads may ask insideProcessThread().
    // Cleared as the block ends, so a thread later given an ended thread's id never finds it here.
    std::atomic<pthread_t> _processThread{pthread_t{}};
    // The thread running a synchronous preset operation; written only by that thread, and
    // cleared by it as the operation ends.
    std::atomic<pthread_t> _syncPresetThread{pthread_t{}};
    // MIDI of blocks that passed through, for the next block; audio thread only.
    EventList<MidiEvent> _deferredMidi{DeferredMidiRoom};
};

} // namespace VESK
