// Host parameters: the nine of this patch as the host sees them, and the factory's decisions
// from the description's "meta" records, over a patcher whose parameters the test chooses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestPatcher.h"
#include "VESK_JuceAudioParameter.h"
#include "VESK_JuceAudioParameterFactory.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"

namespace {

using json = nlohmann::json;
using ombrelo_test::TestCore;
using ombrelo_test::TestParameter;

// One expected host parameter: the runtime id, the id the host wrappers see, the range end and
// step interval (0 for a continuous range), and the normalised default with the text shown for it.
struct HostParameterRow {
    const char* runtimeId;
    const char* hashedId;
    float end;
    float interval;
    float defaultValue;
    const char* defaultText;
};

// In runtime order; every range starts at 0, no parameter has a unit or display name.
const HostParameterRow hostParameters[] = {
    {"Dry", "hashed_0x21ee3acb", 1, 0, 0.5f, "0.50"},
    {"SubMix", "hashed_0x315aa01c", 1, 0, 0.5f, "0.50"},
    {"Range", "hashed_0x995d49dd", 1, 0, 0.32f, "0.32"},
    {"Sub-1", "hashed_0x79af2f44", 1, 0, 0.5f, "0.50"},
    {"Sub-2", "hashed_0x79af2f45", 1, 0, 0.0f, "0.00"},
    {"Wave", "hashed_0x000aee39", 1, 1, 0.0f, "Half"},
    {"LowPassFilter", "hashed_0xbcf831dd", 1, 0, 0.0f, "0.00"},
    {"HighPassFilter", "hashed_0xb09cc42b", 1, 0, 0.1f, "0.10"},
    {"InstrumentRange", "hashed_0xae3202b6", 2, 1, 0.0f, "Standard"},
};

// The processor starts its loader thread, hence the suite name.
TEST(ThreadedHostParameters, NineParametersInRuntimeOrderWithTheirIdsRangesDefaultsAndTexts)
{
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    const auto& parameters = processor->getParameters();
    // Exactly nine, so index k below lines up with row k of the table.
    ASSERT_EQ(parameters.size(), 9);
    for (int k = 0; k < 9; ++k) {
        const HostParameterRow& row = hostParameters[k];
        SCOPED_TRACE(row.runtimeId);
        // Every parameter is a FloatParameter; the check at the end of the loop requires the
        // EnumParameter type exactly for the rows with a nonzero interval.
        auto* p = dynamic_cast<VESK::FloatParameter*>(parameters[k]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getVESKIndex(), static_cast<VESK::ParameterIndex>(k));
        EXPECT_EQ(p->paramID, row.hashedId); // what the wrappers identify the parameter by
        EXPECT_EQ(p->getParameterID(), row.runtimeId);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_EQ(p->getName(100), row.runtimeId);
        EXPECT_EQ(p->getLabel(), "");
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_FALSE(p->isDiscrete());
        EXPECT_FLOAT_EQ(p->getNormalisableRange().start, 0.0f);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().end, row.end);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().interval, row.interval);
        EXPECT_NEAR(p->getDefaultValue(), row.defaultValue, 1e-6);
        EXPECT_EQ(p->getText(p->getDefaultValue(), 100), row.defaultText);
        EXPECT_EQ(dynamic_cast<VESK::EnumParameter*>(p) != nullptr, row.interval != 0);
    }

    // getName cuts to the given length, so "SubMix" at 3 becomes "Sub".
    EXPECT_EQ(parameters[1]->getName(3), "Sub");
    EXPECT_EQ(parameters[5]->getNumSteps(), 2);
    // InstrumentRange spans 0 to 2 in steps of 1, giving three steps; normalised 0.5 is runtime
    // value 1, whose choice text is "Low".
    EXPECT_EQ(parameters[8]->getNumSteps(), 3);
    EXPECT_EQ(parameters[5]->getText(1.0f, 100), "Full");
    EXPECT_EQ(parameters[8]->getText(0.5f, 100), "Low");
    EXPECT_EQ(parameters[8]->getText(1.0f, 100), "High");
    // Choice texts are cut to the given length, unlike float texts.
    EXPECT_EQ(parameters[8]->getText(1.0f, 2), "Hi");
    EXPECT_EQ(parameters[0]->getText(0.25f, 1), "0.25"); // float texts are not cut
    // getValueForText parses a leading number and normalises it over the range: "1" over 0..2
    // gives 0.5, a choice name parses as 0, and text after a number is ignored.
    EXPECT_FLOAT_EQ(parameters[8]->getValueForText("1"), 0.5f); // the number, not the choice's text
    EXPECT_FLOAT_EQ(parameters[8]->getValueForText("High"), 0.0f);
    EXPECT_FLOAT_EQ(parameters[2]->getValueForText("0.75 or so"), 0.75f);
}

