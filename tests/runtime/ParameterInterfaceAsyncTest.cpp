#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "CoreObjectFakes.h"
#include "VESK.h"
#include "Worker.h"

namespace {

using core_test::CoreRig;
using core_test::Index;
using core_test::ParamPatcher;
using core_test::RecordingHandler;
using core_test::Worker;
using VESK::EventVariant;
using VESK::ParameterEvent;
using VESK::ParameterEventInterface;

// An engine around a ParamPatcher at 1000 Hz, so a block of n frames lasts n ms.
struct EngineRig {
    VESK::Engine engine;
    ParamPatcher* patcher = nullptr;
    std::vector<double> in0, in1, out0, out1;

    explicit EngineRig(Index numParameters = 4)
        : in0(64, 0.0), in1(64, 0.0), out0(64, 0.0), out1(64, 0.0)
    {
        engine.setPatcher(core_test::makePatcher(patcher, numParameters));
        engine.prepareToProcess(1000.0, 64, false);
    }

    void block(Index frames)
    {
        const double* ins[] = {in0.data(), in1.data()};
        double* outs[] = {out0.data(), out1.data()};
        engine.process(ins, 2, outs, 2, frames, nullptr, nullptr);
    }
};

EventVariant parameter(ParameterEventInterface* source, VESK::ParameterIndex index, double value,
                       double time = 0)
{
    ParameterEvent e;
    e.index = index;
    e.time = time;
    e.value = value;
    e.source = source;
    return EventVariant(e);
}

TEST(ParameterInterfaceAsync, SetValueReadsBackConstrainedBeforeAnyBlock)
{
    EngineRig rig;
    RecordingHandler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(handler.boundInterface, iface.get());

    iface->setParameterValue(1, 12.0, 0);
    EXPECT_EQ(iface->getParameterValue(1), 10.0);
    iface->setParameterValueNormalized(2, 0.25, 0);
    EXPECT_EQ(iface->getParameterValue(2), 2.5);
    EXPECT_DOUBLE_EQ(iface->getParameterNormalized(2), 0.25);
    // One past the last parameter: no shadow changes, the event is still queued.
    iface->setParameterValue(4, 3.0, 0);
    for (Index i = 0; i < 4; ++i) {
        EXPECT_EQ(iface->getParameterValue(i), i == 1 ? 10.0 : (i == 2 ? 2.5 : 0.0)) << i;
    }
    EXPECT_EQ(iface->getParameterValue(4), 0.0);
    EXPECT_TRUE(rig.patcher->received.empty());

    rig.block(10);
    ASSERT_EQ(rig.patcher->received.size(), 3u);
    EXPECT_EQ(rig.patcher->received[0].index, 1u);
    EXPECT_EQ(rig.patcher->received[0].value, 10.0);
    EXPECT_EQ(rig.patcher->received[1].index, 2u);
    EXPECT_EQ(rig.patcher->received[1].value, 2.5);
    EXPECT_EQ(rig.patcher->received[2].index, 4u);
    EXPECT_EQ(rig.patcher->value(1), 10.0);
}

TEST(ParameterInterfaceAsync, IncomingEventsAreMovedUpToTheBlockStartAndKeepTheirOrder)
{
    EngineRig rig;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    rig.block(10); // the next block runs from 10 to 20 ms

    // scheduleEvent takes parameter events as they are: own time, not constrained.
    iface->scheduleEvent(parameter(nullptr, 0, 1.0, 15.0));
    iface->scheduleEvent(parameter(nullptr, 0, 2.0, 12.0));
    iface->scheduleEvent(parameter(nullptr, 0, 3.0, 12.0));
    iface->scheduleEvent(parameter(nullptr, 0, 4.0, 5.0));
    iface->scheduleEvent(parameter(nullptr, 0, 11.0, 25.0));
    iface->sendMessage(7, 1.5, 9, 0.0);
    rig.block(10);

    const auto& got = rig.patcher->received;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].value, 4.0);
    EXPECT_EQ(got[0].time, 10.0);
    EXPECT_EQ(got[1].value, 2.0);
    EXPECT_EQ(got[2].value, 3.0);
    EXPECT_EQ(got[2].time, 12.0);
    EXPECT_EQ(got[3].value, 1.0);
    EXPECT_EQ(got[3].time, 15.0);
    ASSERT_EQ(rig.patcher->messages.size(), 1u);
    EXPECT_EQ(rig.patcher->messages[0].time, 10.0);

    rig.block(10); // 20 to 30: the event at 25 ms, unconstrained
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4].value, 11.0);
    EXPECT_EQ(got[4].time, 25.0);
}

