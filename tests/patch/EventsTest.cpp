/*
 * Drives a veskmatic patch through the fake engine and checks the results. Inputs are MIDI bytes,
 * number and bang messages, clock events and parameter events; checks cover patch fields,
 * parameter values, and the notices and messages the engine recorded. Each TEST_F gets a fresh
 * patch from PatchFixture, and most call started() first, so the start-up events have run and the
 * records are empty when a case begins. Table-driven tests loop over rows under SCOPED_TRACE so a
 * failure names its row. A few tests use a bare Patch or the exported factory instead of the
 * fixture's patch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FakePatchEngine.h"

namespace patch_test {
namespace {

// A CC 0 message on any channel moves all four targets to one value and notifies them in the order
// of targets. Controller 1, note on and pitch bend leave them alone. For example, CC 0 = 64 gives
// 0.503937007872 on each target.
TEST_F(PatchFixture, MidiControlChangeZeroSetsFourParameters)
{
    struct Row {
        const char* what;
        VESK::u8 bytes[3];
        bool changes;
        double value;
    };
    const Row rows[] = {
        {"CC 0 = 127 on channel 5", {0xB4, 0, 127}, true, 0.999999999996},
        {"CC 0 = 64 on channel 1", {0xB0, 0, 64}, true, 0.503937007872},
        {"CC 0 = 0 on channel 16", {0xBF, 0, 0}, true, 0.0},
        {"controller 1", {0xB0, 1, 127}, false, 0},
        {"note on", {0x90, 0, 127}, false, 0},
        {"pitch bend", {0xE0, 0, 127}, false, 0},
    };
    // SubMix, Sub-2, Sub-1, Range
    const VESK::ParameterIndex targets[4] = {1, 4, 3, 2};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (VESK::ParameterIndex i : targets) {
            // Every target starts each row at 0.25, so a row that must not react can be told apart
            // from one that set the value.
            patch->setParameterValue(i, 0.25, 0);
        }
        // Drops the notices raised by the resets, so only those caused by the MIDI event are
        // counted below.
        engine.clearRecords();
        patch->processMidiEvent(0, 0, r.bytes, 3);
        for (VESK::ParameterIndex i : targets) {
            EXPECT_NEAR(patch->getParameterValue(i), r.changes ? r.value : 0.25, 1e-15) << i;
        }
        // range_01_value mirrors Range (parameter 2), whether or not the row changed it.
        EXPECT_EQ(patch->range_01_value, patch->getParameterValue(2));
        if (r.changes) {
            // ASSERT rather than EXPECT, so the loop below never indexes past a short notices
            // vector.
            ASSERT_EQ(engine.notices.size(), 4u);
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_EQ(engine.notices[k].index, targets[k]);
            }
        } else {
            EXPECT_TRUE(engine.notices.empty());
        }
    }
}

// One message, bang or clock delivered to the started patch.
struct Step {
    // kind decides which of the other fields deliver() reads; the rest are ignored.
    enum Kind { Num, Bang, Clock, Param } kind;
    const char* tag;      // Num, Bang: the message tag text
    const char* objectId; // Num, Bang: the object id text
    double number;        // Num: payload; Clock: value; Param: value
    VESK::ClockId clock;  // Clock: id; Param: parameter index
};

// Expected state once all steps have run. rangeFactor is checked against both rangefactor fields
// and meterBox against numberobj_01_value. format1 and format60 are the two boxes' current
// formats, valout lists the outgoing valout messages in order, and instrumentRange is parameter 8.
struct MessageCase {
    const char* what;
    std::vector<Step> steps;
    double rangeFactor;
    double meterBox;
    std::int64_t format1, format60;
    std::vector<std::pair<std::string, double>> valout; // object id text, value
    double instrumentRange;
};

// Sends one Step to the matching patch entry point at time 0. For Param, the clock field carries
// the parameter index.
void deliver(Patch& patch, const Step& s)
{
    switch (s.kind) {
    case Step::Num: patch.processNumMessage(TAG(s.tag), TAG(s.objectId), 0, s.number); break;
    case Step::Bang: patch.processBangMessage(TAG(s.tag), TAG(s.objectId), 0); break;
    case Step::Clock: patch.processClockEvent(0, s.clock, true, s.number); break;
    case Step::Param: patch.setParameterValue(static_cast<VESK::ParameterIndex>(s.clock), s.number, 0); break;
    }
}

TEST_F(PatchFixture, NumberBoxesFormatsAndValueOutput)
{
    // The defaults seen in the rows are a range factor of 1 and format 6 on both boxes. A format
    // is clamped to 0..6 and truncated, so 9 gives 6, -3 gives 0 and 3.8 gives 3. In the cutting
    // row, format 1 followed by valin -2.5 leaves -2, not -3.
    const MessageCase cases[] = {
        {"valin to number_obj-60 sets the range factor only",
         {{Step::Num, "valin", "number_obj-60", 0.7, 0}}, 0.7, 0, 6, 6, {{"number_obj-60", 0.7}}, 0},
        {"format 0 makes number_obj-60 cut its values",
         {{Step::Num, "format", "number_obj-60", 0, 0}, {Step::Num, "valin", "number_obj-60", 0.7, 0}},
         0, 0, 6, 0, {{"number_obj-60", 0}}, 0},
        {"format 9 is limited to 6", {{Step::Num, "format", "number_obj-1", 9, 0}}, 1, 0, 6, 6, {}, 0},
        {"format -3 is limited to 0", {{Step::Num, "format", "number_obj-1", -3, 0}}, 1, 0, 0, 6, {}, 0},
        {"format 3.8 is cut to 3", {{Step::Num, "format", "number_obj-60", 3.8, 0}}, 1, 0, 6, 3, {}, 0},
        {"valin to number_obj-1 goes nowhere",
         {{Step::Num, "valin", "number_obj-1", -2.5, 0}}, 1, -2.5, 6, 6, {{"number_obj-1", -2.5}}, 0},
        {"cut values toward zero",
         {{Step::Num, "format", "number_obj-1", 1, 0}, {Step::Num, "valin", "number_obj-1", -2.5, 0}},
         1, -2, 1, 6, {{"number_obj-1", -2}}, 0},
        {"InstrumentRange High sends 1.5 through number_obj-60",
         {{Step::Param, nullptr, nullptr, 2, 8}}, 1.5, 0, 6, 6, {{"number_obj-60", 1.5}}, 2},
        {"a cutting box cuts the range factor too",
         {{Step::Num, "format", "number_obj-60", 0, 0}, {Step::Param, nullptr, nullptr, 1, 8}},
         0, 0, 6, 0, {{"number_obj-60", 0}}, 1},
        {"the meter clock shows its value",
         {{Step::Clock, nullptr, nullptr, 0.25, 0x622A0C4F}}, 1, 0.25, 6, 6, {{"number_obj-1", 0.25}}, 0},
        {"valin to an unknown object", {{Step::Num, "valin", "number_obj-2", 0.3, 0}}, 1, 0, 6, 6, {}, 0},
        {"an unknown message to a box", {{Step::Num, "set", "number_obj-60", 0.3, 0}}, 1, 0, 6, 6, {}, 0},
        {"an unknown clock id", {{Step::Clock, nullptr, nullptr, 0.3, 12345}}, 1, 0, 6, 6, {}, 0},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Queued clock events hold a pointer to their target, and the old patch is destroyed on
        // the next line. Dispatching them afterwards would call into a dead object.
        engine.scheduled.clear(); // aimed at the patch being replaced
        // A fresh patch per case, so formats and values set by earlier cases do not carry over.
        patch = std::make_unique<Patch>();
        patch->engine = &engine;
        patch->initialize();
        // Runs the new patch's start-up events and clears their records before the case's own
        // steps.
        started();
        for (const Step& s : c.steps) {
            deliver(*patch, s);
        }
        EXPECT_EQ(patch->rangefactor_01_value, c.rangeFactor);
        EXPECT_EQ(patch->rangefactor_02_value, c.rangeFactor);
        EXPECT_EQ(patch->numberobj_01_value, c.meterBox);
        EXPECT_EQ(patch->numberobj_01_currentFormat, c.format1);
        EXPECT_EQ(patch->numberobj_02_currentFormat, c.format60);
        // Reads 0 unless a Param step set parameter 8.
        EXPECT_EQ(patch->getParameterValue(8), c.instrumentRange);
        const auto valout = engine.messagesTagged(TAG("valout"));
        // ASSERT, so the element comparisons below stay in bounds.
        ASSERT_EQ(valout.size(), c.valout.size());
        for (std::size_t k = 0; k < valout.size(); ++k) {
            EXPECT_EQ(valout[k].objectId, TAG(c.valout[k].first.c_str()));
            EXPECT_EQ(valout[k].number, c.valout[k].second);
        }
        // Comparing against the full message count shows that nothing other than valout was sent.
        EXPECT_EQ(engine.messages.size(), valout.size()) << "nothing but valout goes out";
    }
}

// Each load-time object writes its field when its own clock fires and when a startupbang is
// addressed to its own id. The -1 sentinel exposes any input that should do nothing.
TEST_F(PatchFixture, LoadTimeObjectsFireOnTheirClockOrAStartupBang)
{
    started();
    struct Row {
        const char* object;
        VESK::ClockId clock;
        // A pointer to member lets one loop write and read whichever double field of Patch a row
        // names.
        double Patch::*field;
        double value;
    };
    // Two rows share loadmess_obj-25 and its clock because that object sets both envelope gains.
    const Row rows[] = {
        {"loadmess_obj-25", -834257525, &Patch::envelope_01_gain1, 5.0},
        {"loadmess_obj-25", -834257525, &Patch::envelope_01_gain2, 5.0},
        {"loadmess_obj-42", 0x01BE208A, &Patch::envelope_01_ceiling, 0.5},
        {"loadmess_obj-83", 0x35360389, &Patch::rect_tilde_01_freqfactor, 0.25},
        {"loadmess_obj-13", -1697752436, &Patch::rect_tilde_02_freqfactor, 0.5},
        {"loadmess_obj-4", 0x33DE948E, &Patch::highpass_01_basefreq, 80.0},
        {"loadmess_obj-10", 0x6756778D, &Patch::butterworth_01_freq, 10.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.object);
        (*patch).*r.field = -1;
        patch->processBangMessage(TAG("bang"), TAG(r.object), 0);
        EXPECT_EQ((*patch).*r.field, -1) << "another tag does nothing";
        patch->processBangMessage(TAG("startupbang"), TAG("number_obj-1"), 0);
        EXPECT_EQ((*patch).*r.field, -1) << "startupbang to another object does nothing";
        patch->processBangMessage(TAG("startupbang"), TAG(r.object), 0);
        EXPECT_EQ((*patch).*r.field, r.value);
        (*patch).*r.field = -1;
        // The clock fires without a value (hasValue false), and that alone restores the field.
        patch->processClockEvent(0, r.clock, false, 0);
        EXPECT_EQ((*patch).*r.field, r.value);
    }
    // None of these bangs or clocks sent a message or raised a parameter notice.
    EXPECT_TRUE(engine.messages.empty());
    EXPECT_TRUE(engine.notices.empty());
}

// The first element that rounds to an index inside the lookup's list is used; the others are
// skipped. For {-1, 5, 1, 2}, -1 and 5 are skipped and 1 yields 0.5. The list is stored whole even
// when no element is valid, and then nothing is sent.
TEST_F(PatchFixture, ListLookupsSkipIndicesOutsideTheirList)
{
    started();
    struct Row {
        const char* what;
        std::vector<double> input;
        bool sends;
        double value;
    };
    const Row rows[] = {
        {"first valid element wins", {-1, 5, 1, 2}, true, 0.5},
        {"elements are rounded", {1.5}, true, 1.5},
        {"-0.4 rounds to index 0", {-0.4}, true, 1.0},
        {"nothing valid", {-1, 3, 7}, false, 0},
        {"an empty list", {}, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The -7 sentinel shows whether the lookup sent a value on to rangefactor_01_value.
        patch->rangefactor_01_value = -7;
        engine.clearRecords();
        VESK::listbase<double, 1> input;
        for (double v : r.input) {
            input.push(v);
        }
        patch->listlookup_02_input_set(input);
        EXPECT_EQ(patch->listlookup_02_input.length, r.input.size());
        EXPECT_EQ(patch->rangefactor_01_value, r.sends ? r.value : -7);
        EXPECT_EQ(engine.messagesTagged(TAG("valout")).size(), r.sends ? 1u : 0u);
    }
    patch->listlookup_01_input_set(VESK::listbase<double, 1>{2});
    EXPECT_EQ(patch->rect_tilde_01_pulsewidth, 0.75) << "index 2 is beyond [0.75, 0.5]";
}

// Each tag literal must equal both TAG and StringHasher::hash of its text, and resolveTag must map
// it back to that text. A tag the patch does not know resolves to an empty string.
TEST(PatchTags, ResolveTag)
{
    Patch patch;
    const char* texts[] = {"valin",           "format",          "valout",          "setup",
                           "startupbang",     "number_obj-1",    "number_obj-60",   "loadmess_obj-25",
                           "loadmess_obj-42", "loadmess_obj-83", "loadmess_obj-13", "loadmess_obj-4",
                           "loadmess_obj-10"};
    const VESK::MessageTag tags[] = {0x25A08786, 0x374297D7, 0xCD02B92D, 0x17F32C7D, 0xF18A7415,
                                     0x3E8468A5, 0xCB3FC206, 0x85C7F49A, 0x85C9F515, 0x85CDF612,
                                     0x85C6F459, 0xFB7BA25D, 0x85C6F456};
    // The count 13 is the length of both arrays, so a new text needs its tag added and the count
    // raised.
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(TAG(texts[i]), tags[i]) << texts[i];
        EXPECT_EQ(TAG(texts[i]), VESK::StringHasher::hash(texts[i])) << texts[i];
        EXPECT_STREQ(patch.resolveTag(tags[i]), texts[i]);
    }
    EXPECT_STREQ(patch.resolveTag(0x12345678), "");
}

// Ids with a subpatcher prefix are routed into p_02. Only startupbang resets
// filtercoeff_tilde_06_gain; valin and a plain bang leave the 0.3 sentinel.
TEST_F(PatchFixture, MessagesAndTagsReachTheSubpatchers)
{
    started();
    patch->p_02.filtercoeff_tilde_06_gain = 0.3;
    patch->processNumMessage(TAG("valin"), TAG("tracking_filters/loadmess_obj-116"), 0, 2);
    patch->processBangMessage(TAG("bang"), TAG("tracking_filters/loadmess_obj-116"), 0);
    EXPECT_EQ(patch->p_02.filtercoeff_tilde_06_gain, 0.3);
    patch->processBangMessage(TAG("startupbang"), TAG("tracking_filters/loadmess_obj-116"), 0);
    EXPECT_EQ(patch->p_02.filtercoeff_tilde_06_gain, 1.0);

    // The top patch also resolves its subpatchers' tags to their full prefixed text.
    EXPECT_STREQ(patch->resolveTag(0x3439499B), "tracking_filters/loadmess_obj-116");
    EXPECT_STREQ(patch->resolveTag(0xDF51DC63), "LPF/loadmess_obj-81");
    EXPECT_STREQ(patch->resolveTag(0x106FAD62), "HPF/loadmess_obj-40");
}

// listquicksort sorts keys between inclusive bounds and makes the same swaps in values. Because
// values start as 0..n-1, they record where each key came from. For example, {3, 1, 2, 0}
// descending gives values {0, 2, 1, 3}.
TEST(PatchSort, QuicksortCarriesTheCompanionList)
{
    struct Row {
        std::vector<unsigned long long> keys;
        bool ascending;
        std::vector<unsigned long long> sortedKeys, sortedValues;
    };
    const Row rows[] = {
        {{3, 1, 2, 0}, true, {0, 1, 2, 3}, {3, 1, 2, 0}},
        {{3, 1, 2, 0}, false, {3, 2, 1, 0}, {0, 2, 1, 3}},
        {{0, 0, 0, 0, 0}, true, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
        {{5}, true, {5}, {0}},
        {{}, true, {}, {}},
    };
    Patch patch;
    for (const Row& r : rows) {
        VESK::listbase<unsigned long long, 0> keys, values;
        for (std::size_t i = 0; i < r.keys.size(); ++i) {
            keys.push(r.keys[i]);
            values.push(i);
        }
        // Casting before subtracting keeps the empty row at -1 instead of an unsigned wrap, so the
        // call gets lo 0 and hi -1.
        patch.listquicksort(keys, values, 0, static_cast<long>(keys.length) - 1, r.ascending);
        for (std::size_t i = 0; i < r.keys.size(); ++i) {
            EXPECT_EQ(keys[i], r.sortedKeys[i]);
            EXPECT_EQ(values[i], r.sortedValues[i]);
        }
    }
}

// Normalized 0.75 on parameter 8 becomes 2.0. A parameter bang re-announces the value as a single
// notice without touching presets, and passes it on as a range factor of 1.5.
TEST_F(PatchFixture, ParameterEventsEndInTheValueSetters)
{
    started();
    patch->processParameterEvent(0, 0.8, 0);
    EXPECT_EQ(patch->getParameterValue(0), 0.8);
    patch->processNormalizedParameterEvent(8, 0.75, 0);
    EXPECT_EQ(patch->getParameterValue(8), 2.0);
    engine.clearRecords();
    patch->processParameterBangEvent(8, 0);
    ASSERT_EQ(engine.notices.size(), 1u);
    EXPECT_EQ(engine.notices[0].value, 2.0);
    EXPECT_EQ(engine.presetTouches, 0);
    EXPECT_EQ(patch->rangefactor_01_value, 1.5);
}

TEST_F(PatchFixture, TheExportedCreatorMakesAWorkingPatch)
{
    VESK::PatcherFactoryFunction create = GetPatcherFactoryFunction();
    ASSERT_NE(create, nullptr);
    SetLogger(nullptr);
    // PatcherPtr takes ownership of the patch the factory returns.
    VESK::PatcherPtr made(create());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getNumParameters(), 9u);
    EXPECT_EQ(made->getNumMidiInputPorts(), 1u);
    EXPECT_EQ(made->getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(made->getNumInputChannels(), 2u);
    EXPECT_EQ(made->getNumOutputChannels(), 2u);
    EXPECT_FALSE(made->hasFixedVectorSize());
    EXPECT_EQ(made->getNumDataRefs(), 0u);
    EXPECT_EQ(made->getDataRef(0), nullptr);
    EXPECT_EQ(made->getNumMessages(), 0u);
}

} // namespace
} // namespace patch_test
