#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;
using namespace std::chrono_literals;

namespace {

void waitFor(const std::atomic<bool>& flag)
{
    while (!flag.load()) {
        std::this_thread::yield();
    }
}

// Counts any moment at which two threads are inside the patcher at once.
struct OverlapGuard {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    void enter()
    {
        if (inside.fetch_add(1) != 0) {
            overlaps.fetch_add(1);
        }
    }
    void leave() { inside.fetch_sub(1); }
};

class GuardedPatcher : public FakePatcher {
public:
    explicit GuardedPatcher(OverlapGuard& guard) : _guard(guard) { numParameters = 2; }
    void process(const double* const* in, Index numIn, double* const* out, Index numOut, Index frames) override
    {
        _guard.enter();
        FakePatcher::process(in, numIn, out, numOut, frames);
        getEngine()->notifyParameterValueChanged(0, static_cast<double>(++blocks), false);
        _guard.leave();
    }
    void getPreset(PatcherStateInterface& preset) override
    {
        _guard.enter();
        FakePatcher::getPreset(preset);
        _guard.leave();
    }
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override
    {
        _guard.enter();
        FakePatcher::setPreset(time, preset);
        getEngine()->notifyParameterValueChanged(1, static_cast<double>(setPresetCount), false);
        _guard.leave();
    }
    int blocks = 0;

private:
    OverlapGuard& _guard;
};

struct CountingHandler : EventHandler {
    void eventsAvailable() override {}
    void handleParameterEvent(const ParameterEvent&) override { ++parameters; }
    void handlePresetEvent(const PresetEvent&) override { ++presets; }
    int parameters = 0, presets = 0;
};

} // namespace

TEST(ThreadedEngineSwap, BlockStartingDuringASwapWritesNothingAndKeepsTheTime)
{
    Engine engine;
    engine.prepareToProcess(48000, 64, false);
    std::atomic<bool> initializing{false}, release{false};
    auto* next = new FakePatcher();
    next->onInitialize = [&](FakePatcher&) {
        initializing.store(true);
        waitFor(release);
    };
    std::thread swapper([&] { EXPECT_TRUE(engine.setPatcher(PatcherPtr(next))); });
    waitFor(initializing);

    Buffers out(2, 64, 7.0);
    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    EXPECT_TRUE(out.all(7.0));
    release.store(true);
    swapper.join();
    EXPECT_EQ(engine.getCurrentTime(), 0.0);

    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    EXPECT_TRUE(out.all(1.0));
    EXPECT_GT(engine.getCurrentTime(), 0.0);
}

TEST(ThreadedEngineSwap, SwapWaitsForTheRunningBlock)
{
    Engine engine;
    auto* first = new FakePatcher();
    std::atomic<bool> inBlock{false}, release{false}, swapped{false};
    first->onProcess = [&](FakePatcher&) {
        inBlock.store(true);
        waitFor(release);
    };
    engine.setPatcher(PatcherPtr(first));
    engine.prepareToProcess(48000, 64, false);

    std::thread audio([&] {
        Buffers out(2, 64);
        engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    });
    waitFor(inBlock);
    auto* second = new FakePatcher();
    std::thread swapper([&] {
        EXPECT_TRUE(engine.setPatcher(PatcherPtr(second)));
        swapped.store(true);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(swapped.load());
    release.store(true);
    audio.join();
    swapper.join();
    EXPECT_EQ(&engine.getPatcher(), second);
    EXPECT_EQ(second->preparedRate, 48000);
}

TEST(ThreadedEngineSwap, GivesUpWhenABlockOutlastsTheTimeOut)
{
    Engine engine;
    auto* first = new FakePatcher();
    std::atomic<bool> inBlock{false}, release{false};
    first->onProcess = [&](FakePatcher&) {
        inBlock.store(true);
        waitFor(release);
    };
    engine.setPatcher(PatcherPtr(first));
    engine.prepareToProcess(48000, 64, false);
    std::thread audio([&] {
        Buffers out(2, 64);
        engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    });
    waitFor(inBlock);

    int destroyed = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine.setPatcher(PatcherPtr(new FakePatcher(nullptr, &destroyed))));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(destroyed, 1); // the caller's pointer disposed of the refused patcher
    EXPECT_FALSE(engine.isSwapInProgress());
    release.store(true);
    audio.join();
    EXPECT_EQ(&engine.getPatcher(), first);
}

TEST(ThreadedEngineSyncPreset, NeverRunsThePatcherWhileABlockRuns)
{
    OverlapGuard guard;
    Engine engine;
    auto* patcher = new GuardedPatcher(guard);
    engine.setPatcher(PatcherPtr(patcher));
    engine.prepareToProcess(48000, 32, false);

    // A real single-producer interface: its outgoing queue is fed by the block and by the
    // preset thread, and drained by its owner, all at once.
    CountingHandler handler;
    auto iface = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler);
    ASSERT_NE(iface, nullptr);

    Buffers first(2, 32);
    engine.process(nullptr, 0, first.out(), 2, 32, nullptr, nullptr); // the interface joins

    std::atomic<bool> stop{false};
    std::atomic<int> audioBlocks{0};
    std::thread audio([&] {
        Buffers out(2, 32);
        while (!stop.load()) {
            engine.process(nullptr, 0, out.out(), 2, 32, nullptr, nullptr);
            audioBlocks.fetch_add(1);
        }
    });
    std::thread owner([&] {
        while (!stop.load()) {
            iface->drainEvents();
        }
    });
    int rounds = 0;
    for (; rounds < 300 || audioBlocks.load() < 300; ++rounds) {
        engine.setPresetSync(std::make_unique<PatcherState>());
        auto state = engine.getPresetSync();
        ASSERT_FALSE(state->isDummy());
        ASSERT_TRUE(state->containsValue("filled"));
    }
    stop.store(true);
    audio.join();
    owner.join();
    iface->drainEvents();

    EXPECT_EQ(guard.overlaps.load(), 0);
    EXPECT_EQ(patcher->setPresetCount, rounds);
    EXPECT_EQ(patcher->getPresetCount, rounds);
    EXPECT_GT(patcher->blocks, 0);
    EXPECT_EQ(handler.presets, 2 * rounds); // setting begins and ends of every preset
}

