// ombrelo-render: its options, its parameter settings, and the program run as a user runs it.
#include "AUClient.h"
#include "BassPhrase.h"
#include "ParameterSettings.h"
#include "RenderOptions.h"
#include "RenderToolSupport.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

using namespace ombrelo_render;
using namespace ombrelo_render_test;

// Each option is taken in both spellings, the value as the next argument or joined to the option
// with '='. Each setting is split at its '=' into a name and a value.
TEST(RenderOptions, ParsesTheCommandLine) {
    RenderOptions o = parseOptions({});
    EXPECT_EQ(o.input, "");
    EXPECT_EQ(o.output, "ombrelo-phrase.wav");
    EXPECT_EQ(o.blockSize, 512u);
    EXPECT_TRUE(o.settings.empty());

    // One command line mixes both spellings: "--set SubMix=0.8" beside "--set=Wave=Full", and
    // "--load-state a.state" beside "--save-state=b.state".
    o = parseOptions({"bass.flac", "--set", "SubMix=0.8", "--set=Wave=Full", "--block-size=64", "--load-state", "a.state",
                      "--save-state=b.state", "-o", "out.wav"});
    EXPECT_EQ(o.input, "bass.flac");
    EXPECT_EQ(o.output, "out.wav");
    ASSERT_EQ(o.settings.size(), 2u);
    // Settings stay in the order the command line gives them, so a later setting of a parameter
    // can follow an earlier one.
    EXPECT_EQ(o.settings[0], std::make_pair(std::string("SubMix"), std::string("0.8")));
    EXPECT_EQ(o.settings[1], std::make_pair(std::string("Wave"), std::string("Full")));
    EXPECT_EQ(o.blockSize, 64u);
    EXPECT_EQ(o.loadState, "a.state");
    EXPECT_EQ(o.saveState, "b.state");
    EXPECT_TRUE(parseOptions({"--help"}).help);
    // Both ends of the block sizes.
    EXPECT_EQ(parseOptions({"--block-size", "1"}).blockSize, 1u);
    // 1 and 65536 are the smallest and largest block sizes accepted; the bad list below holds 0
    // and 65537, just outside them.
    EXPECT_EQ(parseOptions({"--block-size=65536"}).blockSize, 65536u);

    // The name's extension is replaced by "-ombrelo.wav". "take.v2/bass" shows that a dot in a
    // directory is not an extension. ".hidden" shows that a leading dot of the file name is not
    // one either.
    EXPECT_EQ(defaultOutputPath("takes/bass.flac"), "takes/bass-ombrelo.wav");
    EXPECT_EQ(defaultOutputPath("take.v2/bass"), "take.v2/bass-ombrelo.wav");
    EXPECT_EQ(defaultOutputPath(".hidden"), ".hidden-ombrelo.wav");

    // Each entry must be refused. They are a block size that is zero, negative, cut short by junk,
    // one past the top, missing or empty; a setting with no '=', no name or no value; an unknown
    // option; two inputs; "-o" with no name; and numbers with leading or trailing whitespace, a
    // '+' sign, or a huge negative or positive value.
    const std::vector<std::vector<std::string>> bad = {
        {"--block-size", "0"}, {"--block-size", "-4"},   {"--block-size", "12x"}, {"--block-size", "65537"},
        {"--block-size"},      {"--set", "SubMix"},      {"--set", "=0.8"},       {"--set", "SubMix="},
        {"--frobnicate"},      {"one.wav", "two.wav"},   {"-o"},
        {"--block-size", " 7"}, {"--block-size", "+10"}, {"--block-size", "\t100"}, {"--block-size", "7 "},
        {"--block-size", " -18446744073709551615"}, {"--block-size", "99999999999999999999"}, {"--block-size", ""},
    };
    // Every entry has at least one argument, so front() is valid. It labels a failure; for the
    // block sizes that label is only "--block-size".
    for (const auto& args : bad) EXPECT_THROW(parseOptions(args), RenderError) << args.front();
}

