/*
 * Declares what a patcher may call on the engine that runs it. It can schedule and flush clocks
 * keyed by target and clock id, send MIDI, outlet values, transport, tempo and tagged messages
 * outward, and report or schedule parameter changes. EngineCore overrides every member, which lets
 * the patcher reach the engine's scheduler and outgoing events through this interface alone.
 */
#pragma once
// What a patcher may ask of its engine; reached through EngineLink::getEngine().
#include "VESK_List.h"
#include "VESK_Types.h"

namespace VESK {

class EventTarget;
class PatcherEventTarget;
class EngineLink;

class EngineInterface {
public:
    // Clocks are identified by the pair of target and clock index; the flush calls pick them out
    // by that pair, and execute chooses whether the matched clocks run.
    virtual void scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time) = 0;
    virtual void scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                             ParameterValue value) = 0;
    virtual void flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute) = 0;
    virtual void flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, ParameterValue value,
                                           bool execute) = 0;
    virtual void sendMidiEvent(int port, int b1, int b2, int b3, MillisecondTime time) = 0;
    virtual void sendMidiEventList(int port, const listbase<double, 0>& bytes, MillisecondTime time) = 0;
    virtual void sendOutlet(EngineLink* sender, Index outletIndex, ParameterValue value,
                            std::int64_t sampleOffset) = 0;
    virtual void sendDataRefUpdated(DataRefIndex index) = 0;
    virtual void sendTempoEvent(double tempo) = 0;
    virtual void sendTransportEvent(TransportState state) = 0;
    virtual void sendBeatTimeEvent(double beattime) = 0;
    virtual void sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator) = 0;
    virtual void sendNumMessage(MessageTag tag, MessageTag objectId, double number, MillisecondTime time) = 0;
    virtual void sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& list,
                                 MillisecondTime time) = 0;
    virtual void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    // With ignoreValue set, the value passed is meant to be disregarded by whoever handles the
    // notice.
    virtual void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) = 0;
    // The offset is added to the engine's time, unlike the absolute times of the clock calls.
    virtual void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) = 0;
    virtual void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) = 0;
    virtual void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) = 0;
    virtual void rescheduleEventTarget(const EventTarget* target) = 0;
    virtual MillisecondTime getCurrentTime() = 0;
    virtual void presetTouched() = 0;

protected:
    // Protected and non-virtual, so code holding only this interface cannot delete the engine
    // through it.
    ~EngineInterface() = default;
};

} // namespace VESK
