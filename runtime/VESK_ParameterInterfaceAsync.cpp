#include "VESK_ParameterInterfaceAsync.h"

#include <pthread.h>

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
    if (hasShadow(event.index)) {
        _values[event.index].store(event.value);
    }
    _incoming->enqueue(EventVariant(std::in_place_index<ParameterEventIndex>, event));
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
    if (event.source == this) {
        // The echo of our own change: the owner already holds it, or has just seen one.
        if (hasShadow(event.index) && event.value == _values[event.index].load()) {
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
    if (hasShadow(event.index)) {
        _values[event.index].store(event.value);
    }
    if (_handler != nullptr) {
        const ParameterEvent copy = event;
        _handler->handleParameterEvent(copy);
    }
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
    _values.resize(n);
    _dirty.resize(n);
    for (auto& slot : _dirty) {
        slot.index = INVALID_INDEX;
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
    ParameterEvent& slot = _dirty[index];
    slot.index = index;
    slot.time = cause.time;
    slot.value = value;
    slot.source = cause.source;
    slot.target = nullptr;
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
        if (slot.index == INVALID_INDEX) {
            continue;
        }
        if (deliverOutgoingEvent(EventVariant(std::in_place_index<ParameterEventIndex>, slot), false)) {
            slot.index = INVALID_INDEX;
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
    if (event.index() == ParameterEventIndex) {
        // A value pushed at once (start-up, preset) is newer than one still waiting in the
        // dirty slot; pushed later, the older one would overwrite it at the owner.
        const ParameterIndex index = std::get<ParameterEventIndex>(event).index;
        if (index < _dirty.size()) {
            _dirty[index].index = INVALID_INDEX;
        }
    } else if (event.index() == PresetEventIndex && std::get<PresetEventIndex>(event).type == PresetEvent::Touched) {
        // Says only that values changed, as the dirty slots do: one that finds no room waits.
        _touchedWaiting = !deliverOutgoingEvent(event, false);
        return;
    }
    deliverOutgoingEvent(event, true);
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

// The incoming queue of a multi-producer interface. Any thread may set a parameter, and the
// plain queue makes each thread a producer of its own, allocating, at its first enqueue: a
// host's new audio thread would allocate with its first automation, which the formats hand
// over before the block. So the producers are made here, with room for their first blocks, and
// each thread that enqueues takes one for good, by its pthread_t. The system gives an ended
// thread's pthread_t to a thread it creates later: that thread then goes on with the ended
// one's producer, never at the same time. With one producer per thread, each thread's items
// keep their order, whichever thread runs the blocks. A thread that finds every producer taken
// enqueues through one of the plain queue's own.
class HostIncomingQueue final : public EventQueueBase<EventVariant> {
public:
    static constexpr std::size_t Producers = 8;

    HostIncomingQueue() : _queue(2 * Producers * MPSCQueueType<EventVariant>::BLOCK_SIZE)
    {
        _producers.reserve(Producers);
        for (std::size_t i = 0; i < Producers; ++i) {
            _producers.emplace_back(_queue);
        }
    }

    void enqueue(const EventVariant& item) override
    {
        if (moodycamel::ProducerToken* producer = ownProducer()) {
            _queue.enqueue(*producer, item);
        } else {
            _queue.enqueue(item);
        }
    }

    bool tryEnqueue(const EventVariant& item) override
    {
        moodycamel::ProducerToken* producer = ownProducer();
        return producer != nullptr ? _queue.try_enqueue(*producer, item) : _queue.try_enqueue(item);
    }

    bool dequeue(EventVariant& out) override { return _queue.try_dequeue(out); }

private:
    // The calling thread's, taken at its first call; null when every one is taken.
    moodycamel::ProducerToken* ownProducer()
    {
        const pthread_t self = pthread_self();
        // Taken in order and never given back: a thread meets its own before any free one.
        for (std::size_t i = 0; i < Producers; ++i) {
            pthread_t owner = _owners[i].load(std::memory_order_acquire);
            if (pthread_equal(owner, pthread_t{}) != 0 && _owners[i].compare_exchange_strong(owner, self)) {
                owner = self;
            }
            if (pthread_equal(owner, self) != 0) {
                return &_producers[i];
            }
        }
        return nullptr;
    }

    MPSCQueueType<EventVariant> _queue;
    std::vector<moodycamel::ProducerToken> _producers; // declared after the queue: released before it
    std::atomic<pthread_t> _owners[Producers] = {};
};
static_assert(std::atomic<pthread_t>::is_always_lock_free, "taken on the audio thread");

} // namespace

ParameterInterfaceAsync::ParameterInterfaceAsync(Engine& engine, EventHandler* handler, Type type)
{
    if (handler != nullptr) {
        handler->boundInterface = this;
    }
    if (type == MultiProducer) {
        EventVariantQueue incoming = makeQueue<HostIncomingQueue>();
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
