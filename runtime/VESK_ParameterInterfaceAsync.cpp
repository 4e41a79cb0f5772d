#include "VESK_ParameterInterfaceAsync.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "VESK_Engine.h"
#include "VESK_ServiceNotification.h"

namespace VESK {

template <typename T>
ParameterInterfaceAsyncImpl<T>::ParameterInterfaceAsyncImpl(Engine& engine, EventHandler* handler,
                                                            EventVariantQueue incoming, OutgoingEventQueue outgoing)
    : _engine(engine), _incoming(std::move(incoming)), _outgoing(std::move(outgoing)), _handler(handler)
{
    _bounded = dynamic_cast<TicketQueue<EventVariant>*>(_incoming.get());
    refreshParameterCountAndValues();
    ServiceNotification notice;
    notice.type = ServiceNotification::ParameterInterfaceCreated;
    notice.impl = this;
    notice.publishedSequence = _refreshedSequence;
    _engine.queueServiceEvent(notice);
}

template <typename T>
ParameterInterfaceAsyncImpl<T>::~ParameterInterfaceAsyncImpl()
{
    // Dirty slots and shadows first, then the outgoing and last the incoming queue.
    _dirty.clear();
    _dirty.shrink_to_fit();
    _values.clear();
    _values.shrink_to_fit();
    _tracks.reset();
    _outgoing.reset();
    _incoming.reset();
}

template <typename T>
Index ParameterInterfaceAsyncImpl<T>::getNumParameters() const
{
    return _engine.getNumParameters();
}

template <typename T>
const char* ParameterInterfaceAsyncImpl<T>::getParameterName(ParameterIndex index) const
{
    return _engine.getParameterName(index);
}

template <typename T>
const char* ParameterInterfaceAsyncImpl<T>::getParameterId(ParameterIndex index) const
{
    return _engine.getParameterId(index);
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    _engine.getParameterInfo(index, info);
}

template <typename T>
ParameterValue ParameterInterfaceAsyncImpl<T>::getParameterValue(ParameterIndex index)
{
    // An unknown index reads 0 rather than past the shadows.
    return hasShadow(index) ? _values[index].load() : 0.0;
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::setParameterValue(ParameterIndex index, ParameterValue value,
                                                       MillisecondTime time)
{
    ParameterEvent event;
    event.index = index;
    event.time = time;
    event.value = constrainParameterValue(index, value);
    event.source = this;
    event.target = nullptr;
    setParameter(event);
}

template <typename T>
ParameterValue ParameterInterfaceAsyncImpl<T>::convertToNormalizedParameterValue(ParameterIndex index,
                                                                                ParameterValue value) const
{
    return _engine.convertToNormalizedParameterValue(index, value);
}

template <typename T>
ParameterValue ParameterInterfaceAsyncImpl<T>::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                                  ParameterValue value) const
{
    return _engine.convertFromNormalizedParameterValue(index, value);
}

template <typename T>
ParameterValue ParameterInterfaceAsyncImpl<T>::constrainParameterValue(ParameterIndex index,
                                                                      ParameterValue value) const
{
    return _engine.constrainParameterValue(index, value);
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::setParameter(ParameterEvent event)
{
    const EventVariant item(std::in_place_index<ParameterEventIndex>, event);
    if (!hasShadow(event.index)) {
        _incoming->enqueue(item);
        return;
    }
    Track& track = _tracks[event.index];
    if (event.source == this) {
        // Before the shadow: an owner that drains an echo meanwhile then knows it is old.
        track.made.fetch_add(1);
    }
    _values[event.index].store(event.value);
    if (_bounded == nullptr) {
        _incoming->enqueue(item);
    } else if (track.overflowPending.load() || !_incoming->tryEnqueue(item)) {
        overflow(track, event);
    }
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::overflow(Track& track, const ParameterEvent& event)
{
    // Two threads that overflow one parameter at the same moment may mix their fields; the
    // value is one of theirs, and a later change puts all of it right.
    track.overflowValue.store(event.value);
    track.overflowTime.store(event.time);
    track.overflowSource.store(event.source);
    track.overflowTarget.store(event.target);
    if (event.source == this) {
        track.overflowMade.fetch_add(1);
    }
    track.overflowPending.store(true);
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::takeOverflow(EventList<EventVariant>& list, MillisecondTime now)
{
    for (ParameterIndex i = 0; i < _values.size(); ++i) {
        Track& track = _tracks[i];
        if (!track.overflowPending.exchange(false)) {
            continue;
        }
        ParameterEvent event;
        event.index = i;
        event.value = track.overflowValue.load();
        event.time = std::max(track.overflowTime.load(), now);
        event.source = track.overflowSource.load();
        event.target = track.overflowTarget.load();
        // The changes it replaced never reach the patch: counted as handed over now; it
        // counts itself as it is dispatched.
        const std::uint64_t folded = track.overflowMade.exchange(0);
        if (folded > 0 && event.source == this) {
            track.handed += folded - 1;
        } else {
            track.handed += folded;
        }
        list.addEvent(EventVariant(std::in_place_index<ParameterEventIndex>, event));
    }
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::scheduleEvent(EventVariant event)
{
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    if (event.index() == ParameterEventIndex) {
        setParameter(std::get<ParameterEventIndex>(event));
        return;
    }
    _incoming->enqueue(event);
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::handleDrainedParameterEvent(const ParameterEvent& event, std::uint64_t stamp)
{
    // A value reported before the patch had this interface's latest change of it is older than
    // the shadow, whoever caused it: the owner already holds what the patch will end with.
    bool deliver = !isOutdated(event, stamp);
    const ParameterValue seen = hasShadow(event.index) ? _values[event.index].load() : 0.0;
    if (event.source == this) {
        // The echo of our own change: the owner already holds it, or has just seen one.
        if (hasShadow(event.index) && event.value == seen) {
            deliver = false;
        } else if (_lastDrainedSource == this && _lastDrainedIndex == event.index) {
            deliver = false;
        }
    }
    _lastDrainedSource = event.source;
    _lastDrainedIndex = event.index;
    if (!deliver) {
        return;
    }
    if (hasShadow(event.index) && !takeReportedValue(event.index, seen, event.value, stamp)) {
        return;
    }
    if (_handler != nullptr) {
        const ParameterEvent copy = event;
        _handler->handleParameterEvent(copy);
    }
}

template <typename T>
bool ParameterInterfaceAsyncImpl<T>::takeReportedValue(ParameterIndex index, ParameterValue seen, ParameterValue value,
                                                       std::uint64_t stamp)
{
    // A setting thread counts its change before it writes the shadow: if it wrote after the
    // value was found current, the exchange fails, or the count shows it and the shadow is put
    // back to the value that thread wrote, which equals the one seen.
    if (!_values[index].compareExchange(seen, value)) {
        return false;
    }
    if (_tracks[index].made.load() > stamp) {
        _values[index].compareExchange(value, seen);
        return false;
    }
    return true;
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::dispatchToHandler(const OutgoingEvent& item)
{
    const EventVariant& event = item.event;
    switch (event.index()) {
    case ParameterEventIndex:
        handleDrainedParameterEvent(std::get<ParameterEventIndex>(event), item.stamp);
        return;
    case EmptyEventIndex:
    case ClockEventIndex:
    case DataRefEventIndex:
    case OutletEventIndex:
    case UniversalEventIndex:
    case ParameterBangEventIndex:
        return;
    default:
        break;
    }
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    if (_handler == nullptr) {
        return;
    }
    deliverEventToHandler(*_handler, event);
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::drainEvents()
{
    OutgoingEvent item;
    while (_outgoing->dequeue(item)) {
        dispatchToHandler(item);
    }
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::refreshParameterCountAndValues()
{
    const Index n = _engine.getNumParameters();
    if (n != _values.size() || !_tracks) {
        _tracks.reset(new Track[n]);
    }
    // The values are read afresh: whatever own change a lost pass never handed over (a patch
    // that threw) no longer holds back the reported values.
    for (Index i = 0; i < n; ++i) {
        _tracks[i].handed = _tracks[i].made.load();
    }
    _values.resize(n);
    _dirty.resize(n);
    for (auto& slot : _dirty) {
        slot.event.index = INVALID_INDEX;
    }
    // Not the patcher: this may run on the creating thread while a block sets its values.
    const PublishedParameterValues& published = _engine.getPublishedParameterValues();
    _refreshedSequence = published.sequence();
    for (Index i = 0; i < n; ++i) {
        _values[i].store(published.value(i));
    }
    _lastPushTime = -1.0;
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index,
                                                                 ParameterValue value)
{
    if (index >= _dirty.size()) {
        return;
    }
    DirtySlot& slot = _dirty[index];
    slot.event.index = index;
    slot.event.time = cause.time;
    slot.event.value = value;
    slot.event.source = cause.source;
    slot.event.target = nullptr;
    slot.stamp = stampOf(index);
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::parameterEventDispatched(const ParameterEvent& event)
{
    if (isOwn(event)) {
        ++_tracks[event.index].handed;
    }
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::drainIncomingQueueToEventList(EventList<EventVariant>& list,
                                                                   MillisecondTime now)
{
    EventVariant event;
    while (_incoming->dequeue(event)) {
        if (event.valueless_by_exception()) {
            throw std::bad_variant_access();
        }
        if (event.index() != EmptyEventIndex && eventTime(event) < now) {
            setEventTime(event, now);
        }
        list.addEvent(std::move(event));
    }
    // The overflow is newer than anything still in the queue, one being written included.
    if (_bounded != nullptr && _bounded->drained()) {
        takeOverflow(list, now);
    }
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::pushDirtyParameters(MillisecondTime now)
{
    if (_touchedWaiting) {
        _touchedWaiting = !deliverOutgoingEvent(OutgoingEvent{PresetEvent(now, PresetEvent::Touched)}, false);
    }
    if (_lastPushTime >= 0.0 && _lastPushTime + _pushInterval > now) {
        return;
    }
    for (auto& slot : _dirty) {
        // Only into the room the queue has: an owner that is late to drain (a busy message
        // thread) must not make the block allocate. A value that finds none stays here and
        // goes with a later push, the latest one then.
        if (slot.event.index != INVALID_INDEX && deliverValue(slot, false)) {
            slot.event.index = INVALID_INDEX;
        }
    }
    _lastPushTime = now;
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::pushOutgoingEvent(EventVariant event)
{
    if (event.valueless_by_exception()) {
        throw std::bad_variant_access();
    }
    // The block never grows the queue; a caller's thread (a synchronous preset) may.
    const bool grow = !_engine.insideProcessThread();
    if (event.index() == ParameterEventIndex) {
        // A value pushed at once (start-up, preset) is newer than one still waiting in the
        // dirty slot; pushed later, the older one would overwrite it at the owner. One that
        // cannot go now takes the slot, to go with a later push.
        DirtySlot slot;
        slot.event = std::get<ParameterEventIndex>(event);
        slot.stamp = stampOf(slot.event.index);
        const bool delivered = deliverValue(slot, grow);
        if (slot.event.index < _dirty.size()) {
            if (delivered) {
                _dirty[slot.event.index].event.index = INVALID_INDEX;
            } else {
                _dirty[slot.event.index] = slot;
            }
        }
        return;
    }
    if (event.index() == PresetEventIndex && std::get<PresetEventIndex>(event).type == PresetEvent::Touched) {
        // Says only that values changed, as the dirty slots do: one that finds no room waits.
        _touchedWaiting = !deliverOutgoingEvent(OutgoingEvent{event}, false);
        return;
    }
    // Other kinds that find no room in a block are not kept: an owner that has not drained
    // for that long has missed them anyway, and the values still reach it.
    deliverOutgoingEvent(OutgoingEvent{event}, grow);
}

template <typename T>
bool ParameterInterfaceAsyncImpl<T>::deliverValue(const DirtySlot& slot, bool grow)
{
    const ParameterEvent& event = slot.event;
    if (_handler == nullptr && hasShadow(event.index)) {
        if (!isOutdated(event, slot.stamp)) {
            takeReportedValue(event.index, _values[event.index].load(), event.value, slot.stamp);
        }
        return true;
    }
    const OutgoingEvent item{EventVariant(std::in_place_index<ParameterEventIndex>, event), slot.stamp};
    return deliverOutgoingEvent(item, grow);
}

template <typename T>
bool ParameterInterfaceAsyncImpl<T>::deliverOutgoingEvent(const OutgoingEvent& item, bool grow)
{
    if (_handler != nullptr) {
        // Nobody drains for a handle that is gone.
        if (_handlerDetached.load()) {
            return true;
        }
        if (grow) {
            _outgoing->enqueue(item);
        } else if (!_outgoing->tryEnqueue(item)) {
            return false;
        }
        _eventsPending = true;
    }
    // Without a handler values go to the shadows (deliverValue) and the rest is dropped.
    return true;
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::notifyOutgoingEvents()
{
    if (_eventsPending && _handler != nullptr) {
        // Paired with notifyParameterInterfaceDeleted(): either it sees this call
        // running and waits, or this call sees the handler detached.
        _handlerCallRunning.store(true);
        if (!_handlerDetached.load()) {
            _handler->eventsAvailable();
        }
        _handlerCallRunning.store(false);
    }
    _eventsPending = false;
}

template <typename T>
bool ParameterInterfaceAsyncImpl<T>::isActive()
{
    return _active.load();
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::deactivate()
{
    _active.store(false);
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::notifyParameterInterfaceDeleted()
{
    ServiceNotification notice;
    notice.type = ServiceNotification::ParameterInterfaceDeleted;
    notice.impl = this;
    _engine.queueServiceEvent(notice);

    _handlerDetached.store(true);
    while (_handlerCallRunning.load()) {
        std::this_thread::yield();
    }
}

template class ParameterInterfaceAsyncImpl<ShadowValue>;
template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

namespace {

template <typename Queue, typename Pointer = EventVariantQueue>
Pointer makeQueue()
{
    return Pointer(new Queue());
}

// The outgoing queue of a multi-producer interface. Its one producer is the engine, which
// runs on one thread at a time but not always the same one: the audio thread in a block,
// the caller of a synchronous preset operation, the installing thread of a swap (the
// engine's flags order them). A plain ConcurrentQueue gives each of those threads its own
// implicit sub-queue and a consumer may empty them in any order, so values a block pushed
// could be handed over after those of a later preset. One explicit producer, used by
// whichever thread runs the engine, keeps the push order.
class EngineOutgoingQueue final : public EventQueueBase<OutgoingEvent> {
public:
    // The owner drains on its message thread, at some 50 Hz: room for what the blocks push
    // while it is late by much more than that, so that they do not grow the queue.
    static constexpr std::size_t Room = 1024;

    EngineOutgoingQueue() : _queue(Room), _producer(_queue) {}

    void enqueue(const OutgoingEvent& item) override { _queue.enqueue(_producer, item); }
    bool tryEnqueue(const OutgoingEvent& item) override { return _queue.try_enqueue(_producer, item); }
    bool dequeue(OutgoingEvent& out) override { return _queue.try_dequeue(out); }

private:
    MPSCQueueType<OutgoingEvent> _queue;
    moodycamel::ProducerToken _producer; // declared after the queue: released before it
};

// The incoming queue of a multi-producer interface: any thread may set a parameter, the audio
// thread among them, and a host may bring any number of threads. One ticket counter orders all
// their changes, so the block takes them in the order they were made; its room is made here.
// A host that queues more than this between two blocks finds it full: values then wait in their
// parameter's overflow, the latest kept (see setParameter), and other kinds are refused. One
// block takes it all, within the engine's list room beside a block's MIDI.
constexpr std::size_t HostIncomingRoom = 384;

} // namespace

ParameterInterfaceAsync::ParameterInterfaceAsync(Engine& engine, EventHandler* handler, Type type)
{
    if (handler != nullptr) {
        handler->boundInterface = this;
    }
    if (type == MultiProducer) {
        EventVariantQueue incoming(new TicketQueue<EventVariant>(HostIncomingRoom));
        OutgoingEventQueue outgoing = makeQueue<EngineOutgoingQueue, OutgoingEventQueue>();
        _impl = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(engine, handler, std::move(incoming),
                                                                                  std::move(outgoing));
    } else {
        EventVariantQueue incoming = makeQueue<SingleProducerQueue<EventVariant>>();
        OutgoingEventQueue outgoing = makeQueue<SingleProducerQueue<OutgoingEvent>, OutgoingEventQueue>();
        // Without a handler the audio thread writes the shadows, so they must be atomic.
        if (handler != nullptr) {
            _impl = std::make_shared<ParameterInterfaceAsyncImpl<ShadowValue>>(engine, handler, std::move(incoming),
                                                                                std::move(outgoing));
        } else {
            _impl = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(
                engine, nullptr, std::move(incoming), std::move(outgoing));
        }
    }
    engine.registerAsyncParameterInterface(_impl);
}

ParameterInterfaceAsync::~ParameterInterfaceAsync()
{
    try {
        if (_impl && _impl->isActive()) {
            _impl->notifyParameterInterfaceDeleted();
        }
    } catch (...) {
        // A notice that cannot be queued leaves the implementation active until the engine goes.
    }
    _impl.reset();
}

Index ParameterInterfaceAsync::getNumParameters() const { return _impl->getNumParameters(); }

const char* ParameterInterfaceAsync::getParameterName(ParameterIndex index) const
{
    return _impl->getParameterName(index);
}

const char* ParameterInterfaceAsync::getParameterId(ParameterIndex index) const
{
    return _impl->getParameterId(index);
}

void ParameterInterfaceAsync::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    _impl->getParameterInfo(index, info);
}

ParameterValue ParameterInterfaceAsync::getParameterValue(ParameterIndex index)
{
    return _impl->getParameterValue(index);
}

void ParameterInterfaceAsync::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    _impl->setParameterValue(index, value, time);
}

ParameterValue ParameterInterfaceAsync::convertToNormalizedParameterValue(ParameterIndex index,
                                                                         ParameterValue value) const
{
    return _impl->convertToNormalizedParameterValue(index, value);
}

ParameterValue ParameterInterfaceAsync::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                           ParameterValue value) const
{
    return _impl->convertFromNormalizedParameterValue(index, value);
}

ParameterValue ParameterInterfaceAsync::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    return _impl->constrainParameterValue(index, value);
}

void ParameterInterfaceAsync::scheduleEvent(EventVariant event) { _impl->scheduleEvent(std::move(event)); }

void ParameterInterfaceAsync::drainEvents() { _impl->drainEvents(); }

} // namespace VESK
