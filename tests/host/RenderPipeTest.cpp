// ombrelo-render and pipes: a state handed over as a shell's <(...) does, and named pipes that
// take the output and the saved state straight through.
#include "RenderOptions.h"
#include "RenderToolRuns.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

using namespace ombrelo_render_test;
using ombrelo_render::kMostStateBytes;

// A state read from a pipe loads up to the limit itself; a pipe that goes on past it is
// refused, not cut at the limit to a state that would load.
TEST(RenderPipes, AStateThroughAPipeLoadsOrIsRefusedWhole) {
    TempDir dir;
    ASSERT_EQ(runTool(dir, {"--set", "SubMix=0.8", "--save-state", "s.state", "-o", "a.wav"}).exitCode, 0);
    const std::string state = slurp(dir.file("s.state"));
    ASSERT_GT(state.size(), 0u);
    // JSON passes over the spaces before it.
    const std::string atLimit = std::string(kMostStateBytes - state.size(), ' ') + state;
    const struct {
        const char* what;
        std::string bytes;
        int exitCode;
    } cases[] = {
        {"a state", state, 0},
        {"at the limit", atLimit, 0},
        {"a byte past it", atLimit + " ", 1},
        {"far past it", atLimit + std::string(kMostStateBytes, ' '), 1},
    };
    // The tool stops reading a pipe that goes on: this end's writes then fail.
    struct sigaction ignore {}, own {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &own);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < c.bytes.size();) {
                const ssize_t n = write(ends[1], c.bytes.data() + at, c.bytes.size() - at);
                if (n <= 0) break;
                at += std::size_t(n);
            }
            close(ends[1]);
        });
        const ToolRun run =
            runToolWith(dir, {"--load-state", "/dev/fd/3", "--save-state", "again.state", "-o", "b.wav"}, {}, ends[0]);
        close(ends[0]);
        writer.join();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(slurp(dir.file("again.state")), state) << "the state given is the one loaded";
        } else {
            EXPECT_NE(run.err.find("the state file is larger than 1 MiB, too large for a state: /dev/fd/3"),
                      std::string::npos)
                << run.err;
        }
        EXPECT_EQ(filesIn(dir), c.exitCode == 0 ? (std::vector<std::string>{"a.wav", "again.state", "b.wav", "s.state"})
                                                : (std::vector<std::string>{"a.wav", "s.state"}));
        std::remove(dir.file("again.state").c_str());
        std::remove(dir.file("b.wav").c_str());
    }
    sigaction(SIGPIPE, &own, nullptr);
}

// Named pipes given as the output and as the state to save are written straight through in
// one run: each reader gets the very file a run to regular files puts in place, and each
// pipe stays a pipe, with nothing left beside it.
TEST(RenderPipes, NamedPipesTakeTheOutputAndTheStateStraightThrough) {
    TempDir dir;
    writeFile(dir.file("take.wav"), pcmWav(std::vector<float>(24000, 0.25f), 1, 16, 48000, 24000, 2 * 24000));
    ASSERT_EQ(runTool(dir, {"take.wav", "-o", "file.wav", "--save-state", "file.state"}).exitCode, 0);
    const std::string wav = slurp(dir.file("file.wav")), state = slurp(dir.file("file.state"));
    ASSERT_EQ(mkfifo(dir.file("out.pipe").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("state.pipe").c_str(), 0644), 0);
    const std::vector<std::string> before = filesIn(dir);
    // Open for reading and writing, these ends never wait for the tool, nor the tool for them.
    const int pipes[2] = {open(dir.file("out.pipe").c_str(), O_RDWR | O_NONBLOCK),
                          open(dir.file("state.pipe").c_str(), O_RDWR | O_NONBLOCK)};
    ASSERT_GE(pipes[0], 0);
    ASSERT_GE(pipes[1], 0);
    const pid_t pid = startTool(dir, {"take.wav", "-o", "out.pipe", "--save-state", "state.pipe"});
    ASSERT_GT(pid, 0);
    std::string got[2];
    for (bool exited = false;;) {
        pollfd p[2] = {{pipes[0], POLLIN, 0}, {pipes[1], POLLIN, 0}};
        poll(p, 2, 100);
        char buffer[1 << 16];
        for (int i = 0; i < 2; ++i)
            for (ssize_t n; (n = read(pipes[i], buffer, sizeof buffer)) > 0;) got[i].append(buffer, std::size_t(n));
        if (exited) break;
        siginfo_t info{};
        exited = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    close(pipes[0]);
    close(pipes[1]);
    const ToolRun run = finishTool(dir, pid);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(got[0] == wav) << got[0].size() << " bytes of the output's " << wav.size();
    EXPECT_EQ(got[1], state);
    struct stat st {};
    EXPECT_TRUE(stat(dir.file("out.pipe").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(stat(dir.file("state.pipe").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_EQ(filesIn(dir), before);
}

// A named pipe as the state to load is read once its writer has come, however late: it is not
// taken for an empty state before then.
TEST(RenderPipes, ANamedPipeAsTheStateToLoadIsReadOnceItsWriterComes) {
    TempDir dir;
    ASSERT_EQ(runTool(dir, {"--set", "SubMix=0.8", "--save-state", "s.state", "-o", "a.wav"}).exitCode, 0);
    const std::string state = slurp(dir.file("s.state"));
    ASSERT_EQ(mkfifo(dir.file("in.pipe").c_str(), 0644), 0);
    const pid_t pid = startTool(dir, {"--load-state", "in.pipe", "--save-state", "again.state", "-o", "b.wav"});
    ASSERT_GT(pid, 0);
    // Its writer comes after the run has started, as a slow producer would, and once the run
    // reads it: a run that went on without waiting has ended by then, and is not waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (siginfo_t info{};; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        const int pipe = open(dir.file("in.pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe >= 0) {
            EXPECT_EQ(write(pipe, state.data(), state.size()), ssize_t(state.size()));
            close(pipe);
            break;
        }
        info.si_pid = 0;
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    }
    const ToolRun run = finishTool(dir, pid);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(slurp(dir.file("again.state")), state) << "the state given is the one loaded";
}