TEST(ThreadedHostParameters, ValuesAreTheRuntimesAtOnce)
{
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    auto& core = dynamic_cast<VESK::JuceAudioProcessor&>(*processor).getCoreObject();
    juce::AudioProcessorParameter* dry = processor->getParameters()[0];

    // No block is processed here: a host write reaches the core's value at once, and a value set
    // on the core is read back by getValue at once.
    dry->setValue(0.25f);
    EXPECT_FLOAT_EQ(dry->getValue(), 0.25f);
    EXPECT_DOUBLE_EQ(core.getParameterValue(0), 0.25);

    core.setParameterValue(0, 0.75, 0);
    EXPECT_FLOAT_EQ(dry->getValue(), 0.75f);
}

// Counts the parameter events the engine dispatches to the patcher.
class CountingPatcher : public ombrelo_test::TestPatcher {
public:
    using TestPatcher::TestPatcher;
    // Counts every parameter event the core hands the patcher; events has to point at a live
    // counter before any block runs.
    void processParameterEvent(VESK::ParameterIndex, VESK::ParameterValue, VESK::MillisecondTime) override
    {
        ++*events;
    }
    int* events = nullptr;
};

TEST(HostParameters, SetValueQueuesAnEventOnlyForAChangedValue)
{
    int events = 0;
    auto* patcher = new CountingPatcher(2, 2, {TestParameter{"p", 0, 1, 0.5}});
    patcher->events = &events;
    ombrelo_test::QuietHandler handler;
    VESK::CoreObject core(VESK::UniquePtr<VESK::PatcherInterface>(patcher), &handler);
    ASSERT_TRUE(core.prepareToProcess(48000, 64, false));
    std::vector<double> left(64), right(64);
    double* io[] = {left.data(), right.data()};
    // Resets the counter and runs one 64-sample block, returning how many parameter events reached
    // the patcher during it.
    auto block = [&] {
        events = 0;
        core.process(io, 2, io, 2, 64);
        return events;
    };
    // Its count is discarded, so events from start-up do not enter the checks below.
    block(); // start-up

    // Built straight over the core, with the record for index 0 fetched by an immediately invoked
    // lambda.
    VESK::FloatParameter p(0, [&] {
        VESK::ParameterInfo info;
        core.getParameterInfo(0, &info);
        return info;
    }(), core, 1, true);

    // Writing the current value again queues nothing; 0.8 differs from the 0.5 default and queues
    // one event; writing 0.8 a second time queues none.
    p.setValue(p.getValue());
    EXPECT_EQ(block(), 0);
    p.setValue(0.8f);
    EXPECT_EQ(block(), 1);
    p.setValue(0.8f);
    EXPECT_EQ(block(), 0);
}

TEST(HostParameters, ParamIdHashesTheRuntimeIdKeepingLeadingZeros)
{
    TestCore t(2, 2, {TestParameter{"Wave"}, TestParameter{""}, TestParameter{"\xC3\xA9"}});
    // "Wave" hashes to a value below 2^24, so the id keeps its leading zeros to stay eight hex
    // digits long; the last argument becomes the version hint.
    const juce::ParameterID wave = VESK::paramIdForVESKParam(t.core, 0, 3);
    EXPECT_EQ(wave.getParamID(), "hashed_0x000aee39");
    EXPECT_EQ(wave.getVersionHint(), 3);
    // An empty runtime id hashes to 0 and still prints all eight digits.
    EXPECT_EQ(VESK::paramIdForVESKParam(t.core, 1, 1).getParamID(), "hashed_0x00000000");
    // Bytes above 0x7f count as negative: ((-61) * 65599 + (-87)) mod 2^32.
    EXPECT_EQ(VESK::paramIdForVESKParam(t.core, 2, 1).getParamID(), "hashed_0xffc2f0a6");
}

