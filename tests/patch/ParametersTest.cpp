/*
 * Tests how the patch handles parameters: clamping, rounding and normalisation for each parameter,
 * names and info records, how sets are reported to the engine and the preset, where a set's time
 * falls within a block, that values reach the graph fields, and that sets allocate nothing once
 * started. Most tests use PatchFixture's patch, whose FakeEngine records notices and preset
 * touches; two build their own Patch. The value checks are a single table run through one switch,
 * and each row names the call it exercises.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FakePatchEngine.h"

namespace patch_test {
namespace {

// Round calls veskRound directly instead of a patch method. Name and Id compare strings instead of
// doubles.
enum class Op { Set, Get, ToNormalized, FromNormalized, Constrain, Round, Name, Id };

struct ValueCase {
    const char* what;
    Op op;
    VESK::ParameterIndex index;
    double input;
    double expected;
    // Only Name and Id rows read this; every other row leaves it null.
    const char* text = nullptr; // Name, Id
};

// NaN and infinity inputs check where non-finite values land: NaN at the minimum (or 0 when
// converting from normalised), infinity at the maximum.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Wave (5) has two choices over [0, 1] and InstrumentRange (8) has three over [0, 2]. The others
// shown are continuous over [0, 1]. Normalising a choice snaps it to a step first: InstrumentRange
// 0.7 rounds to 1, which over its range of 2 gives 0.5. From normalised, 0.25 × 2 = 0.5 rounds
// half away to 1, while 0.24 gives 0.48 and rounds to 0. Indices 9 and 12 lie past the nine
// parameters, and ~0ull is the largest index. Every zero result must be +0.
const ValueCase valueCases[] = {
    {"Dry above its maximum", Op::Set, 0, 1.7, 1.0},
    {"Dry below its minimum", Op::Set, 0, -0.3, 0.0},
    {"Dry inside its range", Op::Set, 0, 0.25, 0.25},
    {"Dry NaN becomes the minimum", Op::Set, 0, NaN, 0.0},
    {"Dry infinity becomes the maximum", Op::Set, 0, Inf, 1.0},
    {"Wave 0.49 rounds to Half", Op::Set, 5, 0.49, 0.0},
    {"Wave 0.5 rounds to Full", Op::Set, 5, 0.5, 1.0},
    {"Wave slightly negative is +0", Op::Set, 5, -0.2, 0.0},
    {"InstrumentRange 0.4", Op::Set, 8, 0.4, 0.0},
    {"InstrumentRange 1.5 rounds up", Op::Set, 8, 1.5, 2.0},
    {"InstrumentRange 2.7 clamps", Op::Set, 8, 2.7, 2.0},
    {"InstrumentRange -1 clamps", Op::Set, 8, -1.0, 0.0},
    {"InstrumentRange 0.5 rounds half away", Op::Set, 8, 0.5, 1.0},
    {"InstrumentRange NaN becomes Standard", Op::Set, 8, NaN, 0.0},
    {"to normalised: InstrumentRange 1", Op::ToNormalized, 8, 1.0, 0.5},
    {"to normalised: InstrumentRange 0.7 snaps", Op::ToNormalized, 8, 0.7, 0.5},
    {"to normalised: InstrumentRange 1.5 snaps", Op::ToNormalized, 8, 1.5, 1.0},
    {"to normalised: InstrumentRange above", Op::ToNormalized, 8, 3.0, 1.0},
    {"to normalised: Wave 0.3", Op::ToNormalized, 5, 0.3, 0.0},
    {"to normalised: continuous value itself", Op::ToNormalized, 2, 0.37, 0.37},
    {"to normalised: continuous clamps", Op::ToNormalized, 0, 1.4, 1.0},
    {"to normalised: continuous below", Op::ToNormalized, 0, -2.0, 0.0},
    {"to normalised: NaN is the minimum", Op::ToNormalized, 8, NaN, 0.0},
    {"from normalised: InstrumentRange 0.24", Op::FromNormalized, 8, 0.24, 0.0},
    {"from normalised: InstrumentRange 0.25", Op::FromNormalized, 8, 0.25, 1.0},
    {"from normalised: InstrumentRange 0.75", Op::FromNormalized, 8, 0.75, 2.0},
    {"from normalised: InstrumentRange above 1", Op::FromNormalized, 8, 7.0, 2.0},
    {"from normalised: Wave 0.5", Op::FromNormalized, 5, 0.5, 1.0},
    {"from normalised: Wave 0.49", Op::FromNormalized, 5, 0.49, 0.0},
    {"from normalised: continuous", Op::FromNormalized, 7, 0.6, 0.6},
    {"from normalised: continuous below 0", Op::FromNormalized, 7, -0.6, 0.0},
    {"from normalised: NaN is 0", Op::FromNormalized, 1, NaN, 0.0},
    {"constrain: Wave rounds", Op::Constrain, 5, 0.5, 1.0},
    {"constrain: InstrumentRange -0.4 is +0", Op::Constrain, 8, -0.4, 0.0},
    {"constrain: continuous clamps", Op::Constrain, 3, 1.2, 1.0},
    {"constrain: continuous keeps fractions", Op::Constrain, 3, 0.123, 0.123},
    {"bogus index: from normalised clamps", Op::FromNormalized, 12, 1.5, 1.0},
    {"bogus index: to normalised unchanged", Op::ToNormalized, 12, 1.5, 1.5},
    {"bogus index: constrain unchanged", Op::Constrain, 12, 1.5, 1.5},
    {"bogus index: set stores nothing", Op::Set, 9, 0.7, 0.0},
    {"bogus index: value is 0", Op::Get, 9, 0, 0.0},
    {"bogus index: name", Op::Name, 9, 0, 0, "bogus"},
    {"bogus index: id", Op::Id, 9, 0, 0, "bogus"},
    {"bogus index: the largest index", Op::Name, ~0ull, 0, 0, "bogus"},
    {"round 2.5", Op::Round, 0, 2.5, 3},
    {"round 2.4", Op::Round, 0, 2.4, 2},
    {"round -2.5", Op::Round, 0, -2.5, -3},
    {"round -2.4", Op::Round, 0, -2.4, -2},
    {"round -0.5", Op::Round, 0, -0.5, -1},
    {"round -0.4 is +0", Op::Round, 0, -0.4, 0},
    {"round -0 is +0", Op::Round, 0, -0.0, 0},
};

// Every row runs on the same fixture patch in table order, so Set rows leave their values behind.
// Each Set row reads back what was stored, not what was passed, and "value is 0" for index 9
// follows a set to that index.
TEST_F(PatchFixture, ValuesRoundingAndNormalisation)
{
    for (const ValueCase& c : valueCases) {
        SCOPED_TRACE(c.what);
        double got = 0;
        switch (c.op) {
        case Op::Set:
            patch->setParameterValue(c.index, c.input, 0);
            got = patch->getParameterValue(c.index);
            break;
        case Op::ToNormalized: got = patch->convertToNormalizedParameterValue(c.index, c.input); break;
        case Op::FromNormalized: got = patch->convertFromNormalizedParameterValue(c.index, c.input); break;
        case Op::Constrain: got = patch->constrainParameterValue(c.index, c.input); break;
        case Op::Get: got = patch->getParameterValue(c.index); break;
        case Op::Round: got = VESK::vesk_source_detail::veskRound(c.input); break;
        // Skips the double check below, because got stays 0 for string rows.
        case Op::Name: EXPECT_STREQ(patch->getParameterName(c.index), c.text); continue;
        case Op::Id: EXPECT_STREQ(patch->getParameterId(c.index), c.text); continue;
        }
        EXPECT_DOUBLE_EQ(got, c.expected);
        // EXPECT_DOUBLE_EQ counts -0 and +0 as equal, so signbit catches a negative zero wherever
        // zero is expected, such as Wave at -0.2 or round of -0.4.
        if (c.expected == 0) {
            EXPECT_FALSE(std::signbit(got)) << "negative zero";
        }
    }
}

// Each of the nine names equals its id. Sub-1 and Sub-2 keep the hyphen in both.
TEST(PatchParameters, NamesAndIds)
{
    Patch patch;
    const char* names[] = {"Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter",
                           "InstrumentRange"};
    EXPECT_EQ(patch.getNumParameters(), 9u);
    for (VESK::ParameterIndex i = 0; i < 9; ++i) {
        EXPECT_STREQ(patch.getParameterName(i), names[i]);
        EXPECT_STREQ(patch.getParameterId(i), names[i]);
    }
}

TEST(PatchParameters, InfoRecords)
{
    // A steps value of 0 marks a continuous parameter, which has no choice texts. Choice
    // parameters have as many steps as texts.
    struct Row {
        VESK::ParameterIndex index;
        double minimum, maximum, initial;
        int steps;
        std::vector<std::string> choices;
    };
    const Row rows[] = {
        {0, 0, 1, 0.5, 0, {}},   {1, 0, 1, 0.5, 0, {}}, {2, 0, 1, 0.32, 0, {}},
        {3, 0, 1, 0.5, 0, {}},   {4, 0, 1, 0, 0, {}},   {5, 0, 1, 0, 2, {"Half", "Full"}},
        {6, 0, 1, 0, 0, {}},     {7, 0, 1, 0.1, 0, {}}, {8, 0, 2, 0, 3, {"Standard", "Low", "High"}},
    };
    Patch patch;
    // callerTexts is placed in enumValues before each call. Continuous rows then show that
    // getParameterInfo leaves this field as the caller set it.
    const char* callerTexts[] = {"left", "alone"};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        VESK::ParameterInfo info;
        info.enumValues = callerTexts;
        patch.getParameterInfo(r.index, &info);
        EXPECT_EQ(info.type, VESK::ParameterTypeNumber);
        EXPECT_EQ(info.ioType, VESK::IOTypeUndefined);
        EXPECT_EQ(info.minimum, r.minimum);
        EXPECT_EQ(info.maximum, r.maximum);
        EXPECT_EQ(info.initialValue, r.initial);
        EXPECT_EQ(info.exponent, 1.0);
        EXPECT_EQ(info.steps, r.steps);
        EXPECT_FALSE(info.debug);
        EXPECT_TRUE(info.extraFlag1 && info.extraFlag2 && info.extraFlag3);
        EXPECT_TRUE(info.visible);
        EXPECT_STREQ(info.displayName, "");
        EXPECT_STREQ(info.unit, "");
        EXPECT_EQ(info.signalIndex, -1);
        if (r.choices.empty()) {
            EXPECT_EQ(info.enumValues, callerTexts) << "continuous parameters leave the texts as set";
        } else {
            for (std::size_t k = 0; k < r.choices.size(); ++k) {
                EXPECT_STREQ(info.enumValues[k], r.choices[k].c_str());
            }
        }
    }

    // Index 9 is past the last parameter. The record then comes back not visible, with maximum 1
    // and no texts.
    VESK::ParameterInfo untouched;
    patch.getParameterInfo(9, &untouched);
    EXPECT_FALSE(untouched.visible);
    EXPECT_EQ(untouched.maximum, 1.0);
    EXPECT_EQ(untouched.enumValues, nullptr);
}

// Two identical sets of Sub-1 to 0.8 both reach the engine as notices. Only the first changes the
// value, so only it touches the preset.
TEST_F(PatchFixture, EverySetIsReportedButOnlyChangesTouchThePreset)
{
    patch->setParameterValue(3, 0.8, 0);
    patch->setParameterValue(3, 0.8, 0);
    ASSERT_EQ(engine.notices.size(), 2u);
    for (const auto& n : engine.notices) {
        EXPECT_EQ(n.index, 3u);
        EXPECT_EQ(n.value, 0.8);
        EXPECT_FALSE(n.ignoreValue);
    }
    EXPECT_EQ(engine.presetTouches, 1);
}

TEST_F(PatchFixture, FirstSetToTheInitialValueTouchesOnlyWhenItDiffersFromZero)
{
    // The last-reported value starts at 0. Dry's 0.5 differs from it and counts as a change.
    // Sub-2's initial 0 does not.
    patch->setParameterValue(0, 0.5, 0); // Dry: last reported starts at 0
    EXPECT_EQ(engine.presetTouches, 1);
    patch->setParameterValue(4, 0.0, 0); // Sub-2: initial 0
    EXPECT_EQ(engine.presetTouches, 1);
}

// At 48 kHz, with a 64-sample block starting at engine time 1000 ms, a set's time in milliseconds
// becomes a sample offset. 10 samples' worth gives 10. A time before the block gives 0. 1000 + 5
// ms is 240 samples in, so it clamps to 63, the last sample. 1.6 samples rounds to 2 and 1.4 to 1.
// getPatcherTime returns the set's own time even when the offset was clamped.
TEST_F(PatchFixture, SetsPlaceTheirTimeWithinTheBlock)
{
    patch->prepareToProcess(48000, 64, false);
    // vs is the block size the offset is clamped against; it is set here by hand.
    patch->vs = 64;
    engine.now = 1000;
    struct Row {
        double time;
        VESK::Index offset;
    };
    const Row rows[] = {
        {1000, 0},
        {1000 + 10 * 1000.0 / 48000, 10},
        {999, 0},           // before the block start
        {1000 + 5, 63},     // beyond the block
        {1000 + 1.6 * 1000.0 / 48000, 2},
        {1000 + 1.4 * 1000.0 / 48000, 1},
    };
    for (const Row& r : rows) {
        patch->setParameterValue(1, 0.3, r.time);
        EXPECT_EQ(patch->sampleOffsetIntoNextAudioBuffer, r.offset) << r.time;
        EXPECT_EQ(patch->getPatcherTime(), r.time);
    }
}

// The continuous parameters land in graph fields after started(). Sub-1 (3) goes to voice_02_level
// and Sub-2 (4) to voice_01_level.
TEST_F(PatchFixture, ParameterValuesReachTheGraph)
{
    started();
    patch->setParameterValue(0, 0.1, 0);
    patch->setParameterValue(1, 0.2, 0);
    patch->setParameterValue(2, 0.3, 0);
    patch->setParameterValue(3, 0.4, 0);
    patch->setParameterValue(4, 0.6, 0);
    patch->setParameterValue(6, 0.7, 0);
    patch->setParameterValue(7, 0.8, 0);
    EXPECT_EQ(patch->dry_01_gain, 0.1);
    EXPECT_EQ(patch->submix_01_gain, 0.2);
    EXPECT_EQ(patch->range_01_value, 0.3);
    EXPECT_EQ(patch->voice_02_level, 0.4);
    EXPECT_EQ(patch->voice_01_level, 0.6);
    EXPECT_EQ(patch->lowpass_01_amount, 0.7);
    EXPECT_EQ(patch->highpass_01_amount, 0.8);

    struct Choice {
        VESK::ParameterIndex index;
        double value;
        double pulseWidth, rangeFactor;
    };
    // Wave Half gives a pulse width of 0.75 and Full gives 0.5 on both rect fields.
    // InstrumentRange Standard, Low and High give range factors of 1, 0.5 and 1.5 on both
    // rangefactor fields. The rows run in order, so each expects the other choice as the earlier
    // rows left it.
    const Choice choices[] = {{5, 0, 0.75, 1}, {5, 1, 0.5, 1}, {8, 1, 0.5, 0.5}, {8, 2, 0.5, 1.5}, {8, 0, 0.5, 1}};
    for (const Choice& c : choices) {
        patch->setParameterValue(c.index, c.value, 0);
        EXPECT_EQ(patch->rect_tilde_01_pulsewidth, c.pulseWidth);
        EXPECT_EQ(patch->rect_tilde_02_pulsewidth, c.pulseWidth);
        EXPECT_EQ(patch->rangefactor_01_value, c.rangeFactor);
        EXPECT_EQ(patch->rangefactor_02_value, c.rangeFactor);
    }
}

// The notices are reserved before the scope opens, so the fake engine's records of the 18 sets
// don't count. The controller message carries status 0xB0, controller 0 and value 99.
TEST_F(PatchFixture, ParameterSetsAndControllersAllocateNothingOnceStarted)
{
    started();
    const VESK::u8 cc[3] = {0xB0, 0, 99};
    engine.notices.reserve(64);
    ombrelo_test::AllocationScope scope;
    for (VESK::ParameterIndex i = 0; i < 9; ++i) {
        patch->setParameterValue(i, 0.9, 0);
        patch->setParameterValueNormalized(i, 0.1, 0);
    }
    patch->processMidiEvent(0, 0, cc, 3);
    EXPECT_EQ(scope.count(), 0u);
}

// A fresh patch's first value of a choice parameter, on each road a block may bring it by:
// the list lookups behind Wave and InstrumentRange must already have their room.
TEST(PatchParameters, AFreshPatchsFirstChoiceAllocatesNothing)
{
    // Each row builds its own FakeEngine and Patch, so the choice is that patch's first. Reserving
    // records before the scope keeps the fake's own growth out of the count.
    enum class Road { Set, Normalized, Preset };
    const char* const roadNames[] = {"set", "set normalised", "preset"};
    struct Row {
        Road road;
        VESK::ParameterIndex index;
        double value;
        double pulseWidth, rangeFactor;
    };
    // The range factor stays 0 until InstrumentRange is first set.
    const Row rows[] = {
        {Road::Set, 5, 0, 0.75, 0},
        {Road::Set, 5, 1, 0.5, 0},
        {Road::Set, 8, 0, 0.5, 1},
        {Road::Set, 8, 1, 0.5, 0.5},
        {Road::Set, 8, 2, 0.5, 1.5},
        {Road::Normalized, 5, 1, 0.5, 0},
        {Road::Normalized, 8, 0.5, 0.5, 0.5},
        // A preset sets every parameter: the other choice takes its initial value.
        {Road::Preset, 5, 0, 0.75, 1},
        {Road::Preset, 5, 1, 0.5, 1},
        {Road::Preset, 8, 2, 0.75, 1.5},
    };
    for (const Row& r : rows) {
        // The road's numeric value indexes roadNames, so the names must stay in the enum's order.
        SCOPED_TRACE(testing::Message() << roadNames[static_cast<int>(r.road)] << ": parameter " << r.index
                                        << " to " << r.value);
        // A preset whole, as the engine hands one to the patch: every sub-state it reads is there.
        VESK::PatcherState preset;
        // The preset comes from a separate patch, built before the scope opens, so its allocations
        // aren't counted. Because it carries every parameter, setting InstrumentRange to 2 also
        // brings Wave's initial Half, hence the pulse width of 0.75.
        if (r.road == Road::Preset) {
            Patch source;
            source.initialize();
            source.setParameterValue(r.index, r.value, 0);
            source.getPreset(preset);
        }
        FakeEngine engine;
        engine.notices.reserve(16);
        engine.messages.reserve(16);
        Patch patch;
        patch.engine = &engine;
        patch.initialize();

        ombrelo_test::AllocationScope scope;
        switch (r.road) {
        case Road::Set: patch.setParameterValue(r.index, r.value, 0); break;
        case Road::Normalized: patch.processNormalizedParameterEvent(r.index, r.value, 0); break;
        case Road::Preset: patch.setPreset(0, preset); break;
        }
        // Reading the graph fields checks that the value arrived, not only that nothing was
        // allocated. Normalised InstrumentRange 0.5 becomes Low, so its factor is 0.5.
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(patch.rect_tilde_01_pulsewidth, r.pulseWidth);
        EXPECT_EQ(patch.rangefactor_01_value, r.rangeFactor);
    }
}

} // namespace
} // namespace patch_test
