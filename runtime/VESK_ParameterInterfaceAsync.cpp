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
                                                            EventVariantQueue incoming, EventVariantQueue outgoing)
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
        track.taken += track.overflowMade.exchange(0);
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
void ParameterInterfaceAsyncImpl<T>::handleDrainedParameterEvent(const ParameterEvent& event)
{
    bool deliver = true;
    ParameterValue seen = 0.0;
    std::uint64_t stamp = 0;
    if (isOwn(event)) {
        Track& track = _tracks[event.index];
        stamp = track.echoStamp.load();
        track.echoWaiting.store(false);
        seen = _values[event.index].load();
        // The echo of our own change: one made since is newer, the owner already holds it,
        // or has just seen one.
        deliver = stamp == track.made.load() && event.value != seen;
    }
    if (event.source == this && _lastDrainedSource == this && _lastDrainedIndex == event.index) {
        deliver = false;
    }
    _lastDrainedSource = event.source;
    _lastDrainedIndex = event.index;
    if (!deliver) {
        return;
    }
    if (isOwn(event)) {
        if (!takeOwnEcho(event.index, seen, event.value, stamp)) {
            return;
        }
    } else if (hasShadow(event.index)) {
        _values[event.index].store(event.value);
    }
    if (_handler != nullptr) {
        const ParameterEvent copy = event;
        _handler->handleParameterEvent(copy);
    }
}

