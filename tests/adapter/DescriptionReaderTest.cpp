// The processor's readers of the description and the preset list, on bad input as well as
// good: the right fallback, the exact line on standard error, and no crash.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestPatcher.h"
#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioParameter.h"
#include "VESK_JuceAudioProcessor.h"

namespace {

using json = nlohmann::json;
using Buses = std::vector<std::pair<std::string, int>>; // name, channel count

// The bus records are protected inside juce::AudioProcessor; a template need not name them.
template <typename Layouts>
Buses busesOf(const Layouts& layouts)
{
    // Collects each bus's name and default channel count in declaration order, so the comparison
    // below also checks the order of the buses.
    Buses result;
    for (const auto& bus : layouts) {
        // Every bus the readers declare must start enabled; a failure here is reported under the
        // enclosing case's trace.
        EXPECT_TRUE(bus.isActivatedByDefault);
        // `defaultLayout` is a juce::AudioChannelSet, whose size is its channel count.
        result.emplace_back(bus.busName.toStdString(), bus.defaultLayout.size());
    }
    return result;
}

// The exact line expected on standard error when a port's "type" is not text. The cases expect
// this same line when the bad port is among the outlets.
const char* const inletFailure = "exception processing inlet json\n";

// `coreInputs` and `coreOutputs` are the channel counts the test core reports, which the readers
// fall back to. `inputs` and `outputs` are the expected buses in order. `message` is the expected
// standard error, empty when nothing may be printed.
struct BusCase {
    const char* name;
    std::string description;
    VESK::Index coreInputs;
    VESK::Index coreOutputs;
    Buses inputs;
    Buses outputs;
    const char* message;
};

// Two signal ports with an index, a tag and a meta that is not an object. As inlets or outlets
// they make one default bus of two channels.
const char* const stereoPorts = R"([{"type":"signal","index":1,"tag":"a","meta":""},
                                    {"type":"signal","index":2,"tag":"b","meta":""}])";

// Splices the fragments in as raw text, so each must itself be valid JSON or the parse in the test
// throws.
std::string withPorts(const std::string& inlets, const std::string& outlets)
{
    return "{\"inlets\":" + inlets + ",\"outlets\":" + outlets + "}";
}

