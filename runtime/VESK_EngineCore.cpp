#include "VESK_EngineCore.h"

#include <algorithm>
#include <cmath>

#include "VESK_EventSender.h"
#include "VESK_NullPatcher.h"
#include "VESK_PatcherState.h"

namespace VESK {

namespace {

void zeroOutputs(SampleValue* const* outputs, Index from, Index numOutputs, Index frames)
{
    if (frames == 0) {
        return;
    }
    for (Index c = from; c < numOutputs; ++c) {
        for (Index s = 0; s < frames; ++s) {
            outputs[c][s] = 0.0;
        }
    }
}

// Clears a flag on every way out, exceptions included.
struct FlagReset {
    bool& flag;
    ~FlagReset() { flag = false; }
};

} // namespace

const EventTarget* eventTargetOf(const EventVariant& event)
{
    return std::visit(
        [](const auto& e) -> const EventTarget* {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same<E, EmptyEvent>::value || std::is_same<E, ClockEvent>::value ||
                          std::is_same<E, DataRefEvent>::value || std::is_same<E, MidiEvent>::value ||
                          std::is_same<E, OutletEvent>::value || std::is_same<E, ParameterEvent>::value ||
                          std::is_same<E, UniversalEvent>::value || std::is_same<E, MessageEvent>::value ||
                          std::is_same<E, ParameterBangEvent>::value) {
                return e.target;
            } else {
                return nullptr;
            }
        },
        event);
}

EngineCore::EngineCore()
    : _patcher(new NullPatcher()), _currentEvents(InitialListRoom), _scheduledEvents(InitialListRoom)
{
    // Dispatches to this class's own answer while the base is being constructed.
    _activeInterfaces.reserve(InitialActiveParameterInterfaces());
    _flushedEvents.reserve(FlushRoom);
}

EngineCore::~EngineCore()
{
    deactivateActiveInterfaces();
    _scheduleCallback = nullptr;
    _parameterIdIndex.clear();
    _scheduledEvents.clear();
    _currentEvents.clear();
    _patcher.reset();
}

PatcherInterface& EngineCore::getPatcher() const { return *_patcher; }

bool EngineCore::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    // A non-positive rate would push every re-scheduled clock to infinity.
    if (sampleRate > 0) {
        _minimumClockSpacing = 1000.0 / sampleRate;
    }
    _patcher->prepareToProcess(sampleRate, maxBlockSize, force);
    return true;
}

Index EngineCore::getNumParameters() const { return _patcher->getNumParameters(); }
const char* EngineCore::getParameterName(ParameterIndex index) const { return _patcher->getParameterName(index); }
const char* EngineCore::getParameterId(ParameterIndex index) const { return _patcher->getParameterId(index); }
void EngineCore::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    _patcher->getParameterInfo(index, info);
}
ParameterValue EngineCore::getParameterValue(ParameterIndex index) { return _patcher->getParameterValue(index); }
void EngineCore::setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) {}
ParameterValue EngineCore::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _patcher->convertToNormalizedParameterValue(index, value);
}
ParameterValue EngineCore::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _patcher->convertFromNormalizedParameterValue(index, value);
}
ParameterValue EngineCore::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _patcher->constrainParameterValue(index, value);
}

void* EngineCore::getProbingChannels(std::uint32_t outletId) const { return _patcher->getProbingChannels(outletId); }

void EngineCore::addToActiveInterfaces(ParameterEventInterfaceImpl* impl) { _activeInterfaces.push_back(impl); }

void EngineCore::removeFromActiveInterfaces(ParameterEventInterfaceImpl* impl)
{
    _activeInterfaces.erase(std::remove(_activeInterfaces.begin(), _activeInterfaces.end(), impl),
                            _activeInterfaces.end());
}

void EngineCore::deactivateActiveInterfaces()
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->deactivate();
    }
    _activeInterfaces.clear();
}

void EngineCore::removeTargetedScheduledEvents()
{
    // Clocks and messages of the outgoing patcher go; untargeted events reach the next one.
    auto& list = _scheduledEvents;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (eventTargetOf(list[i]) == nullptr) {
            if (kept != i) {
                list[kept] = std::move(list[i]);
            }
            ++kept;
        }
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

void EngineCore::installPatcher(UniquePtr<PatcherInterface>& patcher)
{
    UniquePtr<PatcherInterface> old = std::move(_patcher);
    _patcher = std::move(patcher);
    old.reset();
    _patcher->engine = this;
    _patcher->parent = nullptr;
}

void EngineCore::rebuildParameterIdIndex()
{
    _parameterIdIndex.clear();
    for (ParameterIndex i = 0; i < _patcher->getNumParameters(); ++i) {
        _parameterIdIndex.insert(_patcher->getParameterId(i), i);
    }
}

void EngineCore::publishPatcherValues()
{
    const Index n = _patcher->getNumParameters();
    _publishedValues.resize(n);
    for (ParameterIndex i = 0; i < n; ++i) {
        _publishedValues.publish(i, _patcher->getParameterValue(i));
    }
}

void EngineCore::refreshActiveInterfaces()
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->refreshParameterCountAndValues();
    }
}

