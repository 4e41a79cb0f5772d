#pragma once
// Synchronous parameter interfaces, for code that already runs on the engine's own thread:
// no queues, every call goes straight into the engine and every outgoing event reaches the
// handler at once (eventsAvailable() is never called). The trigger kind also runs the events
// due up to a newly scheduled event at once, when the engine is not busy running the patcher.
//
// Everything here, construction and destruction included, must run on the engine's thread
// while no block runs elsewhere. A handler must not create or destroy one of these interfaces
// from inside one of its handle...() calls: the engine is walking its active list then.
#include <functional>
#include <vector>

#include "VESK_EventHandler.h"
#include "VESK_ParameterEventInterface.h"

namespace VESK {

class EngineCore;

class ParameterInterfaceSync : public ParameterEventInterfaceImpl {
public:
    ParameterInterfaceSync(EngineCore& engine, EventHandler* handler);
    ~ParameterInterfaceSync() override;

    ParameterInterfaceSync(const ParameterInterfaceSync&) = delete;
    ParameterInterfaceSync& operator=(const ParameterInterfaceSync&) = delete;

    // ParameterInterface: the engine's operations, which ask the current patcher.
    Index getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    // Schedules the value unconstrained, through the virtual scheduleEvent.
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // ParameterEventInterface. A preset Get request is answered before this returns;
    // everything else goes into the engine's schedule, no earlier than the current time.
    void scheduleEvent(EventVariant event) override;
    void drainEvents() override {}

    // ParameterEventInterfaceImpl.
    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) override;
    void drainIncomingQueueToEventList(EventList<EventVariant>&, MillisecondTime) override {}
    void pushDirtyParameters(MillisecondTime) override {}
    void pushOutgoingEvent(EventVariant event) override;
    void notifyOutgoingEvents() override {}
    // Active from construction until the engine goes, if it goes first.
    bool isActive() override { return _active; }
    void deactivate() override { _active = false; }
    void notifyParameterInterfaceDeleted() override {}

protected:
    EngineCore& _engine;

private:
    EventHandler* _handler;
    std::vector<double> _values; // last value handed to the handler, per parameter
    bool _active = true;
};

class ParameterInterfaceTrigger : public ParameterInterfaceSync {
public:
    ParameterInterfaceTrigger(EngineCore& engine, EventHandler* handler);
    ~ParameterInterfaceTrigger() override;

    // Schedules, then, unless the engine is dispatching, rendering, applying a preset, inside
    // a block or swapping, dispatches everything due up to the event's time on this thread.
    void scheduleEvent(EventVariant event) override;
    // Hands the callback to the engine, which calls it for every clock event scheduled later.
    void setScheduleCallback(std::function<void(MillisecondTime)> callback) override;

private:
    bool engineBusy() const;
};

} // namespace VESK