TEST(HostParameters, ClassRangeNameAndTextFollowTheRuntimeRecord)
{
    const char* choices[] = {"x", "y", "z"};
    TestCore t(2, 2,
               {
                   TestParameter{"plain", 0, 1, 0.25},
                   TestParameter{"hidden", 0, 1, 0, 0, {}, false},
                   TestParameter{"choice", 0, 2, 1, 3, {choices[0], choices[1], choices[2]}},
                   TestParameter{"textsNoSteps", 0, 1, 0, 0, {choices[0]}},
                   TestParameter{"fiveSteps", 0, 1, 0, 5},
                   TestParameter{"named", -10, 10, 5, 0, {}, true, "Shown", "Hz"},
               });
    // An empty description gives no meta records, so only the runtime record decides class, range,
    // name and text.
    VESK::JuceAudioParameterFactory factory(json::object());

    EXPECT_EQ(factory.create(t.core, 1), nullptr); // not visible: no host parameter
    EXPECT_EQ(factory.create(t.core, 99), nullptr); // not described at all

    std::unique_ptr<juce::RangedAudioParameter> plain(factory.create(t.core, 0));
    std::unique_ptr<juce::RangedAudioParameter> choice(factory.create(t.core, 2));
    std::unique_ptr<juce::RangedAudioParameter> textsNoSteps(factory.create(t.core, 3));
    std::unique_ptr<juce::RangedAudioParameter> fiveSteps(factory.create(t.core, 4));
    std::unique_ptr<juce::RangedAudioParameter> named(factory.create(t.core, 5));

    // Only a parameter with both steps and choice texts becomes an EnumParameter; textsNoSteps has
    // a text but no steps and stays a plain FloatParameter.
    EXPECT_EQ(dynamic_cast<VESK::EnumParameter*>(plain.get()), nullptr);
    EXPECT_NE(dynamic_cast<VESK::EnumParameter*>(choice.get()), nullptr);
    EXPECT_EQ(dynamic_cast<VESK::EnumParameter*>(textsNoSteps.get()), nullptr);

    EXPECT_FLOAT_EQ(plain->getNormalisableRange().interval, 0.0f);
    EXPECT_FLOAT_EQ(choice->getNormalisableRange().interval, 1.0f);
    // Five steps over 0..1 still give interval 1, leaving only the two ends, hence two steps.
    EXPECT_FLOAT_EQ(fiveSteps->getNormalisableRange().interval, 1.0f); // not span / (steps - 1)
    EXPECT_EQ(fiveSteps->getNumSteps(), 2);

    EXPECT_EQ(named->getName(100), "Shown");
    EXPECT_EQ(named->getLabel(), "Hz");
    // Defaults are normalised over the range: 5 in -10..10 gives (5 + 10) / 20 = 0.75.
    EXPECT_FLOAT_EQ(named->getDefaultValue(), 0.75f);
    EXPECT_FLOAT_EQ(named->getNormalisableRange().start, -10.0f);
    EXPECT_EQ(named->getText(0.75f, 100), "5.00");
    EXPECT_EQ(plain->getName(100), "plain");
    EXPECT_FLOAT_EQ(plain->getDefaultValue(), 0.25f);

    // Choice texts: the runtime value rounded half to even; outside the choices, empty.
    struct { float normalised; const char* text; } texts[] = {
        {0.0f, "x"}, {0.25f, "x"}, {0.5f, "y"}, {0.75f, "z"}, {0.74f, "y"}, {1.25f, "z"}, {1.5f, ""}, {-0.3f, ""},
    };
    // Over 0..2, 0.75 is 1.5, which rounds to even 2, "z"; 0.25 is 0.5, which rounds to 0, "x";
    // 1.25 is 2.5, which rounds to 2; 1.5 is 3, past the three choices.
    for (const auto& row : texts) {
        EXPECT_EQ(choice->getText(row.normalised, 100), row.text) << row.normalised;
    }
    // Texts are parsed as numbers here too: "1" is the middle of 0..2, and a choice name gives 0.
    EXPECT_FLOAT_EQ(choice->getValueForText("1"), 0.5f);
    EXPECT_FLOAT_EQ(choice->getValueForText("y"), 0.0f);
}