// A host's automation point at the block's first sample, then an edit stamped "now" (time 0,
// as the editor stamps it) that arrives after it: the edit came last and must be what the
// patch ends with, not be sorted before the automation by its stale stamp.
TEST(ParameterInterfaceAsync, AChangeStampedBeforeTheBlockComesAfterTheEventsQueuedBeforeIt)
{
    EngineRig rig;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::MultiProducer, nullptr);
    rig.block(10); // the next block starts at 10 ms

    iface->scheduleEvent(parameter(nullptr, 0, 1.0, 10.0));
    iface->setParameterValue(0, 2.0, 0);
    rig.block(10);

    const auto& got = rig.patcher->received;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].value, 1.0);
    EXPECT_EQ(got[1].value, 2.0);
    EXPECT_EQ(got[1].time, 10.0);
    EXPECT_EQ(rig.patcher->value(0), 2.0);
}

TEST(ParameterInterfaceAsync, PatchChangesAreCoalescedAndFlushedAtMostEvery15ms)
{
    EngineRig rig;
    RecordingHandler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler);
    // The patch changes parameter 0 in every block: 1, 2, 3, ...
    rig.patcher->onProcess = [](ParamPatcher& p) { p.setValue(0, p.processCount); };

    // Blocks start at 0, 10, 20, 30 and 35 ms.
    const Index frames[] = {10, 10, 10, 5, 5};
    std::vector<std::size_t> flushedAfter;
    for (Index n : frames) {
        rig.block(n);
        handler.drain();
        flushedAfter.push_back(handler.parameterEvents().size());
    }
    // Flushes at 0, 20 (0 + 15 > 10 skips 10) and 35 (20 + 15 > 30 skips 30).
    EXPECT_EQ(flushedAfter, (std::vector<std::size_t>{1, 1, 2, 2, 3}));

    const auto params = handler.parameterEvents();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0].value, 1.0);
    EXPECT_EQ(params[1].value, 3.0); // 2 was replaced by 3 before the flush
    EXPECT_EQ(params[2].value, 5.0);
    for (const auto& e : params) {
        EXPECT_EQ(e.index, 0u);
        EXPECT_EQ(e.source, nullptr); // the patch's own change: no cause
        EXPECT_EQ(e.time, 0.0);
    }
    EXPECT_EQ(iface->getParameterValue(0), 5.0);
}

// An owner that does not drain for a long while (a busy message thread): the blocks go on
// pushing the patch's changes without allocating, and what found no room waits in its slot,
// so the owner still ends with the patch's latest values.
TEST(ParameterInterfaceAsync, BlocksPushingToAnOwnerThatIsLateAllocateNothing)
{
    EngineRig rig;
    RecordingHandler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    rig.patcher->onProcess = [](ParamPatcher& p) {
        for (VESK::ParameterIndex i = 0; i < p.getNumParameters(); ++i) {
            p.setValue(i, static_cast<double>((p.processCount + static_cast<int>(i)) % 1000) / 100.0);
        }
    };
    rig.block(15);
    handler.drain();

    // A push every block, four values each: far more than the queue's room.
    std::size_t allocations = 0;
    for (int b = 0; b < 2000; ++b) {
        ombrelo_test::AllocationScope scope;
        rig.block(15);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);

    handler.drain();
    rig.block(15);
    handler.drain();
    std::vector<double> last(4, -1.0);
    for (const ParameterEvent& e : handler.parameterEvents()) {
        last[e.index] = e.value;
    }
    for (VESK::ParameterIndex i = 0; i < 4; ++i) {
        EXPECT_EQ(last[i], rig.patcher->value(i)) << "parameter " << i;
    }
}

TEST(ParameterInterfaceAsync, HandlerlessSingleProducerTakesThePatchValuesIntoItsShadows)
{
    EngineRig rig;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::SingleProducer, nullptr);
    rig.patcher->onProcess = [](ParamPatcher& p) { p.setValue(2, 7.5); };
    rig.block(10);
    EXPECT_EQ(iface->getParameterValue(2), 7.5); // the first block end flushes

    // A synchronous preset pushes at once, on this thread.
    auto state = std::make_unique<VESK::PatcherState>();
    state->add("p3", 9.0);
    rig.engine.setPresetSync(std::move(state));
    EXPECT_EQ(iface->getParameterValue(3), 9.0);
    iface->drainEvents(); // nothing to drain, nobody to tell
}

