/*
 * Tests the loader that opens a named bundle from a folder, binds its entry points and forwards
 * plugin and engine operations to it. A missing, refused or badly named bundle leaves every entry
 * at dummyExtFunction and no instance, so each operation answers a default. RecordingEngine stands
 * in for the engine and lists each host-function call in order, LogCapture routes the runtime
 * logger into a global vector while it lives, and midi packs three bytes for processMidiEvent.
 * Loaders share a module by name, while each loader keeps its own instance.
 */
#include "AllocationCounter.h"
#include "ExternalBundles.h"
#include "TestExternalProtocol.h"
#include "VESK.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

using ombrelo_test::BundleFolder;
using VESK::ExternalLoader;
using VESK::ExternalModule;
namespace te = test_external;

namespace {

// Compares each slot from 0 to NumEntries - 1 with the address of dummyExtFunction, so a single
// bound entry point makes the answer false.
bool allEntriesAreDummies(const ExternalModule& module)
{
    for (int e = 0; e < ExternalModule::NumEntries; ++e) {
        if (module.entry(static_cast<ExternalModule::Entry>(e)) != &VESK::dummyExtFunction) {
            return false;
        }
    }
    return true;
}

// Records what the host functions ask of the engine.
class RecordingEngine : public VESK::EngineInterface {
public:
    // One record per engine call; each method fills only the fields that fit it and leaves the
    // rest at their defaults.
    struct Call {
        std::string what;
        const void* who = nullptr; // clock target or outlet sender
        std::int64_t id = 0;       // clock id, outlet or port
        double time = 0;
        double value = 0;
        bool flag = false;
        std::vector<double> bytes;
    };
    // Kept in arrival order, and the tests check by position, so any extra call shifts every index
    // after it.
    std::vector<Call> calls;
    // Returned by getCurrentTime, so a test can see a value that travelled through the link.
    double now = 0;

    void add(const char* what, const void* who, std::int64_t id, double time, double value, bool flag,
             std::vector<double> bytes = {})
    {
        calls.push_back(Call{what, who, id, time, value, flag, std::move(bytes)});
    }
    // Calls the tests don't inspect are still recorded as "other", so they count in the size of
    // calls.
    void other() { add("other", nullptr, 0, 0, 0, false); }

    void scheduleClockEvent(VESK::EventTarget* target, VESK::ClockId id, VESK::MillisecondTime time) override
    {
        add("scheduleClockEvent", target, id, time, 0, false);
    }
    void scheduleClockEventWithValue(VESK::EventTarget* target, VESK::ClockId id, VESK::MillisecondTime time,
                                     VESK::ParameterValue value) override
    {
        add("scheduleClockEventWithValue", target, id, time, value, false);
    }
    void flushClockEvents(VESK::EventTarget* target, VESK::ClockId id, bool execute) override
    {
        add("flushClockEvents", target, id, 0, 0, execute);
    }
    void flushClockEventsWithValue(VESK::EventTarget* target, VESK::ClockId id, VESK::ParameterValue value,
                                   bool execute) override
    {
        add("flushClockEventsWithValue", target, id, 0, value, execute);
    }
    void sendMidiEvent(int port, int b1, int b2, int b3, VESK::MillisecondTime time) override
    {
        // The three bytes are stored as doubles so a single event and a list compare the same way.
        add("sendMidiEvent", nullptr, port, time, 0, false, {double(b1), double(b2), double(b3)});
    }
    void sendMidiEventList(int port, const VESK::listbase<double, 0>& list, VESK::MillisecondTime time) override
    {
        std::vector<double> bytes;
        for (std::uint64_t i = 0; i < list.length; ++i) {
            bytes.push_back(list[i]);
        }
        add("sendMidiEventList", nullptr, port, time, 0, false, bytes);
    }
    void sendOutlet(VESK::EngineLink* sender, VESK::Index outlet, VESK::ParameterValue value,
                    std::int64_t sampleOffset) override
    {
        // The sample offset goes in the time field; the host-function test reads it from there.
        add("sendOutlet", sender, std::int64_t(outlet), double(sampleOffset), value, false);
    }
    VESK::MillisecondTime getCurrentTime() override { return now; }

