#pragma once
// Typed lock-free queues between threads. Enqueue grows the queue and never drops
// an item while memory can be had; dequeue answers false when nothing is waiting.

// The single-producer queue orders its element accesses with stand-alone fences, which
// ThreadSanitizer cannot see; its headers annotate them only where __has_feature exists.
// Give GCC's ThreadSanitizer the same annotations. Every file must include the queues
// through this header: the queue's functions are inline, and one file that sees them
// without the annotations can lend its copy to the whole program.
#if defined(__SANITIZE_THREAD__) && defined(AE_TSAN_ANNOTATE_RELEASE) && !defined(__has_feature)
#error "the queue headers were included before VESK_EventQueue.h: their fences would lack the annotations"
#endif
#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
namespace moodycamel {
inline int ae_tsan_global;
}
#define AE_TSAN_ANNOTATE_RELEASE() AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#define AE_TSAN_ANNOTATE_ACQUIRE() AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#endif

#if defined(__SANITIZE_THREAD__)
// The many-producer queue pairs relaxed loads with stand-alone acquire fences, which
// ThreadSanitizer cannot see, and has no annotation hooks. In this build its relaxed
// operations are made sequentially consistent instead: a stricter ordering of the same
// program, which the sanitizer follows. Its standard headers come first so that only the
// queue's own code is affected.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>
#define memory_order_relaxed memory_order_seq_cst
#include <concurrentqueue/concurrentqueue.h>
#undef memory_order_relaxed
#else
#include <concurrentqueue/concurrentqueue.h>
#endif
#include <readerwriterqueue/readerwriterqueue.h>

#include <cstddef>
#include <utility>

namespace VESK {

template <typename T>
class EventQueueBase {
public:
    virtual ~EventQueueBase() = default;
    virtual void enqueue(const T& item) = 0;
    // Within the room the queue already has; false, and nothing queued, when there is none.
    virtual bool tryEnqueue(const T& item) = 0;
    virtual bool dequeue(T& out) = 0;
};

// Single producer, single consumer; blocks of at most 512 slots.
template <typename T>
using SPSCQueueType = moodycamel::ReaderWriterQueue<T, 512>;
// Many producers, one consumer.
template <typename T>
using MPSCQueueType = moodycamel::ConcurrentQueue<T>;

template <typename T, typename Q>
class EventQueue;

template <typename T>
class EventQueue<T, SPSCQueueType<T>> final : public EventQueueBase<T> {
public:
    // One block of 256 slots, 255 of them usable; further blocks are added as needed.
    static constexpr std::size_t InitialSize = 255;

    explicit EventQueue(std::size_t initialSize = InitialSize) : _queue(initialSize) {}

    void enqueue(const T& item) override { _queue.enqueue(item); }
    bool tryEnqueue(const T& item) override { return _queue.try_enqueue(item); }
    bool dequeue(T& out) override { return _queue.try_dequeue(out); }

private:
    SPSCQueueType<T> _queue;
};

template <typename T>
class EventQueue<T, MPSCQueueType<T>> final : public EventQueueBase<T> {
public:
    static constexpr std::size_t InitialSize = 128;

    explicit EventQueue(std::size_t initialSize = InitialSize) : _queue(initialSize) {}

    // Each producing thread gets its own implicit producer on its first enqueue.
    void enqueue(const T& item) override { _queue.enqueue(item); }
    bool tryEnqueue(const T& item) override { return _queue.try_enqueue(item); }
    bool dequeue(T& out) override { return _queue.try_dequeue(out); }

private:
    MPSCQueueType<T> _queue;
};

template <typename T>
using SingleProducerQueue = EventQueue<T, SPSCQueueType<T>>;
template <typename T>
using MultiProducerQueue = EventQueue<T, MPSCQueueType<T>>;

} // namespace VESK
