/*
 * Checks how an Engine replaces its patcher: what a fresh engine holds, how the old patcher and
 * its state are destroyed, how the new one is prepared, initialised and started, and what the
 * engine refuses while a swap runs. Most tests make an engine, install one or two FakePatchers
 * through setPatcher and inspect counters, logs or hooks called during initialisation.
 * patcherWithState gives a patcher whose extracted state holds a value and a CountedExternal, so a
 * test can read the value from the new patcher's initialisation and watch the object die. The last
 * two tests cover queued service notices and the asynchronous interface registry.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

namespace {

// Counts patcherChanged calls; two setPatcher calls below give a count of 2.
struct ChangedCounter : PatcherChangedHandler {
    void patcherChanged() override { ++count; }
    int count = 0;
};

// Runs one block with no input and no MIDI into fresh output buffers.
void block(Engine& engine, Index frames = 64, Index channels = 2)
{
    Buffers out(channels, frames);
    engine.process(nullptr, 0, out.out(), channels, frames, nullptr, nullptr);
}

// An object a state owns, counting the live ones so a test sees it destroyed.
struct CountedExternal : ExternalBase {
    // Shared by all instances and never reset, so each test expects it back at 0 once its states
    // are gone.
    static int alive;
    CountedExternal() { ++alive; }
    ~CountedExternal() override { --alive; }

    // Every ExternalBase method answers with nothing, zero or the given value; only construction
    // and destruction matter here.
    Index getNumParameters() const override { return 0; }
    const char* getParameterName(ParameterIndex) const override { return ""; }
    const char* getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override { return v; }
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 0; }
    void prepareToProcess(double, Index, bool) override {}
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index) override {}
    void processMidiEvent(MillisecondTime, int, const u8*, Index) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
};
int CountedExternal::alive = 0;

// An old patcher whose state holds a value and an owned object.
FakePatcher* patcherWithState(double value)
{
    auto* p = new FakePatcher();
    // The hook fills the state the engine extracts from this patcher at a swap: a double under
    // "carried" and a CountedExternal under "object", owned by the state through HolderPtr.
    p->onExtractState = [value](PatcherStateInterface& state) {
        state.add("carried", value);
        HolderPtr<ExternalBase> object(new CountedExternal);
        state.add("object", object);
    };
    return p;
}

} // namespace

TEST(EngineSwap, FreshEngineHoldsANullPatcherAndAnEmptySwapInstallsANewOne)
{
    Engine engine;
    // Before any setPatcher, getPatcher() returns a NullPatcher.
    EXPECT_NE(dynamic_cast<NullPatcher*>(&engine.getPatcher()), nullptr);

    ChangedCounter changed;
    engine.setPatcherChangedHandler(&changed);
    // setPatcher returns true for a real patcher and links it to this engine.
    EXPECT_TRUE(engine.setPatcher(PatcherPtr(new FakePatcher())));
    EXPECT_NE(dynamic_cast<FakePatcher*>(&engine.getPatcher()), nullptr);
    EXPECT_EQ(engine.getPatcher().getEngine(), &engine);

    // An empty pointer installs a NullPatcher again and returns false, yet still calls the changed
    // handler: two calls, two counts.
    EXPECT_FALSE(engine.setPatcher(PatcherPtr()));
    EXPECT_NE(dynamic_cast<NullPatcher*>(&engine.getPatcher()), nullptr);
    EXPECT_EQ(changed.count, 2);
    EXPECT_FALSE(engine.isSwapInProgress());
}

TEST(EngineSwap, DestroysTheOldPatcherThroughItsOwnClass)
{
    int destroyed = 0;
    {
        Engine engine;
        // The second install destroys the first patcher at once; leaving the scope destroys the
        // engine and with it the second, which makes 2.
        engine.setPatcher(PatcherPtr(new FakePatcher(nullptr, &destroyed)));
        engine.setPatcher(PatcherPtr(new FakePatcher(nullptr, &destroyed)));
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(EngineSwap, PreparesTheNewPatcherLikeTheOldOneOnlyWhenTheOldWasPrepared)
{
    Engine engine;
    auto* first = new FakePatcher();
    engine.setPatcher(PatcherPtr(first));
    // The first patcher is not prepared because the engine never was, and the clock spacing keeps
    // its initial value.
    EXPECT_EQ(first->prepareCount, 0);
    EXPECT_EQ(engine.getMinimumClockSpacing(), EngineCore::InitialClockSpacing);

    // After preparing at 48000 Hz and 512 frames with force true, the next patcher gets the same
    // rate and size but force false; the clock spacing becomes one sample, 1000 / 48000 or about
    // 0.0208 ms.
    engine.prepareToProcess(48000, 512, true);
    auto* second = new FakePatcher();
    engine.setPatcher(PatcherPtr(second));
    EXPECT_EQ(second->prepareCount, 1);
    EXPECT_EQ(second->preparedRate, 48000);
    EXPECT_EQ(second->preparedSize, 512u);
    EXPECT_FALSE(second->preparedForce);
    EXPECT_DOUBLE_EQ(engine.getMinimumClockSpacing(), 1000.0 / 48000);
}

TEST(EngineSwap, DispatchesStartupAroundTheNewPatchersOwnEventsBeforeSurvivors)
{
    Timeline log;
    FakeInterfaceImpl iface(&log);
    Engine engine;
    engine.addToActiveInterfaces(&iface);
    engine.prepareToProcess(48000, 64, false);

    // Scheduled before the swap: an untargeted parameter survives, the old patcher's clock goes.
    engine.scheduleEvent(ParameterEvent{0, 0.0, 0.5, nullptr, nullptr});
    // This clock event targets the old patcher and is dropped with it.
    engine.scheduleEvent(ClockEvent{7, 0.0, 0, false, &engine.getPatcher()});

    auto* patcher = new FakePatcher(&log);
    // Events scheduled from the new patcher's initialisation run at the first block between the
    // startup notices, before the surviving parameter event.
    patcher->onInitialize = [](FakePatcher& p) {
        p.eng().scheduleClockEvent(&p, 1, 0.0);
        p.eng().scheduleParameterBang(0, 0.0);
    };
    engine.setPatcher(PatcherPtr(patcher));
    // Installing the patcher refreshed the active interface once.
    EXPECT_EQ(iface.refreshCount, 1);
    log.clear();
    block(engine);

    EXPECT_EQ(names(log), (std::vector<std::string>{"startupBegin", "clock", "pbang", "startupEnd", "param",
                                                    "process", "pushDirty"}));
}

TEST(EngineSwap, TheNewPatcherStartsFromTheOldOnesStateWhichGoesAfterwards)
{
    Engine engine;
    engine.setPatcher(PatcherPtr(patcherWithState(42.0)));
    ASSERT_EQ(CountedExternal::alive, 0);

    double carried = 0;
    bool sawObject = false;
    int aliveDuringStart = 0;
    auto* next = new FakePatcher();
    // During initialisation the new patcher reads the old state: 42.0, the object, and one live
    // CountedExternal.
    next->onInitializeWithState = [&](PatcherStateInterface& state) {
        carried = state.getDouble("carried");
        sawObject = state.containsValue("object");
        aliveDuringStart = CountedExternal::alive;
    };
    ASSERT_TRUE(engine.setPatcher(PatcherPtr(next)));
    EXPECT_EQ(carried, 42.0);
    EXPECT_TRUE(sawObject);
    EXPECT_EQ(aliveDuringStart, 1);
    EXPECT_EQ(CountedExternal::alive, 0); // the new patcher took nothing: the state's object went with it
}

TEST(EngineSwap, AStepThatThrowsClearsTheFlagAndDestroysTheState)
{
    Engine engine;
    engine.prepareToProcess(48000, 64, false);
    engine.setPatcher(PatcherPtr(patcherWithState(1.0)));
    auto* failing = new FakePatcher();
    // Initialisation with the old state throws, and setPatcher passes the exception on to the
    // caller.
    failing->onInitializeWithState = [](PatcherStateInterface&) { throw std::runtime_error("initialize"); };
    EXPECT_THROW(engine.setPatcher(PatcherPtr(failing)), std::runtime_error);

    // Even after the throw the swap flag is off and the old state, with its object, is gone.
    EXPECT_FALSE(engine.isSwapInProgress());
    EXPECT_EQ(CountedExternal::alive, 0);
    // Blocks, preparation and synchronous presets work again.
    EXPECT_TRUE(engine.prepareToProcess(48000, 64, false));
    // Output filled with 7.0 makes the check for 1.0 show the block was rendered rather than
    // skipped.
    Buffers out(2, 64, 7.0);
    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    EXPECT_TRUE(out.all(1.0));
    EXPECT_FALSE(engine.getPresetSync()->isDummy());
    EXPECT_TRUE(engine.setPatcher(PatcherPtr(new FakePatcher())));
}

TEST(EngineSwap, ParameterIdIndexPrefersTheLowerIndex)
{
    Engine engine;
    auto* p = new FakePatcher();
    p->numParameters = 3;
    // "gain" appears at index 0 and index 2; the lookup returns 0, and an unknown id gives
    // INVALID_INDEX.
    p->ids = {"gain", "mix", "gain"};
    engine.setPatcher(PatcherPtr(p));
    EXPECT_EQ(engine.getParameterIndexForID("gain"), 0u);
    EXPECT_EQ(engine.getParameterIndexForID("mix"), 1u);
    EXPECT_EQ(engine.getParameterIndexForID("none"), INVALID_INDEX);
}

TEST(EngineSwap, DuringTheSwapBlocksPreparationAndSyncPresetsAreRefused)
{
    Engine engine;
    engine.prepareToProcess(48000, 64, false);
    auto* p = new FakePatcher();
    bool checked = false;
    // These checks run inside the new patcher's initialisation, while the swap is in progress.
    p->onInitialize = [&](FakePatcher& self) {
        EXPECT_TRUE(engine.isSwapInProgress());
        // Preparing is refused with false; a block leaves 7.0 in its output and keeps the time at
        // 0.0.
        EXPECT_FALSE(engine.prepareToProcess(44100, 32, false));
        Buffers out(2, 16, 7.0);
        engine.process(nullptr, 0, out.out(), 2, 16, nullptr, nullptr);
        EXPECT_TRUE(out.all(7.0));
        EXPECT_EQ(engine.getCurrentTime(), 0.0);

        // A synchronous read during the swap returns a dummy state rather than nullptr, and a
        // synchronous set is dropped: neither preset method of the patcher runs.
        auto state = engine.getPresetSync();
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(state->isDummy());
        engine.setPresetSync(std::make_unique<PatcherState>());
        EXPECT_EQ(self.getPresetCount + self.setPresetCount, 0);
        checked = true;
    };
    engine.setPatcher(PatcherPtr(p));
    EXPECT_TRUE(checked);

    // Once the swap is done a synchronous read works and its state holds "filled".
    auto state = engine.getPresetSync();
    EXPECT_FALSE(state->isDummy());
    EXPECT_TRUE(state->containsValue("filled"));
}

TEST(EngineSwap, ScheduleCallbackIsNotCalledDuringASwap)
{
    Engine engine;
    std::vector<double> called;
    // The callback records the time of each event scheduled while no swap runs.
    engine.setScheduleCallback([&called](MillisecondTime t) { called.push_back(t); });
    auto* p = new FakePatcher();
    // The clock scheduled during initialisation does not reach the callback; one scheduled
    // afterwards does, with its time 4.0.
    p->onInitialize = [](FakePatcher& self) { self.eng().scheduleClockEvent(&self, 1, 3.0); };
    engine.setPatcher(PatcherPtr(p));
    EXPECT_TRUE(called.empty());
    engine.scheduleClockEvent(p, 1, 4.0);
    EXPECT_EQ(called, (std::vector<double>{4.0}));
}

TEST(EngineSwap, ServiceNoticesAreAppliedAtTheNextBlockAsGiven)
{
    Engine engine;
    engine.prepareToProcess(48000, 64, false);
    FakeInterfaceImpl a, b;
    // Queued notices wait for the next block; the same interface queued twice is then listed
    // twice.
    engine.queueServiceEvent({ServiceNotification::ParameterInterfaceCreated, &a});
    engine.queueServiceEvent({ServiceNotification::ParameterInterfaceCreated, &a});
    EXPECT_TRUE(engine.getActiveInterfaces().empty());
    block(engine);
    EXPECT_EQ(engine.getActiveInterfaces().size(), 2u);

    // A deletion notice removes every occurrence, and deactivates even what was never listed.
    engine.queueServiceEvent({ServiceNotification::ParameterInterfaceDeleted, &a});
    engine.queueServiceEvent({ServiceNotification::ParameterInterfaceDeleted, &b});
    block(engine);
    EXPECT_TRUE(engine.getActiveInterfaces().empty());
    EXPECT_FALSE(a.active);
    EXPECT_FALSE(b.active);
}

TEST(EngineSwap, RegistryDropsInactiveImplementationsAtTheNextRegistration)
{
    Engine engine;
    auto first = std::make_shared<FakeInterfaceImpl>();
    std::weak_ptr<FakeInterfaceImpl> watch = first;
    // The registry keeps a shared reference to each registered implementation; after the test
    // drops its own, the first object lives until the next registration removes inactive ones.
    engine.registerAsyncParameterInterface(first);
    first->active = false;
    first.reset();
    EXPECT_FALSE(watch.expired()); // lingers until the next registration
    engine.registerAsyncParameterInterface(std::make_shared<FakeInterfaceImpl>());
    EXPECT_TRUE(watch.expired());
}