// Ports, when they are an array, decide the buses. Otherwise the buses come from the core's
// channel counts, named "Input" and "Output", and a count of zero gives no bus.
TEST(DescriptionReaders, BusesFromPortsOrFromTheCoreChannelCounts)
{
    const std::string stereo = stereoPorts;
    // Worked cases. Ports override the counts: stereo inlets give Input 2 although the core has 1
    // input. An array of ports is taken as it is, so an empty one or one without signal ports
    // gives no input bus even with 2 core inputs. Buses are ordered by byte value: "A" < "B" <
    // "a", and the two "B" ports make one bus of 2. Only an object meta with a text "bus" names a
    // bus; every other shape joins "Input", here 5 channels.
    const BusCase cases[] = {
        {"this patch", VESK::embeddedPatcherDescriptionText, 2, 2, {{"Input", 2}}, {{"Output", 2}}, ""},
        {"ports win over channel counts", withPorts(stereo, R"([{"type":"signal","index":1,"tag":"o"}])"), 1, 6,
         {{"Input", 2}}, {{"Output", 1}}, ""},
        {"not an object", "[1, 2]", 2, 2, {{"Input", 2}}, {{"Output", 2}}, ""},
        {"null", "null", 1, 2, {{"Input", 1}}, {{"Output", 2}}, ""},
        {"text", "\"inlets\"", 2, 2, {{"Input", 2}}, {{"Output", 2}}, ""},
        {"no inlets", ("{\"outlets\":" + stereo + "}"), 2, 2, {{"Input", 2}}, {{"Output", 2}}, ""},
        {"no outlets", ("{\"inlets\":" + stereo + "}"), 2, 2, {{"Input", 2}}, {{"Output", 2}}, ""},
        {"inlets not an array", withPorts("{}", stereo), 2, 2, {{"Input", 2}}, {{"Output", 2}}, ""},
        {"outlets not an array", withPorts(stereo, "\"out\""), 2, 2, {{"Input", 2}}, {{"Output", 2}}, ""},
        {"no input channels and invalid inlets", withPorts("5", stereo), 0, 2, {}, {{"Output", 2}}, ""},
        {"no channels at all", "{}", 0, 0, {}, {}, ""},
        {"many channels", "{}", 3, 8, {{"Input", 3}}, {{"Output", 8}}, ""},
        {"inlets without signal ports", withPorts(R"([{"type":"midi"}])", stereo), 2, 2, {}, {{"Output", 2}},
         ""},
        {"empty inlets", withPorts("[]", stereo), 2, 2, {}, {{"Output", 2}}, ""},
        {"bus names in byte order",
         withPorts(R"([{"type":"signal","index":1,"tag":"a","meta":{"bus":"B"}},
                       {"type":"signal","index":2,"tag":"b","meta":{"bus":"A"}},
                       {"type":"signal","index":3,"tag":"c","meta":{"bus":"B"}},
                       {"type":"signal","index":4,"tag":"d","meta":{"bus":"a"}}])",
                   stereo),
         2, 2, {{"A", 1}, {"B", 2}, {"a", 1}}, {{"Output", 2}}, ""},
        {"meta of odd shapes falls into the default bus",
         withPorts(R"([{"type":"signal","index":1,"tag":"a","meta":{"bus":5}},
                       {"type":"signal","index":2,"tag":"b","meta":["bus","X"]},
                       {"type":"signal","index":3,"tag":"c","meta":null},
                       {"type":"signal","index":4,"tag":"d","meta":{"name":"X"}},
                       {"type":"signal","index":5,"tag":"e"}])",
                   stereo),
         2, 2, {{"Input", 5}}, {{"Output", 2}}, ""},
        {"ports that do not count",
         withPorts(R"([5, "signal", null, [], {"type":"signal","index":1}, {"type":"signal","tag":"t"},
                       {"index":1,"tag":"t"}, {"type":"Signal","index":1,"tag":"t"},
                       {"type":"signal","index":1,"tag":"t"}])",
                   stereo),
         2, 2, {{"Input", 1}}, {{"Output", 2}}, ""},
        {"type not text", withPorts(R"([{"type":1,"index":1,"tag":"a"}])", stereo), 1, 2, {{"Input", 1}},
         {{"Output", 2}}, inletFailure},
        {"type not text in outlets", withPorts(stereo, R"([{"type":null,"index":1,"tag":"a"}])"), 2, 1,
         {{"Input", 2}}, {{"Output", 1}}, inletFailure},
        {"type not text without channels", withPorts(R"([{"type":["signal"],"index":1,"tag":"a"}])", stereo),
         0, 0, {}, {}, inletFailure},
    };
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The core only supplies the fallback channel counts here.
        ombrelo_test::TestCore t(c.coreInputs, c.coreOutputs);
        // Every description is valid JSON, even "null" and a bare string, so the parse cannot
        // throw and only the readers are tested.
        const json description = json::parse(c.description);
        // Capture starts right before the call so that only the readers' output is compared. Each
        // capture must be closed by GetCapturedStderr before the next case starts one.
        testing::internal::CaptureStderr();
        const auto buses = VESK::JuceAudioProcessor::makeBusesPropertiesForVESKObject(t.core, description);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(busesOf(buses.inputLayouts), c.inputs);
        EXPECT_EQ(busesOf(buses.outputLayouts), c.outputs);
    }
}

// A processor over a changed copy of this patch's description (the processor starts its loader thread).
struct ProcessorRun {
    // Builds a real processor from the given description and presets, with no parameter factory.
    // Standard error is captured only around construction, so `message` holds exactly what the
    // readers printed while the processor was being built.
    explicit ProcessorRun(const json& description, const json& presets = json::object(),
                          const VESK::BinaryDataImpl::Table& table = {})
    {
        const VESK::BinaryDataImpl store(table);
        testing::internal::CaptureStderr();
        processor = std::make_unique<VESK::JuceAudioProcessor>(description, presets, store, nullptr);
        message = testing::internal::GetCapturedStderr();
    }
    std::unique_ptr<VESK::JuceAudioProcessor> processor;
    std::string message;
};

// Returns a json by value, so each test edits its own copy and the edits never reach another test.
json thisPatch() { return VESK::embeddedPatcherDescription(); }

TEST(ThreadedDescriptionReaders, NotifyMarksByArrayPositionAndOnlyForTheBooleanTrue)
{
    // Marks are taken by position in the array. Entry 4's "index" is changed to 7 and it still
    // marks 4, and entry 8 is replaced by a bare meta object and still marks 8. Only the boolean
    // true counts: 1, "true", false and a meta that is a string mark nothing. The result is {1, 4,
    // 8}.
    json d = thisPatch();
    d["parameters"][1]["meta"] = {{"notify", true}};
    d["parameters"][2]["meta"] = {{"notify", 1}};
    d["parameters"][3]["meta"] = {{"notify", "true"}};
    d["parameters"][4]["index"] = 7;
    d["parameters"][4]["meta"] = {{"notify", true}};
    d["parameters"][6]["meta"] = "notify";
    d["parameters"][7]["meta"] = {{"notify", false}};
    d["parameters"][8] = {{"meta", {{"notify", true}}}};
    const ProcessorRun run(d);
    EXPECT_EQ(run.message, "");
    EXPECT_EQ(run.processor->getNotifyParams(), (std::set<VESK::ParameterIndex>{1, 4, 8}));
    // Editing the records changes neither the count nor the order of the parameters, which come
    // from the runtime.
    EXPECT_EQ(run.processor->getParameters().size(), 9);
}

