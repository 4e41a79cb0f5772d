/*
 * Implements the two synchronous parameter interfaces. Reads and conversions go straight to the
 * engine. setParameterValue builds a ParameterEvent whose source is this interface and sends it
 * through the virtual scheduleEvent, so the trigger kind's override handles it too.
 * notifyParameterValueChanged and pushOutgoingEvent hand each event to the handler at once and
 * record in _values the last value the handler received per parameter; that record is what lets
 * this interface's own echoes be dropped. After scheduling, the trigger kind runs the engine's due
 * events on the spot unless engineBusy reports that a pass, a patcher call, a swap or a block is
 * in progress.
 */
#include "VESK_ParameterInterfaceSync.h"

#include <utility>
#include <variant>

#include "VESK_Engine.h"
#include "VESK_EngineCore.h"

namespace VESK {

ParameterInterfaceSync::ParameterInterfaceSync(EngineCore& engine, EventHandler* handler)
    : _engine(engine), _handler(handler)
{
    // No service notice: the caller is on the engine's thread with no block running.
    _engine.addToActiveInterfaces(this);
    if (_handler) {
        // The handler is pointed back at this interface. A null handler is allowed;
        // pushOutgoingEvent then drops every outgoing event.
        _handler->boundInterface = this;
    }
    // Sizes _values to the patcher's current parameter count and fills it, so the first echo check
    // in notifyParameterValueChanged has a recorded value to compare against.
    refreshParameterCountAndValues();
}

ParameterInterfaceSync::~ParameterInterfaceSync()
{
    // An engine destroyed first has deactivated this interface: it is not touched again.
    if (_active) {
        _engine.removeFromActiveInterfaces(this);
    }
}

Index ParameterInterfaceSync::getNumParameters() const { return _engine.getNumParameters(); }

const char* ParameterInterfaceSync::getParameterName(ParameterIndex index) const
{
    return _engine.getParameterName(index);
}

const char* ParameterInterfaceSync::getParameterId(ParameterIndex index) const
{
    return _engine.getParameterId(index);
}

void ParameterInterfaceSync::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    _engine.getParameterInfo(index, info);
}

ParameterValue ParameterInterfaceSync::getParameterValue(ParameterIndex index)
{
    return _engine.getParameterValue(index);
}

void ParameterInterfaceSync::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    // The source is this interface and there is no target: notifyParameterValueChanged recognises
    // the echo by exactly these fields.
    scheduleEvent(ParameterEvent{index, time, value, this, nullptr});
}

ParameterValue ParameterInterfaceSync::convertToNormalizedParameterValue(ParameterIndex index,
                                                                         ParameterValue value) const
{
    return _engine.convertToNormalizedParameterValue(index, value);
}

ParameterValue ParameterInterfaceSync::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                           ParameterValue value) const
{
    return _engine.convertFromNormalizedParameterValue(index, value);
}

ParameterValue ParameterInterfaceSync::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _engine.constrainParameterValue(index, value);
}

void ParameterInterfaceSync::scheduleEvent(EventVariant event)
{
    // A valueless variant has no index or time to read, so it is refused before the engine is
    // touched.
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    const MillisecondTime now = _engine.getCurrentTime();
    // Past events are moved up to now: time 90 with the engine at 100 is scheduled at 100. An
    // empty event carries no time and passes unchanged.
    if (event.index() != EmptyEventIndex && eventTime(event) < now) {
        setEventTime(event, now);
    }
    // A preset Get is answered synchronously instead of going into the schedule, so the caller has
    // the preset before this returns.
    if (event.index() == PresetEventIndex && std::get<PresetEventIndex>(event).type == PresetEvent::Get) {
        _engine.handlePresetEvent(std::get<PresetEventIndex>(event));
        return;
    }
    _engine.scheduleEvent(std::move(event));
}

void ParameterInterfaceSync::refreshParameterCountAndValues()
{
    const Index n = _engine.getNumParameters();
    // Shrinking drops the extra entries. Every kept or added slot is overwritten by the loop
    // below.
    _values.resize(n, 0.0);
    PatcherInterface& patcher = _engine.getPatcher();
    for (Index i = 0; i < n; ++i) {
        _values[i] = patcher.getParameterValue(i);
    }
}

void ParameterInterfaceSync::notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index,
                                                         ParameterValue value)
{
    // The outgoing event keeps the cause's time and source; this interface becomes the source only
    // when the cause had none.
    const ParameterEvent out{index, cause.time, value, cause.source ? cause.source : this, nullptr};
    // The echo of this interface's own event, with the value the handler already holds.
    const bool ownEcho = cause.source == this && cause.index == out.index && cause.time == out.time &&
                         cause.value == out.value && cause.target == nullptr;
    // Example: setParameterValue(3, 0.5, t) comes back as cause {3, t, 0.5, this, null}. If
    // _values[3] is already 0.5, nothing is sent; otherwise the handler gets the event and
    // _values[3] becomes 0.5.
    if (ownEcho && index < _values.size() && _values[index] == value) {
        return;
    }
    pushOutgoingEvent(out);
}

void ParameterInterfaceSync::pushOutgoingEvent(EventVariant event)
{
    if (!_handler) {
        return;
    }
    switch (event.index()) {
    case ParameterEventIndex: {
        const ParameterEvent& e = std::get<ParameterEventIndex>(event);
        // An index the patch does not have still reaches the handler, but is not recorded.
        if (e.index < _values.size()) {
            _values[e.index] = e.value;
        }
        const ParameterEvent copy = e;
        _handler->handleParameterEvent(copy);
        break;
    }
    // Only a valueless variant reports variant_npos.
    case std::variant_npos:
        throw std::bad_variant_access();
    default:
        // Other event kinds reach the handler without touching _values.
        deliverEventToHandler(*_handler, event);
        break;
    }
}

ParameterInterfaceTrigger::ParameterInterfaceTrigger(EngineCore& engine, EventHandler* handler)
    : ParameterInterfaceSync(engine, handler)
{
}

ParameterInterfaceTrigger::~ParameterInterfaceTrigger() = default;

bool ParameterInterfaceTrigger::engineBusy() const
{
    // A pass run now would re-enter the patcher, or the block or swap around it: the
    // event waits in the schedule for the running pass or the next block instead.
    if (_engine.isDispatching() || _engine.isInsidePatcher()) {
        return true;
    }
    // Only an Engine can report a swap or the process thread. Any other EngineCore is judged by
    // the two checks above alone.
    const Engine* guarded = dynamic_cast<const Engine*>(&_engine);
    return guarded && (guarded->isSwapInProgress() || guarded->insideProcessThread());
}

void ParameterInterfaceTrigger::scheduleEvent(EventVariant event)
{
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    // The time is read from the event as given, before the base call may move it up to now. An
    // empty event runs what is due up to time 0.
    const MillisecondTime until = event.index() == EmptyEventIndex ? 0.0 : eventTime(event);
    ParameterInterfaceSync::scheduleEvent(std::move(event));
    if (engineBusy()) {
        return;
    }
    // The pass runs between beginProcessDataRefs and endProcessDataRefs, on the caller's thread.
    _engine.beginProcessDataRefs();
    _engine.processEventsUntil(until);
    _engine.endProcessDataRefs();
}

void ParameterInterfaceTrigger::setScheduleCallback(std::function<void(MillisecondTime)> callback)
{
    _engine.setScheduleCallback(std::move(callback));
}

} // namespace VESK
