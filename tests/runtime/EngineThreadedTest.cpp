#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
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
    EXPECT_EQ(log[0].time, start); // at the start of the block that takes it
    EXPECT_EQ(log[0].value, 0x90);
}

// What the patch received over MIDI, whole.
class MidiRecordingPatcher : public FakePatcher {
public:
    struct Received {
        u8 status, note;
        MillisecondTime time;
    };
    void processMidiEvent(MillisecondTime t, int, const u8* data, Index length) override
    {
        received.push_back({data[0], length > 1 ? data[1] : u8(0), t});
    }
    std::vector<Received> received;
};

MidiEvent midiAt(MillisecondTime time, u8 status, u8 note)
{
    MidiEvent e;
    e.time = time;
    e.length = 3;
    e.data[0] = status;
    e.data[1] = note;
    e.data[2] = (status & 0xF0) == 0x90 ? 100 : 0;
    return e;
}

// An engine held by a synchronous preset read until release() is called, so that blocks
// on another thread pass through and keep their MIDI.
struct HeldEngine {
    Engine engine;
    MidiRecordingPatcher* patcher = new MidiRecordingPatcher();
    std::atomic<bool> inPreset{false}, released{false};
    std::thread saver;
    MillisecondTime start = 0;

    HeldEngine()
    {
        patcher->onGetPreset = [this](FakePatcher&) {
            inPreset.store(true);
            waitFor(released);
        };
        engine.setPatcher(PatcherPtr(patcher));
        engine.prepareToProcess(48000, 64, false);
        Buffers startup(2, 64);
        engine.process(nullptr, 0, startup.out(), 2, 64, nullptr, nullptr);
        start = engine.getCurrentTime();
        saver = std::thread([this] { engine.getPresetSync(); });
        waitFor(inPreset);
    }
    ~HeldEngine() { release(); }
    void release()
    {
        released.store(true);
        if (saver.joinable()) {
            saver.join();
        }
    }
    void block(const EventList<MidiEvent>& midi)
    {
        std::thread audio([&] {
            Buffers out(2, 64);
            engine.process(nullptr, 0, out.out(), 2, 64, &midi, nullptr);
        });
        audio.join();
    }
};

