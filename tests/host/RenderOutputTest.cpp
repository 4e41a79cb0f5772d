// ombrelo-render's output: what a render writes, and what becomes of whatever its path names.
#include "Interruption.h"
#include "OutputFile.h"
#include "RenderToolSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

using namespace ombrelo_render_test;

namespace {

constexpr int kRate = 48000;

// A stereo take whose channels differ: a low note on the left, a fifth above on the right.
std::vector<std::vector<float>> stereoTake(double seconds) {
    std::vector<std::vector<float>> take(2, std::vector<float>(std::size_t(seconds * kRate)));
    for (std::size_t i = 0; i < take[0].size(); ++i) {
        const double t = double(i) / kRate;
        take[0][i] = float(0.5 * std::sin(2 * M_PI * 110 * t));
        take[1][i] = float(0.2 * std::sin(2 * M_PI * 165 * t) + 0.1 * std::sin(2 * M_PI * 330 * t));
    }
    return take;
}

// As 16-bit PCM, and as a reader gets it back.
std::string asWav(const std::vector<std::vector<float>>& take) {
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < take[0].size(); ++i)
        for (const auto& channel : take) interleaved.push_back(channel[i]);
    const auto frames = uint32_t(take[0].size());
    return pcmWav(interleaved, 2, 16, kRate, frames, std::size_t(frames) * 4);
}
float asRead(float x) { return float(std::lround(x * 32767.0)) / 32768.0f; }

double dB(double x) { return 20 * std::log10(x); }

struct Summary {
    double seconds = 0, rate = 0, inPeak = 0, inRms = 0, outPeak = 0, outRms = 0;
};

bool readSummary(const std::string& line, Summary& s) {
    const auto colon = line.find(": ");
    return colon != std::string::npos &&
           std::sscanf(line.c_str() + colon, ": %lf s at %lf Hz rendered to %*[^;]; in peak %lf dBFS, RMS %lf dBFS; "
                                             "out peak %lf dBFS, RMS %lf dBFS",
                       &s.seconds, &s.rate, &s.inPeak, &s.inRms, &s.outPeak, &s.outRms) == 6;
}

struct Levels {
    double peak = 0, rms = 0;
};
Levels levelsOf(const std::vector<std::vector<float>>& channels) {
    double peak = 0, sum = 0, n = 0;
    for (const auto& channel : channels)
        for (float x : channel) {
            peak = std::max(peak, double(std::fabs(x)));
            sum += double(x) * x;
            ++n;
        }
    return {peak, std::sqrt(sum / n)};
}

struct stat statOf(const std::string& path, bool follow = true) {
    struct stat st {};
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) st.st_mode = 0;
    return st;
}

