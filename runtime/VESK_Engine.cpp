#include "VESK_Engine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "VESK_MidiRoom.h"
#include "VESK_NullPatcher.h"
#include "VESK_PatcherState.h"

namespace VESK {

namespace {

using Clock = std::chrono::steady_clock;

long long microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

bool isCallingThread(const std::atomic<pthread_t>& thread)
{
    const pthread_t recorded = thread.load(std::memory_order_relaxed);
    return pthread_equal(recorded, pthread_t{}) == 0 && pthread_equal(recorded, pthread_self()) != 0;
}

} // namespace

Engine::Engine()
    : _handlerUpdate([this](Index position, char* data, std::size_t size, DataType type) {
          handlerUpdatesDataRef(position, data, size, type);
      }),
      _handlerRelease([this](Index position) { handlerReleasesDataRef(position); })
{
    // The base reserved its own smaller room; interfaces join on the audio thread, which
    // must not grow the list.
    _activeInterfaces.reserve(InitialActiveParameterInterfaces());
}

Engine::~Engine()
{
    for (auto& impl : _registry) {
        impl->deactivate();
    }
    // Before the patcher goes: data still queued is installed first (so a block queued twice
    // is handed back once), then every installed block goes back through its callback.
    applyExternalDataRequests(false);
    for (auto& entry : _externalDataRefs) {
        entry.second->releaseLastData();
    }
    _exposedDataRefs.clear();
    _externalDataRefs.clear();
    // While the registry still keeps the asynchronous ones alive.
    deactivateActiveInterfaces();
}

bool Engine::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    if (_swapInProgress.load()) {
        return false;
    }
    if (force) {
        // Cleared first: a clean start asked for while this runs is still taken.
        _cleanStartDue.store(false);
    }
    return EngineCore::prepareToProcess(sampleRate, maxBlockSize, force);
}

bool Engine::setPatcher(UniquePtr<PatcherInterface> patcher)
{
    const bool result = static_cast<bool>(patcher);
    if (!patcher) {
        patcher.reset(new NullPatcher());
    }
    const Clock::time_point start = Clock::now();

    // Store the swap flag, then read the block's flag: with both sequentially consistent,
    // a block that starts from here on sees the swap and returns.
    _swapInProgress.store(true);
    while (_insideProcess.load()) {
        // Busy: the end of the block is seen at once. The swap runs on the main thread only.
        if (microsecondsSince(start) > SwapTimeoutMicroseconds) {
            _swapInProgress.store(false);
            return false;
        }
    }

    struct SwapEnd {
        std::atomic<bool>& flag;
        ~SwapEnd() { flag.store(false); }
    } swapEnd{_swapInProgress};

    handleServiceQueue();

    PatcherState state;
    _patcher->extractState(state);
    const double sampleRate = _patcher->getSampleRate();
    const Index blockSize = _patcher->getMaxBlockSize();

    removeTargetedScheduledEvents();
    installPatcher(patcher);

    startPatcher(state);

    rebuildParameterIdIndex();
    updateExternalDataRefs();
    _currentEvents.clear();
    publishPatcherValues();
    refreshActiveInterfaces();

    if (!(sampleRate == 0 && blockSize == 0)) {
        if (sampleRate > 0) {
            _minimumClockSpacing = 1000.0 / sampleRate;
        }
        _patcher->prepareToProcess(sampleRate, blockSize, false);
    }
    if (_patcherChangedHandler) {
        _patcherChangedHandler->patcherChanged();
    }
    return result;
}

void Engine::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                     Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput,
                     EventList<MidiEvent>* midiOutput)
{
    if (_swapInProgress.load()) {
        return;
    }
    // Claimed rather than stored: a synchronous preset operation may hold the flag. The
    // audio thread never waits for it; that block passes through instead (see below).
    bool expected = false;
    if (!_insideProcess.compare_exchange_strong(expected, true)) {
        passBlockThrough(inputs, numInputs, outputs, numOutputs, frames, midiInput);
        return;
    }
    if (_swapInProgress.load()) {
        _insideProcess.store(false);
        return;
    }
    _processThread.store(pthread_self(), std::memory_order_relaxed);

    struct BlockEnd {
        std::atomic<pthread_t>& thread;
        std::atomic<bool>& flag;
        ~BlockEnd()
        {
            thread.store(pthread_t{}, std::memory_order_relaxed);
            flag.store(false);
        }
    } blockEnd{_processThread, _insideProcess};

    handleServiceQueue();
    // Only here, where the block owns the engine: a synchronous preset operation or a swap
    // never has the patcher prepared under it. The sizes are the prepared ones, so the
    // patcher allocates nothing.
    const double sampleRate = _patcher->getSampleRate();
    if (sampleRate > 0 && _cleanStartDue.exchange(false)) {
        EngineCore::prepareToProcess(sampleRate, _patcher->getMaxBlockSize(), true);
    }
    // Kept MIDI comes first, in the order it came: stamped at this block's start, it goes
    // after what is already due then and before this block's own MIDI, whose times lie in
    // the same span (the time stood still while the blocks passed through).
    for (const MidiEvent& e : _deferredMidi) {
        MidiEvent kept(e);
        kept.time = _currentTime;
        _scheduledEvents.addEvent(std::move(kept));
    }
    _deferredMidi.clear();
    EngineCore::process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
}