// The plug-in's library is loaded through AUClient, so names, ranges and choice labels come from
// its own parameters.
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
        // A choice resolves to a stored value, not its index: for InstrumentRange, "Low" gives 0.5
        // and both "High" and index "2" give 1.0. The tolerance covers "0.8" held as a float.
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
    // Each bad pair must throw a RenderError whose text holds the expected words. A call that
    // returns is recorded as a failure. "nan" must be refused as not a number, and "1.5" for a
    // choice as out of range.
    for (const auto& b : bad) {
        try {
            resolveSetting(client, b.name, b.value);
            ADD_FAILURE() << b.name << "=" << b.value << " was accepted";
        } catch (const RenderError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

// With no input file the tool renders its built-in phrase to the default name. Standard output
// names that file and reports a peak.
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
    // Frame for frame as long as the phrase at 48000 Hz: the render neither pads nor trims.
    ASSERT_EQ(wav.samples[0].size(), input.size());

    // The first note, once the tracker has it: the input has nothing below its
    // fundamental, the output carries both sub-octaves.
    const PhraseNote& note = bassPhraseNotes().front();
    // The window skips the first 0.15 s of the note. A note starting at 1.0 s and lasting 0.5 s
    // would give samples 55200 to 72000.
    const std::size_t from = std::size_t((note.start + 0.15) * 48000), to = std::size_t((note.start + note.length) * 48000);
    const double fundamental = levelAt(input, from, to, note.frequency, 48000);
    // Divisors 2 and 4 are one and two octaves below the note.
    for (double divisor : {2.0, 4.0}) {
        const double in = levelAt(input, from, to, note.frequency / divisor, 48000);
        const double out = levelAt(wav.samples[0], from, to, note.frequency / divisor, 48000);
        // Each sub-octave must carry at least 5% of the input's fundamental, and more than 20
        // times whatever the input held at that frequency, so the level comes from the plug-in and
        // not from the phrase.
        EXPECT_GT(out, 0.05 * fundamental) << "f/" << divisor;
        EXPECT_GT(out, 20 * in) << "f/" << divisor;
    }
    // Both output channels must be sample for sample alike.
    EXPECT_EQ(wav.samples[0], wav.samples[1]);
}

// The phrase feeds both of the plug-in's inputs: through the dry road alone each output channel
// is the phrase at its own level, not the half of it one input alone would give.
TEST(RenderTool, TheBuiltInPhraseReachesBothInputsAtItsLevel) {
    TempDir dir;
    // With the dry road fully up and no sub mix, only the phrase itself reaches the outputs.
    const ToolRun run = runTool(dir, {"--set", "Dry=1", "--set", "SubMix=0", "-o", "dry.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Wav wav = readFloatWav(dir.file("dry.wav"));
    ASSERT_EQ(wav.channels, 2);
    const std::vector<float> phrase = bassPhrase(48000.0);
    auto rms = [](const std::vector<float>& x) {
        double sum = 0;
        for (float v : x) sum += double(v) * v;
        return std::sqrt(sum / double(x.size()));
    };
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        ASSERT_EQ(wav.samples[std::size_t(ch)].size(), phrase.size());
        // Each channel's level must be within 0.05 dB of the phrase's. A channel carrying half the
        // phrase would read about -6.02 dB.
        EXPECT_NEAR(20 * std::log10(rms(wav.samples[std::size_t(ch)]) / rms(phrase)), 0.0, 0.05) << "dB";
    }
}

// The tool's own render is rendered again at block sizes 64 and 1000. 1000 is not a multiple of
// 64, so the block edges fall at different samples.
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
    // The first render must not be near silence, or the bound below would prove nothing.
    EXPECT_GT(level, 0.01);
    // Channel 0's largest difference between the two renders must stay under 2% of its peak.
    EXPECT_LT(difference, 0.02 * level) << "the block size barely changes the sound";
}

TEST(RenderTool, FeedsAMonoFileToBothInputs) {
    TempDir dir;
    // One second of the phrase as 16-bit mono PCM.
    const std::vector<float> phrase = bassPhrase(44100.0);
    // At 16-bit mono each frame is 2 bytes, so frames * 2 bytes is the whole promised data and the
    // file is not cut short.
    const uint32_t frames = 44100;
    writeFile(dir.file("mono.wav"),
              pcmWav(std::vector<float>(phrase.begin(), phrase.begin() + frames), 1, 16, 44100, frames, frames * 2));

    const ToolRun run = runTool(dir, {"mono.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without -o the output name comes from the input's: "mono.wav" gives "mono-ombrelo.wav".
    const Wav out = readFloatWav(dir.file("mono-ombrelo.wav"));
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.sampleRate, 44100);
    ASSERT_EQ(out.samples[0].size(), std::size_t(frames));
    // One mono channel fed to both inputs must give two identical output channels.
    EXPECT_EQ(out.samples[0], out.samples[1]);
    float peak = 0;
    for (float x : out.samples[0]) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
}

namespace {

// Each file in the directory: a regular file's bytes, a link's target, or else its kind.
std::map<std::string, std::string> contentsOf(const TempDir& dir) {
    // lstat does not follow links, so a link is recorded by its target. A link replaced by a file,
    // or pointed elsewhere, then shows as a change.
    std::map<std::string, std::string> contents;
    for (const std::string& name : filesIn(dir)) {
        struct stat st {};
        const std::string path = dir.file(name);
        // A name that vanished between the listing and lstat is skipped.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            contents[name] = "file " + slurp(path);
        } else if (S_ISLNK(st.st_mode)) {
            contents[name] = "link " + std::filesystem::read_symlink(path).string();
        } else {
            // Directories, fifos and device nodes are recorded only by their type bits. Reading a
            // fifo would block with no writer, and reading a device could give endless bytes.
            contents[name] = "kind " + std::to_string(st.st_mode & S_IFMT);
        }
    }
    return contents;
}

} // namespace

// Exit 0 for a render, 1 for anything the user asked that cannot be done or that failed, 128 + the
// signal for a stop (with a message safe on a terminal, and no file left behind or changed: no
// output, no half file, no saved state, every file byte for byte as it was).
TEST(RenderTool, ExitCodesAsATable) {
    using namespace std::string_literals;
    TempDir dir;
    // The tool's own render is the input for several cases.
    ASSERT_EQ(runTool(dir, {"-o", "phrase.wav"}).exitCode, 0);
    const std::string phrase = slurp(dir.file("phrase.wav"));
    // The header promises 4800 mono 16-bit frames but only 2 * 2400 bytes follow, so 2400 frames:
    // the "0.05 s" the table expects.
    writeFile(dir.file("cut.wav"), pcmWav(std::vector<float>(4800, 0.25f), 1, 16, 48000, 4800, 2 * 2400));
    writeFile(dir.file("notes.wav"), "this is not audio\n");
    writeFile(dir.file("empty.state"), "");
    writeFile(dir.file("text.state"), "SubMix=0.8\n"s);
    // The s suffix keeps the trailing NUL byte. Converting a plain literal to std::string would
    // stop at it.
    writeFile(dir.file("notjson.state"), "SubMix=0.8\0"s);
    writeFile(dir.file("shape.state"), "{\"SubMix\":0.8}\0"s); // JSON, but not what the plug-in saves
    writeFile(dir.file("array.state"), "[0.8]\0"s);
    // "takes" is a directory given as input, state and output. As a path component it also gives
    // other names of the same file ("takes/../phrase.wav").
    ASSERT_EQ(mkdir(dir.file("takes").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.wav").c_str(), 0644), 0);
    const std::string old = "an earlier render\n";
    writeFile(dir.file("old.wav"), old);
    // Under a file-size limit one byte short of the whole file, only the last flush fails.
    ASSERT_EQ(runTool(dir, {"cut.wav", "-o", "sized.wav"}).exitCode, 0);
    const rlim_t cutSize = std::filesystem::file_size(dir.file("sized.wav"));
    // Removed so the sized render is not part of the listing each case compares against.
    std::remove(dir.file("sized.wav").c_str());
    // These are either bare names of nodes in dir, or absolute system paths when no node could be
    // made there.
    const std::string null = deviceLike(dir, "null", "/dev/null"), full = deviceLike(dir, "full", "/dev/full");
    // Other names of the input and of an existing output.
    ASSERT_EQ(symlink("phrase.wav", dir.file("phrase-link.wav").c_str()), 0);
    ASSERT_EQ(link(dir.file("old.wav").c_str(), dir.file("old-too.wav").c_str()), 0);
    ASSERT_EQ(symlink("old.wav", dir.file("old-link.wav").c_str()), 0);
    // States one byte past the limit and at it, and binary files the plug-in quotes.
    writeFile(dir.file("large.state"), std::string(kMostStateBytes + 1, ' '));
    writeFile(dir.file("limit.state"), std::string(kMostStateBytes - 3, ' ') + "{}\0"s);
    // Quoted raw, these bytes would fail safeOnATerminal: a DEL and an ESC, and a two-byte
    // sequence it classes as a C1 control.
    writeFile(dir.file("del.state"), "\"\x7f\x1b[2J\"\0"s);
    writeFile(dir.file("c1.state"), "tr\xc2\x9b\0"s);
    // A state to save that nobody reads holds the run with its output whole, for a signal.
    ASSERT_EQ(mkfifo(dir.file("state.pipe").c_str(), 0644), 0);
    // Taken after all setup, so every case is compared with the same listing and the same
    // contents.
    const std::vector<std::string> before = filesIn(dir);
    const std::map<std::string, std::string> beforeContents = contentsOf(dir);

    // One row per command line: its exit code, words its output must contain, and the one file it
    // may add.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message; // on standard error, or standard output for a render
        const char* written; // the one new file, or null
        rlim_t fileSizeLimit = RLIM_INFINITY;
        int signal = 0; // sent once the run has made its first file
    } cases[] = {
        {{}, 0, "built-in bass phrase: 5.20 s", "ombrelo-phrase.wav"},
        {{"--help"}, 0, "Usage:", nullptr},
        {{"phrase.wav", "-o", "again.wav"}, 0, "phrase.wav: 5.20 s at 48000 Hz rendered to again.wav", "again.wav"},
        {{"cut.wav"}, 0, "cut.wav: 0.05 s", "cut-ombrelo.wav"},
        {{"missing.wav"}, 1, "no such file: missing.wav", nullptr},
        {{"notes.wav"}, 1, "not an audio file", nullptr},
        {{"takes"}, 1, "the input is a directory", nullptr},
        {{"--set", "Loudness=1"}, 1, "unknown parameter 'Loudness'", nullptr},
        {{"--set", "SubMix=2"}, 1, "out of range", nullptr},
        {{"--set", "Wave=Triangle"}, 1, "out of range", nullptr},
        {{"--block-size", "0"}, 1, "--block-size", nullptr},
        {{"--block-size", "65537"}, 1, "--block-size wants a whole number from 1 to 65536, not '65537'", nullptr},
        {{"--block-size", " 7"}, 1, "--block-size wants a whole number from 1 to 65536, not ' 7'", nullptr},
        {{"--block-size", "+10"}, 1, "--block-size wants a whole number from 1 to 65536, not '+10'", nullptr},
        {{"--block-size", "\t100"}, 1, "--block-size wants a whole number", nullptr},
        {{"--block-size", " -18446744073709551615"}, 1, "--block-size wants a whole number", nullptr},
        {{"cut.wav", "--block-size", "1", "-o", "one.wav"}, 0, "cut.wav: 0.05 s", "one.wav"},
        {{"cut.wav", "--block-size", "65536", "-o", "most.wav"}, 0, "cut.wav: 0.05 s", "most.wav"},
        {{"fifo.wav"}, 1, "the input is a pipe, not a file: fifo.wav; this tool reads an audio file by position", nullptr},
        {{"/dev/zero"}, 1, "the input is a character device, not a file: /dev/zero", nullptr},
        {{"cut.wav", "-o", null}, 0, "rendered to " + null, nullptr},
        {{"cut.wav", "-o", full}, 1, "cannot write " + full + ": No space left on device", nullptr},
        {{"cut.wav", "-o", "old.wav"}, 1, "cannot write old.wav: File too large", nullptr, cutSize - 1},
        {{"phrase.wav", "-o", "old.wav", "--save-state", "new.state"}, 1, "cannot write old.wav: File too large",
         nullptr, 100000},
        // Neither file replaces anything unless both are whole.
        {{"cut.wav", "-o", "new.wav", "--save-state", full}, 1, "cannot write " + full + ": No space left", nullptr},
        {{"--bogus"}, 1, "unknown option", nullptr},
        {{"--load-state", "missing.state"}, 1, "no such state file", nullptr},
        {{"--load-state", "empty.state"}, 1, "state file is empty", nullptr},
        {{"--load-state", "takes"}, 1, "the state file is a directory: takes", nullptr},
        {{"--load-state", "text.state", "--save-state", "new.state"}, 1, "state file text.state: the plug-in refuses",
         nullptr},
        {{"--load-state", "notjson.state"}, 1, "state file notjson.state: the plug-in refuses", nullptr},
        {{"--load-state", "shape.state"}, 1, "state file shape.state: the plug-in refuses", nullptr},
        {{"--load-state", "array.state"}, 1, "state file array.state: the plug-in refuses", nullptr},
        {{"--save-state", "takes"}, 1, "the state file to save is a directory: takes", nullptr},
        {{"-o", "takes"}, 1, "the output is a directory: takes", nullptr},
        {{"phrase.wav", "-o", "phrase.wav"}, 1, "would overwrite the input phrase.wav", nullptr},
        {{"phrase.wav", "-o", "takes/../phrase.wav"}, 1, "would overwrite the input phrase.wav", nullptr},
        // A saved state never lands on the input or on the output, by any name.
        {{"phrase.wav", "-o", "sub.wav", "--save-state", "phrase.wav"}, 1,
         "the saved state would overwrite the input phrase.wav; name another file with --save-state", nullptr},
        {{"phrase.wav", "-o", "sub.wav", "--save-state", "phrase-link.wav"}, 1,
         "the saved state would overwrite the input phrase.wav", nullptr},
        {{"cut.wav", "-o", "new.wav", "--save-state", "new.wav"}, 1,
         "the saved state would overwrite the output new.wav; name another file with --save-state", nullptr},
        {{"cut.wav", "-o", "new.wav", "--save-state", "./takes/../new.wav"}, 1,
         "the saved state would overwrite the output new.wav", nullptr},
        {{"cut.wav", "-o", "old.wav", "--save-state", "old-too.wav"}, 1, "the saved state would overwrite the output old.wav",
         nullptr},
        {{"cut.wav", "-o", "old-link.wav", "--save-state", "old.wav"}, 1,
         "the saved state would overwrite the output old-link.wav", nullptr},
        // A device takes both and replaces nothing.
        {{"cut.wav", "-o", null, "--save-state", null}, 0, "rendered to " + null, nullptr},
        // States are small files.
        {{"-h"}, 0, "file of at most 1 MiB, not a device", nullptr},
        {{"--load-state", "/dev/zero"}, 1,
         "the state file is a character device, not a file: /dev/zero; a state is a small file that --save-state wrote",
         nullptr},
        {{"--load-state", "large.state"}, 1, "the state file is larger than 1 MiB, too large for a state: large.state",
         nullptr},
        {{"--load-state", "limit.state", "-o", "limit.wav"}, 0, "built-in bass phrase: 5.20 s", "limit.wav"},
        // What the plug-in quotes of a binary file reaches the terminal escaped.
        {{"--load-state", "del.state"}, 1, "\\x7f", nullptr},
        {{"--load-state", "c1.state"}, 1, "'tr\\xc2'", nullptr},
        // A closed terminal stops a run as SIGINT and SIGTERM do.
        {{"cut.wav", "-o", "old.wav", "--save-state", "state.pipe"}, 128 + SIGHUP, "stopped by SIGHUP; no file was replaced",
         nullptr, RLIM_INFINITY, SIGHUP},
    };
    // All cases share one directory. Each must leave it as it found it, apart from its own written
    // file, which is removed after checking.
    for (const auto& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        SCOPED_TRACE(what);
        // The file-size limit is set only for the spawned tool. The test process takes its own
        // limit back at once.
        const pid_t pid = startTool(dir, c.args, c.fileSizeLimit);
        // The signal goes only after a new file has appeared, or after the one-minute wait gives
        // up.
        if (c.signal != 0) {
            waitForATemporary(dir, before);
            kill(pid, c.signal);
        }
        const ToolRun run = finishTool(dir, pid);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // A successful run's words are looked for on standard output, a failure's on standard
        // error; "--help" exits 0, so "Usage:" comes from standard output.
        EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.message), std::string::npos) << run.out << run.err;
        // A failed run prints nothing on standard output. Its standard error, quoted file bytes
        // included, must be fit for a terminal.
        if (c.exitCode != 0) {
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(safeOnATerminal(run.err)) << run.err;
        }
        // filesIn returns sorted names, so the expected list is sorted again after the new name is
        // added.
        std::vector<std::string> expected = before;
        if (c.written != nullptr) {
            expected.push_back(c.written);
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(filesIn(dir), expected);
        // Removing the written file lets the next case start from the same files.
        if (c.written != nullptr) std::remove(dir.file(c.written).c_str());
        // EXPECT_TRUE with == reports a mismatch without printing the whole binary file, as
        // EXPECT_EQ would.
        EXPECT_TRUE(slurp(dir.file("phrase.wav")) == phrase) << "the input stays as it was";
        EXPECT_EQ(slurp(dir.file("old.wav")), old);
        EXPECT_TRUE(contentsOf(dir) == beforeContents) << "every file byte for byte as it was";
        // A tool that wrote a temporary file and renamed it over the output would turn the device
        // node into a regular file. This check catches that.
        for (const std::string& device : {null, full}) {
            struct stat st {};
            // A bare name is a node in dir; a path starting with '/' is the system's device.
            const std::string at = device.front() == '/' ? device : dir.file(device);
            EXPECT_TRUE(lstat(at.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) << device << " is still a device";
        }
    }
}

// A file shorter than its header says is rendered for the frames it holds, with a warning.
TEST(RenderTool, ReportsAFileCutShortAndRendersWhatItHolds) {
    // Each case writes a header promising 48000 frames but only part of their data. Mono 16-bit at
    // 2 * 24000 bytes holds 24000 frames. Stereo 24-bit has 6-byte frames, so 60004 bytes is 10000
    // whole frames and 4 stray bytes. Zero data bytes holds none.
    const std::vector<float> phrase = bassPhrase(48000.0);
    const struct {
        int channels, bits;
        uint32_t promised;
        std::size_t dataBytes;
        std::size_t held;
    } cases[] = {
        {1, 16, 48000, 2 * 24000, 24000},
        {2, 24, 48000, 6 * 10000 + 4, 10000}, // ends inside a frame
        {2, 16, 48000, 0, 0},                 // nothing after the header
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
        TempDir dir;
        std::vector<float> interleaved;
        // All promised frames are built, each channel taking the same sample; pcmWav then keeps
        // only dataBytes of them.
        for (uint32_t i = 0; i < c.promised; ++i)
            for (int ch = 0; ch < c.channels; ++ch) interleaved.push_back(phrase[i]);
        writeFile(dir.file("take.wav"), pcmWav(interleaved, c.channels, c.bits, 48000, c.promised, c.dataBytes));

        const ToolRun run = runTool(dir, {"take.wav"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("take.wav is cut short: its header promises 48000 frames, the file holds " +
                               std::to_string(c.held)),
                  std::string::npos)
            << run.err;
        char summary[64];
        // The summary rounds to two decimals: 24000 frames read "0.50 s", 10000 read "0.21 s",
        // none read "0.00 s".
        std::snprintf(summary, sizeof summary, "take.wav: %.2f s at 48000 Hz", double(c.held) / 48000);
        EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
        const Wav out = readFloatWav(dir.file("take-ombrelo.wav"));
        ASSERT_EQ(out.channels, 2);
        // The output holds exactly the frames the file held, none for the stray bytes.
        EXPECT_EQ(out.samples[0].size(), c.held);
    }

    // A whole file says nothing of the kind.
    TempDir dir;
    // Here 2 * 4800 bytes is all 4800 promised frames, 0.10 s at 48000 Hz.
    writeFile(dir.file("whole.wav"), pcmWav(std::vector<float>(4800, 0.25f), 1, 16, 48000, 4800, 2 * 4800));
    const ToolRun run = runTool(dir, {"whole.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("cut short"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("whole.wav: 0.10 s"), std::string::npos) << run.out;
}

// Files are read, rendered and written a block at a time: a long one takes no more memory.
TEST(RenderTool, MemoryDoesNotGrowWithTheLengthOfTheFile) {
    TempDir dir;
    // The phrase over and over as 16-bit mono, written piece by piece to keep this process small.
    std::string phrase;
    // Each sample is scaled by 32767, as pcmWav does for 16 bits, and stored low byte first.
    for (float x : bassPhrase(48000.0)) {
        const auto v = uint32_t(int32_t(std::lround(x * 32767.0)));
        phrase += char(v & 0xff);
        phrase += char(v >> 8 & 0xff);
    }
    // Writes a header promising seconds * 48000 frames, then appends the phrase's bytes
    // repeatedly; the last piece is cut to fit. One minute is 5,760,000 bytes of data.
    auto take = [&](const char* name, std::size_t seconds) {
        const std::size_t bytes = seconds * 48000 * 2;
        std::ofstream out(dir.file(name), std::ios::binary);
        // With no samples and no data bytes pcmWav gives just the header, its sizes set from the
        // promised frames, so it matches the data appended after it.
        out << pcmWav({}, 1, 16, 48000, uint32_t(bytes / 2), 0);
        for (std::size_t done = 0; done < bytes; done += phrase.size())
            out.write(phrase.data(), std::streamsize(std::min(phrase.size(), bytes - done)));
    };
    take("short.wav", 1);
    take("long.wav", 60);
    const ToolRun small = runTool(dir, {"short.wav"});
    const ToolRun large = runTool(dir, {"long.wav"});
    ASSERT_EQ(small.exitCode, 0) << small.err;
    ASSERT_EQ(large.exitCode, 0) << large.err;
    EXPECT_NE(large.out.find("long.wav: 60.00 s"), std::string::npos) << large.out;
    // A whole minute at two channels of 4-byte floats is 23,040,000 bytes of samples, so the
    // output must be at least that.
    EXPECT_GE(std::filesystem::file_size(dir.file("long-ombrelo.wav")), 60u * 48000 * 2 * 4);
    // Holding the whole render would take some 50 MB more: a minute of stereo in and out.
    EXPECT_LT(large.peakKilobytes - small.peakKilobytes, 8 * 1024)
        << small.peakKilobytes << " KB for a second, " << large.peakKilobytes << " KB for a minute";
}
