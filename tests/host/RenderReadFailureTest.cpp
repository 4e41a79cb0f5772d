// ombrelo-render's input when a read of it fails while it renders (a disk error, a card whose
// driver dies, a file cut short meanwhile): the run ends with exit code 1 and the cause, no
// temporary file is left, and nothing is replaced.
#include "RenderToolRuns.h"

#include <signal.h>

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

} // namespace

// A read that fails a megabyte into the input or in its header, and an input cut short while
// the run is held a megabyte in: an output and a state that exist stay as they were.
TEST(RenderReadFailure, AReadOfTheInputThatFailsEndsTheRunWithItsCauseAndReplacesNothing) {
    // Ten seconds of stereo: the render reads it in many pieces, as the bytes count.
    const uint32_t frames = 480000;
    const std::string take = pcmWav(std::vector<float>(2 * frames, 0.25f), 2, 16, 48000, frames, 4 * frames);
    const std::string oldWav = "an earlier render\n", oldState = "an earlier state\n";
    const long cutTo = 1200000;
    const struct {
        const char* what;
        std::string fault; // see faults/SystemCallFaults.cpp; for read, n counts bytes
        long truncateTo;   // where the test cuts the input while the fault's SIGSTOP holds the run; 0 for none
        std::string message;
    } cases[] = {
        {"a disk error a megabyte in", "read:1000000:" + std::to_string(EIO) + ":0:take.wav", 0,
         "ombrelo-render: cannot read take.wav: Input/output error\n"},
        {"a card whose driver dies", "read:1000000:" + std::to_string(ENOTCONN) + ":0:take.wav", 0,
         "ombrelo-render: cannot read take.wav: Transport endpoint is not connected\n"},
        {"a disk error in its header", "read:0:" + std::to_string(EIO) + ":0:take.wav", 0,
         "ombrelo-render: cannot read take.wav: Input/output error\n"},
        {"cut short while it renders", "read:1000000:0:" + std::to_string(SIGSTOP) + ":take.wav", cutTo,
         "ombrelo-render: cannot read take.wav: it was cut short while being read: it ends at byte " +
             std::to_string(cutTo) + " of the " + std::to_string(take.size()) + " it had\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir.file("take.wav"), take);
        writeFile(dir.file("out.wav"), oldWav);
        writeFile(dir.file("old.state"), oldState);
        const pid_t pid =
            startToolWith(dir, {"take.wav", "-o", "out.wav", "--save-state", "old.state"}, failing(c.fault));
        ASSERT_GT(pid, 0);
        if (c.truncateTo > 0) {
            int status = 0;
            EXPECT_TRUE(waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) << "stopped a megabyte in";
            EXPECT_EQ(truncate(dir.file("take.wav").c_str(), c.truncateTo), 0);
            kill(pid, SIGCONT); // whatever came of the above: never left stopped
        }
        const ToolRun run = finishTool(dir, pid);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        const std::map<std::string, std::string> expected = {
            {"take.wav", c.truncateTo > 0 ? take.substr(0, std::size_t(c.truncateTo)) : take},
            {"out.wav", oldWav},
            {"old.state", oldState}};
        EXPECT_TRUE(filesAndBytes(dir) == expected) << "no temporary file, and nothing replaced";
    }
}
