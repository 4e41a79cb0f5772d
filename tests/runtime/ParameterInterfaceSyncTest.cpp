/*
 * Tests the synchronous parameter interfaces that an Engine makes for the NotThreadSafe and
 * Trigger types, and that a bare EngineCore makes for other types. They join and leave the
 * engine's active list at once, read values straight from the current patcher, and only schedule
 * sets for the coming block. Each outgoing event reaches the handler as a direct call during the
 * block, never through a wake-up and drain. Echo suppression, preset timing, which event kinds are
 * dropped, outliving the engine, a patcher swap and allocation-free blocks are each checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "AllocationCounter.h"
#include "ParameterInterfaceSyncFakes.h"

namespace {

using namespace sync_test;
using VESK::ParameterEventInterfaceImpl;
using VESK::ParameterInterfaceSync;
using VESK::ParameterInterfaceTrigger;

std::size_t occurrences(const VESK::EngineCore& engine, const ParameterEventInterface* iface)
{
    const auto& list = engine.getActiveInterfaces();
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), iface));
}

ParameterEventInterfaceImpl& impl(const VESK::ParameterEventInterfaceUniquePtr& iface)
{
    // The reference cast throws std::bad_cast if the object is not an implementation; it exposes
    // isActive and pushOutgoingEvent.
    return dynamic_cast<ParameterEventInterfaceImpl&>(*iface);
}

TEST(ParameterInterfaceSync, FactoryMakesEachKindActiveAtOnceAndDestructionRemovesIt)
{
    struct Case {
        ParameterEventInterface::Type type;
        bool trigger;
    };
    for (const Case c : {Case{ParameterEventInterface::NotThreadSafe, false},
                         Case{ParameterEventInterface::Trigger, true}}) {
        SCOPED_TRACE(c.type);
        Rig rig;
        Handler first, second;
        auto a = rig.engine.createParameterInterface(c.type, &first);
        auto b = rig.engine.createParameterInterface(c.type, &second);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(dynamic_cast<ParameterInterfaceSync*>(a.get()), nullptr);
        // Both types are synchronous, but only Trigger also makes a ParameterInterfaceTrigger.
        EXPECT_EQ(dynamic_cast<ParameterInterfaceTrigger*>(a.get()) != nullptr, c.trigger);
        EXPECT_EQ(first.boundInterface, a.get());
        EXPECT_EQ(second.boundInterface, b.get());
        // No block is needed to join the list, and no notice to leave it.
        EXPECT_EQ(occurrences(rig.engine, a.get()), 1u);
        EXPECT_TRUE(impl(a).isActive());
        a.reset();
        EXPECT_EQ(occurrences(rig.engine, b.get()), 1u);
        EXPECT_EQ(rig.engine.getActiveInterfaces().size(), 1u);
        b.reset();
        EXPECT_TRUE(rig.engine.getActiveInterfaces().empty());
        // A block after both interfaces are freed must not reach either of them.
        rig.block(); // nothing left that points at the freed interfaces
    }

    // The scheduler alone makes a synchronous interface of every type but Trigger.
    VESK::EngineCore core;
    auto plain = core.createParameterInterface(ParameterEventInterface::SingleProducer, nullptr);
    EXPECT_NE(dynamic_cast<ParameterInterfaceSync*>(plain.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ParameterInterfaceTrigger*>(plain.get()), nullptr);
    EXPECT_EQ(occurrences(core, plain.get()), 1u);
}

TEST(ParameterInterfaceSync, OutlivingItsEngineIsSafe)
{
    for (auto type : {ParameterEventInterface::NotThreadSafe, ParameterEventInterface::Trigger}) {
        SCOPED_TRACE(type);
        VESK::ParameterEventInterfaceUniquePtr survivor;
        {
            auto rig = std::make_unique<Rig>();
            survivor = rig->engine.createParameterInterface(type, nullptr);
            EXPECT_TRUE(impl(survivor).isActive());
        }
        // Once the engine is gone, the interface reports itself inactive, so its later destruction
        // must not call back into the engine.
        EXPECT_FALSE(impl(survivor).isActive());
        survivor.reset(); // must not reach the freed engine
    }
    // The scheduler alone, too.
    VESK::ParameterEventInterfaceUniquePtr plain;
    {
        VESK::EngineCore core;
        plain = core.createParameterInterface(ParameterEventInterface::SingleProducer, nullptr);
    }
    plain.reset();
}

TEST(ParameterInterfaceSync, QueriesAskTheCurrentPatcher)
{
    Rig rig;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    EXPECT_EQ(iface->getNumParameters(), 3u);
    rig.patcher->values[1] = 6.5; // not through any interface
    EXPECT_EQ(iface->getParameterValue(1), 6.5);
    // With the range [0, 10], 6.5 normalises to 0.65, and 0.25 converts to 2.5.
    EXPECT_EQ(iface->getParameterNormalized(1), 0.65);
    EXPECT_EQ(iface->constrainParameterValue(0, 15.0), 10.0);
    EXPECT_EQ(iface->convertFromNormalizedParameterValue(0, 0.25), 2.5);
}

TEST(ParameterInterfaceSync, SetValueIsScheduledUnconstrainedAndNoEarlierThanNow)
{
    Rig rig; // time 10
    Handler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);

    // The first set is timed 2 ms, before the current 10 ms, so it is raised to 10; the second, at
    // 25 ms, waits for the block from 20 to 30.
    iface->setParameterValue(0, 15.0, 2.0);  // out of range, and in the past
    iface->setParameterValue(1, 4.0, 25.0);  // in a later block
    EXPECT_TRUE(rig.patcher->received.empty()); // only scheduled
    rig.block();                                 // 10 to 20
    ASSERT_EQ(rig.patcher->received.size(), 1u);
    EXPECT_EQ(rig.patcher->received[0].value, 15.0);
    EXPECT_EQ(rig.patcher->received[0].time, 10.0);

    // The patch clamped it: the report differs from the event and reaches the handler during the block.
    auto params = handler.parameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].index, 0u);
    // The patch clamped 15 to 10, and its report carries this interface as the source along with
    // the cause's time of 10.
    EXPECT_EQ(params[0].value, 10.0);
    EXPECT_EQ(params[0].time, 10.0);
    EXPECT_EQ(params[0].source, iface.get());
    EXPECT_EQ(params[0].target, nullptr);

    rig.block(); // 20 to 30
    ASSERT_EQ(rig.patcher->received.size(), 2u);
    EXPECT_EQ(rig.patcher->received[1].time, 25.0);
    EXPECT_EQ(handler.parameters().size(), 2u);
    // The second event reaches the patch at its own time of 25 and reaches the handler too;
    // neither needed a wake-up.
    EXPECT_EQ(handler.wakeUps, 0);
}

TEST(ParameterInterfaceSync, OwnEchoOfTheHeldValueIsNotPassedOn)
{
    Rig rig({1, 2, 3});
    Handler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);
    Handler otherHandler;
    auto other = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &otherHandler);

    struct Step {
        const char* what;
        ParameterEventInterface* by;
        double value;
        bool passedOn;
        bool normalised = false;
    };
    // At creation the interface holds 1, so echoing 1 is dropped. A new 5 passes once and its
    // repeat is dropped. The same 5 set by the other interface still reaches this handler. A
    // normalised 0.25 becomes 2.5.
    const Step steps[] = {
        {"the value read at creation", iface.get(), 1.0, false},
        {"the first echo of a new value", iface.get(), 5.0, true},
        {"the same value again", iface.get(), 5.0, false},
        {"the held value, set by another interface", other.get(), 5.0, true},
        {"set through the normalised default", iface.get(), 0.25, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::size_t before = handler.parameters().size();
        if (s.normalised) {
            s.by->setParameterValueNormalized(0, s.value, 0);
        } else {
            s.by->setParameterValue(0, s.value, 0);
        }
        rig.block();
        const auto params = handler.parameters();
        // A suppressed echo adds nothing to the handler's list, while a passed-on one adds exactly
        // one event.
        ASSERT_EQ(params.size(), before + (s.passedOn ? 1 : 0));
        if (s.passedOn) {
            EXPECT_EQ(params.back().source, s.by);
        }
    }
    EXPECT_EQ(handler.parameters().back().value, 2.5);
    EXPECT_EQ(handler.wakeUps, 0);
}

TEST(ParameterInterfaceSync, PatchChangeWithoutCauseIsPassedOnAsThisInterfaces)
{
    Rig rig({1, 2, 3});
    Handler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);
    // A report made during process has no causing event, so no source marks it as an echo.
    rig.patcher->onProcess = [](ombrelo_test::FakePatcher& p) { static_cast<ValuePatcher&>(p).report(2, 3.0); };
    rig.block();
    rig.block();
    // Even the value already held goes out each time: nothing marks it as this interface's echo.
    const auto params = handler.parameters();
    ASSERT_EQ(params.size(), 2u);
    for (const ParameterEvent& e : params) {
        EXPECT_EQ(e.index, 2u);
        EXPECT_EQ(e.value, 3.0);
        // A blank cause gives a time of 0 and lets this interface stand in as the source.
        EXPECT_EQ(e.time, 0.0); // the blank cause's time
        EXPECT_EQ(e.source, iface.get());
    }
}

TEST(ParameterInterfaceSync, PresetGetIsAnsweredBeforeReturningAndSetOnlyScheduled)
{
    Rig rig;
    Handler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);

    VESK::ConstPresetPtr captured;
    iface->scheduleEvent(VESK::PresetEvent(0, VESK::PresetEvent::Get, nullptr,
                                           [&captured](VESK::ConstPresetPtr p) { captured = std::move(p); }));
    // A Get is answered through its callback before scheduleEvent returns, with no block in
    // between.
    ASSERT_NE(captured, nullptr);
    EXPECT_TRUE(captured->containsValue("filled"));

    iface->scheduleEvent(VESK::PresetEvent(0, VESK::PresetEvent::Set, std::make_shared<VESK::PatcherState>()));
    // A Set only waits for the next block; neither the patch nor the handler sees anything yet.
    EXPECT_EQ(rig.patcher->setPresetCount, 0);
    EXPECT_TRUE(handler.events.empty());
    rig.block(); // 10 to 20
    EXPECT_EQ(rig.patcher->setPresetCount, 1);
    ASSERT_EQ(handler.events.size(), 2u);
    const auto& begin = std::get<VESK::PresetEvent>(handler.events[0]);
    const auto& end = std::get<VESK::PresetEvent>(handler.events[1]);
    EXPECT_EQ(begin.type, VESK::PresetEvent::SettingBegin);
    EXPECT_EQ(end.type, VESK::PresetEvent::SettingEnd);
    // Scheduled at time 0 while the clock stood at 10, the preset's begin notice carries 10.
    EXPECT_EQ(begin.time, 10.0); // raised to the time it was scheduled at
}

TEST(ParameterInterfaceSync, EachKindReachesItsHandlerMethodAtOnceOthersAreDropped)
{
    Rig rig;
    Handler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);

    // Event times 1 to 9 and 10 are all different, so the time check below shows each event keeps
    // its own time.
    const EventVariant delivered[] = {
        VESK::MidiEvent{1, 0, 3, {0x90, 60, 100}, nullptr},
        VESK::MessageEvent(7, 0, 2.0, 1.5),
        VESK::PresetEvent(3, VESK::PresetEvent::Touched),
        VESK::TempoEvent{4, 120},
        VESK::TransportEvent{5, VESK::TransportState::Playing},
        VESK::BeatTimeEvent{6, 8},
        VESK::TimeSignatureEvent{7, 3, 4},
        VESK::StartupEvent{8, VESK::StartupEvent::End},
        VESK::BBUEvent{9, 1, 2, 3},
        parameterEvent(99, 4.0, 10), // an index the patch does not have still goes out
    };
    const EventVariant dropped[] = {
        VESK::EmptyEvent{},          VESK::ClockEvent{1, 2, 0, false, nullptr}, VESK::DataRefEvent{},
        VESK::OutletEvent{},         VESK::UniversalEvent{},                    VESK::ParameterBangEvent{},
    };
    // The engine's internal kinds are dropped silently, without even an empty call to the handler.
    for (const auto& e : dropped) {
        impl(iface).pushOutgoingEvent(e);
    }
    EXPECT_TRUE(handler.events.empty());
    for (const auto& e : delivered) {
        impl(iface).pushOutgoingEvent(e);
        ASSERT_FALSE(handler.events.empty());
        EXPECT_EQ(handler.events.back().index(), e.index());
        EXPECT_EQ(VESK::eventTime(handler.events.back()), VESK::eventTime(e));
    }
    EXPECT_EQ(handler.events.size(), std::size(delivered));
    EXPECT_EQ(std::get<VESK::MidiEvent>(handler.events[0]).data[1], 60);
    EXPECT_EQ(handler.wakeUps, 0);

    // With a handler, a valueless variant throws std::bad_variant_access on both the outgoing and
    // the scheduling road.
    EXPECT_THROW(impl(iface).pushOutgoingEvent(ombrelo_test::makeValueless()), std::bad_variant_access);
    EXPECT_THROW(iface->scheduleEvent(ombrelo_test::makeValueless()), std::bad_variant_access);

    // Without a handler there is nobody to tell, not even of a broken event.
    auto silent = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    // Without a handler the outgoing event is never inspected, so even a valueless one passes
    // without error.
    EXPECT_NO_THROW(impl(silent).pushOutgoingEvent(ombrelo_test::makeValueless()));
}

TEST(ParameterInterfaceSync, WithoutHandlerEventsStillReachThePatch)
{
    Rig rig;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, nullptr);
    rig.patcher->onProcess = [](ombrelo_test::FakePatcher& p) { static_cast<ValuePatcher&>(p).report(1, 9.0); };
    iface->setParameterValue(0, 4.0, 0);
    rig.block();
    ASSERT_EQ(rig.patcher->received.size(), 1u);
    // With no handler, values are still read from the patch: 4 from the scheduled event and 9 from
    // the patch's own report.
    EXPECT_EQ(iface->getParameterValue(0), 4.0);
    EXPECT_EQ(iface->getParameterValue(1), 9.0);
}

TEST(ParameterInterfaceSync, SwapRefreshesTheHeldValues)
{
    Rig rig({1, 2, 3});
    Handler handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);

    // The swap keeps the interface registered once, and its parameter count follows the new
    // patcher, which has four parameters.
    auto* next = new ValuePatcher({7, 8, 9, 4});
    rig.engine.setPatcher(VESK::PatcherPtr(next));
    EXPECT_EQ(occurrences(rig.engine, iface.get()), 1u);
    EXPECT_EQ(iface->getNumParameters(), 4u);
    rig.block(); // start-up notices
    handler.events.clear();

    // Echoes of the new patcher's own values are not news; another value is.
    iface->setParameterValue(3, 4.0, 0);
    iface->setParameterValue(0, 7.0, 0);
    iface->setParameterValue(1, 2.0, 0);
    rig.block();
    EXPECT_EQ(next->received.size(), 3u);
    const auto params = handler.parameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].index, 1u);
    EXPECT_EQ(params[0].value, 2.0);
}

// What reaches the handler from inside a block is a plain call: no allocation on the audio road.
TEST(ParameterInterfaceSync, BlockRoadDoesNotAllocate)
{
    struct Counting : VESK::EventHandler {
        int parameters = 0;
        void eventsAvailable() override {}
        void handleParameterEvent(const ParameterEvent&) override { ++parameters; }
    };
    Rig rig;
    Counting handler;
    auto iface = rig.engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);
    rig.patcher->recordProcess = false;
    rig.patcher->onProcess = [](ombrelo_test::FakePatcher& p) {
        auto& v = static_cast<ValuePatcher&>(p);
        // Starting at 3, each block raises the value by one: 4, 5, 6, 7. These stay under the
        // clamp at 10, so every report is new.
        v.report(2, v.values[2] + 1);
    };
    rig.block(); // warm-up

    std::size_t allocations = 0;
    for (int i = 0; i < 3; ++i) {
        ombrelo_test::AllocationScope scope;
        rig.block();
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    // Four reports: one from the warm-up block and three from the counted blocks.
    EXPECT_EQ(handler.parameters, 4);
}

} // namespace