// The echo rule, step by step. Each step is its own drain: what the last drained
// parameter event was survives from one drain to the next.
TEST(ParameterInterfaceAsync, EchoesOfOwnChangesAreSuppressed)
{
    EngineRig rig;
    RecordingHandler handler;
    VESK::ParameterInterfaceAsyncImpl<VESK::ShadowValue> impl(
        rig.engine, &handler, std::make_unique<VESK::SingleProducerQueue<EventVariant>>(),
        std::make_unique<VESK::SingleProducerQueue<VESK::OutgoingEvent>>());
    ParameterEventInterface* const own = &impl;
    ParameterEventInterface* const other = &rig.engine;

    // The echoes below answer this change: the patch has been handed it.
    impl.setParameterValue(0, 4.0, 0);
    impl.parameterEventDispatched(std::get<ParameterEvent>(parameter(own, 0, 4.0)));

    struct Step {
        const char* what;
        ParameterEventInterface* source;
        VESK::ParameterIndex index;
        double value;
        bool delivered;
    };
    const Step steps[] = {
        {"own echo equal to the shadow", own, 0, 4.0, false},
        {"own echo right after an own echo of the same parameter", own, 0, 6.0, false},
        {"change without a source, equal to the shadow", nullptr, 1, 0.0, true},
        {"own echo after another source's change", own, 0, 6.0, true},
        {"own echo after an own echo of another parameter", own, 1, 7.0, true},
        {"other interface's change, equal to the shadow", other, 0, 6.0, true},
        {"own echo after another interface's change", own, 2, 3.0, true},
    };
    for (const Step& step : steps) {
        const double before = impl.getParameterValue(step.index);
        handler.events.clear();
        impl.pushOutgoingEvent(parameter(step.source, step.index, step.value));
        impl.drainEvents();
        const auto got = handler.parameterEvents();
        ASSERT_EQ(got.size(), step.delivered ? 1u : 0u) << step.what;
        EXPECT_EQ(impl.getParameterValue(step.index), step.delivered ? step.value : before) << step.what;
        if (step.delivered) {
            EXPECT_EQ(got[0].value, step.value) << step.what;
            EXPECT_EQ(got[0].source, step.source) << step.what;
        }
    }

    // Events of other kinds in between do not count as the previous parameter event.
    handler.events.clear();
    VESK::MidiEvent midi;
    midi.length = 1;
    impl.pushOutgoingEvent(EventVariant(midi));
    impl.pushOutgoingEvent(parameter(own, 2, 5.0));
    impl.drainEvents();
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(handler.events[0].index(), VESK::MidiEventIndex);
    EXPECT_EQ(impl.getParameterValue(2), 3.0);
}

TEST(ParameterInterfaceAsync, DrainDeliversInOrderAndDropsEngineInternalKinds)
{
    EngineRig rig;
    RecordingHandler handler;
    VESK::ParameterInterfaceAsyncImpl<VESK::ShadowValue> impl(
        rig.engine, &handler, std::make_unique<VESK::SingleProducerQueue<EventVariant>>(),
        std::make_unique<VESK::SingleProducerQueue<VESK::OutgoingEvent>>());

    const std::vector<EventVariant> pushed = {
        EventVariant(VESK::StartupEvent{0, VESK::StartupEvent::Begin}),
        parameter(nullptr, 1, 2.0),
        EventVariant(VESK::MidiEvent{}),
        EventVariant(VESK::ClockEvent{}),
        EventVariant(VESK::MessageEvent(1, 2, 0, 3.5)),
        EventVariant(VESK::EmptyEvent{}),
        EventVariant(VESK::PresetEvent(0, VESK::PresetEvent::SettingBegin)),
        EventVariant(VESK::DataRefEvent{}),
        EventVariant(VESK::TempoEvent{0, 120}),
        EventVariant(VESK::OutletEvent{}),
        EventVariant(VESK::TransportEvent{0, VESK::TransportState::Playing}),
        EventVariant(VESK::UniversalEvent{}),
        EventVariant(VESK::BeatTimeEvent{0, 4}),
        EventVariant(VESK::ParameterBangEvent{}),
        EventVariant(VESK::TimeSignatureEvent{0, 3, 4}),
        EventVariant(VESK::BBUEvent{0, 1, 2, 3}),
        EventVariant(VESK::StartupEvent{0, VESK::StartupEvent::End}),
    };
    for (const auto& e : pushed) {
        impl.pushOutgoingEvent(e);
    }
    impl.notifyOutgoingEvents();
    EXPECT_EQ(handler.wakeUps.load(), 1);
    EXPECT_TRUE(handler.events.empty()); // nothing is handed over before the owner drains

    impl.drainEvents();
    std::vector<std::size_t> kinds;
    for (const auto& e : handler.events) {
        kinds.push_back(e.index());
    }
    using namespace VESK;
    EXPECT_EQ(kinds, (std::vector<std::size_t>{StartupEventIndex, ParameterEventIndex, MidiEventIndex,
                                               MessageEventIndex, PresetEventIndex, TempoEventIndex,
                                               TransportEventIndex, BeatTimeEventIndex, TimeSignatureEventIndex,
                                               BBUEventIndex, StartupEventIndex}));
    EXPECT_EQ(std::get<StartupEvent>(handler.events.back()).type, StartupEvent::End);
    EXPECT_EQ(impl.getParameterValue(1), 2.0);

    impl.notifyOutgoingEvents(); // nothing pushed since: no wake-up
    EXPECT_EQ(handler.wakeUps.load(), 1);
}

