/*
 * Tests the patch's preset tree. Right after initialize, getPreset writes an id, one sub-state per
 * parameter holding its value, and an __sps sub-state with four empty subpatchers. setPreset
 * applies values in the patch's object order, each through its setter. It ignores the preset id,
 * changes nothing for an empty state, and throws at a value that is not a double, leaving every
 * later parameter untouched. The tests use PatchFixture's patch and its FakeEngine notices, plus
 * one fresh patch for the round trip.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "FakePatchEngine.h"

namespace patch_test {
namespace {

struct Named {
    const char* name;
    VESK::ParameterIndex index;
    double initial;
};

// In the patch's object order.
const Named parameters[] = {
    {"SubMix", 1, 0.5}, {"Sub-2", 4, 0},      {"Wave", 5, 0},
    {"Sub-1", 3, 0.5},  {"LowPassFilter", 6, 0}, {"Dry", 0, 0.5},
    {"Range", 2, 0.32}, {"HighPassFilter", 7, 0.1}, {"InstrumentRange", 8, 0},
};
// These are the four names expected as entries under __sps.
const char* subpatchers[] = {"instrument_tracking_filter", "tracking_filters", "HPF", "LPF"};

TEST_F(PatchFixture, GetPresetRightAfterInitialize)
{
    VESK::PatcherState state;
    patch->getPreset(state);

    EXPECT_STREQ(state.getString("__presetid"), "vesk");
    for (const Named& p : parameters) {
        SCOPED_TRACE(p.name);
        VESK::PatcherState& sub = state.getSubState(p.name);
        EXPECT_EQ(sub.entries().size(), 1u);
        EXPECT_EQ(sub.getDouble("value"), p.initial);
    }
    // The lookup goes through a const reference, so it reaches the const getSubState overload.
    const VESK::PatcherState& sps = static_cast<const VESK::PatcherState&>(state).getSubState("__sps");
    EXPECT_EQ(sps.entries().size(), 4u);
    for (const char* name : subpatchers) {
        EXPECT_TRUE(sps.getSubState(name).isEmpty()) << name;
    }
    EXPECT_EQ(state.entries().size(), 11u); // id, nine parameters, __sps
}

// Wave is set to Full and InstrumentRange to High, so the loaded patch's range factor of 1.5 and
// pulse width of 0.5 show that the choices reached its graph. clearRecords drops initialize's
// notices, so the nine counted come from setPreset alone.
TEST_F(PatchFixture, PresetRoundTripIntoAFreshPatch)
{
    const double values[9] = {0.11, 0.22, 0.33, 0.44, 0.55, 1, 0.66, 0.77, 2};
    for (VESK::ParameterIndex i = 0; i < 9; ++i) {
        patch->setParameterValue(i, values[i], 0);
    }
    VESK::PatcherState state;
    patch->getPreset(state);

    FakeEngine otherEngine;
    Patch other;
    other.engine = &otherEngine;
    other.initialize();
    otherEngine.clearRecords();
    other.setPreset(0, state);
    for (VESK::ParameterIndex i = 0; i < 9; ++i) {
        EXPECT_EQ(other.getParameterValue(i), values[i]) << i;
    }
    // Applied in object order, each through its value setter.
    ASSERT_EQ(otherEngine.notices.size(), 9u);
    // The notices must follow the order of the parameters table, not the index order.
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(otherEngine.notices[k].index, parameters[k].index);
    }
    EXPECT_EQ(other.rangefactor_01_value, 1.5);
    EXPECT_EQ(other.rect_tilde_01_pulsewidth, 0.5);
}

// An empty state sends no notices and keeps every initial value. After the lookups, the state
// holds nine parameter sub-states plus __sps, and no id.
TEST_F(PatchFixture, SetPresetWithAnEmptyStateChangesNothingAndFillsTheTree)
{
    VESK::PatcherState state;
    patch->setPreset(0, state);
    EXPECT_TRUE(engine.notices.empty());
    for (const Named& p : parameters) {
        EXPECT_EQ(patch->getParameterValue(p.index), p.initial) << p.name;
        EXPECT_TRUE(state.getSubState(p.name).isEmpty()) << p.name;
    }
    EXPECT_FALSE(state.containsValue("__presetid"));
    EXPECT_EQ(state.getSubState("__sps").entries().size(), 4u);
    EXPECT_EQ(state.entries().size(), 10u);
}

TEST_F(PatchFixture, SetPresetIgnoresThePresetId)
{
    struct Row {
        const char* what;
        const char* presetId; // null: absent
    };
    const Row rows[] = {{"ours", "vesk"}, {"absent", nullptr}, {"another patch's", "other"}};
    // Wave is reset to Half before each row. The preset's 0.7 rounds to Full whatever the id says.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        patch->setParameterValue(5, 0, 0);
        VESK::PatcherState state;
        if (r.presetId != nullptr) {
            state.add("__presetid", r.presetId);
        }
        state.getSubState("Wave").add("value", 0.7);
        patch->setPreset(0, state);
        EXPECT_EQ(patch->getParameterValue(5), 1.0);
    }
}

// SubMix comes before Wave in object order and is applied. Reading Wave's text as a double throws
// and stops the load, so Sub-1 keeps its initial 0.5.
TEST_F(PatchFixture, SetPresetStopsAtASubStateWithoutADoubleValue)
{
    VESK::PatcherState state;
    state.getSubState("SubMix").add("value", 0.9);
    state.getSubState("Wave").add("value", "Full"); // a text, not a double
    state.getSubState("Sub-1").add("value", 0.1);
    EXPECT_THROW(patch->setPreset(0, state), std::bad_variant_access);
    EXPECT_EQ(patch->getParameterValue(1), 0.9); // before Wave in object order
    EXPECT_EQ(patch->getParameterValue(3), 0.5); // after it: untouched
}

} // namespace
} // namespace patch_test