    void sendDataRefUpdated(VESK::DataRefIndex) override { other(); }
    void sendTempoEvent(double) override { other(); }
    void sendTransportEvent(VESK::TransportState) override { other(); }
    void sendBeatTimeEvent(double) override { other(); }
    void sendTimeSignatureEvent(std::int64_t, std::int64_t) override { other(); }
    void sendNumMessage(VESK::MessageTag, VESK::MessageTag, double, VESK::MillisecondTime) override
    {
        other();
    }
    void sendListMessage(VESK::MessageTag, VESK::MessageTag, const VESK::listbase<double, 0>&,
                         VESK::MillisecondTime) override
    {
        other();
    }
    void sendBangMessage(VESK::MessageTag, VESK::MessageTag, VESK::MillisecondTime) override
    {
        other();
    }
    void notifyParameterValueChanged(VESK::ParameterIndex, VESK::ParameterValue, bool) override
    {
        other();
    }
    void scheduleParameterChange(VESK::ParameterIndex, VESK::ParameterValue, VESK::MillisecondTime) override
    {
        other();
    }
    void scheduleParameterBang(VESK::ParameterIndex, VESK::MillisecondTime) override { other(); }
    void updatePatcherEventTarget(const VESK::EventTarget*, VESK::PatcherEventTarget*) override
    {
        other();
    }
    void rescheduleEventTarget(const VESK::EventTarget*) override { other(); }
    void presetTouched() override { other(); }
};

struct Logged {
    VESK::LogLevel level;
    std::string text;
};
// Global because recordLog is a plain function taking only a level and a text, so it has nowhere
// else to write.
std::vector<Logged> g_logged;
void recordLog(VESK::LogLevel level, const char* text) { g_logged.push_back({level, text}); }

// Captures what reaches the runtime's logger while alive.
class LogCapture {
public:
    LogCapture()
    {
        // Emptied first so lines() shows only what was logged after this capture began.
        g_logged.clear();
        VESK::logger->setLoggerOutputCallback(recordLog);
    }
    // Unhooks recordLog so later logging stops writing into g_logged.
    ~LogCapture() { VESK::logger->setLoggerOutputCallback(nullptr); }
    const std::vector<Logged>& lines() const { return g_logged; }
};

void midi(ExternalLoader& loader, double time, int port, VESK::u8 b1, VESK::u8 b2, VESK::u8 b3)
{
    const VESK::u8 data[3] = {b1, b2, b3};
    loader.processMidiEvent(time, port, data, 3);
}

} // namespace