TEST(ThreadedDescriptionReaders, ParametersComeFromTheRuntimeWhateverTheRecords)
{
    // Malformed shapes, both of the "parameters" field and of the whole description. None of them
    // prints anything or marks a parameter.
    const char* shapes[] = {R"({"parameters": 5})", R"({"parameters": {}})", R"({"parameters": [1, null]})", "[]",
                            "null"};
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        const ProcessorRun run(json::parse(shape));
        EXPECT_EQ(run.message, "");
        EXPECT_TRUE(run.processor->getNotifyParams().empty());
        ASSERT_EQ(run.processor->getParameters().size(), 9);
        EXPECT_EQ(run.processor->getParamIndexMap().size(), 9u);
        // The map is the identity here, so runtime index 8 maps to 8.
        EXPECT_EQ(run.processor->getParamIndexMap().at(8), 8);
        // Without ports, the buses come from the patch's channel counts.
        EXPECT_EQ(run.processor->getBus(true, 0)->getName(), "Input");
        EXPECT_EQ(run.processor->getBus(false, 0)->getNumberOfChannels(), 2);
    }
}

TEST(ThreadedDescriptionReaders, WithoutAFactoryTheProcessorReadsTheMetaItself)
{
    json d = thisPatch();
    // Without a factory, "versionhint" and "automate" are read from the parameter's meta.
    d["parameters"][0]["meta"] = {{"versionhint", 2}, {"automate", false}};
    const ProcessorRun run(d);
    const auto* dry = run.processor->getParameters()[0];
    EXPECT_EQ(dry->getVersionHint(), 2);
    EXPECT_FALSE(dry->isAutomatable());
    // A parameter without a "versionhint" gets 1.
    EXPECT_EQ(run.processor->getParameters()[1]->getVersionHint(), 1);
}

// `programs` is the expected program count. `names` are the expected names at indices 0, 1 and so
// on, and may go past the count.
struct PresetCase {
    const char* presets;
    int programs;
    std::vector<std::string> names;
    const char* message;
};

TEST(ThreadedDescriptionReaders, PresetListOnlyForANonEmptyJson)
{
    // An empty JSON ({}, [] or null) gives no list: one program with an empty name. Any other
    // value goes to the list, which starts with "inital". Object entries come in key order (k1
    // before k2), so "A" comes before "B". An index past the count reads "". A name that is not
    // text, or a preset the patch cannot apply, discards the whole list and prints one line. That
    // line numbers presets from 1, so the second entry is "preset 2 (B)".
    const PresetCase cases[] = {
        {"{}", 1, {""}, ""},
        {"[]", 1, {""}, ""},
        {"null", 1, {""}, ""},
        // Not empty: handed to the list, which finds no entries in it.
        {"5", 1, {"inital"}, ""},
        {"\"text\"", 1, {"inital"}, ""},
        {R"([{"name":"A","preset":{}},{"name":"B","preset":{}}])", 3, {"inital", "A", "B", ""}, ""},
        {R"({"k2":{"name":"B","preset":{}},"k1":{"name":"A","preset":{}}})", 3, {"inital", "A", "B"}, ""},
        {R"([{"name":5,"preset":{}}])", 1, {""},
         "exception reading presets json [json.exception.type_error.302] type must be string, but is number\n"},
        // A preset the patch cannot apply would throw on the audio thread when chosen.
        {R"([{"name":"A","preset":{"SubMix":{"value":0.2}}},{"name":"B","preset":{"Wave":{"valuj":1}}}])", 1, {""},
         "exception reading presets json preset 2 (B): the entry of parameter Wave is not an object with a number "
         "\"value\"\n"},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(c.presets);
        const ProcessorRun run(thisPatch(), json::parse(c.presets));
        EXPECT_EQ(run.message, c.message);
        EXPECT_EQ(run.processor->getNumPrograms(), c.programs);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(run.processor->getProgramName(static_cast<int>(i)).toStdString(), c.names[i]) << i;
        }
        // A negative index also reads as an empty name.
        EXPECT_EQ(run.processor->getProgramName(-1), "");
    }
}

