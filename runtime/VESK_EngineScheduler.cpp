// Event scheduling and the dispatch pass of EngineCore; re-targeting of Engine.
#include <cmath>

#include "VESK_Engine.h"
#include "VESK_EngineCore.h"
#include "VESK_EventSender.h"

namespace VESK {

// Called once at the start of each dispatch pass and each flush, and that one sender is reused for
// every event sent there.
PatcherEventSender EngineCore::makeSender()
{
    // The event-target side of the installed patcher receives untargeted events.
    return PatcherEventSender(_patcher.get(), getCurrentTime());
}

// Pushes a clock scheduled during a dispatch pass later, so it lands no closer than
// _minimumClockSpacing after an already dispatched or running event of the same target and clock.
// It needs an active dispatch context, and scheduleEvent calls it only then. Example: spacing 5,
// the running event is a clock for target T, clock 2 at 100; scheduling T/2 at 102 gives diff 2,
// the scan finds that event with d = 2, and the new clock moves to 105.
void EngineCore::applyClockSpacing(ClockEvent& clock) const
{
    const DispatchContext& ctx = *_dispatchContext;
    const MillisecondTime s = _minimumClockSpacing;
    const MillisecondTime running = eventTime(_currentEvents[ctx.position]);
    const MillisecondTime diff = clock.time - running;
    // Already far enough past the running event, or a NaN time: the clock keeps its time.
    if (diff >= s || std::isnan(diff)) {
        return;
    }
    // Walks back from the running event (i = position down to 0); events after it are not
    // dispatched yet and are not considered.
    for (std::size_t i = ctx.position + 1; i-- > 0;) {
        const EventVariant& x = _currentEvents[i];
        const MillisecondTime d = clock.time - eventTime(x);
        // The list is time-sorted, so once one event lies more than the spacing before the clock,
        // every earlier one does too.
        if (d > s || std::isnan(d)) {
            return;
        }
        if (x.index() == ClockEventIndex) {
            const ClockEvent& other = std::get<ClockEventIndex>(x);
            if (other.target == clock.target && other.clock == clock.clock) {
                // Measured from the latest matching event, since the backward scan meets it first.
                clock.time = other.time + s;
                return;
            }
        }
    }
}

// Places an event in the pending list outside a pass, in the running pass's list when it falls due
// by the pass end, and in the pending list otherwise.
void EngineCore::scheduleEvent(EventVariant event)
{
    // A valueless variant has no time or kind to sort or dispatch by.
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    if (!_dispatchContext) {
        _scheduledEvents.addEvent(std::move(event));
        return;
    }
    // Spacing runs before the time is read, so the adjusted time decides where the clock goes.
    if (event.index() == ClockEventIndex) {
        applyClockSpacing(std::get<ClockEventIndex>(event));
    }
    const MillisecondTime t = eventTime(event);
    // Due within this pass: it joins the list being walked and is dispatched before the pass
    // returns. A NaN time fails this test and goes to the pending list.
    if (t <= _dispatchContext->end) {
        // An event that would sort before the running one goes right after it instead, so it
        // is neither lost nor the cause of the running event being dispatched twice.
        std::size_t at = _currentEvents.insertionIndex(t);
        // Example: the running event is at index 3 with time 100; a new event at 90 sorts to index
        // 2 and is placed at 4 instead.
        if (at <= _dispatchContext->position) {
            at = _dispatchContext->position + 1;
        }
        _currentEvents.insertAt(at, std::move(event));
    } else {
        _scheduledEvents.addEvent(std::move(event));
    }
}

// Moves every pending event with a time at or before the given time, in order, into the current
// list; later ones stay pending.
void EngineCore::moveScheduledEventsToCurrent(MillisecondTime time)
{
    if (_scheduledEvents.empty()) {
        return;
    }
    auto last = _scheduledEvents.getFirstEventAfterTime(time);
    for (auto it = _scheduledEvents.begin(); it != last; ++it) {
        // Each addEvent places an event after those of equal time, so the pending order among
        // equal times survives the move.
        _currentEvents.addEvent(std::move(*it));
    }
    // The moved-from entries are erased only after the loop, so the iterators stay valid while
    // moving.
    _scheduledEvents.erase(_scheduledEvents.begin(), last);
}

// Dispatches, in time order, every event due up to the later of the given time and the current
// time, including events added while dispatching; the current list is empty afterwards.
void EngineCore::processEventsUntil(MillisecondTime time)
{
    const MillisecondTime end = time > _currentTime ? time : _currentTime;
    moveScheduledEventsToCurrent(end);
    const PatcherEventSender sender = makeSender();

    // Lives on this stack frame only; _dispatchContext points at it just while an event is being
    // handled.
    DispatchContext ctx{this, end, 0};
    struct ContextReset {
        DispatchContext*& ptr;
        // Clears the pointer when each iteration ends, whether or not it throws, so no context
        // pointer outlives the pass.
        ~ContextReset() { ptr = nullptr; }
    };
    // Also on an exception: a pass never leaves events behind to be dispatched twice.
    struct ListReset {
        EventList<EventVariant>& list;
        ~ListReset() { list.clear(); }
    } listReset{_currentEvents};
    // size() is re-read each round, so events that scheduleEvent inserts after position are still
    // reached in this pass.
    for (ctx.position = 0; ctx.position < _currentEvents.size(); ++ctx.position) {
        _dispatchContext = &ctx;
        ContextReset reset{_dispatchContext};
        // A copy: handling may insert into the list and move its storage under a reference.
        const EventVariant event = _currentEvents[ctx.position];
        switch (event.index()) {
        case PresetEventIndex:
            handlePresetEvent(std::get<PresetEventIndex>(event));
            break;
        case StartupEventIndex: {
            const StartupEvent& startup = std::get<StartupEventIndex>(event);
            sendOutgoingEvent(StartupEvent{startup.time, startup.type});
            // Begin sets the flag and any other start-up type clears it; while it is set,
            // parameter changes go out to the interfaces at once.
            _startupOrPreset = startup.type == StartupEvent::Begin;
            break;
        }
        case std::variant_npos:
            // A valueless event cannot be dispatched; the list is still cleared on the way out.
            throw std::bad_variant_access();
        default:
            if (event.index() == ParameterEventIndex) {
                // The interface that sent it hears of it before the patch receives it.
                noteParameterEventDispatched(std::get<ParameterEventIndex>(event));
            }
            sender.sendEvent(event);
            break;
        }
    }
}

// Tells the active interface that is the event's source, first match only; events with no source,
// such as those from scheduleParameterChange, are skipped.
void EngineCore::noteParameterEventDispatched(const ParameterEvent& event)
{
    if (event.source == nullptr) {
        return;
    }
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        if (static_cast<ParameterEventInterface*>(impl) == event.source) {
            impl->parameterEventDispatched(event);
            return;
        }
    }
}