void Engine::passBlockThrough(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                              Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput)
{
    for (Index c = 0; c < numOutputs; ++c) {
        const SampleValue* in = c < numInputs ? inputs[c] : nullptr;
        SampleValue* out = outputs[c];
        if (in == out) {
            continue; // processed in place: the input is already there
        }
        for (Index s = 0; s < frames; ++s) {
            out[s] = in != nullptr ? in[s] : 0.0;
        }
    }
    // Kept in arrival order, which blocks passing through one after another would not keep
    // by time; within the list's room, so that this never allocates.
    if (midiInput) {
        for (std::size_t first = 0; first < midiInput->size();) {
            const std::size_t end = messageEnd(*midiInput, first);
            if (makeRoomFor(_deferredMidi, DeferredMidiRoom, (*midiInput)[first], end - first)) {
                for (std::size_t i = first; i < end; ++i) {
                    _deferredMidi.insertAt(_deferredMidi.size(), MidiEvent((*midiInput)[i]));
                }
            }
            first = end;
        }
    }
}

bool Engine::insideProcessThread() const
{
    const pthread_t none{};
    const pthread_t self = pthread_self();
    const pthread_t running = _processThread.load(std::memory_order_relaxed);
    const bool selfNone = pthread_equal(self, none) != 0;
    const bool runningNone = pthread_equal(running, none) != 0;
    if (selfNone && runningNone) {
        return true;
    }
    if (selfNone != runningNone) {
        return false;
    }
    return pthread_equal(self, running) != 0;
}

void Engine::handleServiceQueue()
{
    ServiceNotification notice;
    while (_serviceQueue.dequeue(notice)) {
        switch (notice.type) {
        case ServiceNotification::ParameterInterfaceCreated:
            addToActiveInterfaces(notice.impl);
            if (notice.impl) {
                catchUpNewInterface(*notice.impl, notice.publishedSequence);
            }
            break;
        case ServiceNotification::ParameterInterfaceDeleted:
            _activeInterfaces.erase(std::remove(_activeInterfaces.begin(), _activeInterfaces.end(), notice.impl),
                                    _activeInterfaces.end());
            if (notice.impl) {
                notice.impl->deactivate();
            }
            break;
        default:
            break;
        }
    }
}

void Engine::catchUpNewInterface(ParameterEventInterfaceImpl& impl, std::uint64_t readAt)
{
    // What changed between the interface reading its values and joining now reaches it
    // with its first push, as a change of no one's making.
    const PublishedParameterValues& published = getPublishedParameterValues();
    for (ParameterIndex i = 0; i < published.size(); ++i) {
        if (published.changedSince(i, readAt)) {
            impl.notifyParameterValueChanged(ParameterEvent{}, i, published.value(i));
        }
    }
}

void Engine::queueServiceEvent(const ServiceNotification& notice)
{
    std::lock_guard<std::mutex> lock(_serviceQueueMutex);
    _serviceQueue.enqueue(notice);
}

void Engine::registerAsyncParameterInterface(std::shared_ptr<ParameterEventInterfaceImpl> impl)
{
    std::lock_guard<std::mutex> lock(_registryMutex);
    clearInactiveParameterInterfaces();
    _registry.push_back(std::move(impl));
}

void Engine::clearInactiveParameterInterfaces()
{
    _registry.erase(std::remove_if(_registry.begin(), _registry.end(),
                                   [](const std::shared_ptr<ParameterEventInterfaceImpl>& impl) {
                                       return !impl->isActive();
                                   }),
                    _registry.end());
}

// The synchronous preset operations run the patcher on the caller's thread. They claim the
// same inside-process flag as a block, by compare-and-exchange, so exactly one of a block
// and a preset operation owns the engine at any moment:
// - the preset operation waits (yielding, at most 10 s) for a running block to end;
// - a block that starts while it runs must not touch the patcher, and the audio thread never
//   waits. Hosts save their state while playing, so that block must lose nothing either: it
//   hands the host its input unchanged (the dry signal of this effect, never silence) and
//   keeps its MIDI, which the next block schedules before its own (passBlockThrough);
// - only the owner clears the flag, so neither can release it while the other still runs;
// - an asynchronous interface's outgoing queue thus has one producer at a time, and the
//   sequentially consistent claim and release order the preset thread's pushes after the
//   previous block's and before the next one's.
// Both refuse during a patcher swap (which waits for them like for a block), and at once when
// the calling thread already owns the engine, inside a running block or inside a synchronous
// preset operation (a handler called on the spot): waiting there would wait for itself.
bool Engine::acquireForSyncPreset()
{
    if (_swapInProgress.load()) {
        return false;
    }
    if (isCallingThread(_processThread) || isCallingThread(_syncPresetThread)) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    for (;;) {
        bool expected = false;
        if (_insideProcess.compare_exchange_strong(expected, true)) {
            if (_swapInProgress.load()) {
                _insideProcess.store(false);
                return false;
            }
            _syncPresetThread.store(pthread_self(), std::memory_order_relaxed);
            return true;
        }
        if (_swapInProgress.load() || microsecondsSince(start) > SyncPresetTimeoutMicroseconds) {
            return false;
        }
        std::this_thread::yield();
    }
}

void Engine::releaseAfterSyncPreset()
{
    _syncPresetThread.store(pthread_t{}, std::memory_order_relaxed);
    _insideProcess.store(false);
}

void Engine::setPresetSync(std::unique_ptr<PatcherState> preset)
{
    if (!acquireForSyncPreset()) {
        return; // the caller's pointer disposes of the preset
    }
    struct Release {
        Engine& engine;
        ~Release() { engine.releaseAfterSyncPreset(); }
    } release{*this};
    EngineCore::setPresetSync(std::move(preset));
}

std::shared_ptr<const PatcherState> Engine::getPresetSync()
{
    if (!acquireForSyncPreset()) {
        return std::make_shared<DummyPreset>();
    }
    struct Release {
        Engine& engine;
        ~Release() { engine.releaseAfterSyncPreset(); }
    } release{*this};
    return EngineCore::getPresetSync();
}

} // namespace VESK
