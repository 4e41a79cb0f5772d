// ombrelo-render's input of each format when a read of it fails while it renders (a disk error,
// a card whose driver dies, a file cut short meanwhile): the run ends with exit code 1 and the
// cause, no temporary file is left, and nothing is replaced. And an input that holds less than
// its header says, or says nothing of its length: what it holds is rendered, with a warning.
#include "RenderToolRuns.h"

#include <signal.h>

#include <cstdlib>
#include <map>
#include <optional>

using namespace ombrelo_render_test;

namespace {

// Starts the tool as startTool does, with `environment` ("NAME=value") over this process's.
pid_t startToolWith(const TempDir& dir, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
    std::vector<std::pair<std::string, std::optional<std::string>>> own;
    for (const std::string& variable : environment) {
        const std::string name = variable.substr(0, variable.find('='));
        const char* was = getenv(name.c_str());
        own.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
        setenv(name.c_str(), variable.substr(name.size() + 1).c_str(), 1);
    }
    const pid_t pid = startTool(dir, arguments);
    for (const auto& [name, was] : own) {
        if (was) setenv(name.c_str(), was->c_str(), 1);
        else unsetenv(name.c_str());
    }
    return pid;
}

constexpr int kRate = 48000;

struct Format {
    const char* extension;
    int format; // SF_FORMAT_*
    uint32_t frames;
};
// Ogg is compressed far more: long enough that half of it lies past what opening it reads.
const Format kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10 * kRate},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 10 * kRate},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 10 * kRate},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 60 * kRate},
};

// Stereo noise, which no codec makes much smaller: a file's bytes go with its frames.
std::vector<float> noise(uint32_t frames) {
    std::vector<float> interleaved(2 * std::size_t(frames));
    uint32_t state = 1;
    for (float& x : interleaved) {
        state = state * 1664525u + 1013904223u;
        x = float(state >> 8) / float(1u << 24) * 0.5f - 0.25f;
    }
    return interleaved;
}

std::string takeIn(const TempDir& dir, const Format& format) {
    const std::string name = std::string("take.") + format.extension;
    return writeAudio(dir.file(name), format.format, noise(format.frames), 2, kRate) ? name : "";
}

// The number that follows `before` in the text; 0 when there is none.
unsigned long long numberAfter(const std::string& text, const std::string& before) {
    const auto at = text.find(before);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + before.size(), nullptr, 10);
}

} // namespace

