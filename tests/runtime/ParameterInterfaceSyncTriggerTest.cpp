/*
 * Tests the Trigger kind of parameter interface. A value set on it outside any processing runs
 * every event due up to that value's time at once, in time order, and leaves the engine clock
 * where it was. A value set from inside a dispatch, a render or a patcher swap is only queued for
 * a later pass or block. Each test builds a Rig, whose ValuePatcher records every delivery in
 * received, and a Handler that records parameter changes and can react to them through
 * onParameter. Other cases check that an immediate run sits inside one begin/end pair of
 * data-reference passes, and that the schedule callback fires only for a Trigger.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ParameterInterfaceSyncFakes.h"

namespace {

using namespace sync_test;

// Keeps only each entry's name, so that a whole call order can be checked with a single vector
// comparison.
std::vector<std::string> callNames(const ombrelo_test::Timeline& log)
{
    std::vector<std::string> out;
    for (const auto& c : log) {
        out.push_back(c.what);
    }
    return out;
}

TEST(ParameterInterfaceTrigger, OutsideABlockEverythingDueUpToTheEventRunsAtOnce)
{
    Rig rig; // time 10
    Handler handler;
    auto trigger = rig.engine.createParameterInterface(ParameterEventInterface::Trigger, &handler);
    // Due at 15, before the value set at 20, so the run delivers it first; the event at 30 lies
    // past 20 and has to wait.
    rig.engine.scheduleEvent(parameterEvent(2, 6.0, 15));
    rig.engine.scheduleEvent(parameterEvent(2, 8.0, 30));

    trigger->setParameterValue(0, 4.0, 20);
    auto& got = rig.patcher->received;
    // Two deliveries, ordered by time rather than by call: the queued event at 15, then the set
    // value at 20.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].index, 2u);
    EXPECT_EQ(got[0].time, 15.0);
    EXPECT_EQ(got[1].index, 0u);
    EXPECT_EQ(got[1].time, 20.0);
    EXPECT_EQ(rig.engine.getCurrentTime(), 10.0); // the run does not move the time

    // Both changes reached the handler within the call; the one without a cause as ours.
    auto params = handler.parameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].value, 6.0);
    EXPECT_EQ(params[0].source, trigger.get());
    EXPECT_EQ(params[1].value, 4.0);
    EXPECT_EQ(params[1].time, 20.0);

    // A time of 0 lies before the current time 10, so the delivery below carries 10, not 0.
    trigger->setParameterValue(1, 5.0, 0); // in the past: runs at the current time
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].time, 10.0);

    rig.block(20); // 10 to 30: what was not yet due waited for its block
    ASSERT_EQ(got.size(), 4u);
    // Only a block reaching 30 lets the 8.0 event queued at 30 run.
    EXPECT_EQ(got[3].value, 8.0);

    // An empty event runs what is due now.
    rig.engine.scheduleEvent(parameterEvent(1, 2.0, 0));
    // An EmptyEvent carries no value but still starts a run, so the event queued at time 0 goes
    // out stamped with the current time 30.
    trigger->scheduleEvent(VESK::EmptyEvent{});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4].value, 2.0);
    EXPECT_EQ(got[4].time, 30.0);
    // Every run above happened inside the calls themselves, and the handler's wake-up count stayed
    // at zero.
    EXPECT_EQ(handler.wakeUps, 0);
}

TEST(ParameterInterfaceTrigger, FromInsideADispatchItOnlySchedules)
{
    Rig rig;
    Handler handler;
    auto trigger = rig.engine.createParameterInterface(ParameterEventInterface::Trigger, &handler);
    // Sets values on the trigger while it is already delivering index 0; these calls must feed the
    // running pass, not start a nested one.
    handler.onParameter = [&trigger](const ParameterEvent& e) {
        if (e.index == 0) {
            trigger->setParameterValue(1, 3.0, 10); // due in the running pass
            trigger->setParameterValue(2, 7.0, 60); // due in a later block
        }
    };

    trigger->setParameterValue(0, 4.0, 0);
    auto& got = rig.patcher->received;
    // Index 1 at time 10 is due at the current time and joins the running pass; index 2 at 60
    // stays queued.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].index, 0u);
    EXPECT_EQ(got[1].index, 1u);
    EXPECT_EQ(rig.patcher->maxDepth, 1); // one after the other, never nested

    rig.block(40); // 10 to 50
    // Block 10 to 50 ends before 60, so nothing new arrives.
    EXPECT_EQ(got.size(), 2u);
    rig.block(20); // 50 to 70
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].index, 2u);
    // The queued value keeps its own time 60 and does not take the block start.
    EXPECT_EQ(got[2].time, 60.0);
}

// A handler called while the patcher renders, or while a swap is being made, must not
// re-enter the patcher: the event waits for the next block.
TEST(ParameterInterfaceTrigger, WhileTheEngineRendersOrSwapsItOnlySchedules)
{
    Rig rig;
    Handler handler;
    auto trigger = rig.engine.createParameterInterface(ParameterEventInterface::Trigger, &handler);
    bool reported = false;
    // On the first render only, the patcher reports a change on index 2, which reaches the handler
    // while the patcher is still processing.
    rig.patcher->onProcess = [&reported](ombrelo_test::FakePatcher& p) {
        if (!reported) {
            reported = true;
            static_cast<ValuePatcher&>(p).report(2, 5.0);
        }
    };
    handler.onParameter = [&trigger](const ParameterEvent& e) {
        if (e.index == 2) {
            trigger->setParameterValue(0, 4.0, 0);
        }
    };
    rig.block(); // 10 to 20
    // The handler saw the report, but its set call at time 0 was held back instead of reaching the
    // patcher in the same block.
    EXPECT_EQ(handler.parameters().size(), 1u);
    EXPECT_TRUE(rig.patcher->received.empty());
    rig.block(); // 20 to 30
    ASSERT_EQ(rig.patcher->received.size(), 1u);
    // The held value runs at the start of the next block and takes that block's start time of 20.
    EXPECT_EQ(rig.patcher->received[0].time, 20.0);
    // No delivery took place inside a process call.
    EXPECT_EQ(rig.patcher->receivedWhileRendering, 0);

    struct Changed : VESK::PatcherChangedHandler {
        std::function<void()> call;
        void patcherChanged() override { call(); }
    } changed;
    // Fires during setPatcher, so this value is set while the swap is in progress.
    changed.call = [&trigger] { trigger->setParameterValue(1, 6.0, 0); };
    rig.engine.setPatcherChangedHandler(&changed);
    // The PatcherPtr takes ownership; next is kept only to inspect what the new patcher received.
    auto* next = new ValuePatcher({1, 1, 1});
    rig.engine.setPatcher(VESK::PatcherPtr(next));
    // Detached before changed goes out of scope, so the engine holds no pointer to a destroyed
    // handler.
    rig.engine.setPatcherChangedHandler(nullptr);
    EXPECT_TRUE(next->received.empty());
    rig.block();
    ASSERT_EQ(next->received.size(), 1u);
    EXPECT_EQ(next->received[0].value, 6.0);
}

TEST(ParameterInterfaceTrigger, RunIsBracketedByDataReferencePasses)
{
    // Logs the data-reference bracket calls into the same timeline as the patcher, so their order
    // relative to the param calls can be seen.
    struct BracketEngine : VESK::EngineCore {
        ombrelo_test::Timeline* log = nullptr;
        void beginProcessDataRefs() override { log->push_back({"begin"}); }
        void endProcessDataRefs() override { log->push_back({"end"}); }
    };
    ombrelo_test::Timeline log;
    BracketEngine engine;
    engine.log = &log;
    engine.setPatcher(VESK::PatcherPtr(new ValuePatcher({1, 2, 3}, &log)));
    Handler handler;
    auto trigger = engine.createParameterInterface(ParameterEventInterface::Trigger, &handler);
    handler.onParameter = [&trigger](const ParameterEvent& e) {
        if (e.index == 0) {
            trigger->setParameterValue(1, 3.0, 0);
        }
    };
    // Cleared so that entries written while the patcher was set up are not counted.
    log.clear();

    trigger->setParameterValue(0, 4.0, 0);
    // The nested set on index 1 joins the running pass: one begin, both params, one end.
    EXPECT_EQ(callNames(log), (std::vector<std::string>{"begin", "param", "param", "end"}));
}

TEST(ParameterInterfaceTrigger, ScheduleCallbackReachesTheEngineOnlyFromATrigger)
{
    // Runs the same scenario once with a NotThreadSafe interface and once with a Trigger.
    for (const bool trigger : {false, true}) {
        SCOPED_TRACE(trigger);
        Rig rig;
        std::vector<double> times;
        auto iface = rig.engine.createParameterInterface(
            trigger ? ParameterEventInterface::Trigger : ParameterEventInterface::NotThreadSafe, nullptr);
        iface->setScheduleCallback([&times](MillisecondTime t) { times.push_back(t); });
        // Each delivery schedules a clock event 5 ms after the delivered time.
        rig.patcher->onParameter = [](ombrelo_test::FakePatcher& p, ParameterIndex, double, MillisecondTime t) {
            p.eng().scheduleClockEvent(&p, 1, t + 5);
        };
        iface->setParameterValue(0, 4.0, 0);
        rig.block();
        // With the trigger, the value set at time 0 runs at the current time 10, so the clock
        // event at 15 reaches the callback. With NotThreadSafe the callback sees nothing.
        EXPECT_EQ(times, trigger ? std::vector<double>{15.0} : std::vector<double>{});
        // Cleared before times, which the lambda captures by reference, goes out of scope at the
        // end of the iteration.
        rig.engine.setScheduleCallback(nullptr);
    }
}

} // namespace
