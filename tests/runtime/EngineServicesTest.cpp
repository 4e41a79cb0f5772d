/*
 * Drives an Engine through a fixture with a FakePatcher and two fake interfaces to check the
 * services the engine gives a patch: MIDI out, outlets, parameter notices, queued presets,
 * messages, transport events, data-view updates and parameter queries. SetUp installs the patcher,
 * registers both interfaces, prepares at 48000 Hz with 512-frame blocks and runs one block, so
 * each test starts after startup with empty records. Calls made outside process() go out at once,
 * while calls made from the patcher's hooks run inside a block, and several tests compare the two.
 * The shared Timeline records patcher and interface calls in order, and names() reads it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

namespace {

// The engine takes ownership of the FakePatcher through PatcherPtr; the raw patcher pointer is
// kept only for setting hooks and reading counters while the engine holds it.
struct Services : ::testing::Test {
    void SetUp() override
    {
        patcher = new FakePatcher(&log);
        engine.setPatcher(PatcherPtr(patcher));
        engine.addToActiveInterfaces(&a);
        engine.addToActiveInterfaces(&b);
        engine.prepareToProcess(48000, 512, false);
        // The first block runs the startup work, whose log entries, outgoing events and notices
        // are then cleared so each test sees only its own.
        block();
        log.clear();
        a.outgoing.clear();
        b.outgoing.clear();
        a.notified.clear();
    }
    // Renders one 512-frame block into two output channels with no input; midiOut, when given,
    // receives the MIDI the block sends out.
    void block(EventList<MidiEvent>* midiOut = nullptr)
    {
        Buffers out(2, 512);
        engine.process(nullptr, 0, out.out(), 2, 512, nullptr, midiOut);
    }
    // Picks from an interface's recorded outgoing variants those holding type E, in the order they
    // were sent.
    template <typename E>
    std::vector<E> sent(const FakeInterfaceImpl& iface) const
    {
        std::vector<E> out;
        for (auto& e : iface.outgoing) {
            if (std::holds_alternative<E>(e)) {
                out.push_back(std::get<E>(e));
            }
        }
        return out;
    }
    Timeline log;
    FakeInterfaceImpl a{&log}, b; // outlive the engine, which deactivates them when it goes
    Engine engine;
    FakePatcher* patcher = nullptr;
};

} // namespace

TEST_F(Services, MidiLengthFollowsTheStatusByte)
{
    // Pairs each status value with the length the engine must give it: 0xC0 and 0xDF give 2, 0x90
    // and 0xBF give 3, 0xF8, 0xFF and 0xF6 give 1, and 0xF1 and 0xF3 give 2. 0x1F8 gives 3, not
    // the 1 of 0xF8, though only its low byte 0xF8 is stored.
    const struct {
        int status;
        std::uint64_t length;
    } cases[] = {{0xC0, 2}, {0xDF, 2}, {0x90, 3}, {0xF8, 1}, {0xFF, 1}, {0xF6, 1},
                 {0xF1, 2}, {0xF3, 2}, {0xF0, 3}, {0x1F8, 3}, {0xBF, 3}};
    for (auto& c : cases) {
        // Sent outside a block, each event reaches interface a at once and in call order, which
        // lets midi[i] line up with cases[i].
        engine.sendMidiEvent(0, c.status, 5, 9, 0);
    }
    auto midi = sent<MidiEvent>(a);
    ASSERT_EQ(midi.size(), std::size(cases));
    for (std::size_t i = 0; i < midi.size(); ++i) {
        EXPECT_EQ(midi[i].length, cases[i].length) << std::hex << cases[i].status;
    }
    EXPECT_EQ(midi[9].data[0], 0xF8); // low 8 bits kept
}

TEST_F(Services, MidiIsRaisedToTheCurrentTimeAndKeepsSendOrderInTheOutputList)
{
    EventList<MidiEvent> out(256);
    const double start = engine.getCurrentTime();
    // The third event's time 0.0 lies before the block and is raised to start, which puts it first
    // in the output list; the two at start + 2.0 share a time and stay in send order, port 0 then
    // port 1.
    patcher->onProcess = [start](FakePatcher& p) {
        p.eng().sendMidiEvent(0, 0x90, 1, 1, start + 2.0);
        p.eng().sendMidiEvent(1, 0x90, 2, 2, start + 2.0);
        p.eng().sendMidiEvent(2, 0x90, 3, 3, 0.0);
    };
    block(&out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].port, 2);
    EXPECT_DOUBLE_EQ(out[0].time, start);
    EXPECT_EQ(out[1].port, 0);
    EXPECT_EQ(out[2].port, 1);
    // Interface b also receives all three events.
    EXPECT_EQ(sent<MidiEvent>(b).size(), 3u);
}

TEST_F(Services, MidiByteListIsCutIntoThreeBytePieces)
{
    // Seven values are cut into pieces of three: values 0 to 2, values 3 to 5, and the lone 0x1F8,
    // which becomes a one-byte event holding 0xF8 on the same port and at the same time as the
    // first piece.
    listbase<double, 0> seven{0x90, 60, 100, 0x80, 60, 0, 0x1F8};
    engine.sendMidiEventList(3, seven, 0);
    auto midi = sent<MidiEvent>(a);
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ(midi[0].length, 3u);
    EXPECT_EQ(midi[1].length, 3u);
    EXPECT_EQ(midi[2].length, 1u);
    EXPECT_EQ(midi[2].data[0], 0xF8);
    EXPECT_EQ(midi[2].port, 3);
    EXPECT_EQ(midi[2].time, midi[0].time);

    a.outgoing.clear();
    // A two-value list gives one two-byte event whose unused third byte is zero, and the empty
    // list gives no event at all.
    engine.sendMidiEventList(0, listbase<double, 0>{0xC0, 5}, 0);
    engine.sendMidiEventList(0, listbase<double, 0>{}, 0);
    midi = sent<MidiEvent>(a);
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].length, 2u);
    EXPECT_EQ(midi[0].data[2], 0);
}

TEST_F(Services, MidiByteListValuesOutsideTheIntRangeKeepTheirLowBits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int byte;
    } cases[] = {{4294967296.0 + 65, 65}, {-1099511627777.0, 255}, {1e300, 0}, {nan, 0}, {inf, 0}, {-inf, 0},
                 {-1.0, 255}, {300.9, 44}, {-0.5, 0}};
    for (auto& c : cases) {
        a.outgoing.clear();
        engine.sendMidiEventList(0, listbase<double, 0>{0x90, c.value, 1}, 0);
        auto midi = sent<MidiEvent>(a);
        ASSERT_EQ(midi.size(), 1u);
        EXPECT_EQ(midi[0].data[1], c.byte) << c.value;
    }
}

TEST_F(Services, OutletDuringProcessArrivesOneMaximumBlockLaterOutsideAtOnce)
{
    // A bare EngineLink whose parent is the installed patcher and whose engine is this one serves
    // as the outlet's sender.
    struct Child : EngineLink {
    } child;
    child.parent = patcher;
    child.engine = &engine;
    const double start = engine.getCurrentTime();
    // Sent inside a block, the outlet is not delivered during that block; the next block's log
    // begins with it.
    patcher->onProcess = [&child](FakePatcher& p) { p.eng().sendOutlet(&child, 1, 0.5, 10); };
    block();
    patcher->onProcess = nullptr;
    log.clear();
    block();
    ASSERT_EQ(log.front().what, "outlet");
    // The expected time is the block start plus 522 samples at 48000 Hz: the 512-frame maximum
    // block plus the 10 passed with the call, 10.875 ms in all.
    EXPECT_DOUBLE_EQ(log.front().time, start + 522 * 1000.0 / 48000);

    log.clear();
    // Outside a block the same call reaches the patcher at once as "outletNow", with nothing else
    // logged.
    engine.sendOutlet(&child, 2, 0.25, 0);
    ASSERT_EQ(names(log), (std::vector<std::string>{"outletNow"}));
}

TEST_F(Services, ParameterChangeCauseIsTheRunningParameterEventUnlessIgnored)
{
    // While a ParameterEvent from b is dispatched, the handler reports two further changes, the
    // second one marked to be ignored.
    patcher->onParameter = [](FakePatcher& p, ParameterIndex i, double v, double) {
        p.eng().notifyParameterValueChanged(i + 1, v, false);
        p.eng().notifyParameterValueChanged(i + 2, 0, true);
    };
    engine.scheduleEvent(ParameterEvent{0, 0, 0.5, &b, nullptr});
    block();
    engine.notifyParameterValueChanged(3, 1.0, false);
    // Three notices reach a: the first, made during the event, carries b and index 0 from it; the
    // ignored one and the one made outside any dispatch carry no source and INVALID_INDEX, and the
    // outside one has time 0.0.
    ASSERT_EQ(a.notified.size(), 3u);
    EXPECT_EQ(a.notified[0].source, &b);
    EXPECT_EQ(a.notified[0].index, 0u);
    EXPECT_EQ(a.notified[1].source, nullptr);
    EXPECT_EQ(a.notified[1].index, INVALID_INDEX);
    EXPECT_EQ(a.notified[2].index, INVALID_INDEX);
    EXPECT_EQ(a.notified[2].time, 0.0);
}

TEST_F(Services, QueuedPresetIsAppliedWithImmediatePushesAndNoTouch)
{
    // The preset hook changes a parameter and touches the preset; the test expects the value
    // pushed out at once as "out:param" and no Touched notice from the touch.
    patcher->onSetPreset = [](FakePatcher& p) {
        p.eng().notifyParameterValueChanged(0, 0.3, false);
        p.eng().presetTouched();
    };
    engine.scheduleEvent(PresetEvent(0, PresetEvent::Set, std::make_shared<PatcherState>()));
    log.clear();
    block();
    // The two "preset" entries, setting begin and setting end, bracket setPreset and its pushed
    // parameter, all before the block's own process and pushDirty.
    EXPECT_EQ(names(log), (std::vector<std::string>{"preset", "setPreset", "out:param", "preset", "process",
                                                    "pushDirty"}));
    auto presets = sent<PresetEvent>(a);
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].type, PresetEvent::SettingBegin);
    EXPECT_EQ(presets[1].type, PresetEvent::SettingEnd);
    // The change went out as a direct push, not as a notification to a.
    EXPECT_TRUE(a.notified.empty());
}

// A queued preset the patcher cannot apply, or a capture that fails, must not leave the block:
// on the audio thread an exception ends the host. The block still renders, the setting
// notices still pair up, and the events after it in the pass still run.
TEST_F(Services, QueuedPresetThatThrowsStaysInsideTheBlock)
{
    patcher->onSetPreset = [](FakePatcher&) { throw std::bad_variant_access(); };
    patcher->onGetPreset = [](FakePatcher&) { throw std::runtime_error("capture failed"); };
    bool answered = false;
    engine.scheduleEvent(PresetEvent(0, PresetEvent::Set, std::make_shared<PatcherState>()));
    engine.scheduleEvent(PresetEvent(0, PresetEvent::Get, nullptr, [&answered](ConstPresetPtr) { answered = true; }));
    engine.scheduleEvent(MessageEvent(7, 0, 0, 1.0));
    log.clear();
    EXPECT_NO_THROW(block());
    // Compared with a preset that applies, the log lacks "out:param" and any capture entry, but
    // keeps the paired "preset" notices and still dispatches the following message event as "num".
    EXPECT_EQ(names(log), (std::vector<std::string>{"preset", "setPreset", "preset", "num", "process", "pushDirty"}));
    auto presets = sent<PresetEvent>(a);
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].type, PresetEvent::SettingBegin);
    EXPECT_EQ(presets[1].type, PresetEvent::SettingEnd);
    // The failed capture never calls the Get request's callback, and isInsidePatcher() shows the
    // engine has left the patcher after the throws.
    EXPECT_FALSE(answered);
    EXPECT_FALSE(engine.isInsidePatcher());
}

TEST_F(Services, TwoTouchesInABlockGiveOneNoticeAfterTheValues)
{
    // Two touches in one block are merged: one Touched notice, sent after pushDirty, and none in
    // the following block when nothing touches.
    patcher->onProcess = [](FakePatcher& p) {
        p.eng().presetTouched();
        p.eng().presetTouched();
    };
    log.clear();
    block();
    EXPECT_EQ(names(log), (std::vector<std::string>{"process", "pushDirty", "preset"}));
    EXPECT_EQ(sent<PresetEvent>(b).size(), 1u);
    EXPECT_EQ(sent<PresetEvent>(b)[0].type, PresetEvent::Touched);
    patcher->onProcess = nullptr;
    block();
    EXPECT_EQ(sent<PresetEvent>(b).size(), 1u);
}

TEST_F(Services, GetRequestWithoutCallbackIsRefusedWithoutCapturing)
{
    // A Get request with no callback is dropped before getPreset runs, so getPresetCount stays 0.
    engine.scheduleEvent(PresetEvent(0, PresetEvent::Get));
    EXPECT_NO_THROW(block());
    EXPECT_EQ(patcher->getPresetCount, 0);

    std::shared_ptr<const PatcherState> got;
    // With a callback the capture runs and hands over a state in which the test finds "filled".
    engine.scheduleEvent(PresetEvent(0, PresetEvent::Get, nullptr, [&got](ConstPresetPtr s) { got = s; }));
    block();
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->containsValue("filled"));
}

TEST_F(Services, MessagesOutKeepTheirTimeAndListsAreNotShared)
{
    // Each message reaches both interfaces with the time it was sent with; for the list each
    // interface receives its own copy, so the two list pointers differ.
    engine.sendNumMessage(7, 8, 1.5, 0.0);
    engine.sendListMessage(7, 8, listbase<double, 0>{1, 2}, 0.0);
    engine.sendBangMessage(7, 8, 0.0);
    auto ma = sent<MessageEvent>(a);
    auto mb = sent<MessageEvent>(b);
    ASSERT_EQ(ma.size(), 3u);
    ASSERT_EQ(mb.size(), 3u);
    EXPECT_EQ(ma[0].time, 0.0);
    EXPECT_EQ(ma[0].number, 1.5);
    ASSERT_NE(ma[1].list, nullptr);
    EXPECT_NE(ma[1].list.get(), mb[1].list.get());
    EXPECT_EQ(static_cast<std::uint64_t>(ma[1].list->length), 2u);
    EXPECT_EQ(ma[2].type, MessageEvent::Bang);
}

TEST_F(Services, TransportEventsGoOutOnlyWithTheCurrentTime)
{
    // Four transport events sent outside a block reach b at once, stamped with the engine's
    // current time, and the patcher logs no "tempo" call for them.
    engine.sendTempoEvent(120);
    engine.sendTransportEvent(TransportState::Playing);
    engine.sendBeatTimeEvent(4);
    engine.sendTimeSignatureEvent(3, 4);
    EXPECT_EQ(b.outgoing.size(), 4u);
    EXPECT_EQ(sent<TempoEvent>(b)[0].time, engine.getCurrentTime());
    EXPECT_TRUE(log.empty() || log.front().what != "tempo");
}

TEST_F(Services, DataViewUpdateIsScheduledOutsideDispatchAndImmediateInside)
{
    const double start = engine.getCurrentTime();
    // Outside a dispatch the update is only scheduled: nothing is logged until the next block
    // delivers it at the block's start time.
    engine.sendDataRefUpdated(4);
    EXPECT_TRUE(log.empty());
    block();
    ASSERT_EQ(log.front().what, "dataview");
    EXPECT_EQ(log.front().id, 4);
    EXPECT_DOUBLE_EQ(log.front().time, start);

    // Inside the dispatch of an event: to the patcher at once, with the running event's time.
    const double next = engine.getCurrentTime();
    // Within the clock event's dispatch the update goes to the patcher immediately, so "dataview"
    // comes between "clock" and the hook's own "sent", stamped next + 2.0.
    patcher->onClock = [this](FakePatcher& p, double, ClockId) {
        p.eng().sendDataRefUpdated(5);
        log.push_back(Call{"sent"});
    };
    engine.scheduleEvent(ClockEvent{1, next + 2.0, 0, false, patcher});
    log.clear();
    block();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].what, "clock");
    EXPECT_EQ(log[1].what, "dataview");
    EXPECT_EQ(log[1].id, 5);
    EXPECT_DOUBLE_EQ(log[1].time, next + 2.0);
    EXPECT_EQ(log[2].what, "sent");
    log.clear();
    // The immediate delivery left nothing scheduled, so a further block brings no second
    // "dataview".
    block();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const Call& c) { return c.what == "dataview"; }));
}

namespace {

// Answers every query with values that name the patcher and the index asked about.
class AnsweringPatcher : public FakePatcher {
public:
    // The first parameter id and name carry base, so answers from the first and the second
    // installed patcher can be told apart.
    explicit AnsweringPatcher(double base_) : base(base_)
    {
        numParameters = 3;
        ids = {"a" + std::to_string(base_), "b", "c"};
        parameterNames = {"first" + std::to_string(base_), "second", "third"};
    }
    // at() throws for an index past the three names.
    const char* getParameterName(ParameterIndex i) const override { return parameterNames.at(i).c_str(); }
    void getParameterInfo(ParameterIndex i, ParameterInfo* info) const override
    {
        info->minimum = base + static_cast<double>(i);
        info->maximum = base + 10;
    }
    // Index 2 gives base + 1.0, which the normalised check below divides by base + 2.
    ParameterValue getParameterValue(ParameterIndex i) override { return base + 0.5 * static_cast<double>(i); }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override { ++setCount; }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override
    {
        return v / (base + static_cast<double>(i));
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex i, ParameterValue v) const override
    {
        return v * (base + static_cast<double>(i));
    }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue v) const override
    {
        // Raises any value below base to base, so -1.0 comes back as base.
        return v < base ? base : v;
    }
    void* getProbingChannels(std::uint32_t outletId) const override
    {
        // Only outlet 7 has probing channels: the address of base, which the test compares by
        // pointer; any other id gives nullptr.
        return outletId == 7 ? const_cast<double*>(&base) : nullptr;
    }

    const double base;
    std::vector<std::string> parameterNames;
    int setCount = 0;
};

} // namespace

TEST_F(Services, ParameterQueriesReachTheInstalledPatcher)
{
    // The second pass installs a new AnsweringPatcher over the first, so each query must follow
    // the swap.
    for (double base : {2.0, 4.0}) {
        SCOPED_TRACE(base);
        auto* p = new AnsweringPatcher(base);
        engine.setPatcher(PatcherPtr(p));
        // Some calls go through the ParameterEventInterface reference so that the engine's
        // implementation of that interface is the one checked.
        ParameterEventInterface& asInterface = engine;
        EXPECT_EQ(engine.getNumParameters(), 3u);
        EXPECT_EQ(std::string(engine.getParameterName(0)), "first" + std::to_string(base));
        EXPECT_EQ(std::string(asInterface.getParameterId(0)), "a" + std::to_string(base));
        ParameterInfo info;
        engine.getParameterInfo(1, &info);
        EXPECT_EQ(info.minimum, base + 1);
        EXPECT_EQ(info.maximum, base + 10);
        EXPECT_EQ(asInterface.getParameterValue(2), base + 1.0);
        EXPECT_EQ(engine.convertToNormalizedParameterValue(1, 6.0), 6.0 / (base + 1));
        EXPECT_EQ(engine.convertFromNormalizedParameterValue(1, 0.5), 0.5 * (base + 1));
        EXPECT_EQ(engine.constrainParameterValue(0, -1.0), base);
        // The default: the patcher's value through the patcher's normalisation.
        EXPECT_EQ(asInterface.getParameterNormalized(2), (base + 1.0) / (base + 2));
        EXPECT_EQ(engine.getProbingChannels(7), &p->base);
        EXPECT_EQ(engine.getProbingChannels(8), nullptr);

        // Setting through the engine reaches nothing, also in its normalised form.
        asInterface.setParameterValue(0, 5.0, 0);
        asInterface.setParameterValueNormalized(0, 0.5, 0);
        // setCount counts calls to the patcher's setParameterValue; it stays 0 after both sets.
        EXPECT_EQ(p->setCount, 0);
    }
}
