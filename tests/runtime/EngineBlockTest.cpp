#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "AllocationCounter.h"
#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

namespace {

struct Fixture {
    Fixture(Index outputs = 2)
    {
        patcher = new FakePatcher(&log);
        patcher->outputs = outputs;
        engine.setPatcher(PatcherPtr(patcher));
        engine.addToActiveInterfaces(&iface);
        engine.prepareToProcess(48000, 64, false);
        Buffers first(2, 64);
        engine.process(nullptr, 0, first.out(), 2, 64, nullptr, nullptr); // start-up
        log.clear();
        iface.outgoing.clear();
    }
    Timeline log;
    FakeInterfaceImpl iface{&log}; // outlives the engine, which deactivates it when it goes
    Engine engine;
    FakePatcher* patcher;
};

} // namespace

TEST(EngineBlock, AdvancesTimeByTheBlockDuration)
{
    Fixture f;
    const double start = f.engine.getCurrentTime();
    EXPECT_DOUBLE_EQ(start, 64 * 1000.0 / 48000);
    Buffers out(2, 480);
    f.engine.process(nullptr, 0, out.out(), 2, 480, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(f.engine.getCurrentTime(), start + 10.0);
    EXPECT_TRUE(out.all(1.0));
}

TEST(EngineBlock, SurplusOutputsAreZeroedAndFewerOutputsAreTold)
{
    Fixture f;
    Buffers four(4, 32, 7.0);
    f.engine.process(nullptr, 0, four.out(), 4, 32, nullptr, nullptr);
    EXPECT_EQ(f.log.front().value, 2.0); // the patcher was told 2 outputs
    for (int c = 0; c < 4; ++c) {
        for (double x : four.data[c]) {
            ASSERT_EQ(x, c < 2 ? 1.0 : 0.0);
        }
    }
    f.log.clear();
    Buffers one(1, 32, 7.0);
    f.engine.process(nullptr, 0, one.out(), 1, 32, nullptr, nullptr);
    EXPECT_EQ(f.log.front().value, 1.0);
    EXPECT_TRUE(one.all(1.0));
}

TEST(EngineBlock, FixedSizePatcherRefusesOtherLengthsWithSilenceAndAdvancingTime)
{
    Fixture f;
    f.patcher->fixedSize = true;
    f.engine.scheduleEvent(ParameterEvent{0, f.engine.getCurrentTime(), 0.25, nullptr, nullptr});
    f.engine.presetTouched();
    const double start = f.engine.getCurrentTime();

    Buffers out(2, 32, 7.0);
    f.engine.process(nullptr, 0, out.out(), 2, 32, nullptr, nullptr);
    EXPECT_TRUE(out.all(0.0));
    EXPECT_TRUE(f.log.empty()); // no event, no process, no push
    EXPECT_DOUBLE_EQ(f.engine.getCurrentTime(), start + 32 * 1000.0 / 48000);

    // The waiting event arrives with the next accepted block, stamped with its start;
    // the preset-touched notice was kept for it too.
    const double next = f.engine.getCurrentTime();
    Buffers ok(2, 64);
    f.engine.process(nullptr, 0, ok.out(), 2, 64, nullptr, nullptr);
    ASSERT_FALSE(f.log.empty());
    EXPECT_EQ(f.log.front().what, "param");
    EXPECT_DOUBLE_EQ(f.log.front().time, next);
    ASSERT_FALSE(f.iface.outgoing.empty());
    EXPECT_EQ(f.iface.outgoing.back().index(), static_cast<std::size_t>(PresetEventIndex));
}

TEST(EngineBlock, UnpreparedEngineRendersSilenceWithoutMovingTime)
{
    Timeline log;
    Engine engine;
    auto* p = new FakePatcher(&log);
    engine.setPatcher(PatcherPtr(p));
    Buffers out(2, 64, 7.0);
    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    EXPECT_TRUE(out.all(0.0));
    EXPECT_EQ(engine.getCurrentTime(), 0.0);
    EXPECT_TRUE(std::isfinite(engine.getCurrentTime()));
    EXPECT_EQ(names(log), (std::vector<std::string>{"initialize"})); // nothing dispatched or rendered

    // Once prepared, the start-up events that waited are dispatched at time 0.
    engine.prepareToProcess(44100, 64, false);
    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    EXPECT_TRUE(out.all(1.0));
    EXPECT_DOUBLE_EQ(engine.getCurrentTime(), 64 * 1000.0 / 44100);
}

TEST(EngineBlock, MidiInputBeforeTheBlockIsDispatchedAtItsStartAndOutputGoesToTheList)
{
    Fixture f;
    const double start = f.engine.getCurrentTime();
    EventList<MidiEvent> in(256), out(256);
    MidiEvent early;
    early.time = 0.0;
    early.length = 3;
    early.data[0] = 0x90;
    in.addEvent(early);
    f.patcher->onProcess = [](FakePatcher& p) { p.eng().sendMidiEvent(0, 0xB0, 1, 2, 0.0); };

    Buffers buf(2, 64);
    f.engine.process(nullptr, 0, buf.out(), 2, 64, &in, &out);
    ASSERT_EQ(f.log.front().what, "midi");
    EXPECT_DOUBLE_EQ(f.log.front().time, start);
    EXPECT_EQ(f.log.front().value, 0x90);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_DOUBLE_EQ(out[0].time, start);
    EXPECT_EQ(in.size(), 1u); // the engine never empties the caller's lists

    // Outside a block the MIDI output list is detached.
    f.patcher->eng().sendMidiEvent(0, 0x90, 1, 2, 0.0);
    EXPECT_EQ(out.size(), 1u);
}

// An exception from the patcher leaves the block, and the engine is whole afterwards: the
// next block runs, the thread is no longer taken for the block's, swaps and presets proceed.
TEST(EngineBlock, AnExceptionLeavesTheBlockAndTheNextOneRuns)
{
    const struct {
        const char* where;
        std::function<void(Fixture&)> arrange;
    } cases[] = {
        {"rendering", [](Fixture& f) { f.patcher->onProcess = [](FakePatcher&) { throw std::runtime_error("x"); }; }},
        {"dispatch",
         [](Fixture& f) {
             f.patcher->onParameter = [](FakePatcher&, ParameterIndex, double, double) {
                 throw std::runtime_error("x");
             };
             f.engine.scheduleEvent(ParameterEvent{0, 0.0, 0.5, nullptr, nullptr});
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.where);
        Fixture f;
        c.arrange(f);
        Buffers out(2, 64);
        EXPECT_THROW(f.engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr), std::runtime_error);
        EXPECT_FALSE(f.engine.insideProcessThread());
        EXPECT_FALSE(f.engine.isDispatching());

        f.patcher->onProcess = nullptr;
        f.patcher->onParameter = nullptr;
        f.log.clear();
        Buffers next(2, 64, 7.0);
        f.engine.process(nullptr, 0, next.out(), 2, 64, nullptr, nullptr);
        EXPECT_TRUE(next.all(1.0));
        EXPECT_EQ(names(f.log), (std::vector<std::string>{"process", "pushDirty"}));
        EXPECT_FALSE(f.engine.getPresetSync()->isDummy());
        EXPECT_TRUE(f.engine.setPatcher(PatcherPtr(new FakePatcher())));
    }
}

// The pass that threw leaves nothing behind: the event whose handler threw is not
// dispatched a second time by the next block.
TEST(EngineBlock, AnEventWhoseHandlerThrewIsNotDispatchedAgain)
{
    Fixture f;
    int thrown = 0;
    f.patcher->onClock = [&thrown](FakePatcher&, double, ClockId id) {
        if (id == 1 && thrown++ == 0) {
            throw std::runtime_error("clock");
        }
    };
    const double start = f.engine.getCurrentTime();
    f.engine.scheduleEvent(ClockEvent{1, start, 0, false, f.patcher});
    Buffers out(2, 64);
    EXPECT_THROW(f.engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr), std::runtime_error);
    f.log.clear();
    for (int i = 0; i < 3; ++i) {
        f.engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    }
    for (const Call& c : f.log) {
        EXPECT_NE(c.what, "clock");
    }
    EXPECT_EQ(thrown, 1);
}