TEST(HostParameters, FactoryReadsVersionHintAndAutomateFromMeta)
{
    std::vector<TestParameter> parameters;
    for (int i = 0; i < 12; ++i) {
        parameters.push_back(TestParameter{"p" + std::to_string(i)});
    }
    TestCore t(2, 2, parameters);
    const json description = json::parse(R"({"parameters": [
        {"index": 0, "meta": {"versionhint": 2}},
        {"index": 2, "meta": {"versionhint": "2"}},
        {"index": 3, "meta": {"versionhint": 2.9}},
        {"index": 4, "meta": {"versionhint": 3}},
        {"index": 4, "meta": {"versionhint": 4}},
        {"index": 5, "meta": {"automate": false}},
        {"index": 6, "meta": {"automate": 0}},
        {"index": 7, "meta": {"automate": "false", "versionhint": null}},
        {"index": 8, "meta": ""},
        {"index": "9", "meta": {"versionhint": 7}},
        5,
        {"index": 10.7, "meta": {"versionhint": 5, "automate": true}},
        {"meta": {"versionhint": 6}},
        {"index": 11, "meta": {"versionhint": -1e30}}
    ]})");
    // Outcomes for p0 to p11: an integer versionhint is taken, but the string "2" and the fraction
    // 2.9 are not; of two records for index 4 the later wins; automate is only honoured as a
    // boolean, so 0 and "false" leave it true; the string index "9", the bare 5 and the record
    // without an index are skipped; index 10.7 counts as 10; -1e30 becomes INT32_MIN.
    struct { int versionHint; bool automatable; } expected[] = {
        {2, true}, {1, true}, {1, true}, {2, true}, {4, true}, {1, false},
        {1, true}, {1, true}, {1, true}, {1, true}, {5, true}, {INT32_MIN, true},
    };
    // The factory must handle every malformed entry without writing anything to stderr.
    testing::internal::CaptureStderr();
    VESK::JuceAudioParameterFactory factory(description);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int i = 0; i < 12; ++i) {
        std::unique_ptr<juce::RangedAudioParameter> p(factory.create(t.core, static_cast<VESK::ParameterIndex>(i)));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getVersionHint(), expected[i].versionHint) << "p" << i;
        EXPECT_EQ(p->isAutomatable(), expected[i].automatable) << "p" << i;
    }
}

TEST(HostParameters, FactoryOverBadDescriptionsGivesDefaultsQuietly)
{
    TestCore t(2, 2, {TestParameter{"p"}});
    // Descriptions that are not objects, whose parameters value is not an array, or whose entries
    // lack a usable index all have to leave parameter 0 at version hint 1 and automatable.
    const char* descriptions[] = {
        "null", "5", "\"text\"", "[]", "{}", R"({"parameters": 5})", R"({"parameters": {"index": 0, "meta": {"versionhint": 2}}})",
        R"({"parameters": [null, [], "x", {"index": 0}, {"index": null, "meta": {"versionhint": 2}}]})",
    };
    for (const char* text : descriptions) {
        testing::internal::CaptureStderr();
        VESK::JuceAudioParameterFactory factory(json::parse(text));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
        std::unique_ptr<juce::RangedAudioParameter> p(factory.create(t.core, 0));
        ASSERT_NE(p, nullptr) << text;
        EXPECT_EQ(p->getVersionHint(), 1) << text;
        EXPECT_TRUE(p->isAutomatable()) << text;
    }
}

} // namespace