// The engine time stands still while blocks pass through, so the MIDI they keep and the next
// block's own fall in the same span of time. Kept MIDI must reach the patch first, in the
// order it came: a note-off early in the next block ends a note begun late in a kept one.
// And only once: the blocks after that one bring none of it again.
TEST(ThreadedEngineSyncPreset, KeptMidiReachesThePatchBeforeTheNextBlocksOwnInItsOrder)
{
    struct Sent {
        int block; // 0, 1, ...: blocks that pass through; -1: the next processed block
        double ms; // after the block start
        u8 status, note;
    };
    struct Case {
        const char* what;
        std::vector<Sent> sent;
        std::vector<std::pair<u8, u8>> received;
    };
    const Case cases[] = {
        {"note-on late in the kept block, its note-off early in the next",
         {{0, 1.0, 0x90, 60}, {-1, 0.1, 0x80, 60}},
         {{0x90, 60}, {0x80, 60}}},
        {"a pair split across two kept blocks, the second pair across the kept and the next",
         {{0, 1.2, 0x90, 60}, {1, 0.2, 0x80, 60}, {1, 0.3, 0x90, 62}, {-1, 0.0, 0x80, 62}},
         {{0x90, 60}, {0x80, 60}, {0x90, 62}, {0x80, 62}}},
        {"note-off kept, the same note struck again at the same time in the next",
         {{0, 0.5, 0x80, 60}, {-1, 0.5, 0x90, 60}},
         {{0x80, 60}, {0x90, 60}}},
        {"a controller and a note kept, the note ending at the very start of the next",
         {{0, 0.2, 0xB0, 1}, {0, 1.0, 0x90, 64}, {-1, 0.0, 0x80, 64}, {-1, 0.4, 0x90, 65}},
         {{0xB0, 1}, {0x90, 64}, {0x80, 64}, {0x90, 65}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldEngine held;
        int kept = 0;
        for (const Sent& s : c.sent) {
            kept = std::max(kept, s.block + 1);
        }
        for (int b = 0; b < kept; ++b) {
            EventList<MidiEvent> midi;
            for (const Sent& s : c.sent) {
                if (s.block == b) {
                    midi.addEvent(midiAt(held.start + s.ms, s.status, s.note));
                }
            }
            held.block(midi);
        }
        ASSERT_EQ(held.engine.getCurrentTime(), held.start);
        held.release();
        EventList<MidiEvent> next;
        for (const Sent& s : c.sent) {
            if (s.block < 0) {
                next.addEvent(midiAt(held.start + s.ms, s.status, s.note));
            }
        }
        held.block(next);
        // Taken once: the blocks after the next bring nothing more.
        for (int b = 0; b < 3; ++b) {
            held.block(EventList<MidiEvent>());
        }
        std::vector<std::pair<u8, u8>> received;
        for (const auto& r : held.patcher->received) {
            received.emplace_back(r.status, r.note);
        }
        EXPECT_EQ(received, c.received);
    }
}

// More MIDI than the kept list's room, over several blocks that pass through: nothing is
// allocated on the audio thread, then or when the next block takes the kept MIDI with its
// own, and of what cannot be kept the note-offs are the last to go.
TEST(ThreadedEngineSyncPreset, KeptMidiBeyondItsRoomAllocatesNothingAndKeepsTheNoteOffs)
{
    HeldEngine held;
    std::size_t allocations = 0;
    int noteOffs = 0;
    for (int b = 0; b < 4; ++b) {
        EventList<MidiEvent> midi(100);
        for (int i = 0; i < 50; ++i) {
            const auto note = static_cast<u8>(b * 25 + i / 2);
            midi.addEvent(midiAt(held.start + 0.02 * i, i % 2 == 0 ? 0x90 : 0x80, note));
            midi.addEvent(midiAt(held.start + 0.02 * i + 0.01, 0xB0, 7));
        }
        noteOffs += 25;
        std::thread audio([&] {
            Buffers out(2, 64);
            ombrelo_test::AllocationScope scope;
            held.engine.process(nullptr, 0, out.out(), 2, 64, &midi, nullptr);
            allocations += scope.count();
        });
        audio.join();
    }
    EXPECT_EQ(allocations, 0u);
    held.release();
    // The next block brings a full list of its own: with the kept ones, the engine's lists
    // hold them all without growing.
    EventList<MidiEvent> own(256);
    for (int i = 0; i < 256; ++i) {
        own.addEvent(midiAt(held.start + 0.005 * i, 0xB0, 8));
    }
    held.patcher->received.reserve(1024);
    std::thread audio([&] {
        Buffers out(2, 64);
        ombrelo_test::AllocationScope scope;
        held.engine.process(nullptr, 0, out.out(), 2, 64, &own, nullptr);
        allocations += scope.count();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    for (int b = 0; b < 3; ++b) {
        held.block(EventList<MidiEvent>());
    }
    const auto& received = held.patcher->received;
    EXPECT_EQ(received.size(), Engine::DeferredMidiRoom + own.size()); // each kept event once
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [](const auto& r) { return r.status == 0x80; }),
              noteOffs);
    // What was kept keeps its order: the first block's events come first, unchanged.
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].status, 0x90);
    EXPECT_EQ(received[1].status, 0xB0);
}

// An exclusive message travels as pieces of three bytes: the kept list holds it whole or
// drops it whole, both when a note-off needs its room and when it comes to a list too
// full for all of its pieces.
TEST(ThreadedEngineSyncPreset, KeptExclusiveMessagesAreKeptOrLostWhole)
{
    const u8 sysex[] = {0xF0, 0x7D, 1, 2, 3, 4, 0xF7}; // pieces that begin 0xF0, 2 and 0xF7
    const auto addSysex = [&](EventList<MidiEvent>& midi, MillisecondTime t) {
        for (std::size_t start = 0; start < sizeof(sysex); start += 3) {
            MidiEvent e;
            e.time = t;
            e.length = std::min<std::size_t>(3, sizeof(sysex) - start);
            std::copy(sysex + start, sysex + start + e.length, e.data);
            midi.addEvent(e);
        }
    };
    HeldEngine held;
    constexpr std::size_t fits = Engine::DeferredMidiRoom / 3;
    EventList<MidiEvent> full(Engine::DeferredMidiRoom + 3);
    for (std::size_t i = 0; i < fits; ++i) {
        addSysex(full, held.start + 0.01 * static_cast<double>(i));
    }
    for (u8 note = 60; note < 63; ++note) {
        full.addEvent(midiAt(held.start + 1.0, 0x80, note));
    }
    held.block(full);
    EventList<MidiEvent> late;
    addSysex(late, held.start + 1.1);
    held.block(late);
    held.release();
    held.block(EventList<MidiEvent>());

    // The first note-off fits beside them; the second takes the place of the latest message,
    // all three of its pieces, which leaves room for the third. The late message finds none.
    std::vector<u8> expected;
    for (std::size_t i = 0; i + 1 < fits; ++i) {
        expected.insert(expected.end(), {0xF0, 2, 0xF7});
    }
    expected.insert(expected.end(), {0x80, 0x80, 0x80});
    std::vector<u8> received;
    for (const auto& r : held.patcher->received) {
        received.push_back(r.status);
    }
    EXPECT_EQ(received, expected);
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
