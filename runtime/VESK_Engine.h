#pragma once
// The engine as other threads see it: a patcher swap that waits for the running block,
// blocks that are skipped during a swap, the registry and service queue of asynchronous
// parameter interfaces, and synchronous preset operations that never overlap a block.
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "VESK_EngineCore.h"
#include "VESK_EventQueue.h"
#include "VESK_ServiceNotification.h"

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
    void beginProcessDataRefs() override {}
    void endProcessDataRefs() override {}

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

    // Data references are not exposed yet; the swap re-binds them through this hook.
    void updateExternalDataRefs() {}

    bool isSwapInProgress() const { return _swapInProgress.load(); }

    static constexpr long long SwapTimeoutMicroseconds = 10000000; // 10 s
    static constexpr long long SyncPresetTimeoutMicroseconds = 10000000;

private:
    void clearInactiveParameterInterfaces(); // registry mutex held
    bool acquireForSyncPreset();
    void releaseAfterSyncPreset();

    std::mutex _registryMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> _registry;
    std::mutex _serviceQueueMutex;
    SingleProducerQueue<ServiceNotification> _serviceQueue;
    std::atomic<bool> _swapInProgress{false};
    std::atomic<bool> _insideProcess{false};
    // Written only by the block's own thread; atomic so other threads may ask insideProcessThread().
    std::atomic<pthread_t> _processThread{pthread_t{}};
};

} // namespace VESK