template <typename T>
bool ParameterInterfaceAsyncImpl<T>::takeOwnEcho(ParameterIndex index, ParameterValue seen, ParameterValue value,
                                                 std::uint64_t stamp)
{
    // A setting thread counts its change before it writes the shadow: if it wrote after the
    // echo was found current, the exchange fails, or the count shows it and the shadow is put
    // back to the value that thread wrote, which equals the one seen.
    if (!_values[index].compareExchange(seen, value)) {
        return false;
    }
    if (_tracks[index].made.load() != stamp) {
        _values[index].compareExchange(value, seen);
        return false;
    }
    return true;
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::dispatchToHandler(const EventVariant& event)
{
    switch (event.index()) {
    case ParameterEventIndex:
        handleDrainedParameterEvent(std::get<ParameterEventIndex>(event));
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
    EventVariant event;
    while (_outgoing->dequeue(event)) {
        dispatchToHandler(event);
    }
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::refreshParameterCountAndValues()
{
    const Index n = _engine.getNumParameters();
    if (n != _values.size() || !_tracks) {
        _tracks.reset(new Track[n]);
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
    slot.stamp = isOwn(slot.event) ? _tracks[index].taken : 0;
}

template <typename T>
void ParameterInterfaceAsyncImpl<T>::drainIncomingQueueToEventList(EventList<EventVariant>& list,
                                                                   MillisecondTime now)
{
    EventVariant event;
    std::size_t taken = 0;
    while ((_bounded == nullptr || taken++ < BlockTake) && _incoming->dequeue(event)) {
        if (event.valueless_by_exception()) {
            throw std::bad_variant_access();
        }
        if (event.index() != EmptyEventIndex && eventTime(event) < now) {
            setEventTime(event, now);
        }
        if (event.index() == ParameterEventIndex && isOwn(std::get<ParameterEventIndex>(event))) {
            ++_tracks[std::get<ParameterEventIndex>(event).index].taken;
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
        _touchedWaiting = !deliverOutgoingEvent(PresetEvent(now, PresetEvent::Touched), false);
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
        slot.stamp = isOwn(slot.event) ? _tracks[slot.event.index].taken : 0;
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
        _touchedWaiting = !deliverOutgoingEvent(event, false);
        return;
    }
    // Other kinds that find no room in a block are not kept: an owner that has not drained
    // for that long has missed them anyway, and the values still reach it.
    deliverOutgoingEvent(event, grow);
}

template <typename T>
bool ParameterInterfaceAsyncImpl<T>::deliverValue(const DirtySlot& slot, bool grow)
{
    const ParameterEvent& event = slot.event;
    if (!isOwn(event) || _handlerDetached.load()) {
        return deliverOutgoingEvent(EventVariant(std::in_place_index<ParameterEventIndex>, event), grow);
    }
    Track& track = _tracks[event.index];
    if (slot.stamp != track.made.load()) {
        return true; // an own change made since is on its way, and its echo with it
    }
    if (_handler == nullptr) {
        takeOwnEcho(event.index, _values[event.index].load(), event.value, slot.stamp);
        return true;
    }
    if (track.echoWaiting.load()) {
        return false; // the owner has not taken the one before: this one waits
    }
    track.echoStamp.store(slot.stamp);
    track.echoWaiting.store(true);
    if (!deliverOutgoingEvent(EventVariant(std::in_place_index<ParameterEventIndex>, event), grow)) {
        track.echoWaiting.store(false);
        return false;
    }
    return true;
}

template <typename T>
bool ParameterInterfaceAsyncImpl<T>::deliverOutgoingEvent(const EventVariant& event, bool grow)
{
    if (_handler != nullptr) {
        // Nobody drains for a handle that is gone.
        if (_handlerDetached.load()) {
            return true;
        }
        if (grow) {
            _outgoing->enqueue(event);
        } else if (!_outgoing->tryEnqueue(event)) {
            return false;
        }
        _eventsPending = true;
        return true;
    }
    if (event.index() == ParameterEventIndex) {
        const ParameterEvent& parameter = std::get<ParameterEventIndex>(event);
        if (hasShadow(parameter.index)) {
            _values[parameter.index].store(parameter.value);
        }
    }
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

template <typename Queue>
EventVariantQueue makeQueue()
{
    return EventVariantQueue(new Queue());
}

// The outgoing queue of a multi-producer interface. Its one producer is the engine, which
// runs on one thread at a time but not always the same one: the audio thread in a block,
// the caller of a synchronous preset operation, the installing thread of a swap (the
// engine's flags order them). A plain ConcurrentQueue gives each of those threads its own
// implicit sub-queue and a consumer may empty them in any order, so values a block pushed
// could be handed over after those of a later preset. One explicit producer, used by
// whichever thread runs the engine, keeps the push order.
class EngineOutgoingQueue final : public EventQueueBase<EventVariant> {
public:
    // The owner drains on its message thread, at some 50 Hz: room for what the blocks push
    // while it is late by much more than that, so that they do not grow the queue.
    static constexpr std::size_t Room = 1024;

    EngineOutgoingQueue() : _queue(Room), _producer(_queue) {}

    void enqueue(const EventVariant& item) override { _queue.enqueue(_producer, item); }
    bool tryEnqueue(const EventVariant& item) override { return _queue.try_enqueue(_producer, item); }
    bool dequeue(EventVariant& out) override { return _queue.try_dequeue(out); }

private:
    MPSCQueueType<EventVariant> _queue;
    moodycamel::ProducerToken _producer; // declared after the queue: released before it
};

// The incoming queue of a multi-producer interface: any thread may set a parameter, the audio
// thread among them, and a host may bring any number of threads. One ticket counter orders all
// their changes, so the block takes them in the order they were made; its room is made here.
// A host that queues more than this between two blocks finds it full: values then wait in their
// parameter's overflow, the latest kept (see setParameter), and other kinds are refused.
constexpr std::size_t HostIncomingRoom = 2048;

} // namespace

ParameterInterfaceAsync::ParameterInterfaceAsync(Engine& engine, EventHandler* handler, Type type)
{
    if (handler != nullptr) {
        handler->boundInterface = this;
    }
    if (type == MultiProducer) {
        EventVariantQueue incoming(new TicketQueue<EventVariant>(HostIncomingRoom));
        EventVariantQueue outgoing = makeQueue<EngineOutgoingQueue>();
        _impl = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(engine, handler, std::move(incoming),
                                                                                  std::move(outgoing));
    } else {
        EventVariantQueue incoming = makeQueue<SingleProducerQueue<EventVariant>>();
        EventVariantQueue outgoing = makeQueue<SingleProducerQueue<EventVariant>>();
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