void EngineCore::startPatcher(PatcherStateInterface& state)
{
    // The start-up notices and what the new patcher schedules while it initialises come
    // before every event that survived the swap, also those already due: set the survivors
    // aside and put them back afterwards, due ones at the current time (they would reach
    // the patcher stamped with the block start anyway).
    EventList<EventVariant> survivors;
    survivors.reserve(_scheduledEvents.size());
    for (auto& e : _scheduledEvents) {
        survivors.addEvent(std::move(e));
    }
    _scheduledEvents.clear();

    scheduleEvent(StartupEvent{_currentTime, StartupEvent::Begin});
    _patcher->initialize(state);
    scheduleEvent(StartupEvent{_currentTime, StartupEvent::End});

    for (auto& e : survivors) {
        if (eventTime(e) < _currentTime) {
            setEventTime(e, _currentTime);
        }
        _scheduledEvents.addEvent(std::move(e));
    }
}

bool EngineCore::setPatcher(UniquePtr<PatcherInterface> patcher)
{
    if (!patcher) {
        patcher.reset(new NullPatcher());
    }
    removeTargetedScheduledEvents();
    installPatcher(patcher);
    PatcherStateDummy nothing;
    startPatcher(nothing);
    rebuildParameterIdIndex();
    publishPatcherValues();
    refreshActiveInterfaces();
    if (_patcherChangedHandler) {
        _patcherChangedHandler->patcherChanged();
    }
    return true;
}

void EngineCore::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput)
{
    const double sampleRate = _patcher->getSampleRate();
    const MillisecondTime end = _currentTime + 1000.0 / sampleRate * static_cast<double>(frames);

    // Not prepared (or prepared with a rate of 0): the block has no duration to render,
    // so it stays silent and the time keeps its value rather than becoming infinite.
    if (!(sampleRate > 0) || !std::isfinite(end)) {
        zeroOutputs(outputs, 0, numOutputs, frames);
        _midiOutput = nullptr;
        return;
    }

    if (_patcher->hasFixedVectorSize() && _patcher->getMaxBlockSize() != frames) {
        zeroOutputs(outputs, 0, numOutputs, frames);
        _midiOutput = nullptr;
        _currentTime = end;
        return;
    }

    beginProcessDataRefs();
    try {
        if (midiInput) {
            for (const MidiEvent& e : *midiInput) {
                _scheduledEvents.addEvent(MidiEvent(e));
            }
        }
        _midiOutput = midiOutput;

        for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
            impl->drainIncomingQueueToEventList(_scheduledEvents, _currentTime);
        }

        processEventsUntil(end);

        _insidePatcherProcess = true;
        FlagReset reset{_insidePatcherProcess};
        const Index ins = _patcher->getNumInputChannels() + _patcher->getNumSignalInParameters();
        const Index outs = _patcher->getNumOutputChannels() + _patcher->getNumSignalOutParameters();
        _patcher->process(inputs, ins < numInputs ? ins : numInputs, outputs, outs < numOutputs ? outs : numOutputs,
                          frames);
        if (outs < numOutputs) {
            zeroOutputs(outputs, outs, numOutputs, frames);
        }
    } catch (...) {
        // The block still ends: the caller's MIDI list is let go, what the patch sent before
        // it failed is announced and the data-reference pass is closed. The patch's failure
        // is the one passed on; a failure of these steps is not allowed to replace it.
        _midiOutput = nullptr;
        try {
            notifyOutgoingEvents();
        } catch (...) {
        }
        try {
            endProcessDataRefs();
        } catch (...) {
        }
        throw;
    }

    notifyOutgoingEvents();
    endProcessDataRefs();
    _midiOutput = nullptr;
    _currentTime = end;
}

void EngineCore::applyPreset(MillisecondTime time, PatcherState& preset)
{
    _startupOrPreset = true;
    FlagReset reset{_startupOrPreset};
    sendOutgoingEvent(PresetEvent(time, PresetEvent::SettingBegin));
    _patcher->setPreset(time, preset);
    sendOutgoingEvent(PresetEvent(time, PresetEvent::SettingEnd));
}

std::shared_ptr<const PatcherState> EngineCore::capturePreset()
{
    auto state = std::make_shared<PatcherState>();
    _patcher->getPreset(*state);
    return state;
}

void EngineCore::handlePresetEvent(const PresetEvent& event)
{
    // Queued presets are applied on the audio thread, where an exception leaving the block
    // ends the host: a preset the patcher fails on (or a capture that fails) goes no further
    // there, and the setting notices still pair up. The synchronous road lets its caller see it.
    switch (event.type) {
    case PresetEvent::Set:
        if (event.preset) {
            // Whoever queued it checked it against the patcher (the core object does), so
            // nothing is captured here to fall back on: a patcher that fails all the same
            // keeps the entries it set before the failure.
            try {
                applyPreset(event.time, *event.preset);
            } catch (...) {
                try {
                    sendOutgoingEvent(PresetEvent(event.time, PresetEvent::SettingEnd));
                } catch (...) {
                }
            }
        }
        break;
    case PresetEvent::Get:
        // Nobody would receive the state: refuse the request rather than call an empty function.
        if (event.callback) {
            try {
                event.callback(capturePreset());
            } catch (...) {
                // the requester gets no answer, as for a request the engine never ran
            }
        }
        break;
    default:
        break;
    }
}

void EngineCore::setPresetSync(std::unique_ptr<PatcherState> preset)
{
    if (preset) {
        applyPreset(_currentTime, *preset);
    }
}

std::shared_ptr<const PatcherState> EngineCore::getPresetSync() { return capturePreset(); }

} // namespace VESK
