#pragma once
// Delivers one event to the receiving operation of its target.
#include "VESK_EventTarget.h"
#include "VESK_Events.h"

namespace VESK {

class EventSender {
public:
    explicit EventSender(EventTarget* defaultTarget) : _defaultTarget(defaultTarget) {}
    virtual ~EventSender() = default;

    // Clock and MIDI events; every other kind is ignored here.
    virtual void sendEvent(const EventVariant& event) const;
    virtual MillisecondTime correctTime(MillisecondTime time) const { return time; }

protected:
    EventTarget* _defaultTarget;
};

// Made on the stack for each dispatch pass and each flush. Events due before the
// sender time (the block start) reach the patcher stamped with that time.
class PatcherEventSender : public EventSender {
public:
    PatcherEventSender(PatcherEventTarget* defaultTarget, MillisecondTime senderTime)
        : EventSender(defaultTarget), _defaultPatcherTarget(defaultTarget), _senderTime(senderTime)
    {
    }
    ~PatcherEventSender() override {}

    void sendEvent(const EventVariant& event) const override;
    MillisecondTime correctTime(MillisecondTime time) const override
    {
        return time > _senderTime ? time : _senderTime;
    }

    void handleMessageEvent(const MessageEvent& event) const;

private:
    PatcherEventTarget* target(PatcherEventTarget* own) const { return own ? own : _defaultPatcherTarget; }

    PatcherEventTarget* _defaultPatcherTarget;
    MillisecondTime _senderTime;
};

} // namespace VESK
