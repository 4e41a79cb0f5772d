// ombrelo-render: its options, its parameter settings, and the program run as a user runs it.
#include "AUClient.h"
#include "BassPhrase.h"
#include "ParameterSettings.h"
#include "RenderOptions.h"
#include "RenderToolSupport.h"

#include <algorithm>

using namespace ombrelo_render;
using namespace ombrelo_render_test;

TEST(RenderOptions, ParsesTheCommandLine) {
    RenderOptions o = parseOptions({});
    EXPECT_EQ(o.input, "");
    EXPECT_EQ(o.output, "ombrelo-phrase.wav");
    EXPECT_EQ(o.blockSize, 512u);
    EXPECT_TRUE(o.settings.empty());

    o = parseOptions({"bass.flac", "--set", "SubMix=0.8", "--set=Wave=Full", "--block-size=64", "--load-state", "a.state",
                      "--save-state=b.state", "-o", "out.wav"});
    EXPECT_EQ(o.input, "bass.flac");
    EXPECT_EQ(o.output, "out.wav");
    ASSERT_EQ(o.settings.size(), 2u);
    EXPECT_EQ(o.settings[0], std::make_pair(std::string("SubMix"), std::string("0.8")));
    EXPECT_EQ(o.settings[1], std::make_pair(std::string("Wave"), std::string("Full")));
    EXPECT_EQ(o.blockSize, 64u);
    EXPECT_EQ(o.loadState, "a.state");
    EXPECT_EQ(o.saveState, "b.state");
    EXPECT_TRUE(parseOptions({"--help"}).help);

    EXPECT_EQ(defaultOutputPath("takes/bass.flac"), "takes/bass-ombrelo.wav");
    EXPECT_EQ(defaultOutputPath("take.v2/bass"), "take.v2/bass-ombrelo.wav");
    EXPECT_EQ(defaultOutputPath(".hidden"), ".hidden-ombrelo.wav");

    const std::vector<std::vector<std::string>> bad = {
        {"--block-size", "0"}, {"--block-size", "-4"},   {"--block-size", "12x"}, {"--block-size", "65537"},
        {"--block-size"},      {"--set", "SubMix"},      {"--set", "=0.8"},       {"--set", "SubMix="},
        {"--frobnicate"},      {"one.wav", "two.wav"},   {"-o"},
    };
    for (const auto& args : bad) EXPECT_THROW(parseOptions(args), RenderError) << args.front();
}