TEST(ParameterInterfaceAsync, DestroyedHandleLeavesTheActiveListAtTheNextBlock)
{
    EngineRig rig;
    RecordingHandler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::MultiProducer, &handler);
    EXPECT_TRUE(rig.engine.getActiveInterfaces().empty()); // joins at the next block
    rig.patcher->onProcess = [](ParamPatcher& p) { p.setValue(0, p.processCount); };
    rig.block(20);
    EXPECT_EQ(rig.engine.getActiveInterfaces().size(), 1u);
    const int wakeUps = handler.wakeUps.load();
    EXPECT_GT(wakeUps, 0);

    iface.reset();
    EXPECT_EQ(rig.engine.getActiveInterfaces().size(), 1u);
    rig.block(20);
    rig.block(20);
    EXPECT_TRUE(rig.engine.getActiveInterfaces().empty());
    EXPECT_EQ(handler.wakeUps.load(), wakeUps);
}

// Between the handle's destruction and the next block the engine may still push to the
// implementation and end a block with it; the gone owner's handler must not be called.
TEST(ParameterInterfaceAsync, GoneOwnersHandlerIsNeverCalledAgain)
{
    EngineRig rig;
    RecordingHandler handler;
    VESK::ParameterInterfaceAsyncImpl<VESK::ShadowValue> impl(
        rig.engine, &handler, std::make_unique<VESK::SingleProducerQueue<EventVariant>>(),
        std::make_unique<VESK::SingleProducerQueue<VESK::OutgoingEvent>>());
    impl.notifyParameterInterfaceDeleted();
    impl.notifyParameterValueChanged(ParameterEvent{}, 0, 3.0);
    impl.pushDirtyParameters(0);
    impl.pushOutgoingEvent(parameter(nullptr, 1, 1.0));
    impl.notifyOutgoingEvents();
    EXPECT_EQ(handler.wakeUps.load(), 0);
    impl.drainEvents();
    EXPECT_TRUE(handler.events.empty());
}