TEST(ExternalLoader, MissingBundleGivesAnInertLoader)
{
    // Nothing is placed in the folder, so there is no bundle to open.
    BundleFolder folder; // empty
    ExternalLoader loader(nullptr, "vk_absent", folder.str().c_str());

    const ExternalModule& module = loader.getModule();
    // Invalid module: every entry, the version entry and a lookup by name all point at
    // dummyExtFunction.
    EXPECT_FALSE(module.isValid());
    EXPECT_TRUE(allEntriesAreDummies(module));
    EXPECT_EQ(module.interfaceVersionEntry(), &VESK::dummyExtFunction);
    EXPECT_EQ(module.getExtFunction("process"), &VESK::dummyExtFunction);
    // No instance, engine or parent is set.
    EXPECT_EQ(loader.getInstance(), nullptr);
    EXPECT_EQ(loader.getEngine(), nullptr);
    EXPECT_EQ(loader.parent, nullptr);
    // The loader is its own event target even with no bundle behind it.
    EXPECT_EQ(loader.getEventTarget(), static_cast<VESK::EventTarget*>(&loader));

    // Every forwarded operation answers a harmless value and touches nothing.
    EXPECT_EQ(loader.getNumParameters(), 0u);
    EXPECT_STREQ(loader.getParameterName(0), "");
    EXPECT_STREQ(loader.getParameterId(0), "");
    VESK::ParameterInfo info;
    loader.getParameterInfo(0, &info);
    EXPECT_FALSE(info.visible);
    EXPECT_EQ(loader.getParameterValue(0), 0.0);
    loader.setParameterValue(0, 3.0, 0);
    // The conversions hand the value back unchanged: 0.25 stays 0.25, and 42 is not constrained.
    EXPECT_EQ(loader.convertToNormalizedParameterValue(0, 0.25), 0.25);
    EXPECT_EQ(loader.convertFromNormalizedParameterValue(0, 0.75), 0.75);
    EXPECT_EQ(loader.constrainParameterValue(0, 42.0), 42.0);
    EXPECT_EQ(loader.getParameterNormalized(0), 0.0);
    loader.initialize();
    EXPECT_EQ(loader.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(loader.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(loader.getNumInputChannels(), 0u);
    EXPECT_EQ(loader.getNumOutputChannels(), 0u);
    loader.prepareToProcess(48000, 64, true);
    double in[4] = {1, 2, 3, 4};
    double out[4] = {9, 9, 9, 9};
    const double* ins[1] = {in};
    double* outs[1] = {out};
    loader.process(ins, 1, outs, 1, 4);
    // The output keeps its 9s, so process wrote nothing into the buffer.
    EXPECT_EQ(out[0], 9.0);
    midi(loader, 0, 0, 0x90, 60, 100);
    loader.processClockEvent(0, 1, false, 0);
}

// variant picks which bundle is placed, name is what the loader asks for, and valid is the
// expected outcome of opening it.
struct VersionCase {
    const char* variant;
    const char* name;
    bool valid;
};

class ExternalLoaderOpening : public testing::TestWithParam<VersionCase> {};

TEST_P(ExternalLoaderOpening, AcceptsOnlyMajorVersionOneWithAGetter)
{
    const VersionCase& c = GetParam();
    BundleFolder folder;
    folder.placeBundle(c.variant, c.name);
    ExternalLoader loader(nullptr, c.name, folder.str().c_str());
    const ExternalModule& module = loader.getModule();

    EXPECT_EQ(module.isValid(), c.valid);
    if (!c.valid) {
        // Refused bundles keep no getter: no entry point of theirs is ever called.
        EXPECT_TRUE(allEntriesAreDummies(module));
        EXPECT_EQ(module.getExtFunction("getNumParameters"), &VESK::dummyExtFunction);
        EXPECT_EQ(loader.getNumParameters(), 0u);
        EXPECT_EQ(loader.getInstance(), nullptr);
    }
}

// Two variants are expected to open and five to be refused; each case is named by its variant.
INSTANTIATE_TEST_SUITE_P(Bundles, ExternalLoaderOpening,
                         testing::Values(VersionCase{"full", "vk_open_full", true},
                                         VersionCase{"v1_7_minimal", "vk_open_v1_7", true},
                                         VersionCase{"v2_0", "vk_open_v2_0", false},
                                         VersionCase{"v0_9", "vk_open_v0_9", false},
                                         VersionCase{"no_version", "vk_open_no_version", false},
                                         VersionCase{"no_entry", "vk_open_no_entry", false},
                                         VersionCase{"null_getter", "vk_open_null_getter", false}),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                             // The variant strings use only letters, digits and underscores, as
                             // gtest needs for a test name.
                             return std::string(info.param.variant);
                         });

TEST(ExternalLoader, EntryPointsABundleLacksAreDummies)
{
    BundleFolder folder;
    // This bundle binds the version and parameter-count entries but not createExternal or process.
    folder.placeBundle("v1_7_minimal", "vk_minimal");
    ExternalLoader loader(nullptr, "vk_minimal", folder.str().c_str());
    const ExternalModule& module = loader.getModule();

    ASSERT_TRUE(module.isValid());
    EXPECT_NE(module.interfaceVersionEntry(), &VESK::dummyExtFunction);
    EXPECT_NE(module.entry(ExternalModule::GetNumParameters), &VESK::dummyExtFunction);
    EXPECT_EQ(loader.getNumParameters(), te::MinimalNumParameters);
    // No "createExternal": no instance, and the rest answer the harmless defaults.
    EXPECT_EQ(loader.getInstance(), nullptr);
    // With no createExternal entry there is nothing to make an instance from.
    EXPECT_EQ(module.entry(ExternalModule::CreateExternal), &VESK::dummyExtFunction);
    EXPECT_EQ(module.entry(ExternalModule::Process), &VESK::dummyExtFunction);
    EXPECT_STREQ(loader.getParameterName(0), "");
    // Without an instance the constrain call passes -5 through untouched.
    EXPECT_EQ(loader.constrainParameterValue(0, -5.0), -5.0);
    EXPECT_EQ(loader.getNumOutputChannels(), 0u);
}

TEST(ExternalLoader, ForwardsEveryOperationToTheBundle)
{
    BundleFolder folder;
    folder.placeBundle("full", "vk_forward");
    LogCapture log;
    ExternalLoader loader(nullptr, "vk_forward", folder.str().c_str());
    const ExternalModule& module = loader.getModule();

    ASSERT_TRUE(module.isValid());
    // The module keeps the name and folder it was opened with.
    EXPECT_STREQ(module.getName().c_str(), "vk_forward");
    EXPECT_STREQ(module.getFolder().c_str(), folder.str().c_str());
    EXPECT_NE(loader.getInstance(), nullptr);
    // The one entry this bundle leaves out; nothing calls it anyway.
    EXPECT_EQ(module.entry(ExternalModule::DeleteExternal), &VESK::dummyExtFunction);
    // Every other slot must be bound; a failure message names the entry.
    for (int e = 0; e < ExternalModule::NumEntries; ++e) {
        if (e != ExternalModule::DeleteExternal) {
            EXPECT_NE(module.entry(static_cast<ExternalModule::Entry>(e)), &VESK::dummyExtFunction)
                << ExternalModule::entryName(static_cast<ExternalModule::Entry>(e));
        }
    }

    // "initialize" hands the bundle its handle; the bundle logs through the host's "log".
    loader.initialize();
    // Exactly one line: the bundle's start-up message at Info level.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, VESK::LogLevel::Info);
    EXPECT_EQ(log.lines()[0].text, te::InitializedMessage);

    // Parameter count, names, info and port counts all come from the bundle's own answers.
    EXPECT_EQ(loader.getNumParameters(), te::NumParameters);
    EXPECT_STREQ(loader.getParameterName(0), "gain");
    EXPECT_STREQ(loader.getParameterId(1), "offset/id");
    VESK::ParameterInfo info;
    loader.getParameterInfo(0, &info);
    EXPECT_TRUE(info.visible);
    EXPECT_EQ(info.maximum, 10.0);
    EXPECT_EQ(info.initialValue, 1.0);
    EXPECT_EQ(loader.getNumMidiInputPorts(), 1u);
    EXPECT_EQ(loader.getNumMidiOutputPorts(), 1u);
    EXPECT_EQ(loader.getNumInputChannels(), 1u);
    EXPECT_EQ(loader.getNumOutputChannels(), 1u);

    // Values and conversions; the normalised operations go through them.
    loader.setParameterValue(0, 4.0, 0);
    EXPECT_EQ(loader.getParameterValue(0), 4.0);
    // A value of 4 on a parameter whose maximum is 10 reads 0.4 normalised.
    EXPECT_DOUBLE_EQ(loader.getParameterNormalized(0), 0.4);
    loader.setParameterValueNormalized(1, 0.05, 0);
    // Setting 0.05 normalised on the second parameter lands at 0.5.
    EXPECT_DOUBLE_EQ(loader.getParameterValue(1), 0.5);
    // 12 is clamped to the maximum of 10.
    EXPECT_EQ(loader.constrainParameterValue(0, 12.0), 10.0);
    EXPECT_EQ(loader.convertFromNormalizedParameterValue(0, 0.5), 5.0);

    // Audio: out = in * gain + offset.
    loader.prepareToProcess(44100, 4, false);
    double in[4] = {1, -1, 0.5, 0};
    double out[4] = {};
    const double* ins[1] = {in};
    double* outs[1] = {out};
    {
        // The forwarding itself costs the audio thread nothing.
        ombrelo_test::AllocationScope scope;
        // scope.count() must stay 0 across both the process call and the parameter set.
        loader.process(ins, 1, outs, 1, 4);
        loader.setParameterValue(1, 0.5, 0);
        EXPECT_EQ(scope.count(), 0u);
    }
    // Gain 4 and an offset of 0.5, already set by the normalised call, give 1*4+0.5 = 4.5,
    // -1*4+0.5 = -3.5, 0.5*4+0.5 = 2.5 and 0+0.5 = 0.5.
    EXPECT_DOUBLE_EQ(out[0], 4.5);
    EXPECT_DOUBLE_EQ(out[1], -3.5);
    EXPECT_DOUBLE_EQ(out[2], 2.5);
    EXPECT_DOUBLE_EQ(out[3], 0.5);
}

TEST(ExternalLoader, HostFunctionsReachTheLinkedEngineWithTheLoaderAsTarget)
{
    BundleFolder folder;
    folder.placeBundle("full", "vk_host");
    ExternalLoader loader(nullptr, "vk_host", folder.str().c_str());
    ASSERT_TRUE(loader.getModule().isValid());
    {
        // Swallows the start-up log line so the logger stays quiet.
        LogCapture quiet;
        loader.initialize();
    }

    // Before an engine links the loader the host functions do nothing.
    midi(loader, 3, 0, te::EchoNote, 60, 100);
    loader.processClockEvent(3, te::Outlet, true, 0.5);

    RecordingEngine engine;
    engine.now = 123.5;
    loader.engine = &engine;
    // The same loader seen through two bases; the pointers can differ, so clock calls are checked
    // against the EventTarget view and outlets against the EngineLink view.
    const void* asTarget = static_cast<VESK::EventTarget*>(&loader);
    const void* asSender = static_cast<VESK::EngineLink*>(&loader);

    // Sent on port 1 at time 10, it comes back as one sendMidiEvent with bytes 0x92, 64, 90 at
    // that port and time.
    midi(loader, 10, 1, te::EchoNote | 2, 64, 90);
    midi(loader, 11, 0, te::EchoAsList, 7, 127);
    // The clock at 20 is scheduled for 25, and the valued one at 21 for 26: the bundle asks for 5
    // ms later.
    loader.processClockEvent(20, te::ScheduleLater, false, 0);
    loader.processClockEvent(21, te::ScheduleLaterWithValue, true, 0.25);
    loader.processClockEvent(22, te::Flush, true, 0);
    loader.processClockEvent(23, te::FlushWithValue, false, 0.75);
    // The outlet call at 24 with -2 becomes sendOutlet on outlet 2, carrying -2 with a sample
    // offset of 64.
    loader.processClockEvent(24, te::Outlet, true, -2.0);
    loader.processClockEvent(25, te::OutletCurrentTime, false, 0);

    const auto& c = engine.calls;
    // Exactly eight records, one for each call made after linking.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0].what, "sendMidiEvent");
    EXPECT_EQ(c[0].id, 1);
    EXPECT_EQ(c[0].time, 10.0);
    EXPECT_EQ(c[0].bytes, (std::vector<double>{0x92, 64, 90}));
    EXPECT_EQ(c[1].what, "sendMidiEventList");
    EXPECT_EQ(c[1].time, 11.0);
    EXPECT_EQ(c[1].bytes, (std::vector<double>{0xB0, 7, 127}));

    EXPECT_EQ(c[2].what, "scheduleClockEvent");
    EXPECT_EQ(c[2].who, asTarget);
    EXPECT_EQ(c[2].id, te::ScheduledClock);
    EXPECT_EQ(c[2].time, 25.0);
    EXPECT_EQ(c[3].what, "scheduleClockEventWithValue");
    EXPECT_EQ(c[3].who, asTarget);
    EXPECT_EQ(c[3].time, 26.0);
    EXPECT_EQ(c[3].value, 0.25);
    EXPECT_EQ(c[4].what, "flushClockEvents");
    EXPECT_EQ(c[4].who, asTarget);
    EXPECT_EQ(c[4].id, te::ScheduledClock);
    EXPECT_TRUE(c[4].flag);
    EXPECT_EQ(c[5].what, "flushClockEventsWithValue");
    EXPECT_EQ(c[5].who, asTarget);
    EXPECT_EQ(c[5].value, 0.75);
    EXPECT_FALSE(c[5].flag);

    EXPECT_EQ(c[6].what, "sendOutlet");
    EXPECT_EQ(c[6].who, asSender);
    EXPECT_EQ(c[6].id, 2);
    EXPECT_EQ(c[6].value, -2.0);
    EXPECT_EQ(c[6].time, 64.0); // the sample offset
    EXPECT_EQ(c[7].what, "sendOutlet");
    EXPECT_EQ(c[7].id, 6);
    EXPECT_EQ(c[7].value, 123.5); // getCurrentTime through the link

    // "log" needs no link and no handle.
    LogCapture log;
    // The warning text comes back from the bundle as a Warning-level line.
    loader.processClockEvent(26, te::LogWarning, false, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, VESK::LogLevel::Warning);
    EXPECT_EQ(log.lines()[0].text, "clock seven");
}

// Each shim receives a null handle and must return without touching anything; getCurrentTime
// answers 0.
TEST(ExternalLoader, ShimsIgnoreANullHandle)
{
    // This engine is never linked, so its empty record only shows that nothing reached it.
    RecordingEngine engine;
    VESK::scheduleClockEvent(nullptr, 1, 0);
    VESK::flushClockEvents(nullptr, 1, true);
    VESK::sendMidiEvent(nullptr, 0, 0x90, 1, 2, 0);
    VESK::sendOutlet(nullptr, nullptr, 0, 1.0, 0);
    EXPECT_EQ(VESK::getCurrentTime(nullptr), 0.0);
    EXPECT_TRUE(engine.calls.empty());
}

TEST(ExternalLoader, LaterLoadersOfANameShareTheFirstModule)
{
    BundleFolder first;
    BundleFolder second;
    first.placeBundle("full", "vk_shared");
    // Opening this one would give an invalid module.
    second.placeBundle("null_getter", "vk_shared");

    ExternalLoader a(nullptr, "vk_shared", first.str().c_str());
    ExternalLoader b(nullptr, "vk_shared", second.str().c_str());
    // The second loader gets the module already opened under that name, so its own folder is never
    // used: the same object, valid, with the first folder.
    EXPECT_EQ(&a.getModule(), &b.getModule());
    EXPECT_TRUE(b.getModule().isValid());
    EXPECT_EQ(b.getModule().getFolder(), a.getModule().getFolder());
    // Each loader still gets an instance of its own.
    EXPECT_NE(a.getInstance(), nullptr);
    EXPECT_NE(b.getInstance(), nullptr);
    EXPECT_NE(a.getInstance(), b.getInstance());
    // Setting 7 on b leaves a at its initial 1, so the instances hold separate state.
    b.setParameterValue(0, 7.0, 0);
    EXPECT_EQ(a.getParameterValue(0), 1.0);
    EXPECT_EQ(b.getParameterValue(0), 7.0);

    // The module outlives its loaders, even a failed one.
    const ExternalModule* module = &a.getModule();
    {
        // A null folder still finds the module by name alone.
        std::unique_ptr<ExternalLoader> c(ExternalLoaderFactory(nullptr, "vk_shared", nullptr));
        EXPECT_EQ(&c->getModule(), module);
    }
    // Destroying c leaves the shared module in place and valid.
    EXPECT_TRUE(module->isValid());
}

TEST(ExternalLoader, RefusesNamesThatLeaveTheFolder)
{
    // Every bundle below would open if the name were used as given.
    BundleFolder root;
    // The loader folder is root/externals; the bundles below are placed so that joining a bad name
    // onto it would reach a real file.
    const std::string folder = (root.path() / "externals").string();
    // "../vk_up" -> <root>/externals/../vk_up.vkb/Contents/MacOS/../vk_up
    root.placeCode("full", "vk_up.vkb/Contents/vk_up");
    std::filesystem::create_directories(root.path() / "externals");
    std::filesystem::create_directories(root.path() / "vk_up.vkb/Contents/MacOS");
    // "sub/vk_down" -> <root>/externals/sub/vk_down.vkb/Contents/MacOS/sub/vk_down
    root.placeCode("full", "externals/sub/vk_down.vkb/Contents/MacOS/sub/vk_down");
    // "vk..dots" stays inside, but any ".." is refused.
    root.placeCode("full", "externals/vk..dots.vkb/Contents/MacOS/vk..dots");

    const std::filesystem::path inside = root.path() / "externals";
    // Checked present, so a refusal can only come from the name check, not from a missing file.
    ASSERT_TRUE(std::filesystem::exists(inside / "../vk_up.vkb/Contents/MacOS/../vk_up"));
    ASSERT_TRUE(std::filesystem::exists(inside / "sub/vk_down.vkb/Contents/MacOS/sub/vk_down"));

    const std::string absolute = (root.path() / "externals/sub/vk_down").string();
    // Besides the three crafted names, an absolute path, an empty name, ".." and "/" are refused
    // both by isAcceptableName and by the loader, which then keeps only dummies and no instance.
    for (const char* name : {"../vk_up", "sub/vk_down", "vk..dots", absolute.c_str(), "", "..", "/"}) {
        EXPECT_FALSE(ExternalModule::isAcceptableName(name)) << name;
        ExternalLoader loader(nullptr, name, folder.c_str());
        EXPECT_FALSE(loader.getModule().isValid()) << name;
        EXPECT_TRUE(allEntriesAreDummies(loader.getModule())) << name;
        EXPECT_EQ(loader.getInstance(), nullptr) << name;
    }
    // A null name is refused the same way and yields an invalid module.
    EXPECT_FALSE(ExternalModule::isAcceptableName(nullptr));
    ExternalLoader unnamed(nullptr, nullptr, folder.c_str());
    EXPECT_FALSE(unnamed.getModule().isValid());

    // Plain names with dots are fine.
    EXPECT_TRUE(ExternalModule::isAcceptableName("vk.one"));
    EXPECT_TRUE(ExternalModule::isAcceptableName("vk_up"));
}
