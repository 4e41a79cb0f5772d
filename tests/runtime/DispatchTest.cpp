/*
 * Tests how Engine delivers scheduled events within a block: which block an event's time falls
 * into, how equal times are ordered, what happens to events scheduled or flushed while a dispatch
 * pass runs, the minimum spacing between firings of one clock, and retargeting. The Dispatch
 * fixture installs a FakePatcher that writes each call it receives into a shared Timeline,
 * registers a FakeInterfaceImpl, prepares at 48 kHz with 48-frame blocks and runs one block. Each
 * test then schedules events, calls block() and compares the filtered log against the expected
 * calls.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

namespace {

// An engine at 48 kHz whose start-up has been dispatched; blocks of 48 frames last 1 ms.
struct Dispatch : ::testing::Test {
    void SetUp() override
    {
        // The fixture keeps a raw pointer to the patcher so tests can set its hooks after the
        // engine has taken ownership through PatcherPtr.
        patcher = new FakePatcher(&log);
        engine.setPatcher(PatcherPtr(patcher));
        engine.addToActiveInterfaces(&iface);
        engine.prepareToProcess(48000, 48, false);
        // This first block dispatches the start-up calls; clearing the log and the interface's
        // outgoing list afterwards leaves tests with only the calls their own events cause.
        block();
        log.clear();
        iface.outgoing.clear();
    }
    void block()
    {
        Buffers out(2, 48);
        // There are no inputs and no MIDI list, so only scheduled and interface events reach the
        // patcher; each call moves engine time on by 48 frames, which is 1 ms.
        engine.process(nullptr, 0, out.out(), 2, 48, nullptr, nullptr);
    }
    // The calls other than rendering and the end-of-block push.
    Timeline events() const
    {
        // Every block logs "process" and "pushDirty"; dropping them leaves only the dispatched
        // calls, with their time, id and value.
        Timeline out;
        for (auto& c : log) {
            if (c.what != "process" && c.what != "pushDirty") {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<std::string> dispatched() const
    {
        std::vector<std::string> out;
        for (auto& c : log) {
            if (c.what != "process" && c.what != "pushDirty") {
                out.push_back(c.what);
            }
        }
        return out;
    }
    Timeline log;
    FakeInterfaceImpl iface{&log}; // outlives the engine, which deactivates it when it goes
    Engine engine;
    FakePatcher* patcher = nullptr;
    // 1000 ms divided by 48000 samples is about 0.0208 ms, the length of one sample.
    double spacing() const { return 1000.0 / 48000; }
};

ClockEvent clockAt(EventTarget* target, ClockId id, double time, double value = 0)
{
    return ClockEvent{id, time, value, false, target};
}

} // namespace

TEST_F(Dispatch, EventAtTheEndTimeRunsInThatBlockLaterOnesWait)
{
    // The block runs from 1 ms to 2 ms, so a clock at exactly 2 ms is inside it, while one at 2 ms
    // plus 1e-9 is left for the following block.
    const double start = engine.getCurrentTime(); // 1 ms
    engine.scheduleEvent(clockAt(patcher, 1, start + 1.0));
    engine.scheduleEvent(clockAt(patcher, 2, start + 1.0 + 1e-9));
    block();
    ASSERT_EQ(dispatched(), (std::vector<std::string>{"clock"}));
    EXPECT_EQ(events()[0].id, 1);
    log.clear();
    block();
    EXPECT_EQ(events()[0].id, 2);
}

TEST_F(Dispatch, EqualTimesKeepScheduledThenMidiThenInterfaceOrder)
{
    // All three sources get the same time, halfway through the block, so only their source decides
    // the order.
    const double t = engine.getCurrentTime() + 0.5;
    iface.scheduleEvent(ParameterEvent{0, t, 1, nullptr, nullptr});
    engine.scheduleEvent(ClockEvent{1, t, 0, false, patcher});
    EventList<MidiEvent> midi;
    MidiEvent m;
    m.time = t;
    m.length = 1;
    midi.addEvent(m);
    Buffers out(2, 48);
    engine.process(nullptr, 0, out.out(), 2, 48, &midi, nullptr);
    EXPECT_EQ(dispatched(), (std::vector<std::string>{"clock", "midi", "param"}));
}

TEST_F(Dispatch, EventsDueBeforeTheBlockArriveStampedWithItsStart)
{
    const double start = engine.getCurrentTime();
    // Time 0 is already past when the block starts at 1 ms; the event is still delivered, stamped
    // with the block's start instead.
    engine.scheduleEvent(ParameterEvent{0, 0.0, 1, nullptr, nullptr});
    engine.scheduleEvent(ParameterEvent{0, start + 0.5, 2, nullptr, nullptr});
    block();
    // Two parameter calls plus the block's "process" and "pushDirty" entries; the parameter calls
    // come first.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_DOUBLE_EQ(log[0].time, start);
    EXPECT_DOUBLE_EQ(log[1].time, start + 0.5);
}

TEST_F(Dispatch, EventScheduledDuringThePassRunsNowWhenDueAndWaitsOtherwise)
{
    const double start = engine.getCurrentTime();
    // While it runs, clock 1 schedules clock 2 inside the current block (0.5 ms) and clock 3 well
    // past its end (5 ms).
    patcher->onClock = [start](FakePatcher& p, double, ClockId id) {
        if (id == 1) {
            p.eng().scheduleClockEvent(&p, 2, start + 0.5);
            p.eng().scheduleClockEvent(&p, 3, start + 5.0);
        }
    };
    engine.scheduleEvent(clockAt(patcher, 1, start + 0.1));
    block();
    EXPECT_EQ(dispatched(), (std::vector<std::string>{"clock", "clock"}));
    EXPECT_EQ(events()[1].id, 2);
    log.clear();
    // Five more 1 ms blocks reach start + 5, where clock 3 finally fires.
    for (int i = 0; i < 5; ++i) {
        block();
    }
    ASSERT_EQ(dispatched(), (std::vector<std::string>{"clock"}));
    EXPECT_EQ(events()[0].id, 3);
}

TEST_F(Dispatch, AnEarlierEventScheduledDuringThePassIsNotLostAndTheRunningOneRunsOnce)
{
    const double start = engine.getCurrentTime();
    patcher->onClock = [this, start](FakePatcher& p, double, ClockId id) {
        if (id == 1) {
            // Clock 2's time is earlier than the clock now running, yet it is still delivered in
            // the same pass, after clock 1.
            engine.scheduleEvent(ClockEvent{2, start, 0, false, &p}); // before the running clock
        }
    };
    engine.scheduleEvent(clockAt(patcher, 1, start + 0.5));
    block();
    EXPECT_EQ(dispatched(), (std::vector<std::string>{"clock", "clock"}));
    EXPECT_EQ(events()[0].id, 1);
    EXPECT_EQ(events()[1].id, 2);
}

TEST_F(Dispatch, ClockReScheduledAtItsOwnTimeMovesOneSampleAndWalksOutOfTheBlock)
{
    const double start = engine.getCurrentTime();
    int fired = 0;
    patcher->onClock = [&fired](FakePatcher& p, double t, ClockId id) {
        ++fired;
        // A clock re-armed at its own time is moved one spacing later, so from start to start +
        // 1.0 it fires 48 more times after the first one.
        p.eng().scheduleClockEvent(&p, id, t); // zero delay
    };
    engine.scheduleEvent(clockAt(patcher, 1, start));
    block();
    // One firing per sample of the 1 ms block, the last one at the block's end.
    EXPECT_EQ(fired, 49);
    // log[0] is the first firing, at start; each later firing is one sample after the one before.
    EXPECT_DOUBLE_EQ(log[1].time, start + spacing());
    EXPECT_NEAR(log[48].time, start + 1.0, 1e-9);
}

TEST_F(Dispatch, SpacingAppliesOnlyToTheSameTargetAndClock)
{
    const double start = engine.getCurrentTime();
    FakePatcher other(&log);
    bool once = false;
    patcher->onClock = [&other, &once, start](FakePatcher& p, double, ClockId id) {
        if (id == 1 && !once) {
            once = true;
            p.eng().scheduleClockEvent(&p, 2, start);     // other id
            p.eng().scheduleClockEvent(&other, 1, start); // other target
            // A different id or a different target keeps the exact time start, and so does the
            // same clock re-armed a full spacing later.
            p.eng().scheduleClockEvent(&p, 1, start + 1000.0 / 48000); // exactly one spacing: kept
        }
    };
    engine.scheduleEvent(clockAt(patcher, 1, start));
    block();
    const Timeline ev = events();
    ASSERT_EQ(ev.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(ev[i].time, start);
    }
    EXPECT_DOUBLE_EQ(ev[3].time, start + spacing());
}

TEST(DispatchSpacing, FollowsThePreparedSampleRate)
{
    Engine engine;
    // Before prepareToProcess the engine reports a default spacing; after it the spacing becomes
    // 1000 divided by the prepared rate.
    EXPECT_DOUBLE_EQ(engine.getMinimumClockSpacing(), 0.02267573696);
    engine.prepareToProcess(48000, 64, false);
    EXPECT_DOUBLE_EQ(engine.getMinimumClockSpacing(), 1000.0 / 48000);
}

TEST_F(Dispatch, StartupChangesArePushedAtOnceBetweenBeginAndEnd)
{
    auto* next = new FakePatcher(&log);
    // The new patcher schedules a parameter change from inside initialize, so that change belongs
    // to start-up.
    next->onInitialize = [](FakePatcher& p) { p.eng().scheduleParameterChange(0, 0.75, 0); };
    next->onParameter = [](FakePatcher& p, ParameterIndex i, double v, double) {
        p.eng().notifyParameterValueChanged(i, v, false);
    };
    engine.setPatcher(PatcherPtr(next));
    const double start = engine.getCurrentTime();
    engine.scheduleEvent(ParameterEvent{0, start + 0.5, 0.25, nullptr, nullptr});
    log.clear();
    block();
    // The start-up change is dispatched and pushed out ("out:param") between startupBegin and
    // startupEnd; the parameter event scheduled at 0.5 ms comes after them, followed by its
    // "changed" notice.
    EXPECT_EQ(dispatched(), (std::vector<std::string>{"startupBegin", "param", "out:param", "startupEnd", "param",
                                                      "changed"}));
    // log[2] is the "out:param" push, stamped with the current time rather than the time of any
    // event.
    EXPECT_DOUBLE_EQ(log[2].time, start); // pushed with the engine's current time
}

TEST_F(Dispatch, FlushWithoutExecuteRemovesMatchesSilently)
{
    const double start = engine.getCurrentTime();
    engine.scheduleEvent(clockAt(patcher, 1, start + 5));
    engine.scheduleEvent(clockAt(patcher, 2, start + 5));
    // With false the matching clock 1 is removed without being delivered, so nothing is logged.
    engine.flushClockEvents(patcher, 1, false);
    EXPECT_TRUE(log.empty());
    for (int i = 0; i < 6; ++i) {
        block();
    }
    ASSERT_EQ(dispatched(), (std::vector<std::string>{"clock"}));
    EXPECT_EQ(events()[0].id, 2);
}

// A flush takes every match of both lists, which together hold as many events as a block can
// bring: taking them out allocates nothing however many match.
TEST_F(Dispatch, FlushOfAsManyClocksAsTheListsHoldAllocatesNothing)
{
    const double start = engine.getCurrentTime();
    // 600 clocks with the same target and id, all past this block, each 0.001 ms after the one
    // before.
    for (int i = 0; i < 600; ++i) {
        engine.scheduleEvent(clockAt(patcher, 1, start + 5 + 0.001 * i));
    }
    {
        ombrelo_test::AllocationScope scope;
        engine.flushClockEvents(patcher, 1, false);
        EXPECT_EQ(scope.count(), 0u);
    }
    for (int i = 0; i < 6; ++i) {
        block();
    }
    EXPECT_TRUE(dispatched().empty());
}

TEST_F(Dispatch, FlushWithExecuteDeliversAtOnceWithTheEventsOwnTime)
{
    const double start = engine.getCurrentTime();
    engine.scheduleEvent(clockAt(patcher, 1, start + 5));
    // With true the clock is delivered right away, outside any block, still carrying its scheduled
    // time start + 5.
    engine.flushClockEvents(patcher, 1, true);
    ASSERT_EQ(dispatched(), (std::vector<std::string>{"clock"}));
    EXPECT_DOUBLE_EQ(log[0].time, start + 5);
    log.clear();
    for (int i = 0; i < 6; ++i) {
        block();
    }
    EXPECT_TRUE(dispatched().empty());
}

TEST_F(Dispatch, FlushWithExecuteInsideAPassDeliversTheRestOfThePassAndTheScheduleAtOnce)
{
    const double start = engine.getCurrentTime();
    // Clock 9 flushes clock 1 with delivery while the pass is running, then marks in the log where
    // the flush returned.
    patcher->onClock = [this](FakePatcher& p, double, ClockId id) {
        if (id == 9) {
            p.eng().flushClockEvents(&p, 1, true);
            log.push_back(Call{"flushed"});
        }
    };
    engine.scheduleEvent(clockAt(patcher, 9, start));
    engine.scheduleEvent(clockAt(patcher, 1, start + 0.5)); // later in the same pass
    engine.scheduleEvent(clockAt(patcher, 2, start + 0.6)); // another clock: left in the pass
    engine.scheduleEvent(clockAt(patcher, 1, start + 3.0)); // in the schedule
    block();
    const Timeline ev = events();
    // Both clock 1s are delivered inside the flush, before "flushed"; clock 2 is not matched and
    // stays in the pass, so it runs afterwards.
    ASSERT_EQ(dispatched(), (std::vector<std::string>{"clock", "clock", "clock", "flushed", "clock"}));
    EXPECT_EQ(ev[1].id, 1);
    EXPECT_DOUBLE_EQ(ev[1].time, start + 0.5);
    EXPECT_EQ(ev[2].id, 1);
    EXPECT_DOUBLE_EQ(ev[2].time, start + 3.0); // delivered early, with its own time
    EXPECT_EQ(ev[4].id, 2);
    log.clear();
    for (int i = 0; i < 4; ++i) {
        block();
    }
    EXPECT_TRUE(dispatched().empty()); // nothing delivered twice
}

TEST_F(Dispatch, FlushWithExecuteOfAClockThatReArmsItselfDeliversItOnce)
{
    const double start = engine.getCurrentTime();
    int fired = 0;
    patcher->onClock = [&fired](FakePatcher& p, double t, ClockId id) {
        // The cap only ends a runaway flush, so that the test fails rather than hangs.
        if (id == 1 && ++fired < 100) {
            p.eng().scheduleClockEvent(&p, 1, t + 5.0);
        }
    };
    // Outside a pass: the re-armed clock waits for the pass that reaches its time.
    engine.scheduleEvent(clockAt(patcher, 1, start + 5));
    // The handler re-arms clock 1 at start + 10; a flush outside a pass delivers only the clock it
    // found, and the re-armed one waits.
    engine.flushClockEvents(patcher, 1, true);
    EXPECT_EQ(fired, 1);
    // Twelve 1 ms blocks reach start + 10, where the re-armed clock fires for the second time.
    for (int i = 0; i < 12; ++i) {
        block();
    }
    EXPECT_EQ(fired, 2);

    // Inside a pass, flushed by another clock's handler.
    engine.flushClockEvents(patcher, 1, false);
    fired = 0;
    patcher->onClock = [&fired](FakePatcher& p, double t, ClockId id) {
        if (id == 9) {
            p.eng().flushClockEvents(&p, 1, true);
        } else if (++fired < 100) {
            p.eng().scheduleClockEvent(&p, 1, t + 5.0);
        }
    };
    const double now = engine.getCurrentTime();
    engine.scheduleEvent(clockAt(patcher, 9, now));
    engine.scheduleEvent(clockAt(patcher, 1, now + 0.5));
    block();
    // Inside a pass the flush delivers clock 1 once; the copy that clock re-arms is not taken up
    // by the same flush.
    EXPECT_EQ(fired, 1);
}

TEST_F(Dispatch, FlushWithValueLeavesOtherValuesAndFlushesTheCurrentPassToo)
{
    const double start = engine.getCurrentTime();
    patcher->onClock = [](FakePatcher& p, double, ClockId id) {
        if (id == 9) {
            // Only clocks with id 1 and value 3.0 are removed, both those left in the running pass
            // and those in the schedule.
            p.eng().flushClockEventsWithValue(&p, 1, 3.0, false);
        }
    };
    engine.scheduleEvent(clockAt(patcher, 9, start));
    engine.scheduleEvent(clockAt(patcher, 1, start + 0.5, 3.0)); // same pass: flushed
    engine.scheduleEvent(clockAt(patcher, 1, start + 0.6, 4.0)); // other value: kept
    engine.scheduleEvent(clockAt(patcher, 1, start + 3.0, 3.0)); // scheduled list: flushed
    for (int i = 0; i < 4; ++i) {
        block();
    }
    const Timeline ev = events();
    // After four blocks only clock 9 and the clock with value 4.0 have been delivered.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].id, 9);
    EXPECT_EQ(ev[1].value, 4.0);
}

TEST_F(Dispatch, ScheduleCallbackGetsTheRequestedTime)
{
    std::vector<double> times;
    // No callback is set yet, so this call records nothing.
    engine.scheduleClockEvent(patcher, 1, 3.0); // no callback set: nothing to call
    engine.setScheduleCallback([&times](MillisecondTime t) { times.push_back(t); });
    engine.scheduleClockEventWithValue(patcher, 1, 2.5, 8.0);
    // Only the call made after the callback was set is recorded, with the time it asked for, not
    // its value.
    EXPECT_EQ(times, (std::vector<double>{2.5}));
}

TEST_F(Dispatch, ValuelessEventIsRejected)
{
    // An event variant with no value makes scheduleEvent throw std::bad_variant_access.
    EXPECT_THROW(engine.scheduleEvent(makeValueless()), std::bad_variant_access);
}

TEST_F(Dispatch, RetargetingCopiesThePassesEventsIntoTheSchedule)
{
    const double start = engine.getCurrentTime();
    Timeline otherLog;
    FakePatcher other(&otherLog);
    bool once = false;
    patcher->onClock = [&](FakePatcher& p, double, ClockId id) {
        if (id == 1 && !once) {
            once = true;
            // Both calls happen while a pass is running, which is the only case where they have
            // any effect.
            engine.updatePatcherEventTarget(&p, &other); // the running clock and clock 2 move
            engine.rescheduleEventTarget(&other);        // and are copied once more
        }
    };
    engine.scheduleEvent(clockAt(patcher, 1, start));
    engine.scheduleEvent(clockAt(patcher, 2, start + 0.5));
    block();
    // Clock 2 reaches the new target in this pass; both clocks twice more in the next block.
    ASSERT_EQ(otherLog.size(), 1u);
    EXPECT_EQ(otherLog[0].id, 2);
    otherLog.clear();
    block();
    EXPECT_EQ(otherLog.size(), 4u);

    // Outside a pass both do nothing.
    engine.scheduleEvent(clockAt(patcher, 3, start + 50));
    engine.updatePatcherEventTarget(patcher, &other);
    engine.rescheduleEventTarget(patcher);
    otherLog.clear();
    for (int i = 0; i < 60; ++i) {
        block();
    }
    EXPECT_TRUE(otherLog.empty());
}