// Editors come and go while the audio runs: every handler dies with its interface.
TEST(ThreadedParameterInterfaceLifetime, HandlersDestroyedWithTheirInterfacesAreNotCalled)
{
    EngineRig rig;
    rig.patcher->onProcess = [](ParamPatcher& p) { p.setValue(p.processCount % 4, p.processCount % 10); };
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            rig.block(16);
            std::this_thread::sleep_for(std::chrono::microseconds(50)); // roughly real time
        }
    });

    int drained = 0;
    for (int round = 0; round < 200; ++round) {
        auto handler = std::make_unique<RecordingHandler>();
        auto iface = rig.engine.createParameterInterface(
            round % 2 == 0 ? ParameterEventInterface::SingleProducer : ParameterEventInterface::MultiProducer,
            handler.get());
        iface->setParameterValue(round % 4, 1.0, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        iface->drainEvents();
        drained += static_cast<int>(handler->events.size());
        iface.reset();
        handler.reset();
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(drained, 0);
}

// Three long-lived threads: a message thread, the block thread and a third. Which of them set
// a value first once decided which queue road each took; in every such order, a parameter set
// by several of them, one after another, ends on the change made last, in the patch and in the
// shadow alike.
TEST(ThreadedParameterInterfaceOrder, TheChangeMadeLastWinsWhicheverThreadsMadeThem)
{
    enum { Message, Block, Third };
    const char* const names[] = {"message", "block", "third"};
    const std::vector<std::vector<int>> rows = {
        {Message, Block}, {Block, Message}, {Message, Third, Block}, {Third, Message}, {Block, Third, Message},
    };
    std::vector<int> first = {Message, Block, Third};
    do {
        SCOPED_TRACE(std::string("first changes by ") + names[first[0]] + ", " + names[first[1]] + ", " +
                     names[first[2]]);
        CoreRig rig(2);
        Worker threads[3];
        for (int t : first) {
            threads[t].run([&] { rig.core.setParameterValue(1, 1.0 + t, 0); });
        }
        threads[Block].run([&] { rig.block(); });

        for (const auto& row : rows) {
            std::string what;
            double value = 0.0;
            for (int t : row) {
                what += std::string(names[t]) + " ";
                value += 1.0;
                threads[t].run([&] { rig.core.setParameterValue(0, value, 0); });
            }
            SCOPED_TRACE(what + "then a block");
            threads[Block].run([&] { rig.block(); });
            EXPECT_EQ(rig.patcher->value(0), value);
            EXPECT_EQ(rig.core.getParameterValue(0), value);
            rig.core.setParameterValue(0, 0.0, 0);
            threads[Block].run([&] { rig.block(); });
        }
    } while (std::next_permutation(first.begin(), first.end()));
}

// One thread's burst while no block runs, more than the queue holds between two blocks:
// the blocks that take it, and a thread made afterwards, with its first change and block,
// allocate nothing; the patch ends on each parameter's latest value, as the shadow reads.
TEST(ThreadedParameterInterfaceBurst, ABurstLeavesRoomForANewThreadsFirstChange)
{
    for (const int burst : {600, 5000}) {
        SCOPED_TRACE(burst);
        CoreRig rig;
        Worker audio;
        audio.run([&] { rig.block(); });
        for (int n = 1; n <= burst; ++n) {
            rig.core.setParameterValue(static_cast<Index>(n % 4), 0.001 * n, 0);
        }
        std::size_t allocations = 0;
        audio.run([&] {
            ombrelo_test::AllocationScope scope;
            for (int b = 0; b < 3; ++b) {
                rig.block();
            }
            allocations += scope.count();
        });
        for (Index i = 0; i < 4; ++i) {
            const int last = burst - static_cast<int>((burst - i) % 4);
            EXPECT_EQ(rig.patcher->value(i), 0.001 * last) << i;
            EXPECT_EQ(rig.core.getParameterValue(i), 0.001 * last) << i;
        }
        Worker fresh;
        fresh.run([&] {
            ombrelo_test::AllocationScope scope;
            rig.core.setParameterValue(0, 7.0, 0);
            rig.block();
            allocations += scope.count();
        });
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(rig.patcher->value(0), 7.0);
    }
}

// The owner stops draining while the patch sends a message every block: the outgoing queue
// fills. Presets are then applied in blocks, and their values find no room: the blocks allocate
// nothing, and once the owner drains again it ends with the latest values.
TEST(ParameterInterfaceAsync, APresetAppliedInABlockWhileTheOwnerNeverDrainsAllocatesNothing)
{
    CoreRig rig;
    rig.patcher->onProcess = [](ParamPatcher& p) { p.getEngine()->sendNumMessage(1, 2, p.processCount, 0); };
    std::size_t allocations = 0;
    for (int b = 0; b < 3000; ++b) {
        if (b % 500 == 499) {
            auto state = std::make_unique<VESK::PatcherState>();
            for (Index i = 0; i < 4; ++i) {
                state->add(("p" + std::to_string(i)).c_str(), 0.5 * (b / 500) + 0.1 * static_cast<double>(i));
            }
            rig.core.setPreset(std::move(state));
        }
        ombrelo_test::AllocationScope scope;
        rig.block();
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);

    // Room again: the values that waited go with the next pushes.
    for (int b = 0; b < 40; ++b) {
        rig.handler.drain();
        rig.block();
    }
    rig.handler.drain();
    for (Index i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.patcher->value(i), 0.5 * 5 + 0.1 * static_cast<double>(i)) << i;
        EXPECT_EQ(rig.core.getParameterValue(i), rig.patcher->value(i)) << i;
    }
}

} // namespace