// A preset operation that throws gives the engine back: the flag it took is released
// and the preset's immediate-push mode is over.
TEST(EngineBlock, ASynchronousPresetThatThrowsGivesTheEngineBack)
{
    const struct {
        const char* operation;
        std::function<void(Engine&)> run;
    } cases[] = {
        {"set", [](Engine& e) { e.setPresetSync(std::make_unique<PatcherState>()); }},
        {"get", [](Engine& e) { (void)e.getPresetSync(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Fixture f;
        f.patcher->onSetPreset = [](FakePatcher&) { throw std::runtime_error("set"); };
        f.patcher->onGetPreset = [](FakePatcher&) { throw std::runtime_error("get"); };
        EXPECT_THROW(c.run(f.engine), std::runtime_error);
        f.patcher->onSetPreset = nullptr;
        f.patcher->onGetPreset = nullptr;

        f.log.clear();
        f.patcher->onProcess = [](FakePatcher& p) { p.eng().notifyParameterValueChanged(0, 0.5, false); };
        Buffers out(2, 64, 7.0);
        f.engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
        EXPECT_TRUE(out.all(1.0));
        // Kept for the end of the block rather than pushed at once, as outside a preset.
        EXPECT_EQ(names(f.log), (std::vector<std::string>{"process", "changed", "pushDirty"}));
        EXPECT_FALSE(f.engine.getPresetSync()->isDummy());
    }
}

// On the block's own thread a synchronous preset operation would wait for itself: it is
// refused at once, and the block goes on holding the engine.
TEST(EngineBlock, SynchronousPresetsAreRefusedOnTheRunningBlocksThread)
{
    Fixture f;
    bool dummy = false;
    std::chrono::steady_clock::duration took{};
    f.patcher->onProcess = [&](FakePatcher&) {
        const auto start = std::chrono::steady_clock::now();
        f.engine.setPresetSync(std::make_unique<PatcherState>());
        dummy = f.engine.getPresetSync()->isDummy();
        took = std::chrono::steady_clock::now() - start;
        f.log.push_back(Call{"presets asked"});
    };
    Buffers out(2, 64);
    f.engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    EXPECT_EQ(f.patcher->setPresetCount + f.patcher->getPresetCount, 0);
    EXPECT_TRUE(dummy);
    // Waiting for the block would have lasted until the 10 s time-out.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(names(f.log), (std::vector<std::string>{"process", "presets asked", "pushDirty"}));

    // Outside the block they reach the patcher again.
    f.patcher->onProcess = nullptr;
    EXPECT_FALSE(f.engine.getPresetSync()->isDummy());
}

TEST(EngineBlock, TheBlockRoadAllocatesNothing)
{
    Timeline log;
    log.reserve(4096);
    // An interface that takes everything without allocating; it outlives the engine.
    struct QuietInterface : FakeInterfaceImpl {
        void pushOutgoingEvent(EventVariant) override { ++pushed; }
        void notifyParameterValueChanged(ParameterEvent, ParameterIndex, ParameterValue) override { ++changed; }
        void pushDirtyParameters(MillisecondTime) override {}
        int pushed = 0, changed = 0;
    } iface;
    Engine engine;
    auto* p = new FakePatcher(&log);
    p->recordProcess = false;
    p->numParameters = 2;
    // Each block: a clock that re-schedules itself, a parameter change reported back, MIDI out.
    p->onClock = [](FakePatcher& self, double t, ClockId id) {
        self.eng().scheduleClockEvent(&self, id, t + 1.0);
        self.eng().notifyParameterValueChanged(1, t, false);
        self.eng().presetTouched();
    };
    p->onProcess = [](FakePatcher& self) { self.eng().sendMidiEvent(0, 0x90, 60, 100, 0.0); };
    p->onInitialize = [](FakePatcher& self) { self.eng().scheduleClockEvent(&self, 3, 0.0); };
    engine.setPatcher(PatcherPtr(p));
    engine.prepareToProcess(48000, 64, false);

    engine.queueServiceEvent({ServiceNotification::ParameterInterfaceCreated, &iface});

    EventList<MidiEvent> midiIn(256), midiOut(256);
    MidiEvent note;
    note.length = 3;
    Buffers buf(2, 64);
    for (int i = 0; i < 4; ++i) { // warm-up: start-up events, first notice
        engine.process(buf.in(), 2, buf.out(), 2, 64, &midiIn, &midiOut);
        midiOut.clear();
    }
    AllocationScope scope;
    for (int i = 0; i < 50; ++i) {
        note.time = engine.getCurrentTime();
        midiIn.clear();
        midiIn.addEvent(note);
        engine.process(buf.in(), 2, buf.out(), 2, 64, &midiIn, &midiOut);
        midiOut.clear();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(iface.pushed, 50);
    EXPECT_GT(iface.changed, 50);
}
