// ombrelo-render and its standard streams: closed at the start, a reader of standard output
// that goes away, and pipes written straight through by a user who cannot write the folder.
#include "RenderToolSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

using namespace ombrelo_render_test;

namespace {

std::string take() { return pcmWav(std::vector<float>(24000, 0.25f), 1, 16, 48000, 24000, 2 * 24000); }

} // namespace

// Whichever of standard input, output and error is closed when the run starts, no file the
// run opens takes its number: the output and the state, each with a second hard link whose
// note goes to standard error, come out as with all three open, and the run ends. An output
// named /dev/stdout is refused, and nothing is replaced.
TEST(RenderStandardStreams, AStreamClosedAtTheStartTakesNoFileThatTheRunOpens) {
    TempDir clean;
    writeFile(clean.file("take.wav"), take());
    ASSERT_EQ(runTool(clean, {"take.wav", "-o", "take.out", "--save-state", "s.state"}).exitCode, 0);
    ASSERT_EQ(runTool(clean, {"-o", "phrase.out"}).exitCode, 0);
    const std::string fromTake = slurp(clean.file("take.out")), fromPhrase = slurp(clean.file("phrase.out")),
                      state = slurp(clean.file("s.state"));
    const std::string oldWav = "an earlier render\n", oldState = "an earlier state\n";
    const struct {
        const char* what;
        int closed;
        bool phrase;       // the built-in phrase rendered, else take.wav
        const char* output; // out.wav, or where the output goes
        bool refused = false;
    } cases[] = {
        {"standard input", STDIN_FILENO, false, "out.wav"},
        {"standard output, the output sent there", STDOUT_FILENO, false, "/dev/stdout", true},
        {"standard output", STDOUT_FILENO, true, "out.wav"},
        {"standard error", STDERR_FILENO, false, "out.wav"},
        // JUCE's messages come through a socket that the phrase's run opens first.
        {"standard error, the built-in phrase", STDERR_FILENO, true, "out.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir.file("take.wav"), take());
        writeFile(dir.file("out.wav"), oldWav);
        writeFile(dir.file("s.state"), oldState);
        ASSERT_EQ(link(dir.file("out.wav").c_str(), dir.file("out.link").c_str()), 0);
        ASSERT_EQ(link(dir.file("s.state").c_str(), dir.file("s.link").c_str()), 0);
        std::vector<std::string> arguments{"-o", c.output, "--save-state", "s.state"};
        if (!c.phrase) arguments.insert(arguments.begin(), "take.wav");
        const ToolRun run = finishTool(dir, startWithStreams(dir, dir.path, withTool(arguments), c.closed));
        EXPECT_EQ(run.exitCode, c.refused ? 1 : 0) << run.err;
        const bool toFile = std::string(c.output) == "out.wav";
        EXPECT_TRUE(slurp(dir.file("out.wav")) == (toFile ? c.phrase ? fromPhrase : fromTake : oldWav))
            << "the output as with every stream open";
        EXPECT_EQ(slurp(dir.file("s.state")), c.refused ? oldState : state);
        EXPECT_EQ(slurp(dir.file("out.link")), oldWav);
        EXPECT_EQ(slurp(dir.file("s.link")), oldState);
        EXPECT_EQ(slurp(dir.file("take.wav")), take());
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"out.link", "out.wav", "s.link", "s.state", "take.wav"}));
        if (c.refused) {
            EXPECT_EQ(run.err, "ombrelo-render: cannot write /dev/stdout: standard output is closed\n");
        } else if (c.closed != STDERR_FILENO) {
            EXPECT_NE(run.err.find("note: s.state is replaced under this name only"), std::string::npos) << run.err;
            if (toFile) {
                EXPECT_NE(run.err.find("note: out.wav is replaced under this name only"), std::string::npos) << run.err;
            }
        }
        if (c.closed != STDOUT_FILENO) {
            EXPECT_NE(run.out.find("rendered to out.wav"), std::string::npos) << run.out;
        }
    }
}

// A reader of standard output that goes away before the state saved there is written fails
// the write: the run ends with exit code 1 and the cause, not by SIGPIPE, and the output,
// whole by then, is not put in place. Run as a user who may not write /dev, where a run that
// took /dev/stdout for a file to replace would replace the system's.
TEST(RenderStandardStreams, AReaderOfStandardOutputThatIsGoneFailsTheRunAndReplacesNothing) {
    if (!mayRunAsNobody()) GTEST_SKIP() << "setpriv, and root, are needed to run the tool as another user";
    TempDir dir;
    ASSERT_EQ(chown(dir.path.c_str(), kNobody, kNobody), 0);
    writeFile(dir.file("out.wav"), "an earlier render\n");
    ASSERT_EQ(chown(dir.file("out.wav").c_str(), kNobody, kNobody), 0);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    // The user's own, as a pipe their shell made: the tool opens it again as /dev/stdout.
    ASSERT_EQ(fchown(ends[1], kNobody, kNobody), 0);
    const std::vector<std::string> tool = asNobody(withTool({"-o", "out.wav", "--save-state", "/dev/stdout"}));
    const ToolRun run = finishTool(dir, startWithStreams(dir, dir.path, tool, -1, ends[1]));
    close(ends[1]);
    EXPECT_EQ(run.signal, 0) << "not ended by a signal";
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("ombrelo-render: cannot write /dev/stdout: Broken pipe\n"), std::string::npos) << run.err;
    EXPECT_EQ(slurp(dir.file("out.wav")), "an earlier render\n");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"out.wav"}) << "no temporary file left";
}

// A named pipe, and a pipe on standard output, are written straight through: a user who may
// not write the folder they are in gets the very files a render puts in place elsewhere.
TEST(RenderStandardStreams, PipesAreWrittenStraightThroughInAFolderTheUserCannotWrite) {
    if (!mayRunAsNobody()) GTEST_SKIP() << "setpriv, and root, are needed to run the tool as another user";
    TempDir dir;
    writeFile(dir.file("take.wav"), take());
    ASSERT_EQ(runTool(dir, {"take.wav", "-o", "file.wav", "--save-state", "file.state"}).exitCode, 0);
    const std::string wav = slurp(dir.file("file.wav")), state = slurp(dir.file("file.state"));
    // The folder's owner alone may write it; the user may go through it and read it.
    const std::string folder = dir.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    writeFile(folder + "/take.wav", take());
    ASSERT_EQ(mkfifo((folder + "/out.pipe").c_str(), 0666), 0);
    ASSERT_EQ(chmod((folder + "/out.pipe").c_str(), 0666), 0);
    // Open for reading and writing, this end never waits for the tool, nor the tool for it.
    const int pipe = open((folder + "/out.pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    // The user's own shell makes the pipe on standard output, as a user's shell would.
    const pid_t pid = startIn(dir, folder,
                              asNobody({"bash", "-c",
                                        "set -o pipefail; \"$0\" take.wav -o out.pipe --save-state /dev/stdout | cat",
                                        OMBRELO_RENDER_TOOL}));
    ASSERT_GT(pid, 0);
    const std::string got = readWhileRunning(pipe, pid);
    close(pipe);
    const ToolRun run = finishTool(dir, pid);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(got == wav) << got.size() << " bytes of the output's " << wav.size();
    EXPECT_EQ(run.out, state);
    EXPECT_NE(run.err.find("rendered to out.pipe"), std::string::npos) << "the summary with the messages: " << run.err;
    struct stat st {};
    EXPECT_TRUE(stat((folder + "/out.pipe").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    std::vector<std::string> left;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) left.push_back(e->d_name);
        closedir(d);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".", "..", "out.pipe", "take.wav"}));
}
