#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "CoreObjectFakes.h"
#include "VESK.h"

namespace {

using core_test::Index;
using core_test::ParamPatcher;
using core_test::RecordingHandler;
using VESK::CoreObject;
using VESK::PresetEvent;

// Single-precision host buffers of up to 4 channels.
struct FloatBlock {
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;

    FloatBlock(Index numIn, Index numOut, Index frames, float fill = 0.0f)
        : in(numIn, std::vector<float>(frames + 1)), out(numOut, std::vector<float>(frames + 1, fill))
    {
        for (Index c = 0; c < numIn; ++c) {
            for (Index s = 0; s <= frames; ++s) {
                in[c][s] = 0.125f * static_cast<float>(s % 16) - 0.5f * static_cast<float>(c);
            }
            inPtrs.push_back(in[c].data());
        }
        for (auto& o : out) {
            outPtrs.push_back(o.data());
        }
    }
};

struct CoreRig {
    RecordingHandler handler;
    ParamPatcher* patcher = nullptr;
    int destroyed = 0;
    std::unique_ptr<CoreObject> core;

    explicit CoreRig(double sampleRate = 1000.0, Index maxBlock = 512)
    {
        core = std::make_unique<CoreObject>(core_test::makePatcher(patcher, 4, &destroyed), &handler);
        core->prepareToProcess(sampleRate, maxBlock, false);
    }