TEST(RenderSettings, ResolvesNamesNumbersAndChoices) {
    AUClient client(OMBRELO_AU_LIBRARY);
    const struct {
        const char* name;
        const char* value;
        float expected;
    } good[] = {
        {"SubMix", "0.8", 0.8f},          {"Dry", "0", 0.0f},     {"Dry", "1", 1.0f},
        {"Wave", "Full", 1.0f},           {"Wave", "half", 0.0f}, {"Wave", "1", 1.0f},
        {"InstrumentRange", "High", 1.0f}, {"InstrumentRange", "Low", 0.5f}, {"InstrumentRange", "2", 1.0f},
    };
    for (const auto& g : good) {
        const ResolvedSetting s = resolveSetting(client, g.name, g.value);
        EXPECT_EQ(s.id, client.findParameter(g.name)->id);
        EXPECT_NEAR(s.value, g.expected, 1e-6) << g.name << "=" << g.value;
    }
    const struct {
        const char* name;
        const char* value;
        const char* message;
    } bad[] = {
        {"Loudness", "1", "unknown parameter 'Loudness'"},
        {"Dry", "1.5", "out of range"},
        {"Dry", "-0.1", "out of range"},
        {"Dry", "loud", "wants a number"},
        {"Dry", "nan", "wants a number"},
        {"Wave", "Triangle", "out of range"},
        {"InstrumentRange", "3", "out of range"},
        {"InstrumentRange", "1.5", "out of range"},
    };
    for (const auto& b : bad) {
        try {
            resolveSetting(client, b.name, b.value);
            ADD_FAILURE() << b.name << "=" << b.value << " was accepted";
        } catch (const RenderError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

TEST(RenderTool, RendersTheBuiltInPhraseWithSubOctaves) {
    TempDir dir;
    const ToolRun run = runTool(dir, {"--set", "Sub-2=0.5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("ombrelo-phrase.wav"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("peak"), std::string::npos);

    const Wav wav = readFloatWav(dir.file("ombrelo-phrase.wav"));
    EXPECT_EQ(wav.format, 3) << "IEEE float";
    EXPECT_EQ(wav.bits, 32);
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.sampleRate, 48000);
    const std::vector<float> input = bassPhrase(48000.0);
    ASSERT_EQ(wav.samples[0].size(), input.size());

    // The first note, once the tracker has it: the input has nothing below its
    // fundamental, the output carries both sub-octaves.
    const PhraseNote& note = bassPhraseNotes().front();
    const std::size_t from = std::size_t((note.start + 0.15) * 48000), to = std::size_t((note.start + note.length) * 48000);
    const double fundamental = levelAt(input, from, to, note.frequency, 48000);
    for (double divisor : {2.0, 4.0}) {
        const double in = levelAt(input, from, to, note.frequency / divisor, 48000);
        const double out = levelAt(wav.samples[0], from, to, note.frequency / divisor, 48000);
        EXPECT_GT(out, 0.05 * fundamental) << "f/" << divisor;
        EXPECT_GT(out, 20 * in) << "f/" << divisor;
    }
    EXPECT_EQ(wav.samples[0], wav.samples[1]);
}

TEST(RenderTool, RendersAFileAlikeInAnyBlockSize) {
    TempDir dir;
    ASSERT_EQ(runTool(dir, {"-o", "phrase.wav"}).exitCode, 0);
    // The tool's own output read back as input, in two block sizes.
    const ToolRun a = runTool(dir, {"phrase.wav", "--block-size", "64", "-o", "a.wav"});
    const ToolRun b = runTool(dir, {"phrase.wav", "--block-size", "1000", "-o", "b.wav"});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(b.exitCode, 0) << b.err;
    const Wav wa = readFloatWav(dir.file("a.wav")), wb = readFloatWav(dir.file("b.wav"));
    ASSERT_EQ(wa.samples.size(), 2u);
    ASSERT_EQ(wa.samples[0].size(), wb.samples[0].size());
    double difference = 0, level = 0;
    for (std::size_t i = 0; i < wa.samples[0].size(); ++i) {
        difference = std::max(difference, double(std::fabs(wa.samples[0][i] - wb.samples[0][i])));
        level = std::max(level, double(std::fabs(wa.samples[0][i])));
    }
    EXPECT_GT(level, 0.01);
    EXPECT_LT(difference, 0.02 * level) << "the block size barely changes the sound";
}

TEST(RenderTool, FeedsAMonoFileToBothInputs) {
    TempDir dir;
    // One second of the phrase as 16-bit mono PCM.
    const std::vector<float> phrase = bassPhrase(44100.0);
    const uint32_t frames = 44100;
    std::string wav = "RIFF....WAVEfmt ";
    auto put16 = [&](uint32_t v) { wav += char(v & 0xff); wav += char(v >> 8 & 0xff); };
    auto put32 = [&](uint32_t v) { put16(v & 0xffff); put16(v >> 16); };
    put32(16); put16(1); put16(1); put32(44100); put32(44100 * 2); put16(2); put16(16);
    wav += "data";
    put32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) put16(uint32_t(int32_t(std::lround(phrase[i] * 32767.0))) & 0xffff);
    const uint32_t riff = uint32_t(wav.size() - 8);
    for (int b = 0; b < 4; ++b) wav[std::size_t(4 + b)] = char(riff >> (8 * b) & 0xff);
    { std::ofstream(dir.file("mono.wav"), std::ios::binary) << wav; }

    const ToolRun run = runTool(dir, {"mono.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Wav out = readFloatWav(dir.file("mono-ombrelo.wav"));
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.sampleRate, 44100);
    ASSERT_EQ(out.samples[0].size(), std::size_t(frames));
    EXPECT_EQ(out.samples[0], out.samples[1]);
    float peak = 0;
    for (float x : out.samples[0]) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
}

TEST(RenderTool, FailsClearlyOnBadRequests) {
    TempDir dir;
    { std::ofstream(dir.file("notes.wav")) << "this is not audio\n"; }
    { std::ofstream(dir.file("empty.state")); }
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"missing.wav"}, "no such file: missing.wav"},
        {{"notes.wav"}, "not an audio file"},
        {{"--set", "Loudness=1"}, "unknown parameter 'Loudness'"},
        {{"--set", "SubMix=2"}, "out of range"},
        {{"--set", "Wave=Triangle"}, "out of range"},
        {{"--load-state", "missing.state"}, "no such state file"},
        {{"--load-state", "empty.state"}, "state file is empty"},
        {{"--block-size", "0"}, "--block-size"},
        {{"--bogus"}, "unknown option"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(dir, c.args);
        EXPECT_EQ(run.exitCode, 1) << c.args.front();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(filesEndingWith(dir, ".wav"), std::vector<std::string>{"notes.wav"})
            << "no output after " << c.args.front();
    }
}