// A read that fails halfway into the input or in its header, and an input cut short while the
// run is held halfway in: an output and a state that exist stay as they were, in every format.
TEST(RenderReadFailure, AReadOfTheInputThatFailsEndsTheRunWithItsCauseAndReplacesNothing) {
    const std::string oldWav = "an earlier render\n", oldState = "an earlier state\n";
    for (const Format& format : kFormats) {
        TempDir made;
        const std::string name = takeIn(made, format);
        ASSERT_FALSE(name.empty()) << format.extension;
        const std::string take = slurp(made.file(name));
        const std::string half = std::to_string(take.size() / 2), cutTo = std::to_string(take.size() * 3 / 4);
        const struct {
            const char* what;
            std::string fault; // see faults/SystemCallFaults.cpp; for read, n counts bytes
            bool cutWhileHeld; // the test cuts the input to 3/4 while the fault's SIGSTOP holds the run
            std::string message;
        } cases[] = {
            {"a read that fails once halfway", "read:" + half + ":" + std::to_string(EIO) + ":0:" + name, false,
             "ombrelo-render: cannot read " + name + ": Input/output error\n"},
            {"a bad sector halfway", "reads:" + half + ":" + std::to_string(EIO) + ":0:" + name, false,
             "ombrelo-render: cannot read " + name + ": Input/output error\n"},
            {"a card whose driver dies", "reads:" + half + ":" + std::to_string(ENOTCONN) + ":0:" + name, false,
             "ombrelo-render: cannot read " + name + ": Transport endpoint is not connected\n"},
            {"a disk error in its header", "read:0:" + std::to_string(EIO) + ":0:" + name, false,
             "ombrelo-render: cannot read " + name + ": Input/output error\n"},
            {"cut short while it renders", "read:" + half + ":0:" + std::to_string(SIGSTOP) + ":" + name, true,
             "ombrelo-render: cannot read " + name + ": it was cut short while being read: it ends at byte " + cutTo +
                 " of the " + std::to_string(take.size()) + " it had\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ", " + c.what);
            TempDir dir;
            writeFile(dir.file(name), take);
            writeFile(dir.file("out.wav"), oldWav);
            writeFile(dir.file("old.state"), oldState);
            const pid_t pid =
                startToolWith(dir, {name, "-o", "out.wav", "--save-state", "old.state"}, failing(c.fault));
            ASSERT_GT(pid, 0);
            if (c.cutWhileHeld) {
                int status = 0;
                EXPECT_TRUE(waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) << "stopped halfway";
                EXPECT_EQ(truncate(dir.file(name).c_str(), std::stol(cutTo)), 0);
                kill(pid, SIGCONT); // whatever came of the above: never left stopped
            }
            const ToolRun run = finishTool(dir, pid);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
            const std::map<std::string, std::string> expected = {
                {name, c.cutWhileHeld ? take.substr(0, std::stoul(cutTo)) : take},
                {"out.wav", oldWav},
                {"old.state", oldState}};
            EXPECT_TRUE(filesAndBytes(dir) == expected) << "no temporary file, and nothing replaced";
        }
    }
}

// An input cut short before the run, in every format, and a WAV whose recorder never wrote the
// size of its frames: what each holds is rendered to its last frame, not silence in its place,
// with a warning that says how much that is.
TEST(RenderReadFailure, AnInputThatHoldsLessThanItsHeaderSaysOrSaysNothingIsRenderedForWhatItHolds) {
    struct Case {
        std::string what, name, bytes;
        uint32_t frames;         // the frames written
        std::string warning;     // what precedes the frames it holds, which the number after gives
        double heldFrom, heldTo; // of `frames`, what it is found to hold
    };
    const auto untold = [](const std::string& name) {
        return name + " does not say how long it is, as a recording not stopped or a stream cut short does; "
                      "rendering the ";
    };
    std::vector<Case> cases;
    for (const Format& format : kFormats) {
        TempDir made;
        const std::string name = takeIn(made, format);
        ASSERT_FALSE(name.empty()) << format.extension;
        const std::string whole = slurp(made.file(name));
        const bool headerSaysLength = std::string(format.extension) != "ogg"; // an Ogg stream ends where it ends
        cases.push_back({"cut to half before the run", name, whole.substr(0, whole.size() / 2), format.frames,
                         headerSaysLength ? name + " is cut short: its header promises " +
                                                std::to_string(format.frames) + " frames, the file holds "
                                          : untold(name),
                         0.45, 0.5});
    }
    // A recorder that stopped without writing the size, and one whose last frame was half written.
    const uint32_t frames = 2 * kRate;
    const std::string unsized = pcmWav(noise(frames), 2, 16, kRate, 0, 4 * std::size_t(frames));
    cases.push_back({"a WAV whose data size is 0", "take.wav", unsized, frames, untold("take.wav"), 1, 1});
    cases.push_back({"and a byte of a frame after", "take.wav", unsized + '\x7f', frames, untold("take.wav"), 1, 1});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ", " + c.what);
        TempDir dir;
        writeFile(dir.file(c.name), c.bytes);
        writeFile(dir.file("out.wav"), "an earlier render\n");
        const ToolRun run = runTool(dir, {c.name, "-o", "out.wav", "--set", "Dry=1", "--set", "SubMix=0"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const unsigned long long held = numberAfter(run.err, "warning: " + c.warning);
        EXPECT_GE(double(held), c.heldFrom * c.frames) << run.err;
        EXPECT_LE(double(held), c.heldTo * c.frames) << run.err;
        char summary[64];
        std::snprintf(summary, sizeof summary, "%s: %.2f s at 48000 Hz", c.name.c_str(), double(held) / kRate);
        EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
        const Wav out = readFloatWav(dir.file("out.wav"));
        EXPECT_EQ(out.channels, 2);
        if (out.channels != 2 || out.samples[0].size() != held) {
            ADD_FAILURE() << "the output holds " << (out.samples.empty() ? 0 : out.samples[0].size()) << " frames";
            continue;
        }
        // Only the dry signal, the mean of the two channels of noise: the last frames are there.
        double sum = 0;
        for (std::size_t i = held - std::min<std::size_t>(held, 480); i < held; ++i)
            sum += double(out.samples[0][i]) * out.samples[0][i];
        EXPECT_GT(std::sqrt(sum / 480), 0.05) << "the last 10 ms are the input's";
    }
}