// Removes every pending clock event that match accepts and delivers them when execute is true;
// with execute false they are only cancelled.
template <typename Match>
void EngineCore::doFlushClockEvents(bool execute, Match match)
{
    const PatcherEventSender sender = makeSender();
    auto matches = [&match](const EventVariant& e) {
        if (e.valueless_by_exception()) {
            throw std::bad_variant_access();
        }
        return e.index() == ClockEventIndex && match(std::get<ClockEventIndex>(e));
    };
    // Every match is taken out before the first is delivered: a clock whose handler re-arms
    // it schedules a new event, which waits for the next pass instead of being flushed again
    // without end. A delivered clock may flush in turn, so each flush keeps its own stretch
    // at the end of the list and trims it when done.
    const std::size_t first = _flushedEvents.size();
    struct Trim {
        std::vector<EventVariant>& list;
        std::size_t size;
        ~Trim() { list.erase(list.begin() + static_cast<std::ptrdiff_t>(size), list.end()); }
    } trim{_flushedEvents, first};
    auto takeMatches = [&](EventList<EventVariant>& list, std::size_t from) {
        for (std::size_t i = from; i < list.size();) {
            if (matches(list[i])) {
                _flushedEvents.push_back(std::move(list[i]));
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    };
    // During a pass only events after the running one are taken: earlier ones are dispatched
    // already, and removing any at or before position would shift the running index.
    if (_dispatchContext) {
        takeMatches(_currentEvents, _dispatchContext->position + 1);
    }
    takeMatches(_scheduledEvents, 0);
    // Cancel only: the Trim guard drops the taken events on return.
    if (!execute) {
        return;
    }
    // Fixed before delivery: a nested flush appends past it and trims back to its own start, so
    // indices first..last stay valid. Current-list matches are delivered first, then pending ones,
    // each in time order.
    const std::size_t last = _flushedEvents.size();
    for (std::size_t i = first; i < last; ++i) {
        // Moved out by index: a nested flush may move the list's storage.
        const EventVariant e = std::move(_flushedEvents[i]);
        sender.sendEvent(e);
    }
}

void EngineCore::scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time)
{
    // The callback gets the time as requested, before any spacing that scheduleEvent applies.
    scheduleEvent(ClockEvent{clockIndex, time, 0, false, target});
    if (_scheduleCallback) {
        _scheduleCallback(time);
    }
}

void EngineCore::scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                             ParameterValue value)
{
    scheduleEvent(ClockEvent{clockIndex, time, value, true, target});
    if (_scheduleCallback) {
        _scheduleCallback(time);
    }
}

