/*
 * Tests how the Engine takes outside data blocks for the patcher's data references. Requests made
 * with setExternalData and releaseExternalData are queued, applied at the start of the next
 * process call and announced through processDataViewUpdate before rendering. Each replaced outside
 * block goes back once through the release callback that came with it. The tests follow these
 * records across patcher swaps, duplicate names and engine teardown, through the
 * ExternalDataHandler's begin and end calls, and through CoreObject's forwarding. They also check
 * that this path allocates nothing once warmed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "AllocationCounter.h"
#include "EngineFakes.h"
#include "ExternalDataFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

namespace {

// An engine around a patcher that declares "sample" (Float32, index 0), an internal and a
// nameless reference (indices 1 and 2), and "table" (untyped, index 3). Prepared, past its
// start-up block, with the log cleared.
struct Road {
    // The engine takes ownership of the patcher through PatcherPtr; the raw pointer is kept only
    // to inspect its references.
    explicit Road(Timeline* patcherLog = nullptr)
    {
        patcher = new DataRefPatcher(patcherLog);
        patcher->declare("sample", DataType::Float32AudioBuffer, "kick.wav", "drums");
        patcher->declare("hidden").internal = true;
        patcher->declare(nullptr);
        patcher->declare("table", DataType::Untyped);
        engine->setPatcher(PatcherPtr(patcher));
        engine->prepareToProcess(48000, 64, false);
        // Running the start-up block here, then clearing updates and the log, leaves each test
        // seeing only its own requests.
        block();
        patcher->updates.clear();
        if (patcherLog) {
            patcherLog->clear();
        }
    }

    void block()
    {
        // One 64-frame block with no input, two output channels and no MIDI lists.
        engine->process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    }
    bool set(const char* id, char* data, DataType type = float32(), Releases* to = nullptr)
    {
        // The size is always 16, matching the test blocks; release callbacks go to r.releases
        // unless another recorder is given.
        return engine->setExternalData(id, data, 16, type, (to ? to : &releases)->callback());
    }
    DataRef& sample() { return patcher->ref(0); }
    DataRef& table() { return patcher->ref(3); }

    // Declared before engine, so by member destruction order it is destroyed after the engine and
    // can still receive what the engine hands back.
    Releases releases; // outlives the engine, which hands blocks back when it goes
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    DataRefPatcher* patcher;
    Buffers out{2, 64};
};

// A patcher declaring the given names, all Float32.
DataRefPatcher* declaring(std::initializer_list<const char*> names)
{
    auto* p = new DataRefPatcher();
    for (const char* n : names) {
        p->declare(n);
    }
    return p;
}

// Gives the what() text of a thrown std::runtime_error, or a fixed text when nothing is thrown;
// other exception types pass through.
template <typename F>
std::string thrownMessage(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The blocks are told apart only by their addresses; their contents are never read.
char blockA[16], blockB[16], blockC[16];

} // namespace

TEST(ExternalData, ExposesNamedReferencesThatAreNotInternalInPatcherOrder)
{
    Road r;
    // Of the four references, the internal one and the nameless one are not exposed, which leaves
    // "sample" and "table".
    ASSERT_EQ(r.engine->getNumExternalDataRefs(), 2u);
    EXPECT_STREQ(r.engine->getExternalDataId(0), "sample");
    EXPECT_STREQ(r.engine->getExternalDataId(1), "table");
    for (int outside : {-1, 2}) {
        EXPECT_STREQ(r.engine->getExternalDataId(outside), "");
        // Positions outside the exposed range give an empty id and info with a zero type and null
        // texts.
        const ExternalDataInfo none = r.engine->getExternalDataInfo(outside);
        EXPECT_EQ(none.type, 0);
        EXPECT_EQ(none.file, nullptr);
        EXPECT_EQ(none.tag, nullptr);
    }

    const ExternalDataInfo sample = r.engine->getExternalDataInfo(0);
    EXPECT_EQ(sample.type, DataType::Float32AudioBuffer);
    EXPECT_STREQ(sample.file, "kick.wav");
    EXPECT_STREQ(sample.tag, "drums");
    const ExternalDataInfo table = r.engine->getExternalDataInfo(1);
    EXPECT_EQ(table.type, DataType::Untyped);
    EXPECT_STREQ(table.file, ""); // null texts are copied as empty ones
    EXPECT_STREQ(table.tag, "");
}

TEST(ExternalData, WithoutDeclaredReferencesNothingIsExposedOrTaken)
{
    Releases releases;
    Engine engine; // the null patcher, as with this system's patch
    engine.prepareToProcess(48000, 64, false);
    EXPECT_EQ(engine.getNumExternalDataRefs(), 0u);
    EXPECT_STREQ(engine.getExternalDataId(0), "");
    const ExternalDataInfo info = engine.getExternalDataInfo(0);
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.file, nullptr);
    EXPECT_EQ(info.tag, nullptr);
    // With no reference of that name, setExternalData returns false and takes nothing.
    EXPECT_FALSE(engine.setExternalData("sample", blockA, 16, float32(), releases.callback()));
    engine.releaseExternalData("sample");
    Buffers out(2, 64);
    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr); // the release is dropped
    EXPECT_TRUE(out.all(0.0));
    EXPECT_TRUE(releases.got.empty());
}

TEST(ExternalData, QueuedDataIsInstalledAtTheNextBlockAndAnnouncedBeforeRendering)
{
    Timeline log;
    Road withLog(&log);
    const double start = withLog.engine->getCurrentTime();

    // The request is accepted at once but only queued; the reference stays empty until a block
    // runs.
    EXPECT_TRUE(withLog.set("sample", blockA, float32(1, 44100)));
    EXPECT_EQ(withLog.sample().data, nullptr); // nothing before the block
    withLog.block();

    const DataRef& ref = withLog.sample();
    EXPECT_EQ(ref.data, blockA);
    EXPECT_EQ(ref.size, 16u);
    EXPECT_EQ(ref.sizeInBytes, 16u);
    EXPECT_FALSE(ref.ownsData);
    EXPECT_EQ(ref.type.type, DataType::Float32AudioBuffer);
    EXPECT_EQ(ref.type.channels, 1u);
    EXPECT_EQ(ref.type.samplerate, 44100.0);
    ASSERT_EQ(withLog.patcher->updates.size(), 1u);
    EXPECT_EQ(withLog.patcher->updates[0].index, 0);
    // The announcement carries the engine time at the start of that block.
    EXPECT_DOUBLE_EQ(withLog.patcher->updates[0].time, start);
    // The patcher hears of the new data before it processes the block.
    EXPECT_EQ(names(log), (std::vector<std::string>{"dataview", "process"}));
    EXPECT_TRUE(withLog.releases.got.empty());
}

TEST(ExternalData, EachReplacedBlockGoesBackOnceThroughTheCallbackThatCameWithIt)
{
    Releases first, second;
    {
        Road r;
        // Two requests before one block: both applied in queue order, two announcements.
        r.set("sample", blockA, float32(), &first);
        r.set("sample", blockB, float32(), &second);
        r.block();
        EXPECT_EQ(r.sample().data, blockB);
        // blockA was replaced within the same block and went back through the callback it came
        // with.
        ASSERT_EQ(first.got.size(), 1u);
        EXPECT_EQ(first.got[0].name, "sample");
        EXPECT_EQ(first.got[0].data, blockA);
        EXPECT_TRUE(second.got.empty());
        EXPECT_EQ(r.patcher->updates.size(), 2u);

        r.set("sample", blockC, float32(), &first);
        r.block();
        // Installing blockC replaces blockB, which goes back through second, its own callback.
        EXPECT_EQ(second.count(blockB), 1u);

        // The same block again: nothing goes back, but the patcher still hears of it.
        r.set("sample", blockC, float32(), &second);
        r.block();
        // Updates reach 4: two from the first block, then one each for blockC and for its repeat.
        EXPECT_EQ(first.count(blockC), 0u);
        EXPECT_EQ(second.count(blockC), 0u);
        EXPECT_EQ(r.sample().data, blockC);
        EXPECT_EQ(r.patcher->updates.size(), 4u);
    }
    // Torn down with the engine, through the callback that came with it last.
    EXPECT_EQ(first.count(blockC), 0u);
    // At teardown, blockC goes through second, because the repeat request replaced the callback
    // kept with the block.
    EXPECT_EQ(second.count(blockC), 1u);
    // In all three returns: blockA, blockB and blockC, each once.
    EXPECT_EQ(first.got.size() + second.got.size(), 3u);
}

TEST(ExternalData, RefusedDataEmptiesTheReferenceAndStaysWithTheCaller)
{
    Releases refused;
    {
        Road r;
        r.set("sample", blockA);
        r.block();
        r.patcher->updates.clear();

        // Another type: the installed block goes back, the offered one is never taken.
        DataType float64 = float32();
        float64.type = DataType::Float64AudioBuffer;
        // The wrong type makes set return false, yet at the block the reference is still emptied
        // and announced.
        EXPECT_FALSE(r.set("sample", blockB, float64, &refused));
        r.block();
        EXPECT_EQ(r.releases.count(blockA), 1u);
        EXPECT_EQ(r.sample().data, nullptr);
        EXPECT_EQ(r.sample().size, 0u);
        EXPECT_EQ(r.sample().type.type, DataType::Float32AudioBuffer); // keeps its type
        ASSERT_EQ(r.patcher->updates.size(), 1u);
        EXPECT_EQ(r.patcher->updates[0].index, 0);

        // An untyped reference accepts nothing; it is emptied and announced all the same.
        EXPECT_FALSE(r.set("table", blockC, float32(), &refused));
        r.block();
        EXPECT_EQ(r.table().data, nullptr);
        ASSERT_EQ(r.patcher->updates.size(), 2u);
        EXPECT_EQ(r.patcher->updates[1].index, 3); // the patcher's index, not the exposed position

        // Unknown names queue nothing; a release for one is dropped at the next block.
        EXPECT_FALSE(r.set("nope", blockC, float32(), &refused));
        EXPECT_FALSE(r.set(nullptr, blockC, float32(), &refused));
        r.engine->releaseExternalData("nope");
        r.block();
        // Neither a refused set nor a dropped release adds an announcement.
        EXPECT_EQ(r.patcher->updates.size(), 2u);
    }
    // Refused blocks are never handed to any callback.
    EXPECT_TRUE(refused.got.empty());
}

TEST(ExternalData, ReleaseEmptiesTheReferenceAndAnEmptyReleaseStillAnnounces)
{
    Road r;
    r.set("sample", blockA);
    r.block();
    r.engine->releaseExternalData("sample");
    r.block();
    // The release hands blockA back and empties the reference, which is announced as a change.
    EXPECT_EQ(r.releases.count(blockA), 1u);
    EXPECT_EQ(r.sample().data, nullptr);
    EXPECT_EQ(r.patcher->updates.size(), 2u);

    r.engine->releaseExternalData("sample");
    r.block();
    // Releasing an already empty reference hands back nothing more but still counts as an update.
    EXPECT_EQ(r.releases.got.size(), 1u);
    EXPECT_EQ(r.patcher->updates.size(), 3u);
    r.engine.reset();
    // Teardown finds nothing left to hand back.
    EXPECT_EQ(r.releases.got.size(), 1u);
}

TEST(ExternalData, PatcherOwnedBlocksAreFreedAndNeverHandedToACallback)
{
    Road r;
    // A block the patcher owns, flagged with ownsData, is freed by the engine on replacement
    // instead of going to a callback; the installed outside block then clears ownsData.
    r.sample().data = static_cast<char*>(std::malloc(32)); // LeakSanitizer sees it if not freed
    r.sample().ownsData = true;
    r.set("sample", blockA);
    r.block();
    EXPECT_EQ(r.sample().data, blockA);
    EXPECT_FALSE(r.sample().ownsData);
    EXPECT_TRUE(r.releases.got.empty());

    // The patcher puts a block of its own over the outside one: that one is freed at the next
    // installation, and the outside block still goes back once.
    r.sample().data = static_cast<char*>(std::malloc(32));
    r.sample().ownsData = true;
    r.set("sample", blockB);
    r.block();
    ASSERT_EQ(r.releases.got.size(), 1u);
    EXPECT_EQ(r.releases.got[0].data, blockA);
    r.engine.reset();
    // Teardown returns blockB, the last outside block installed, for two returns in all.
    EXPECT_EQ(r.releases.count(blockB), 1u);
    EXPECT_EQ(r.releases.got.size(), 2u);
}

TEST(ExternalData, SwapKeepsTheRecordsOfNamesDeclaredAgainAndHandsEachBlockBackOnce)
{
    Road r;
    r.set("sample", blockA);
    r.block();

    // "sample" comes back at another index with another file; "table" goes.
    DataRefPatcher* second = declaring({"fresh"});
    second->declare("sample", DataType::Float32AudioBuffer, "snare.wav");
    r.engine->setPatcher(PatcherPtr(second));
    EXPECT_EQ(r.releases.count(blockA), 1u); // the new reference holds its own data
    ASSERT_EQ(r.engine->getNumExternalDataRefs(), 2u);
    EXPECT_STREQ(r.engine->getExternalDataId(0), "fresh");
    EXPECT_STREQ(r.engine->getExternalDataId(1), "sample");
    EXPECT_STREQ(r.engine->getExternalDataInfo(1).file, "snare.wav");
    // "table" is not declared by the new patcher, so the request is refused.
    EXPECT_FALSE(r.set("table", blockB));

    r.set("sample", blockB);
    r.block();
    EXPECT_EQ(second->ref(1).data, blockB);
    ASSERT_EQ(second->updates.size(), 1u);
    // The announcement uses the new patcher's index for "sample".
    EXPECT_EQ(second->updates[0].index, 1);
    EXPECT_EQ(r.releases.count(blockA), 1u);

    // Two more swaps: blockB goes back at the first, and never again.
    r.engine->setPatcher(PatcherPtr(declaring({"sample"})));
    r.engine->setPatcher(PatcherPtr(declaring({"sample"})));
    r.engine.reset();
    EXPECT_EQ(r.releases.count(blockA), 1u);
    EXPECT_EQ(r.releases.count(blockB), 1u);
    EXPECT_EQ(r.releases.got.size(), 2u);
}

TEST(ExternalData, SwapToAReferenceHoldingTheSameBlockKeepsIt)
{
    Road r;
    r.set("sample", blockA);
    r.block();
    DataRefPatcher* next = declaring({"sample"});
    // The incoming reference already points at blockA, so the swap keeps it, and blockA goes back
    // only at teardown.
    next->ref(0).data = blockA; // e.g. carried over in the patcher's state
    r.engine->setPatcher(PatcherPtr(next));
    EXPECT_TRUE(r.releases.got.empty());
    r.engine.reset();
    EXPECT_EQ(r.releases.count(blockA), 1u);
    EXPECT_EQ(r.releases.got.size(), 1u);
}

TEST(ExternalData, RequestsWaitingAtASwapAreMatchedByNameWhenDrained)
{
    Road r;
    r.set("sample", blockA);
    r.set("table", blockB); // refused: only empties
    DataRefPatcher* next = declaring({"other"});
    // The swap happens with both requests still queued; they are matched by name against the new
    // patcher when the next block drains them.
    r.engine->setPatcher(PatcherPtr(next));
    r.block();
    // The name went with the swap: the taken block goes back unused, nothing is announced.
    EXPECT_EQ(r.releases.count(blockA), 1u);
    EXPECT_EQ(r.releases.count(blockB), 0u);
    EXPECT_TRUE(next->updates.empty());

    r.set("other", blockC);
    DataRefPatcher* last = declaring({"new", "other"});
    r.engine->setPatcher(PatcherPtr(last));
    r.block();
    // This time the name exists after the swap, so blockC lands in the new patcher's index 1 and
    // is announced with that index.
    EXPECT_EQ(last->ref(1).data, blockC);
    ASSERT_EQ(last->updates.size(), 1u);
    EXPECT_EQ(last->updates[0].index, 1);
}

TEST(ExternalData, DuplicateNamesShareOneRecordBoundToTheLaterReference)
{
    Road r;
    r.set("sample", blockA);
    r.block();
    DataRefPatcher* twice = declaring({"dup", "sample", "sample"});
    r.engine->setPatcher(PatcherPtr(twice));
    // Both "sample" references share one record, so blockA goes back once at the swap.
    EXPECT_EQ(r.releases.count(blockA), 1u); // not once per reference
    ASSERT_EQ(r.engine->getNumExternalDataRefs(), 3u);
    EXPECT_STREQ(r.engine->getExternalDataId(1), "sample");
    EXPECT_STREQ(r.engine->getExternalDataId(2), "sample");
    // Both exposed positions give the same file pointer because they read the same record.
    EXPECT_EQ(r.engine->getExternalDataInfo(1).file, r.engine->getExternalDataInfo(2).file);

    r.set("sample", blockB);
    r.block();
    EXPECT_EQ(twice->ref(1).data, nullptr);
    // The shared record is bound to the later reference, so only index 2 receives the block and is
    // announced.
    EXPECT_EQ(twice->ref(2).data, blockB);
    ASSERT_EQ(twice->updates.size(), 1u);
    EXPECT_EQ(twice->updates[0].index, 2);
}

TEST(ExternalData, DestructionHandsBackInstalledAndStillQueuedBlocksOnce)
{
    Road r;
    r.set("sample", blockA);
    r.block();
    r.set("sample", blockB);
    r.set("sample", blockB);
    // The same block queued twice is counted once: blockA and blockB each go back exactly once
    // when the engine is destroyed.
    r.engine.reset();
    EXPECT_EQ(r.releases.count(blockA), 1u);
    EXPECT_EQ(r.releases.count(blockB), 1u);
    EXPECT_EQ(r.releases.got.size(), 2u);
}

TEST(ExternalData, HandlerIsToldAroundEveryBlockAndMayUpdateAndRelease)
{
    Road r;
    RecordingDataHandler handler;
    r.engine->setExternalDataHandler(&handler);
    // The patch marks "sample" as touched while processing, so the end-of-block call can observe
    // the flag before the engine clears it.
    r.patcher->onProcess = [](FakePatcher& p) { static_cast<DataRefPatcher&>(p).ref(0).touched = true; };
    r.block();
    ASSERT_EQ(handler.calls.size(), 2u);
    EXPECT_TRUE(handler.calls[0].begin);
    EXPECT_FALSE(handler.calls[1].begin);
    for (const auto& call : handler.calls) {
        // Both the begin and end calls get the two exposed records, in exposed order.
        ASSERT_EQ(call.count, 2u);
        EXPECT_STREQ(call.refs[0]->name.c_str(), "sample");
        EXPECT_STREQ(call.refs[1]->name.c_str(), "table");
    }
    EXPECT_TRUE(handler.touchedAtEnd);
    EXPECT_FALSE(r.sample().touched); // cleared after the handler's end-of-block call

    // Update: installed at once, with the given type; a mismatch empties; positions beyond
    // the count are ignored. Each change is announced in this block.
    r.set("sample", blockC);
    // This block installs blockC, so the handler's update below replaces a block that came with a
    // callback.
    r.block();
    // Position 0 is "sample" and takes the new type; position 1 is untyped "table", so the float
    // buffer empties it; position 2 is past the count of two and is ignored.
    handler.action = [](const UpdateRefCallback& update, const ReleaseRefCallback&) {
        update(0, blockA, 8, float32(1, 22050));
        update(1, blockB, 8, float32());
        update(2, blockB, 8, float32());
    };
    r.patcher->updates.clear();
    r.block();
    EXPECT_EQ(r.sample().data, blockA);
    EXPECT_EQ(r.sample().size, 8u);
    EXPECT_EQ(r.sample().type.channels, 1u);
    EXPECT_EQ(r.sample().type.samplerate, 22050.0);
    EXPECT_EQ(r.table().data, nullptr);
    ASSERT_EQ(r.patcher->updates.size(), 2u);
    EXPECT_EQ(r.patcher->updates[0].index, 0);
    // The announcements use patcher indices 0 and 3.
    EXPECT_EQ(r.patcher->updates[1].index, 3);
    // The queued block went back; the reference keeps its callback, which the handler's
    // block reaches when it is released in turn.
    EXPECT_EQ(r.releases.count(blockC), 1u);

    handler.action = [](const UpdateRefCallback&, const ReleaseRefCallback& release) {
        release(0);
        // Position 7 is out of range and changes nothing.
        release(7);
    };
    r.block();
    EXPECT_EQ(r.sample().data, nullptr);
    EXPECT_EQ(r.releases.count(blockA), 1u);
    // The handler's release adds one announcement, and blockA goes back through the callback kept
    // from blockC's request.
    EXPECT_EQ(r.patcher->updates.size(), 3u);
}

TEST(ExternalData, BlockWhosePatchThrowsStillEnds)
{
    FakeInterfaceImpl iface;
    RecordingDataHandler handler;
    Road r;
    r.engine->setExternalDataHandler(&handler);
    r.engine->addToActiveInterfaces(&iface);
    r.patcher->onProcess = [](FakePatcher& p) {
        // The note is sent before the patch throws, so it must still reach both the caller's list
        // and the interface.
        p.eng().sendMidiEvent(0, 0x90, 60, 100, 0);
        throw std::runtime_error("patch failure");
    };
    {
        EventList<MidiEvent> midiOut(16);
        EXPECT_THROW(r.engine->process(nullptr, 0, r.out.out(), 2, 64, nullptr, &midiOut), std::runtime_error);
        EXPECT_EQ(midiOut.size(), 1u);
    }
    ASSERT_EQ(handler.calls.size(), 2u);
    // The handler's end-of-block call still happens although process throws.
    EXPECT_FALSE(handler.calls[1].begin);
    EXPECT_EQ(iface.notifyOutgoingCount, 1);
    EXPECT_EQ(iface.outgoing.size(), 1u); // the note went out to the interface as well

    // The caller's list is gone: what the engine sends from now on must not reach it.
    r.engine->sendMidiEvent(0, 0x80, 60, 0, 0);
    EXPECT_EQ(iface.outgoing.size(), 2u);
}

TEST(ExternalData, HandlerIsNotCalledWhileNothingIsExposed)
{
    Engine engine;
    DataRefPatcher* none = new DataRefPatcher();
    none->declare("inner").internal = true;
    engine.setPatcher(PatcherPtr(none));
    engine.prepareToProcess(48000, 64, false);
    RecordingDataHandler handler;
    engine.setExternalDataHandler(&handler);
    Buffers out(2, 64);
    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    // Only an internal reference is declared, so there are no exposed records and the handler is
    // never called.
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(engine.getNumExternalDataRefs(), 0u);
}

TEST(ExternalData, RecordRefusesUnboundAndMissingReferences)
{
    DataRef ref;
    ref.name = "x";
    ExternalDataRef record(0, &ref);
    // Both revalidating and constructing with a null DataRef throw.
    EXPECT_EQ(thrownMessage([&] { record.revalidate(1, nullptr); }), "ref must be non null");
    EXPECT_EQ(thrownMessage([&] { ExternalDataRef(0, nullptr); }), "ref must be non null");
    record.unbind();
    // After unbind, each of the three updateDataRef overloads throws and leaves ref.data
    // untouched.
    EXPECT_EQ(thrownMessage([&] { record.updateDataRef(blockA, 16); }), "_dataRef must be non null");
    EXPECT_EQ(thrownMessage([&] { record.updateDataRef(blockA, 16, DataRefReleaseCallback{}); }),
              "_dataRef must be non null");
    EXPECT_EQ(thrownMessage([&] { record.updateDataRef(blockA, 16, float32(), DataRefReleaseCallback{}); }),
              "_dataRef must be non null");
    EXPECT_EQ(ref.data, nullptr);
}

TEST(ExternalData, AudioRoadAllocatesNothing)
{
    Road r;
    RecordingDataHandler handler;
    r.engine->setExternalDataHandler(&handler);
    r.set("sample", blockA);
    // This first block lets the engine's lists and queue take their room before counting starts.
    r.block(); // warm the lists and the queue
    r.patcher->updates.clear();
    r.set("sample", blockB);
    r.engine->releaseExternalData("table");
    handler.action = [](const UpdateRefCallback& update, const ReleaseRefCallback& release) {
        // Position 1 is "table": the float buffer empties it, and then the handler releases it.
        update(1, blockC, 8, float32());
        release(1);
    };

    AllocationScope scope;
    r.block();
    // One block that installs, releases and runs handler updates must not touch the heap.
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(r.sample().data, blockB);
    EXPECT_EQ(r.releases.count(blockA), 1u);
    // Four announcements: the install of blockB, the queued release of "table", and the handler's
    // update and release.
    EXPECT_EQ(r.patcher->updates.size(), 4u);
}

namespace {

// Ignores notifications of available events; the CoreObject constructor needs an EventHandler.
struct SilentHandler : EventHandler {
    void eventsAvailable() override {}
};

} // namespace

TEST(ExternalData, CoreObjectForwardsToTheEngine)
{
    Releases releases;
    SilentHandler events;
    RecordingDataHandler handler;
    DataRefPatcher* patcher = declaring({"sample"});
    patcher->ref(0).file = "loop.wav";
    {
        // CoreObject takes ownership of the patcher and forwards the external data calls to its
        // engine.
        CoreObject core(PatcherPtr(patcher), &events);
        core.prepareToProcess(48000, 64, false);
        core.setExternalDataHandler(&handler);
        EXPECT_EQ(core.getNumExternalDataRefs(), 1u);
        EXPECT_STREQ(core.getExternalDataId(0), "sample");
        EXPECT_STREQ(core.getExternalDataId(1), "");
        EXPECT_STREQ(core.getExternalDataInfo(0).file, "loop.wav");
        EXPECT_EQ(core.getExternalDataInfo(0).type, DataType::Float32AudioBuffer);
        EXPECT_EQ(core.getExternalDataInfo(1).file, nullptr);

        EXPECT_TRUE(core.setExternalData("sample", blockA, 16, float32(), releases.callback()));
        Buffers out(2, 64);
        core.process(nullptr, 0, out.out(), 2, 64);
        EXPECT_EQ(patcher->ref(0).data, blockA);
        // With one exposed reference, the handler gets both its begin and its end call for the
        // block.
        EXPECT_EQ(handler.calls.size(), 2u);

        core.setExternalData("sample", blockB, 16, float32(), releases.callback());
        core.process(nullptr, 0, out.out(), 2, 64);
        core.releaseExternalData("sample");
        core.process(nullptr, 0, out.out(), 2, 64);
        EXPECT_EQ(patcher->ref(0).data, nullptr);
        core.setExternalData("sample", blockC, 16, float32(), releases.callback());
        core.process(nullptr, 0, out.out(), 2, 64);
        // The handler is detached before the core object, which still refers to it, is destroyed.
        core.setExternalDataHandler(nullptr);
    }
    // blockA goes back when blockB replaces it, blockB at its release, and blockC when the core
    // object is destroyed.
    ASSERT_EQ(releases.got.size(), 3u);
    EXPECT_EQ(releases.got[0].data, blockA);
    EXPECT_EQ(releases.got[1].data, blockB);
    EXPECT_EQ(releases.got[2].data, blockC); // with the core object
}
