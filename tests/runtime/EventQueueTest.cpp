/*
 * Exercises the event queues. SingleProducerQueue and MultiProducerQueue grow as needed and must
 * keep FIFO order past their first storage, while TicketQueue has a fixed room that refuses one
 * item past it. An AllocationScope counts heap calls around enqueues, showing that growth
 * allocates and that enqueues within existing room do not. The threaded tests race producers
 * against a spinning consumer and check that nothing is dropped and that each producer's order is
 * kept.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "AllocationCounter.h"

#include "VESK.h"

using namespace VESK;

namespace {

EventVariant param(ParameterIndex i)
{
    ParameterEvent e;
    e.index = i;
    return e;
}

// Enqueues ids 0..n-1, expects them back in the same order, and then expects the next dequeue on
// the empty queue to fail.
template <typename Queue>
void fillAndDrain(Queue& q, ParameterIndex n)
{
    for (ParameterIndex i = 0; i < n; ++i) {
        q.enqueue(param(i));
    }
    EventVariant out;
    for (ParameterIndex i = 0; i < n; ++i) {
        ASSERT_TRUE(q.dequeue(out));
        ASSERT_EQ(std::get<ParameterEvent>(out).index, i);
    }
    EXPECT_FALSE(q.dequeue(out));
}

} // namespace

TEST(EventQueue, SingleProducerGrowsPastItsFirstBlockInOrder)
{
    SingleProducerQueue<EventVariant> q;
    fillAndDrain(q, 2000);
}

TEST(EventQueue, GrowingIsSeenByTheAllocationCounter)
{
    SingleProducerQueue<EventVariant> single;
    MultiProducerQueue<EventVariant> multi;
    // Both queues see eight enqueues first, so the sixteen counted next run on storage that
    // already exists.
    for (ParameterIndex i = 0; i < 8; ++i) { // first use out of the way
        single.enqueue(param(i));
        multi.enqueue(param(i));
    }
    {
        ombrelo_test::AllocationScope scope;
        for (ParameterIndex i = 0; i < 16; ++i) {
            single.enqueue(param(i));
            multi.enqueue(param(i));
        }
        // Enqueues within room already taken must not touch the heap.
        EXPECT_EQ(scope.count(), 0u);
    }
    ombrelo_test::AllocationScope scope;
    // 2000 items push the single-producer queue past its storage, so it must allocate.
    for (ParameterIndex i = 0; i < 2000; ++i) {
        single.enqueue(param(i));
    }
    EXPECT_GT(scope.count(), 0u); // the queues take their blocks with malloc
    const std::size_t afterSingle = scope.count();
    for (ParameterIndex i = 0; i < 2000; ++i) {
        multi.enqueue(param(i));
    }
    // The multi-producer queue's growth must raise the count further on top of the single queue's.
    EXPECT_GT(scope.count(), afterSingle);

    // And the C functions themselves, each once.
    const std::size_t before = scope.count();
    // The volatile pointers keep the calls from being optimised away; each of malloc, calloc and
    // realloc(nullptr, …) must count exactly once.
    void* volatile a = std::malloc(24);
    void* volatile b = std::calloc(3, 8);
    void* volatile c = std::realloc(nullptr, 40);
    EXPECT_EQ(scope.count() - before, 3u);
    std::free(a);
    std::free(b);
    std::free(c);
}

TEST(EventQueue, MultiProducerGrowsPastItsCapacityInOrder)
{
    MultiProducerQueue<EventVariant> q;
    fillAndDrain(q, 2000);
}

TEST(EventQueue, DequeueOnEmptyLeavesOutputUntouched)
{
    SingleProducerQueue<EventVariant> spsc;
    MultiProducerQueue<EventVariant> mpsc;
    // out starts as id 42, so a failed dequeue that wrote anything would show up in the check
    // below.
    EventVariant out = param(42);
    EXPECT_FALSE(spsc.dequeue(out));
    EXPECT_FALSE(mpsc.dequeue(out));
    EXPECT_EQ(std::get<ParameterEvent>(out).index, 42u);
}

TEST(EventQueue, DestroyingAQueueReleasesSharedPayloads)
{
    auto list = std::make_shared<MessageList>();
    {
        SingleProducerQueue<EventVariant> q;
        q.enqueue(MessageEvent(1, 2, 0, list));
        // Two owners: the test's pointer and the MessageEvent held in the queue.
        EXPECT_EQ(list.use_count(), 2);
    }
    // Destroying the queue with the event still inside must drop the queue's share.
    EXPECT_EQ(list.use_count(), 1);
}

TEST(ThreadedEventQueue, SingleProducerNeverDropsWhileConsumed)
{
    SingleProducerQueue<EventVariant> q;
    constexpr ParameterIndex n = 20000;
    // The producer runs while the consumer spins on dequeue; each id must arrive exactly once and
    // in order.
    std::thread producer([&q] {
        for (ParameterIndex i = 0; i < n; ++i) {
            q.enqueue(param(i));
        }
    });
    ParameterIndex expected = 0;
    EventVariant out;
    while (expected < n) {
        if (q.dequeue(out)) {
            ASSERT_EQ(std::get<ParameterEvent>(out).index, expected);
            ++expected;
        }
    }
    producer.join();
    // After join, the consumer has taken all n items, so nothing may be left.
    EXPECT_FALSE(q.dequeue(out));
}

TEST(ThreadedEventQueue, MultiProducerKeepsOrderPerProducer)
{
    MultiProducerQueue<EventVariant> q;
    constexpr ParameterIndex n = 5000;
    auto produce = [&q](ParameterIndex base) {
        for (ParameterIndex i = 0; i < n; ++i) {
            q.enqueue(param(base + i));
        }
    };
    // The producers use disjoint id ranges starting at 0 and 100000, so the consumer can tell them
    // apart; their interleaving is free, but each range must stay in order.
    std::thread a(produce, 0), b(produce, 100000);
    ParameterIndex nextA = 0, nextB = 100000, got = 0;
    EventVariant out;
    while (got < 2 * n) {
        if (q.dequeue(out)) {
            const ParameterIndex i = std::get<ParameterEvent>(out).index;
            if (i < 100000) {
                ASSERT_EQ(i, nextA++);
            } else {
                ASSERT_EQ(i, nextB++);
            }
            ++got;
        }
    }
    a.join();
    b.join();
}

// Bounded: every item within the room is kept, in order, lap after lap; one past it is refused
// and leaves the queue as it was; nothing is allocated after the queue is made.
TEST(TicketQueue, KeepsEveryItemWithinItsRoomInOrderAndRefusesOnePast)
{
    TicketQueue<EventVariant> q(5);
    // Asking for 5 gives a room of 8, and each lap below fills exactly that room.
    ASSERT_EQ(q.room(), 8u);
    EXPECT_TRUE(q.drained());
    ombrelo_test::AllocationScope scope;
    ParameterIndex next = 0;
    for (int lap = 0; lap < 3; ++lap) {
        for (ParameterIndex i = 0; i < 8; ++i) {
            ASSERT_TRUE(q.tryEnqueue(param(next + i)));
        }
        // A ninth item is refused without disturbing the eight already held, as the dequeue loop
        // then checks.
        EXPECT_FALSE(q.tryEnqueue(param(99)));
        EXPECT_FALSE(q.drained());
        EventVariant out;
        for (ParameterIndex i = 0; i < 8; ++i) {
            ASSERT_TRUE(q.dequeue(out));
            ASSERT_EQ(std::get<ParameterEvent>(out).index, next + i);
        }
        EXPECT_FALSE(q.dequeue(out));
        EXPECT_TRUE(q.drained());
        next += 8;
    }
    // The scope spans all three laps, so wrapping around must never allocate.
    EXPECT_EQ(scope.count(), 0u);
}