// Every name under the directory, links included, but for the captured output streams.
std::vector<std::string> allFiles(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path)) {
        const std::string name = e.path().lexically_relative(dir.path).string();
        if (name != ".stdout" && name != ".stderr") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

// A stereo input, its two channels different: the plug-in takes both and mixes them, so with
// only the dry signal on, each output channel is their mean, sample for sample.
TEST(RenderOutput, TheOutputIsTheInputsTwoChannelsThroughThePlugin) {
    TempDir dir;
    const auto take = stereoTake(1.0);
    writeFile(dir.file("take.wav"), asWav(take));
    const ToolRun run = runTool(dir, {"take.wav", "--set", "Dry=1", "--set", "SubMix=0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Wav out = readFloatWav(dir.file("take-ombrelo.wav"));
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.sampleRate, kRate);
    ASSERT_EQ(out.samples[0].size(), take[0].size());
    float worst = 0;
    for (std::size_t i = 0; i < take[0].size(); ++i) {
        const float mean = (asRead(take[0][i]) + asRead(take[1][i])) / 2;
        worst = std::max({worst, std::fabs(out.samples[0][i] - mean), std::fabs(out.samples[1][i] - mean)});
    }
    EXPECT_LT(worst, 1e-6f);
}

// Every format read, at its own rate and length: a mono file feeds both channels, and of more
// the first two are taken. With only the dry signal on, the output is the mean of the two: each
// channel's tone at half its level, and none of a third channel's.
TEST(RenderOutput, EachFormatIsReadAtItsRateAndLengthAndItsFirstTwoChannels) {
    const struct {
        const char* name;
        int format; // SF_FORMAT_*
        int channels, rate;
    } cases[] = {
        {"take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100},
        {"take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000},
        {"take.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 3, 96000},
        {"take.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000},
        {"take.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100},
        {"take.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 48000},
        {"take.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 4, 44100},
        {"take.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 48000},
    };
    const double tones[] = {110, 165, 440, 660}; // one for each channel
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.channels) + " channels at " +
                     std::to_string(c.rate) + " Hz");
        TempDir dir;
        const auto frames = std::size_t(c.rate); // a second
        std::vector<float> interleaved;
        for (std::size_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                interleaved.push_back(float(0.4 * std::sin(2 * M_PI * tones[ch] * double(i) / c.rate)));
        ASSERT_TRUE(writeAudio(dir.file(c.name), c.format, interleaved, c.channels, c.rate));
        const ToolRun run = runTool(dir, {c.name, "-o", "out.wav", "--set", "Dry=1", "--set", "SubMix=0"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("note: using the first two of " + std::to_string(c.channels) + " channels") !=
                      std::string::npos,
                  c.channels > 2)
            << run.err;
        const Wav out = readFloatWav(dir.file("out.wav"));
        ASSERT_EQ(out.channels, 2);
        EXPECT_EQ(out.sampleRate, c.rate);
        ASSERT_EQ(out.samples[0].size(), frames);
        for (const auto& channel : out.samples) {
            // Half the tone's 0.4 from each of two channels; a mono file's whole from both.
            const double each = c.channels == 1 ? 0.2 : 0.1;
            EXPECT_NEAR(levelAt(channel, 0, frames, tones[0], c.rate), each, 0.01);
            if (c.channels > 1) {
                EXPECT_NEAR(levelAt(channel, 0, frames, tones[1], c.rate), each, 0.01);
            }
            if (c.channels > 2) {
                EXPECT_LT(levelAt(channel, 0, frames, tones[2], c.rate), 0.002);
            }
        }
    }
}

// The summary's figures are those of the input as read and of the file written.
TEST(RenderOutput, TheSummaryTellsTheFiguresOfTheInputAndTheFileWritten) {
    TempDir dir;
    const auto take = stereoTake(1.5);
    writeFile(dir.file("take.wav"), asWav(take));
    const ToolRun run = runTool(dir, {"take.wav", "-o", "out.wav", "--set", "SubMix=1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Summary s;
    ASSERT_TRUE(readSummary(run.out, s)) << run.out;

    std::vector<std::vector<float>> read = take;
    for (auto& channel : read)
        for (float& x : channel) x = asRead(x);
    const Levels in = levelsOf(read);
    const Wav out = readFloatWav(dir.file("out.wav"));
    ASSERT_EQ(out.channels, 2);
    const Levels written = levelsOf(out.samples);
    EXPECT_NEAR(s.seconds, 1.5, 0.005);
    EXPECT_EQ(s.rate, kRate);
    // Printed to a tenth of a decibel.
    EXPECT_NEAR(s.inPeak, dB(in.peak), 0.051);
    EXPECT_NEAR(s.inRms, dB(in.rms), 0.051);
    EXPECT_NEAR(s.outPeak, dB(written.peak), 0.051);
    EXPECT_NEAR(s.outRms, dB(written.rms), 0.051);
    EXPECT_GT(std::fabs(s.outRms - s.inRms), 0.5) << "the sub-octaves change the level";
}

// Without -o the output goes beside the input, wherever that is.
TEST(RenderOutput, TheDefaultOutputGoesBesideTheInput) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("takes").c_str(), 0755), 0);
    writeFile(dir.file("takes/take.v2.wav"), asWav(stereoTake(0.2)));
    const std::vector<std::string> before = filesIn(dir);
    const ToolRun run = runTool(dir, {"takes/take.v2.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("rendered to takes/take.v2-ombrelo.wav"), std::string::npos) << run.out;
    EXPECT_EQ(readFloatWav(dir.file("takes/take.v2-ombrelo.wav")).samples.at(0).size(), std::size_t(0.2 * kRate));
    EXPECT_EQ(filesIn(dir), before);
}

// A regular file is replaced whole, keeping its mode and owner; a link is followed; other hard
// links keep the old file; nothing is left beside the target.
TEST(RenderOutput, ReplacesTheFileALinkLeadsToAndKeepsItsModeAndOwner) {
    const bool root = geteuid() == 0;
    const std::string old = "an earlier render\n";
    const struct Case {
        const char* what;
        std::function<void(const TempDir&)> setUp;
        const char* output;
        const char* rendered;        // the file that must hold the render
        mode_t mode;                 // and its mode
        const char* note;            // on standard error, or null
        std::function<void(const TempDir&)> check;
    } cases[] = {
        {"a new file", [](const TempDir&) {}, "new.wav", "new.wav", mode_t(0666 & ~currentUmask()), nullptr,
         [](const TempDir&) {}},
        {"a private file owned by another user",
         [&](const TempDir& d) {
             writeFile(d.file("mine.wav"), old);
             chmod(d.file("mine.wav").c_str(), 0600);
             if (root) {
                 ASSERT_EQ(chown(d.file("mine.wav").c_str(), 1234, 5678), 0);
             }
         },
         "mine.wav", "mine.wav", 0600, nullptr,
         [&](const TempDir& d) {
             if (!root) return;
             EXPECT_EQ(statOf(d.file("mine.wav")).st_uid, 1234u);
             EXPECT_EQ(statOf(d.file("mine.wav")).st_gid, 5678u);
         }},
        {"a chain of relative links",
         [&](const TempDir& d) {
             writeFile(d.file("takes/real.wav"), old);
             chmod(d.file("takes/real.wav").c_str(), 0640);
             ASSERT_EQ(symlink("takes/hop.wav", d.file("link.wav").c_str()), 0);
             ASSERT_EQ(symlink("../takes/real.wav", d.file("takes/hop.wav").c_str()), 0);
         },
         "link.wav", "takes/real.wav", 0640, nullptr,
         [](const TempDir& d) {
             EXPECT_TRUE(S_ISLNK(statOf(d.file("link.wav"), false).st_mode));
             EXPECT_TRUE(S_ISLNK(statOf(d.file("takes/hop.wav"), false).st_mode));
         }},
        {"a link to no file yet",
         [](const TempDir& d) { ASSERT_EQ(symlink("takes/later.wav", d.file("dangling.wav").c_str()), 0); },
         "dangling.wav", "takes/later.wav", mode_t(0666 & ~currentUmask()), nullptr,
         [](const TempDir& d) { EXPECT_TRUE(S_ISLNK(statOf(d.file("dangling.wav"), false).st_mode)); }},
        {"a file with another hard link",
         [&](const TempDir& d) {
             writeFile(d.file("a.wav"), old);
             ASSERT_EQ(link(d.file("a.wav").c_str(), d.file("b.wav").c_str()), 0);
         },
         "a.wav", "a.wav", mode_t(0666 & ~currentUmask()),
         "note: a.wav is replaced under this name only; its 1 other hard link keeps the old file",
         [&](const TempDir& d) { EXPECT_EQ(slurp(d.file("b.wav")), old); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("takes").c_str(), 0755), 0);
        writeFile(dir.file("take.wav"), asWav(stereoTake(0.1)));
        c.setUp(dir);
        std::vector<std::string> expected = allFiles(dir);
        for (const char* made : {c.output, c.rendered})
            if (std::find(expected.begin(), expected.end(), made) == expected.end()) expected.push_back(made);
        std::sort(expected.begin(), expected.end());

        const ToolRun run = runTool(dir, {"take.wav", "-o", c.output});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("note:") != std::string::npos, c.note != nullptr) << run.err;
        if (c.note != nullptr) {
            EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        }
        const struct stat st = statOf(dir.file(c.rendered), false);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(readFloatWav(dir.file(c.rendered)).samples.at(0).size(), std::size_t(0.1 * kRate));
        EXPECT_EQ(allFiles(dir), expected) << "nothing left beside the target";
        c.check(dir);
    }
}

// A named pipe given as the output is written straight through: its reader gets the very file
// a render to a regular file holds, header and all, and the pipe stays a pipe.
TEST(RenderOutput, WritesToAPipeTheFileItWouldPutInPlace) {
    TempDir dir;
    writeFile(dir.file("take.wav"), asWav(stereoTake(0.5)));
    ASSERT_EQ(runTool(dir, {"take.wav", "-o", "file.wav"}).exitCode, 0);
    const std::string expected = slurp(dir.file("file.wav"));
    ASSERT_GT(expected.size(), 0.5 * kRate * 8);
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
    // Open for reading and writing, this end never waits for the tool, nor the tool for it.
    const int pipe = open(dir.file("pipe.wav").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    const pid_t pid = startTool(dir, {"take.wav", "-o", "pipe.wav"});
    ASSERT_GT(pid, 0);
    const std::string got = readWhileRunning(pipe, pid);
    close(pipe);
    const ToolRun run = finishTool(dir, pid);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("rendered to pipe.wav"), std::string::npos) << run.out;
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the same file";
    EXPECT_TRUE(S_ISFIFO(statOf(dir.file("pipe.wav")).st_mode));
}

// SIGINT, SIGQUIT (Ctrl-\), SIGTERM, SIGHUP or any other signal that would end the tool
// (SIGXCPU: a CPU time limit): the run stops with 128 + the signal, the target stays as it
// was, and no temporary file is left. The tool is caught with its output whole under a
// temporary name, waiting for a reader of the state it saves to a pipe.
TEST(RenderOutput, AnInterruptedRunReplacesNothingAndLeavesNothing) {
    const struct {
        int signal;
        const char* message;
    } cases[] = {{SIGINT, "stopped by SIGINT; no file was replaced"},
                 {SIGQUIT, "stopped by SIGQUIT; no file was replaced"},
                 {SIGTERM, "stopped by SIGTERM; no file was replaced"},
                 {SIGHUP, "stopped by SIGHUP; no file was replaced"},
                 {SIGUSR1, "stopped by SIGUSR1; no file was replaced"},
                 {SIGUSR2, "stopped by SIGUSR2; no file was replaced"},
                 {SIGALRM, "stopped by SIGALRM; no file was replaced"},
                 {SIGVTALRM, "stopped by SIGVTALRM; no file was replaced"},
                 {SIGPROF, "stopped by SIGPROF; no file was replaced"},
                 {SIGXCPU, "stopped by SIGXCPU; no file was replaced"}};
    for (const auto& [signal, message] : cases) {
        SCOPED_TRACE(signal);
        TempDir dir;
        writeFile(dir.file("take.wav"), asWav(stereoTake(0.5)));
        const std::string old = "an earlier render\n";
        writeFile(dir.file("out.wav"), old);
        ASSERT_EQ(mkfifo(dir.file("state.pipe").c_str(), 0644), 0);
        const std::vector<std::string> before = filesIn(dir);
        const pid_t pid = startTool(dir, {"take.wav", "-o", "out.wav", "--save-state", "state.pipe"});
        ASSERT_GT(pid, 0);
        waitForATemporary(dir, before);
        EXPECT_GT(filesIn(dir).size(), before.size()) << "a temporary file while it runs";
        kill(pid, signal);
        const ToolRun run = finishTool(dir, pid);
        EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(filesIn(dir), before);
        EXPECT_EQ(slurp(dir.file("out.wav")), old);
    }
}

// The finished files go into place together: a signal that comes while they are moved stops
// the run once both are, and a stop after that says so. Run in a child of this test, with a
// signal sent to itself at each point.
TEST(RenderOutput, ASignalNeverPartsTheFilesPutInPlace) {
    using namespace ombrelo_render;
    const struct {
        const char* when;
        bool duringPlacing; // else after both are in place
    } cases[] = {{"between the two renames", true}, {"after both", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        TempDir dir;
        writeFile(dir.file("out.wav"), "an earlier render\n");
        writeFile(dir.file("s.state"), "an earlier state\n");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int err = open(dir.file(".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(3);
            handleInterruptions();
            try {
                OutputFile wav(targetToWrite(dir.file("out.wav"), Target::Role::kOutput)),
                    state(targetToWrite(dir.file("s.state"), Target::Role::kState));
                wav.write("render", 6);
                state.write("state", 5);
                wav.finish();
                state.finish();
                {
                    HeldInterruptions held;
                    if (wav.commit()) held.putInPlace("out.wav");
                    if (c.duringPlacing) kill(getpid(), SIGTERM);
                    if (state.commit()) held.putInPlace("s.state");
                }
                if (!c.duringPlacing) kill(getpid(), SIGTERM);
            } catch (...) {
                _exit(4);
            }
            _exit(0);
        }
        const ToolRun run = finishTool(dir, pid);
        EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
        EXPECT_EQ(run.err, "ombrelo-render: stopped by SIGTERM after out.wav and s.state were put in place\n");
        EXPECT_EQ(slurp(dir.file("out.wav")), "render");
        EXPECT_EQ(slurp(dir.file("s.state")), "state");
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"out.wav", "s.state"})) << "no temporary file left";
    }
}

// Under nohup a closed terminal does not stop the run: an ignored SIGHUP stays ignored.
TEST(RenderOutput, ARunUnderNohupKeepsGoingOnSIGHUP) {
    TempDir dir;
    writeFile(dir.file("take.wav"), asWav(stereoTake(0.5)));
    ASSERT_EQ(mkfifo(dir.file("state.pipe").c_str(), 0644), 0);
    const std::vector<std::string> before = filesIn(dir);
    // The child takes the ignored disposition; this process goes back to its own at once.
    struct sigaction ignore {}, own {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &own);
    const pid_t pid = startTool(dir, {"take.wav", "-o", "out.wav", "--save-state", "state.pipe"});
    sigaction(SIGHUP, &own, nullptr);
    ASSERT_GT(pid, 0);
    waitForATemporary(dir, before);
    kill(pid, SIGHUP);
    // Read the state it waits to write, until it ends; this end never waits for a writer.
    const int pipe = open(dir.file("state.pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    std::string state;
    for (bool exited = false;;) {
        pollfd p{pipe, POLLIN, 0};
        poll(&p, 1, 100);
        char buffer[4096];
        for (ssize_t n; (n = read(pipe, buffer, sizeof buffer)) > 0;) state.append(buffer, std::size_t(n));
        if (exited) break;
        siginfo_t info{};
        exited = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    close(pipe);
    const ToolRun run = finishTool(dir, pid);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(state.find("SubMix"), std::string::npos);
    EXPECT_EQ(readFloatWav(dir.file("out.wav")).samples.at(0).size(), std::size_t(0.5 * kRate));
}

// The input is read through a buffer: a block of one frame is not a system call for each frame.
TEST(RenderOutput, TheInputIsReadThroughABuffer) {
    TempDir dir;
    writeFile(dir.file("take.wav"), asWav(stereoTake(1.0)));
    const ToolRun run = runTool(dir, {"take.wav", "--block-size", "1", "-o", "out.wav"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (run.readCalls < 0) GTEST_SKIP() << "this system does not count a process's reads";
    // Loading the libraries and the plug-in takes a few hundred at most.
    EXPECT_LT(run.readCalls, kRate / 20) << "for " << kRate << " frames";
}
