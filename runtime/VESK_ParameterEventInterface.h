#pragma once
// A parameter interface that can also schedule events into the engine and deliver the
// engine's outgoing events to a handler; and the engine-driven side of its implementations.
#include <functional>
#include <memory>
#include <utility>

#include "VESK_EventList.h"
#include "VESK_Events.h"
#include "VESK_ParameterInterface.h"

namespace VESK {

class ParameterEventInterface : public ParameterInterface {
public:
    enum Type : std::int32_t {
        SingleProducer = 0, // asynchronous, one owner thread
        MultiProducer = 1,  // asynchronous, any number of producing threads
        NotThreadSafe = 2,  // synchronous, engine thread only
        Trigger = 3,        // synchronous; outside a block an event runs at once
    };

    virtual ~ParameterEventInterface() = default;
    virtual void scheduleEvent(EventVariant event) = 0;
    virtual void setScheduleCallback(std::function<void(MillisecondTime)>) {}
    virtual void drainEvents() = 0;

    void sendMessage(MessageTag tag, double payload, MessageTag objectId, MillisecondTime time)
    {
        scheduleEvent(MessageEvent(tag, objectId, time, payload));
    }
    void sendMessage(MessageTag tag, std::unique_ptr<listbase<double, 0>> payload, MessageTag objectId,
                     MillisecondTime time)
    {
        scheduleEvent(MessageEvent(tag, objectId, time, std::shared_ptr<MessageList>(std::move(payload))));
    }
    void sendMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
    {
        scheduleEvent(MessageEvent(tag, objectId, time));
    }
};

class ParameterEventInterfaceImpl : public ParameterEventInterface {
public:
    virtual void refreshParameterCountAndValues() = 0;
    virtual void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) = 0;
    // The engine is about to hand the patch a parameter event this interface queued.
    virtual void parameterEventDispatched(const ParameterEvent&) {}
    virtual void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime now) = 0;
    virtual void pushDirtyParameters(MillisecondTime now) = 0;
    virtual void pushOutgoingEvent(EventVariant event) = 0;
    virtual void notifyOutgoingEvents() = 0;
    virtual bool isActive() = 0;
    virtual void deactivate() = 0;
    virtual void notifyParameterInterfaceDeleted() = 0;
};

using ParameterEventInterfaceUniquePtr = std::unique_ptr<ParameterEventInterface>;

} // namespace VESK