    void block(Index frames)
    {
        FloatBlock b(2, 2, frames);
        core->process(b.inPtrs.data(), 2, b.outPtrs.data(), 2, frames);
    }
};

TEST(CoreObject, SinglePrecisionBlocksOfAnyLengthAllocateNothingOncePrepared)
{
    CoreRig rig; // prepared for 512 frames
    rig.block(64); // start-up events and the queues' first use out of the way

    struct Shape {
        Index inputs, outputs, frames;
        std::size_t allocations;
    };
    const Shape shapes[] = {
        {2, 2, 512, 0}, {2, 2, 300, 0}, {2, 2, 511, 0}, {2, 2, 64, 0}, {1, 2, 256, 0}, {2, 1, 1, 0},
        {2, 2, 0, 0}, {2, 2, 1500, 0}, /* longer than prepared: in pieces */
        {4, 4, 256, 10}, /* more channels than the patcher's: both sides grow once */
        {4, 4, 512, 0}, {2, 2, 100, 0},
    };
    for (const Shape& shape : shapes) {
        FloatBlock b(shape.inputs, shape.outputs, shape.frames);
        ombrelo_test::AllocationScope scope;
        rig.core->process(b.inPtrs.data(), shape.inputs, b.outPtrs.data(), shape.outputs, shape.frames);
        EXPECT_EQ(scope.count(), shape.allocations)
            << shape.inputs << " in, " << shape.outputs << " out, " << shape.frames << " frames";
    }
}

// A host that breaks its promise and hands a longer block than prepared: the patcher renders
// it in pieces of the prepared length, each at its own engine time, every sample converted.
TEST(CoreObject, SinglePrecisionBlockLongerThanPreparedGoesInPreparedPieces)
{
    CoreRig rig(1000.0, 64); // one frame per millisecond
    rig.block(64);
    std::vector<VESK::MillisecondTime> pieceStarts;
    rig.patcher->onProcess = [&](ParamPatcher&) { pieceStarts.push_back(rig.core->getCurrentTime()); };
    const Index frames = 150;
    FloatBlock b(2, 2, frames, 7.0f);
    const int before = rig.patcher->processCount;
    const VESK::MillisecondTime start = rig.core->getCurrentTime();
    rig.core->process(b.inPtrs.data(), 2, b.outPtrs.data(), 2, frames);
    EXPECT_EQ(rig.patcher->processCount - before, 3); // 64, 64 and 22 frames
    EXPECT_EQ(pieceStarts, (std::vector<VESK::MillisecondTime>{start, start + 64, start + 128}));
    EXPECT_EQ(rig.core->getCurrentTime(), start + frames);
    for (Index c = 0; c < 2; ++c) {
        for (Index s = 0; s < frames; ++s) {
            ASSERT_EQ(b.out[c][s], 2.0f * b.in[c][s]) << c << ":" << s;
        }
    }
    EXPECT_EQ(b.out[0][frames], 7.0f); // only the block's frames are written
}

TEST(CoreObject, SinglePrecisionRoadWidensAndNarrowsEverySample)
{
    CoreRig rig(48000.0, 64);
    const Index frames = 48;
    FloatBlock b(2, 3, frames, 7.0f);
    rig.core->process(b.inPtrs.data(), 2, b.outPtrs.data(), 3, frames);
    for (Index s = 0; s < frames; ++s) {
        EXPECT_EQ(b.out[0][s], 2.0f * b.in[0][s]) << s;
        EXPECT_EQ(b.out[1][s], 2.0f * b.in[1][s]) << s;
        EXPECT_EQ(b.out[2][s], 0.0f) << s; // beyond the patcher's two outputs
    }
    // Only the block's frames are written.
    EXPECT_EQ(b.out[0][frames], 7.0f);
    EXPECT_EQ(rig.patcher->processCount, 1);
}

TEST(CoreObject, SinglePrecisionRoadCopiesTheOutputsBackWhenTheBlockThrows)
{
    CoreRig rig(48000.0, 64);
    rig.patcher->onProcess = [](ParamPatcher&) { throw std::runtime_error("patch failure"); };
    FloatBlock b(2, 2, 32, 7.0f);
    EXPECT_THROW(rig.core->process(b.inPtrs.data(), 2, b.outPtrs.data(), 2, 32), std::runtime_error);
    // The patcher wrote its outputs before it threw; they reach the host all the same.
    for (Index s = 0; s < 32; ++s) {
        EXPECT_EQ(b.out[0][s], 2.0f * b.in[0][s]) << s;
    }
}

TEST(CoreObject, BlockOfANewShapeSkippedDuringASwapHandsBackSilence)
{
    // Installing this patcher runs a block of a new shape, which the swap in progress skips.
    struct BlockDuringInstall : ParamPatcher {
        std::function<void()> duringInstall;
        void initialize() override { duringInstall(); }
    };
    CoreRig rig(48000.0, 64);
    rig.block(64);
    const Index frames = 32;
    FloatBlock b(2, 2, frames, 7.0f);
    auto* next = new BlockDuringInstall();
    next->duringInstall = [&] {
        // Freed blocks of the new buffers' size, full of non-zero bytes, for them to take.
        std::vector<double*> used;
        for (int i = 0; i < 7; ++i) {
            used.push_back(new double[frames]);
            std::fill(used.back(), used.back() + frames, 0.75);
        }
        for (double* p : used) {
            delete[] p;
        }
        rig.core->process(b.inPtrs.data(), 2, b.outPtrs.data(), 2, frames);
    };
    ASSERT_TRUE(rig.core->setPatcher(VESK::PatcherPtr(next)));
    EXPECT_EQ(next->processCount, 0);
    for (Index c = 0; c < 2; ++c) {
        for (Index s = 0; s < frames; ++s) {
            EXPECT_EQ(b.out[c][s], 0.0f) << c << ":" << s;
        }
    }
}

TEST(CoreObject, ParametersGoThroughTheOwnInterface)
{
    CoreRig rig;
    EXPECT_EQ(rig.core->getNumParameters(), 4u);
    EXPECT_STREQ(rig.core->getParameterId(2), "p2");
    EXPECT_EQ(rig.core->getParameterIndexForID("p2"), 2u);
    EXPECT_EQ(rig.core->getParameterIndexForID("nope"), VESK::INVALID_INDEX);

    rig.core->setParameterValue(1, 12.0, 0);
    EXPECT_EQ(rig.core->getParameterValue(1), 10.0); // constrained, before any block
    rig.core->setParameterValueNormalized(2, 0.5, 0);
    EXPECT_EQ(rig.core->getParameterValue(2), 5.0);
    EXPECT_DOUBLE_EQ(rig.core->getParameterNormalized(2), 0.5);
    EXPECT_EQ(rig.patcher->value(1), 0.0);

    rig.block(10);
    EXPECT_EQ(rig.patcher->value(1), 10.0);
    EXPECT_EQ(rig.patcher->value(2), 5.0);

    // The patch's echoes equal what the interface holds: the processor hears nothing of them.
    rig.handler.drain();
    EXPECT_TRUE(rig.handler.parameterEvents().empty());
}

// A host's audio thread is one thread at a time. Once a thread has run a block it sets
// parameters without allocating, also a thread the host moves to later. A thread that set
// one before its first block has that change applied first. Other threads set them as before.
TEST(ThreadedCoreObject, TheThreadRunningTheBlocksSetsParametersWithoutAllocating)
{
    CoreRig rig;
    rig.block(10);
    // Each thread stays alive until the test ends, so that the next one is another thread.
    std::atomic<bool> end{false};
    std::vector<std::thread> audioThreads;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const double base = 1.0 + 3.0 * round; // within the patcher's range of 0 to 10
        std::size_t allocations = 0;
        std::atomic<bool> done{false};
        audioThreads.emplace_back([&, base] {
            rig.block(10);
            ombrelo_test::AllocationScope scope;
            rig.core->setParameterValue(0, base, 0);
            rig.core->setParameterValue(1, base + 1, 0);
            allocations = scope.count();
            rig.block(10);
            done.store(true);
            while (!end.load()) {
                std::this_thread::yield();
            }
        });
        while (!done.load()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(rig.patcher->value(0), base);
        EXPECT_EQ(rig.patcher->value(1), base + 1);
    }
    end.store(true);
    for (std::thread& t : audioThreads) {
        t.join();
    }
    std::thread([&] {
        rig.core->setParameterValue(2, 8.0, 0);
        rig.block(10);
        rig.core->setParameterValue(2, 9.0, 0);
        rig.block(10);
    }).join();
    EXPECT_EQ(rig.patcher->value(2), 9.0);
    rig.core->setParameterValue(3, 7.0, 0);
    std::thread([&] { rig.block(10); }).join();
    EXPECT_EQ(rig.patcher->value(3), 7.0);
}

TEST(CoreObject, MessagesReachThePatchAtTheNextBlockStart)
{
    CoreRig rig;
    rig.block(10); // the next block starts at 10 ms
    rig.core->sendMessage(11, 3.5, 22, 0);
    auto list = std::make_unique<VESK::listbase<double, 0>>(std::initializer_list<double>{1, 2, 3});
    rig.core->sendMessage(12, std::move(list), 23, 0);
    rig.core->sendMessage(13, 24, 15.0);
    rig.block(10);

    const auto& got = rig.patcher->messages;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, VESK::MessageEvent::Number);
    EXPECT_EQ(got[0].tag, 11u);
    EXPECT_EQ(got[0].objectId, 22u);
    EXPECT_EQ(got[0].time, 10.0);
    EXPECT_EQ(got[0].number, 3.5);
    EXPECT_EQ(got[1].type, VESK::MessageEvent::List);
    EXPECT_EQ(got[1].list, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(got[1].time, 10.0);
    EXPECT_EQ(got[2].type, VESK::MessageEvent::Bang);
    EXPECT_EQ(got[2].tag, 13u);
    EXPECT_EQ(got[2].time, 15.0); // later in the block keeps its own time
}

std::vector<std::size_t> kindsOf(const std::vector<VESK::EventVariant>& events)
{
    std::vector<std::size_t> kinds;
    for (const auto& e : events) {
        kinds.push_back(e.index());
    }
    return kinds;
}

TEST(CoreObject, QueuedPresetIsAppliedInTheNextBlockBetweenItsNotices)
{
    CoreRig rig;
    rig.block(10);
    rig.handler.drain();
    rig.handler.events.clear();

    auto state = std::make_unique<VESK::PatcherState>();
    state->add("p0", 3.0);
    state->add("p3", 4.0);
    rig.core->setPreset(std::move(state));
    EXPECT_EQ(rig.patcher->value(0), 0.0);
    rig.block(10);
    EXPECT_EQ(rig.patcher->value(0), 3.0);
    EXPECT_EQ(rig.patcher->value(3), 4.0);

    rig.handler.drain();
    using namespace VESK;
    ASSERT_EQ(kindsOf(rig.handler.events), (std::vector<std::size_t>{PresetEventIndex, ParameterEventIndex,
                                                                      ParameterEventIndex, PresetEventIndex}));
    EXPECT_EQ(std::get<PresetEvent>(rig.handler.events[0]).type, PresetEvent::SettingBegin);
    EXPECT_EQ(std::get<PresetEvent>(rig.handler.events[3]).type, PresetEvent::SettingEnd);
    EXPECT_EQ(rig.core->getParameterValue(0), 3.0);
    EXPECT_EQ(rig.core->getParameterValue(3), 4.0);
}

// An entry of another kind than the patcher's own is refused where the preset is queued,
// whole, as a state block is: the block changes nothing and sends no notices.
TEST(CoreObject, QueuedPresetWithAnEntryOfAnotherKindIsRefusedWhereItIsQueued)
{
    using Add = void (*)(VESK::PatcherState&);
    const std::pair<const char*, Add> cases[] = {
        {"text", [](VESK::PatcherState& s) { s.add("p1", "not a number"); }},
        {"sub-state", [](VESK::PatcherState& s) { s.getSubState("p1").add("value", 1.0); }},
        {"float", [](VESK::PatcherState& s) { s.add("p1", 1.0f); }},
    };
    for (const auto& [what, addBadEntry] : cases) {
        SCOPED_TRACE(what);
        CoreRig rig;
        rig.core->setParameterValue(0, 5.0, 0);
        rig.core->setParameterValue(3, 6.0, 0);
        rig.block(10);
        rig.handler.drain();
        rig.handler.events.clear();

        auto state = std::make_unique<VESK::PatcherState>();
        state->add("p0", 3.0);
        addBadEntry(*state);
        state->add("p3", 4.0);
        rig.core->setPreset(std::move(state));
        rig.block(10);
        EXPECT_EQ(rig.patcher->value(0), 5.0);
        EXPECT_EQ(rig.patcher->value(3), 6.0);
        rig.handler.drain();
        EXPECT_TRUE(rig.handler.events.empty());
        EXPECT_EQ(rig.core->getParameterValue(0), 5.0);

        // A good preset afterwards is applied as usual.
        auto good = std::make_unique<VESK::PatcherState>();
        good->add("p0", 3.0);
        rig.core->setPreset(std::move(good));
        rig.block(10);
        EXPECT_EQ(rig.patcher->value(0), 3.0);
    }
}

// A preset that reaches the engine unchecked and fails in the patcher: the block goes on,
// the entries set before the failure stay, and the notices pair up around them.
TEST(CoreObject, UncheckedPresetThatFailsInThePatcherKeepsWhatWasSetBetweenItsNotices)
{
    CoreRig rig;
    rig.block(10);
    rig.handler.drain();
    rig.handler.events.clear();

    auto state = std::make_shared<VESK::PatcherState>();
    state->add("p0", 3.0);
    state->add("p1", "not a number");
    state->add("p3", 4.0);
    rig.core->scheduleEvent(VESK::PresetEvent(0, VESK::PresetEvent::Set, std::move(state)));
    rig.block(10);
    EXPECT_EQ(rig.patcher->value(0), 3.0);
    EXPECT_EQ(rig.patcher->value(3), 0.0);

    rig.handler.drain();
    using namespace VESK;
    ASSERT_EQ(kindsOf(rig.handler.events),
              (std::vector<std::size_t>{PresetEventIndex, ParameterEventIndex, PresetEventIndex}));
    EXPECT_EQ(std::get<PresetEvent>(rig.handler.events.front()).type, PresetEvent::SettingBegin);
    EXPECT_EQ(std::get<PresetEvent>(rig.handler.events.back()).type, PresetEvent::SettingEnd);
    EXPECT_EQ(rig.core->getParameterValue(0), 3.0);
}

TEST(CoreObject, QueuedPresetReadCallsBackDuringTheNextBlock)
{
    CoreRig rig;
    rig.core->setParameterValue(2, 6.0, 0);
    std::shared_ptr<const VESK::PatcherState> captured;
    rig.core->getPreset([&](std::shared_ptr<const VESK::PatcherState> state) { captured = std::move(state); });
    rig.core->getPreset(nullptr); // refused rather than called empty on the audio thread
    EXPECT_EQ(captured, nullptr);
    rig.block(10);
    ASSERT_NE(captured, nullptr);
    // The parameter change was queued first, so the capture sees it.
    EXPECT_EQ(const_cast<VESK::PatcherState&>(*captured).getDouble("p2"), 6.0);
}

TEST(CoreObject, SynchronousPresetsRunOnTheCallingThread)
{
    CoreRig rig;
    rig.block(10);
    rig.handler.drain();
    rig.handler.events.clear();

    auto state = std::make_unique<VESK::PatcherState>();
    state->add("p1", 8.0);
    rig.core->setPresetSync(std::move(state));
    EXPECT_EQ(rig.patcher->value(1), 8.0);
    rig.handler.drain();
    const auto params = rig.handler.parameterEvents();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].value, 8.0);
    EXPECT_EQ(rig.core->getParameterValue(1), 8.0);

    auto read = rig.core->getPresetSync();
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->isDummy());
    EXPECT_EQ(const_cast<VESK::PatcherState&>(*read).getDouble("p1"), 8.0);
}

