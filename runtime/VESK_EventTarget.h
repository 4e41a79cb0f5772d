/*
 * Declares the interfaces that receive events. EventTarget takes MIDI and clock events.
 * PatcherEventTarget adds parameter, outlet, data-view, message and transport-related callbacks.
 * EngineLink holds the pointers that tie a patcher to its engine and to its parent target. Every
 * interface here has a protected non-virtual destructor, so none of them can be deleted through
 * its own pointer; a derived class with a virtual destructor, such as ExternalBase, has to do
 * that.
 */
#pragma once
// The receiving side of events, the link from a patcher to its engine, and signal probes.
#include "VESK_List.h"
#include "VESK_Types.h"

namespace VESK {

class EngineInterface;
class PatcherEventTarget;

class EventTarget {
public:
    virtual void processMidiEvent(MillisecondTime time, int port, const u8* data, Index length) = 0;
    virtual void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) = 0;

protected:
    ~EventTarget() = default;
};

class EngineLink {
public:
    // Virtual so that a subclass can answer with an engine found some other way; the base version
    // just returns the field.
    virtual EngineInterface* getEngine() const { return engine; }

    EngineInterface* engine = nullptr;     // null until an engine installs the patcher
    PatcherEventTarget* parent = nullptr;  // null for a top-level patcher

protected:
    ~EngineLink() = default;
};

class PatcherEventTarget : public EventTarget {
public:
    virtual void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value,
                                                 MillisecondTime time) = 0;
    virtual void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletEvent(EngineLink* sender, Index outletIndex, ParameterValue value,
                                    MillisecondTime time) = 0;
    // Unlike processOutletEvent this takes no time, so the receiver stamps the value with its own
    // current time.
    virtual void processOutletAtCurrentTime(EngineLink* sender, Index outletIndex, ParameterValue value) = 0;
    virtual void processDataViewUpdate(DataRefIndex index, MillisecondTime time) = 0;
    virtual void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double number) = 0;
    virtual void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                    const listbase<double, 0>& list) = 0;
    virtual void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    // These five transport-related callbacks have empty defaults, so a target overrides only the
    // kinds it reacts to; the remaining callbacks are pure.
    virtual void processTempoEvent(MillisecondTime, double) {}
    virtual void processTransportEvent(MillisecondTime, TransportState) {}
    virtual void processBeatTimeEvent(MillisecondTime, double) {}
    virtual void processTimeSignatureEvent(MillisecondTime, std::int64_t, std::int64_t) {}
    virtual void processBBUEvent(MillisecondTime, double, double, double) {}
    virtual void processParameterBangEvent(ParameterIndex index, MillisecondTime time) = 0;

protected:
    ~PatcherEventTarget() = default;
};

class ProbingInterface {
public:
    // Buffers of a signal probe; nothing in the system produces or reads them.
    virtual void* getProbingChannels(std::uint32_t) const { return nullptr; }

protected:
    ~ProbingInterface() = default;
};

} // namespace VESK
