/*
 * Checks the patch's start-up against a fake engine that records scheduled events, messages and
 * parameter notices instead of running them. initialize() only queues work: clock events come
 * first, the subpatchers' before the patch's own, then one bang per parameter, all stamped with
 * the engine's current time. Until that queue is dispatched the fields keep their defaults.
 * Dispatching it puts every load-time value in place, reports each parameter once in index order
 * and leaves nothing queued.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FakePatchEngine.h"

namespace patch_test {
namespace {

// The time is set to 250 so every queued event can be checked for carrying the engine's time at
// initialisation rather than zero.
TEST(PatchStartup, InitializeSchedulesClocksThenOneBangPerParameterInIndexOrder)
{
    FakeEngine engine;
    engine.now = 250;
    Patch patch;
    patch.engine = &engine;
    patch.initialize();

    VESK::EventTarget* self = &patch;
    std::vector<VESK::ClockId> ownClocks;
    std::vector<VESK::ParameterIndex> bangs;
    bool seenOwnClock = false;
    bool seenBang = false;
    for (const auto& e : engine.scheduled) {
        EXPECT_EQ(e.time, 250.0);
        if (e.kind == FakeEngine::Scheduled::Bang) {
            seenBang = true;
            bangs.push_back(e.index);
            continue;
        }
        EXPECT_FALSE(seenBang) << "clocks come before the bangs";
        EXPECT_FALSE(e.hasValue);
        if (e.target == self) {
            seenOwnClock = true;
            ownClocks.push_back(e.clock);
        } else {
            EXPECT_FALSE(seenOwnClock) << "the subpatchers' clocks come first";
        }
    }
    // The patch's own clock ids, compared exactly and in scheduling order.
    const std::vector<VESK::ClockId> expectedClocks = {-834257525, 0x01BE208A, 0x35360389,
                                                       -1697752436, 0x33DE948E, 0x6756778D};
    EXPECT_EQ(ownClocks, expectedClocks);
    // Nine bangs, one per parameter index from 0 to 8, in order.
    EXPECT_EQ(bangs, (std::vector<VESK::ParameterIndex>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // Both number boxes announce themselves at initialisation.
    const auto setup = engine.messagesTagged(TAG("setup"));
    // The two setup messages come from initialize() itself, not from the dispatch.
    ASSERT_EQ(setup.size(), 2u);
    EXPECT_EQ(setup[0].objectId, TAG("number_obj-1"));
    EXPECT_EQ(setup[1].objectId, TAG("number_obj-60"));
    for (const auto& m : setup) {
        EXPECT_EQ(m.number, 1.0);
    }
}

TEST(PatchStartup, BeforeTheFirstBlockTheGraphHoldsItsDefaults)
{
    FakeEngine engine;
    Patch patch;
    patch.engine = &engine;
    patch.initialize();
    EXPECT_EQ(patch.butterworth_01_freq, 1000.0);
    EXPECT_EQ(patch.envelope_01_gain1, 0.0);
    EXPECT_EQ(patch.rangefactor_01_value, 0.0);
    EXPECT_EQ(patch.voice_01_level, 1.0);
    EXPECT_EQ(patch.rect_tilde_01_pulsewidth, 0.5);
    EXPECT_EQ(patch.snapshot_01_interval, 100.0);
    // With no preparation the rate is still the 44.1 kHz default and the maximum block size is 0.
    EXPECT_EQ(patch.getSampleRate(), 44100.0);
    EXPECT_EQ(patch.getMaxBlockSize(), 0u);
}

TEST_F(PatchFixture, AfterStartUpEveryLoadTimeValueIsInPlaceAndEveryParameterWasReportedOnce)
{
    // Records from initialize() are cleared first, so the counts below see only what dispatching
    // produced.
    engine.clearRecords();
    engine.dispatchScheduled(*patch);

    EXPECT_EQ(patch->butterworth_01_freq, 10.0);
    EXPECT_EQ(patch->envelope_01_gain1, 5.0);
    EXPECT_EQ(patch->envelope_01_gain2, 5.0);
    EXPECT_EQ(patch->envelope_01_ceiling, 0.5);
    EXPECT_EQ(patch->rect_tilde_01_freqfactor, 0.25);
    EXPECT_EQ(patch->rect_tilde_02_freqfactor, 0.5);
    EXPECT_EQ(patch->highpass_01_basefreq, 80.0);
    EXPECT_EQ(patch->rangefactor_01_value, 1.0);
    EXPECT_EQ(patch->rangefactor_02_value, 1.0);
    EXPECT_EQ(patch->rect_tilde_01_pulsewidth, 0.75);
    EXPECT_EQ(patch->rect_tilde_02_pulsewidth, 0.75);
    EXPECT_EQ(patch->dry_01_gain, 0.5);
    EXPECT_EQ(patch->submix_01_gain, 0.5);
    EXPECT_EQ(patch->range_01_value, 0.32);
    EXPECT_EQ(patch->voice_02_level, 0.5);
    EXPECT_EQ(patch->voice_01_level, 0.0);
    EXPECT_EQ(patch->lowpass_01_amount, 0.0);
    EXPECT_EQ(patch->highpass_01_amount, 0.1);

    // Each parameter's reported value, indexed by parameter index.
    const double initial[9] = {0.5, 0.5, 0.32, 0.5, 0, 0, 0, 0.1, 0};
    ASSERT_EQ(engine.notices.size(), 9u);
    for (VESK::ParameterIndex i = 0; i < 9; ++i) {
        EXPECT_EQ(engine.notices[i].index, i);
        EXPECT_EQ(engine.notices[i].value, initial[i]);
    }
    // InstrumentRange's bang passes the range factor through "number_obj-60".
    const auto valout = engine.messagesTagged(TAG("valout"));
    ASSERT_EQ(valout.size(), 1u);
    EXPECT_EQ(valout[0].objectId, TAG("number_obj-60"));
    EXPECT_EQ(valout[0].number, 1.0);
    // Dispatch left nothing queued, so start-up runs once and does not repeat itself.
    EXPECT_TRUE(engine.scheduled.empty());
}

} // namespace
} // namespace patch_test
