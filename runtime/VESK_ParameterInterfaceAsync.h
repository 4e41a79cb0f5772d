#pragma once
// Asynchronous parameter interfaces: how threads other than the audio thread set the
// patch's parameters and receive its events. Setting records a shadow value at once and
// queues an event for the next block; the patch's changes come back coalesced, at most
// once per push interval, and drainEvents() hands them to the owner on its own thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "VESK_EventHandler.h"
#include "VESK_EventQueue.h"
#include "VESK_ParameterEventInterface.h"
#include "VESK_ShadowValue.h"
#include "VESK_TicketQueue.h"

namespace VESK {

class Engine;

using EventVariantQueue = std::unique_ptr<EventQueueBase<EventVariant>>;

// An event on its way to the owner. A value carries the number of the interface's own changes
// of that parameter the patch had been handed when it reported the value: one the interface
// made since is newer, and the value must not replace it.
struct OutgoingEvent {
    EventVariant event;
    std::uint64_t stamp = 0;
};
using OutgoingEventQueue = std::unique_ptr<EventQueueBase<OutgoingEvent>>;

// The implementation, shared by the owner's handle and the engine's registry.
// T is ShadowValue (one owner thread reads and writes the shadows) or AtomicShadowValue.
template <typename T>
class ParameterInterfaceAsyncImpl final : public ParameterEventInterfaceImpl {
public:
    ParameterInterfaceAsyncImpl(Engine& engine, EventHandler* handler, EventVariantQueue incoming,
                                OutgoingEventQueue outgoing);
    ~ParameterInterfaceAsyncImpl() override;

    ParameterInterfaceAsyncImpl(const ParameterInterfaceAsyncImpl&) = delete;
    ParameterInterfaceAsyncImpl& operator=(const ParameterInterfaceAsyncImpl&) = delete;

    // ParameterInterface: queries and conversions go to the engine, values are the shadows.
    Index getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // ParameterEventInterface (producer and owner side).
    void scheduleEvent(EventVariant event) override;
    void drainEvents() override;

    // ParameterEventInterfaceImpl (engine side, on the thread running the engine).
    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value) override;
    void parameterEventDispatched(const ParameterEvent& event) override;
    void drainIncomingQueueToEventList(EventList<EventVariant>& list, MillisecondTime now) override;
    void pushDirtyParameters(MillisecondTime now) override;
    void pushOutgoingEvent(EventVariant event) override;
    void notifyOutgoingEvents() override;
    bool isActive() override;
    void deactivate() override;
    // The owner's handle is going: queues the deletion notice and, from then on, never
    // calls the handler again (waits for an eventsAvailable() that is running right now).
    void notifyParameterInterfaceDeleted() override;

    // Records the value (for a known index) and queues the event unchanged.
    void setParameter(ParameterEvent event);

    static constexpr MillisecondTime DefaultPushInterval = 15.0;

private:
    // What the setting threads, the engine and the owner share of one parameter besides its
    // shadow. A value the patch reports may become the shadow only if the patch had been handed
    // every own change made of that parameter: one made later is newer than the value.
    struct Track {
        // Own changes made, counted before the shadow is written; and those handed to the patch.
        std::atomic<std::uint64_t> made{0};
        std::uint64_t handed = 0;
        // The latest change that found a bounded incoming queue full, and the own changes
        // folded into it. Changes of this parameter follow it here until the engine takes it.
        std::atomic<bool> overflowPending{false};
        std::atomic<ParameterValue> overflowValue{0.0};
        std::atomic<MillisecondTime> overflowTime{0.0};
        std::atomic<ParameterEventInterface*> overflowSource{nullptr};
        std::atomic<PatcherEventTarget*> overflowTarget{nullptr};
        std::atomic<std::uint64_t> overflowMade{0};
    };
    // A patch value waiting for the next push, with its stamp.
    struct DirtySlot {
        ParameterEvent event;
        std::uint64_t stamp = 0;
    };

    bool hasShadow(ParameterIndex index) const { return index < _values.size(); }
    // A change this interface made, or its echo, of a parameter it knows.
    bool isOwn(const ParameterEvent& event) const { return event.source == this && hasShadow(event.index); }
    void overflow(Track& track, const ParameterEvent& event);
    void takeOverflow(EventList<EventVariant>& list, MillisecondTime now);
    std::uint64_t stampOf(ParameterIndex index) const { return hasShadow(index) ? _tracks[index].handed : 0; }
    // Whether an own change of the value's parameter was made after the patch reported it.
    bool isOutdated(const ParameterEvent& value, std::uint64_t stamp) const
    {
        return hasShadow(value.index) && stamp < _tracks[value.index].made.load();
    }
    void handleDrainedParameterEvent(const ParameterEvent& event, std::uint64_t stamp);
    // The shadow takes a reported value, seen holding `seen`, unless a change was made meanwhile.
    bool takeReportedValue(ParameterIndex index, ParameterValue seen, ParameterValue value, std::uint64_t stamp);
    // To the owner; within the outgoing queue's room unless grow, false when it had none.
    bool deliverOutgoingEvent(const OutgoingEvent& item, bool grow);
    bool deliverValue(const DirtySlot& slot, bool grow);
    void dispatchToHandler(const OutgoingEvent& item);

    bool _eventsPending = false;
    Engine& _engine;
    EventVariantQueue _incoming;
    OutgoingEventQueue _outgoing;
    EventHandler* _handler;
    std::atomic<bool> _active{true};
    // Set when the incoming queue refuses rather than grows: changes that find it full take
    // their parameter's overflow.
    TicketQueue<EventVariant>* _bounded = nullptr;
    std::vector<T> _values;
    std::unique_ptr<Track[]> _tracks;
    std::vector<DirtySlot> _dirty;
    MillisecondTime _pushInterval = DefaultPushInterval;
    MillisecondTime _lastPushTime = -1.0;
    // A touched notice that found the outgoing queue full, for the next block.
    bool _touchedWaiting = false;
    ParameterEventInterface* _lastDrainedSource = this;
    ParameterIndex _lastDrainedIndex = INVALID_INDEX;
    // The published values' sequence at the last refresh.
    std::uint64_t _refreshedSequence = 0;

    // Keep a handler that dies with the handle from being called by the audio thread
    // between the handle's destruction and the block that removes this implementation.
    std::atomic<bool> _handlerDetached{false};
    std::atomic<bool> _handlerCallRunning{false};
};

extern template class ParameterInterfaceAsyncImpl<ShadowValue>;
extern template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

// The handle the creator owns. Construction binds the handler and registers the
// implementation with the engine; destruction tells the engine it is gone.
class ParameterInterfaceAsync final : public ParameterEventInterface {
public:
    ParameterInterfaceAsync(Engine& engine, EventHandler* handler, Type type);
    ~ParameterInterfaceAsync() override;

    ParameterInterfaceAsync(const ParameterInterfaceAsync&) = delete;
    ParameterInterfaceAsync& operator=(const ParameterInterfaceAsync&) = delete;

    Index getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    void scheduleEvent(EventVariant event) override;
    void drainEvents() override;

private:
    std::shared_ptr<ParameterEventInterfaceImpl> _impl;
};

} // namespace VESK