TEST(CoreObject, ParameterInterfaceOfTheHostHearsChangesMadeThroughTheCoreObject)
{
    CoreRig rig;
    RecordingHandler editor;
    auto editorInterface = rig.core->createParameterInterface(VESK::ParameterEventInterface::SingleProducer, &editor);
    ASSERT_NE(editorInterface, nullptr);
    EXPECT_EQ(editor.boundInterface, editorInterface.get());
    EXPECT_NE(rig.handler.boundInterface, editorInterface.get());

    rig.core->setParameterValue(0, 2.0, 0);
    rig.block(10);
    editor.drain();
    const auto params = editor.parameterEvents();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].value, 2.0);
    EXPECT_EQ(editorInterface->getParameterValue(0), 2.0);

    editorInterface->setParameterValue(3, 1.0, 0);
    rig.block(10); // starts at 10 ms: too early for the next flush
    rig.block(10);
    rig.handler.drain();
    ASSERT_EQ(rig.handler.parameterEvents().size(), 1u);
    EXPECT_EQ(rig.core->getParameterValue(3), 1.0);
    editorInterface.reset(); // before the core object
}

TEST(CoreObject, DestructionDisposesOfThePatcherOnce)
{
    CoreRig rig;
    rig.block(10);
    EXPECT_EQ(rig.destroyed, 0);
    rig.core.reset();
    EXPECT_EQ(rig.destroyed, 1);
}

TEST(CoreObject, AnEmptyPatcherInstallsTheNullPatcher)
{
    RecordingHandler handler;
    CoreObject core(VESK::UniquePtr<VESK::PatcherInterface>(), &handler);
    EXPECT_EQ(core.getNumParameters(), 0u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_EQ(core.getNumExternalDataRefs(), 0u);
    EXPECT_STREQ(core.getExternalDataId(-1), "");
    EXPECT_STREQ(core.getExternalDataId(0), "");
    EXPECT_FALSE(core.setPatcher(VESK::UniquePtr<VESK::PatcherInterface>()));
    EXPECT_TRUE(core.prepareToProcess(44100.0, 32, false));
    EXPECT_EQ(core.getSampleRate(), 44100.0);
    EXPECT_EQ(core.getSamplesPerBlock(), 32u);

    FloatBlock b(2, 2, 32, 0.75f);
    core.process(b.inPtrs.data(), 2, b.outPtrs.data(), 2, 32);
    for (const auto& channel : b.out) {
        for (Index s = 0; s < 32; ++s) {
            EXPECT_EQ(channel[s], 0.0f);
        }
    }
}

} // namespace