// Matches on target and clock only, whatever value each event carries.
void EngineCore::flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute)
{
    doFlushClockEvents(execute,
                       [target, clockIndex](const ClockEvent& c) { return c.target == target && c.clock == clockIndex; });
}

void EngineCore::flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, ParameterValue value, bool execute)
{
    doFlushClockEvents(execute, [target, clockIndex, value](const ClockEvent& c) {
        return c.target == target && c.clock == clockIndex && c.value == value;
    });
}

void EngineCore::setScheduleCallback(std::function<void(MillisecondTime)> callback)
{
    _scheduleCallback = std::move(callback);
}

void Engine::scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time)
{
    scheduleEvent(ClockEvent{clockIndex, time, 0, false, target});
    // The callback is held back while the swap flag is set; the event is scheduled either way.
    if (_scheduleCallback && !_swapInProgress.load()) {
        _scheduleCallback(time);
    }
}

void Engine::scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                         ParameterValue value)
{
    scheduleEvent(ClockEvent{clockIndex, time, value, true, target});
    if (_scheduleCallback && !_swapInProgress.load()) {
        _scheduleCallback(time);
    }
}

namespace {

// Sets the target of the event kinds listed; any other kind is left unchanged.
void setEventTarget(EventVariant& event, PatcherEventTarget* target)
{
    std::visit(
        [target](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same<E, EmptyEvent>::value || std::is_same<E, ClockEvent>::value ||
                          std::is_same<E, MidiEvent>::value) {
                e.target = target;
            } else if constexpr (std::is_same<E, DataRefEvent>::value || std::is_same<E, OutletEvent>::value ||
                                 std::is_same<E, ParameterEvent>::value || std::is_same<E, UniversalEvent>::value ||
                                 std::is_same<E, MessageEvent>::value ||
                                 std::is_same<E, ParameterBangEvent>::value) {
                e.target = target;
            }
        },
        event);
}

} // namespace

// Each current event aimed at oldTarget is retargeted in place and a copy is added to the pending
// list, so both entries then name newTarget.
void Engine::updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget)
{
    for (std::size_t i = 0; i < _currentEvents.size(); ++i) {
        if (eventTargetOf(_currentEvents[i]) == oldTarget) {
            setEventTarget(_currentEvents[i], newTarget);
            _scheduledEvents.addEvent(_currentEvents[i]);
        }
    }
}

// Copies current events aimed at target into the pending list; the current list is left as it is.
void Engine::rescheduleEventTarget(const EventTarget* target)
{
    for (std::size_t i = 0; i < _currentEvents.size(); ++i) {
        if (eventTargetOf(_currentEvents[i]) == target) {
            _scheduledEvents.addEvent(_currentEvents[i]);
        }
    }
}

} // namespace VESK
