// ombrelo-render's write road when a system call on it fails: the run ends with exit code 1
// and the cause, no temporary file is left, and each file is the old one or the new one whole.
#include "RenderToolRuns.h"

#include <signal.h>
#include <sys/stat.h>

#include <map>

using namespace ombrelo_render_test;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string fault(const char* call, int nth, int error, int signal, const char* file) {
    return std::string(call) + ":" + std::to_string(nth) + ":" + std::to_string(error) + ":" +
           std::to_string(signal) + ":" + file;
}

} // namespace

// An output and a state that exist are replaced, while one call of the road fails. Each file
// ends as it was or as a clean run writes it, with its mode; a signal raised inside a call that
// puts a file in place is held until both are, and what was put in place is said.
TEST(RenderWriteFailure, AFailedCallEndsTheRunWithItsCauseAndLeavesEachFileWhole) {
    TempDir clean;
    // A second: the render is written in several pieces.
    writeFile(clean.file("take.wav"), pcmWav(std::vector<float>(48000, 0.25f), 1, 16, 48000, 48000, 2 * 48000));
    const ToolRun reference = runTool(clean, {"take.wav", "-o", "new.wav", "--save-state", "new.state"});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const std::string take = slurp(clean.file("take.wav")), newWav = slurp(clean.file("new.wav")),
                      newState = slurp(clean.file("new.state"));
    const std::string oldWav = "an earlier render\n", oldState = "an earlier state\n";

    // The first open and close of a path that holds a target's name are its temporary's.
    const int wavFile = 1, stateFile = 1;
    enum Ends { kOld, kNew };
    const struct {
        std::string fault;
        int exitCode;
        std::vector<std::string> messages; // on standard error, in this order
        Ends wav, state;
        bool modesKept = true;
    } cases[] = {
        {fault("open", wavFile, EACCES, 0, "old.wav"), 1,
         {"ombrelo-render: cannot write old.wav: no file can be made in the folder .: Permission denied\n"}, kOld, kOld},
        // A name left by a run that died is passed over.
        {fault("open", wavFile, EEXIST, 0, "old.wav"), 0, {}, kNew, kNew},
        {fault("open", stateFile, EROFS, 0, "old.state"), 1,
         {"cannot save the state to old.state: no file can be made in the folder .: Read-only file system\n"}, kOld, kOld},
        {fault("fchmod", 1, EIO, 0, "old.wav"), 1,
         {"cannot write old.wav with the mode of the file it replaces: Input/output error\n"}, kOld, kOld},
        {fault("fchmod", 1, EIO, 0, "old.state"), 1,
         {"cannot write old.state with the mode of the file it replaces: Input/output error\n"}, kOld, kOld},
        // A file system without modes refuses any: there is none to keep. The kernel's FAT says
        // EPERM, a FUSE mount of FAT ENOSYS.
        {fault("fchmod", 1, EPERM, 0, "old.wav"), 0, {}, kNew, kNew, false},
        {fault("fchmod", 1, ENOSYS, 0, "old.wav"), 0, {}, kNew, kNew, false},
        {fault("fchmod", 1, ENOTSUP, 0, "old.state"), 0, {}, kNew, kNew, false},
        {fault("write", 1, ENOSPC, 0, "old.wav"), 1, {"cannot write old.wav: No space left on device\n"}, kOld, kOld},
        {fault("write", 3, EIO, 0, "old.wav"), 1, {"cannot write old.wav: Input/output error\n"}, kOld, kOld},
        // An interrupted write is taken up again.
        {fault("write", 1, EINTR, 0, "old.wav"), 0, {}, kNew, kNew},
        {fault("write", 1, EDQUOT, 0, "old.state"), 1, {"cannot write old.state: Disk quota exceeded\n"}, kOld, kOld},
        {fault("fsync", 1, EIO, 0, "old.wav"), 1, {"cannot write old.wav: Input/output error\n"}, kOld, kOld},
        {fault("fsync", 1, EIO, 0, "old.state"), 1, {"cannot write old.state: Input/output error\n"}, kOld, kOld},
        {fault("close", wavFile, EIO, 0, "old.wav"), 1, {"cannot write old.wav: Input/output error\n"}, kOld, kOld},
        {fault("close", stateFile, EDQUOT, 0, "old.state"), 1, {"cannot write old.state: Disk quota exceeded\n"}, kOld, kOld},
        {fault("rename", 1, EACCES, 0, "old.wav"), 1,
         {"ombrelo-render: cannot put old.wav in place: Permission denied; no file was replaced\n"}, kOld, kOld},
        {fault("rename", 1, EXDEV, 0, "old.state"), 1,
         {"ombrelo-render: cannot put old.state in place: Invalid cross-device link; old.wav was put in place\n"}, kNew,
         kOld},
        // A signal held while the files go into place, and the second rename fails.
        {fault("rename", 1, EACCES, SIGTERM, "old.state"), 128 + SIGTERM,
         {"ombrelo-render: cannot put old.state in place: Permission denied; old.wav was put in place\n",
          "ombrelo-render: stopped by SIGTERM after old.wav was put in place\n"},
         kNew, kOld},
        // A signal that comes while either file is put in place is held until both are.
        {fault("rename", 1, 0, SIGINT, "old.wav"), 128 + SIGINT,
         {"ombrelo-render: stopped by SIGINT after old.wav and old.state were put in place\n"}, kNew, kNew},
        {fault("rename", 1, 0, SIGTERM, "old.state"), 128 + SIGTERM,
         {"ombrelo-render: stopped by SIGTERM after old.wav and old.state were put in place\n"}, kNew, kNew},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        writeFile(dir.file("take.wav"), take);
        writeFile(dir.file("old.wav"), oldWav);
        writeFile(dir.file("old.state"), oldState);
        ASSERT_EQ(chmod(dir.file("old.wav").c_str(), 0640), 0);
        ASSERT_EQ(chmod(dir.file("old.state").c_str(), 0604), 0);
        const ToolRun run =
            runToolWith(dir, {"take.wav", "-o", "old.wav", "--save-state", "old.state"}, failing(c.fault));
        EXPECT_EQ(run.signal, 0) << "never ended by a signal";
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        std::size_t at = 0;
        for (const std::string& message : c.messages) {
            at = run.err.find(message, at);
            EXPECT_NE(at, std::string::npos) << message << " in\n" << run.err;
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(run.out, "");
        }
        const std::map<std::string, std::string> expected = {
            {"take.wav", take}, {"old.wav", c.wav == kNew ? newWav : oldWav},
            {"old.state", c.state == kNew ? newState : oldState}};
        EXPECT_TRUE(filesAndBytes(dir) == expected) << "no temporary file, and each file whole, old or new";
        if (c.modesKept) {
            EXPECT_EQ(modeOf(dir.file("old.wav")), 0640u);
            EXPECT_EQ(modeOf(dir.file("old.state")), 0604u);
        }
    }
}

// Any name the file system takes for a target is written, to the longest it takes, whether
// the file is new or replaced: the temporary file beside it is no longer than it may be.
TEST(RenderWriteFailure, TheLongestNamesAFolderTakesAreWritten) {
    const long most = pathconf("/tmp", _PC_NAME_MAX);
    ASSERT_GT(most, 20);
    for (const std::size_t length : {std::size_t(240), std::size_t(most)}) {
        SCOPED_TRACE(length);
        TempDir dir;
        writeFile(dir.file("take.wav"), pcmWav(std::vector<float>(4800, 0.25f), 1, 16, 48000, 4800, 2 * 4800));
        const std::string wav = std::string(length - 4, 'w') + ".wav", state = std::string(length - 6, 's') + ".state";
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(replacing ? "replacing" : "new");
            const ToolRun run = runTool(dir, {"take.wav", "-o", wav, "--save-state", state});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(readFloatWav(dir.file(wav)).samples.at(0).size(), 4800u);
            EXPECT_NE(slurp(dir.file(state)).find("SubMix"), std::string::npos);
            EXPECT_EQ(filesIn(dir), (std::vector<std::string>{state, "take.wav", wav}));
        }
    }
}