TEST(ThreadedEngineSyncPreset, SwapWaitsForItAndLaterOnesAreRefusedMeanwhile)
{
    Engine engine;
    auto* first = new FakePatcher();
    std::atomic<bool> inPreset{false}, release{false}, swapped{false};
    first->onSetPreset = [&](FakePatcher&) {
        inPreset.store(true);
        waitFor(release);
    };
    engine.setPatcher(PatcherPtr(first));

    std::thread presetter([&] { engine.setPresetSync(std::make_unique<PatcherState>()); });
    waitFor(inPreset);
    std::thread swapper([&] {
        engine.setPatcher(PatcherPtr(new FakePatcher()));
        swapped.store(true);
    });
    while (!engine.isSwapInProgress()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(engine.getPresetSync()->isDummy());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(swapped.load());
    release.store(true);
    presetter.join();
    swapper.join();
    EXPECT_TRUE(swapped.load());
    EXPECT_FALSE(engine.getPresetSync()->isDummy());
}

// A host saves its state while it plays: the block that meets the save cannot run the patch,
// so it passes its input through, keeps its MIDI for the next block and leaves the time.
TEST(ThreadedEngineSyncPreset, BlockDuringASyncPresetPassesItsInputAndKeepsItsMidi)
{
    Timeline log;
    Engine engine;
    auto* first = new FakePatcher(&log);
    std::atomic<bool> inPreset{false}, release{false};
    first->onGetPreset = [&](FakePatcher&) {
        inPreset.store(true);
        waitFor(release);
    };
    engine.setPatcher(PatcherPtr(first));
    engine.prepareToProcess(48000, 64, false);
    Buffers startup(2, 64);
    engine.process(nullptr, 0, startup.out(), 2, 64, nullptr, nullptr);
    const MillisecondTime start = engine.getCurrentTime();
    log.clear();

    std::shared_ptr<const PatcherState> saved;
    std::thread saver([&] { saved = engine.getPresetSync(); });
    waitFor(inPreset);

    std::thread audio([&] {
        Buffers in(3, 64, 0.25), out(2, 64, 7.0);
        in.data[1][5] = -0.5;
        EventList<MidiEvent> midi;
        MidiEvent note;
        note.time = start + 0.5;
        note.length = 3;
        note.data[0] = 0x90;
        note.data[1] = 40;
        note.data[2] = 100;
        midi.addEvent(note);
        engine.process(in.in(), 3, out.out(), 2, 64, &midi, nullptr);
        EXPECT_EQ(out.data[0], in.data[0]);
        EXPECT_EQ(out.data[1], in.data[1]);
        Buffers silent(1, 64, 7.0);
        engine.process(in.in(), 0, silent.out(), 1, 64, nullptr, nullptr);
        EXPECT_TRUE(silent.all(0.0)); // nothing to pass on
    });
    audio.join();
    EXPECT_EQ(engine.getCurrentTime(), start);
    EXPECT_TRUE(log.empty());
    release.store(true);
    saver.join();
    ASSERT_NE(saved, nullptr);
    EXPECT_FALSE(saved->isDummy());

    std::thread next([&] {
        Buffers out(2, 64);
        engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
        EXPECT_TRUE(out.all(1.0));
    });
    next.join();
    ASSERT_EQ(names(log), (std::vector<std::string>{"midi", "process"}));
    EXPECT_EQ(log[0].time, start + 0.5);
    EXPECT_EQ(log[0].value, 0x90);
}

TEST(ThreadedEngineBlock, InsideProcessThreadIsTrueOnlyOnTheRunningBlocksThread)
{
    Engine engine;
    auto* patcher = new FakePatcher();
    std::atomic<bool> inBlock{false}, asked{false};
    bool onBlockThread = false;
    patcher->onProcess = [&](FakePatcher&) {
        onBlockThread = engine.insideProcessThread();
        inBlock.store(true);
        waitFor(asked);
    };
    engine.setPatcher(PatcherPtr(patcher));
    engine.prepareToProcess(48000, 64, false);
    EXPECT_FALSE(engine.insideProcessThread()); // no block runs

    std::thread audio([&] {
        Buffers out(2, 64);
        engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
        EXPECT_FALSE(engine.insideProcessThread()); // the block is over
    });
    waitFor(inBlock);
    EXPECT_FALSE(engine.insideProcessThread()); // another thread while the block runs
    asked.store(true);
    audio.join();
    EXPECT_TRUE(onBlockThread);
    EXPECT_FALSE(engine.insideProcessThread());
}