TEST(ThreadedDescriptionReaders, DeclaredDataReferencesThatCannotLoadAreSkipped)
{
    // sizeof counts the array's terminating zero byte.
    static const char notAudio[] = "not an audio file";
    VESK::BinaryDataImpl::Table table;
    table["noise.txt"] = VESK::BinaryDataEntry{0, "noise.txt", notAudio, sizeof(notAudio), 0, 0};
    table["empty.wav"] = VESK::BinaryDataEntry{0, "empty.wav", notAudio, 0, 0, 0};
    // Entries that are missing, empty, not audio, or not objects, and lists that are not arrays,
    // are skipped without a word. Only a non-text "id" or "file" throws, and it prints a single
    // line for the whole list: the last case prints once, though both its entries are bad.
    const char* const typeError = "[json.exception.type_error.302] type must be string, but is number\n";
    struct { const char* refs; std::string message; } cases[] = {
        {"[]", ""},
        {"5", ""},
        {R"({"id":"a","file":"a.wav"})", ""},
        {R"([{"id":"a","file":"missing.wav"}, {"id":"b","file":"empty.wav"}, {"id":"c","file":"noise.txt"}])", ""},
        {R"([5, null, {"id":"a"}, {"file":"a.wav"}])", ""},
        {R"([{"id":1,"file":"a.wav"}])", std::string("exception reading/loading externalDataRefs") + typeError},
        {R"([{"id":"a","file":2}, {"id":3,"file":"b"}])", std::string("exception reading/loading externalDataRefs") + typeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refs);
        json d = thisPatch();
        d["externalDataRefs"] = json::parse(c.refs);
        const ProcessorRun run(d, json::object(), table);
        EXPECT_EQ(run.message, c.message);
        // The parameters are built either way.
        EXPECT_EQ(run.processor->getParameters().size(), 9);
    }
}

// Only the declared layout is served, whatever it is: a matched pair, an unmatched one, a
// second bus or none on one side.
TEST(ThreadedDescriptionReaders, LayoutsServedFollowTheDeclaredBuses)
{
    using Set = juce::AudioChannelSet;
    // Builds a BusesLayout from the listed input and output channel sets, in order.
    const auto layout = [](std::vector<Set> in, std::vector<Set> out) {
        juce::AudioProcessor::BusesLayout l;
        for (const Set& s : in) l.inputBuses.add(s);
        for (const Set& s : out) l.outputBuses.add(s);
        return l;
    };
    // Ports A, A, B give bus "A" stereo and bus "B" mono. The outlets stay those of the patch,
    // which declare stereo.
    json twoInputBuses = thisPatch();
    twoInputBuses["inlets"] = json::parse(R"([{"type":"signal","index":1,"tag":"a","meta":{"bus":"A"}},
                                              {"type":"signal","index":2,"tag":"b","meta":{"bus":"A"}},
                                              {"type":"signal","index":3,"tag":"c","meta":{"bus":"B"}}])");
    json noInput = thisPatch();
    // The only inlet is MIDI, so there is no input bus.
    noInput["inlets"] = json::parse(R"([{"type":"midi"}])");
    json monoToStereo = thisPatch();
    // One signal inlet gives a mono input bus next to the patch's stereo output.
    monoToStereo["inlets"] = json::parse(R"([{"type":"signal","index":1,"tag":"a"}])");
    const struct {
        const char* name;
        json description;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    } cases[] = {
        {"second bus as declared", twoInputBuses, layout({Set::stereo(), Set::mono()}, {Set::stereo()}), true},
        {"main pair mono", twoInputBuses, layout({Set::mono(), Set::mono()}, {Set::mono()}), false},
        {"second bus changed", twoInputBuses, layout({Set::mono(), Set::stereo()}, {Set::mono()}), false},
        {"second bus disabled", twoInputBuses, layout({Set::stereo(), Set::disabled()}, {Set::stereo()}), false},
        {"no input as declared", noInput, layout({}, {Set::stereo()}), true},
        {"no input, mono output", noInput, layout({}, {Set::mono()}), false},
        {"declared mono to stereo", monoToStereo, layout({Set::mono()}, {Set::stereo()}), true},
        {"declared mono to stereo, as mono pair", monoToStereo, layout({Set::mono()}, {Set::mono()}), false},
        {"declared mono to stereo, as stereo pair", monoToStereo, layout({Set::stereo()}, {Set::stereo()}), false},
    };
    // checkBusesLayoutSupported accepts only the exact declared layout. Disabling the second bus,
    // or changing any bus's channel count, is refused.
    for (const auto& c : cases) {
        const ProcessorRun run(c.description);
        EXPECT_EQ(run.processor->checkBusesLayoutSupported(c.layout), c.supported) << c.name;
    }
}

} // namespace
