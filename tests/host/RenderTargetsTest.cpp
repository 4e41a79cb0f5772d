// ombrelo-render's targets: which file each path names, told by what the file system says
// rather than by spelling, and refused before anything is rendered wherever that can be known.
#include "RenderToolSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <thread>

using namespace ombrelo_render_test;

namespace {

// Each file under `root`, sub-folders included: a regular file's bytes, a link's target, or its kind.
std::map<std::string, std::string> everyFile(const std::string& root) {
    std::map<std::string, std::string> contents;
    std::error_code error;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root, error)) {
        const std::string name = e.path().lexically_relative(root).string();
        if (name == ".stdout" || name == ".stderr") continue;
        struct stat st {};
        if (lstat(e.path().c_str(), &st) != 0) continue;
        contents[name] = S_ISREG(st.st_mode)   ? "file " + slurp(e.path())
                         : S_ISLNK(st.st_mode) ? "link " + std::filesystem::read_symlink(e.path()).string()
                                               : "kind " + std::to_string(st.st_mode & S_IFMT);
    }
    return contents;
}

std::vector<std::string> withTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{OMBRELO_RENDER_TOOL};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string message; // on standard error, or standard output for a render
    std::map<std::string, std::string> written = {}; // each new file and how it starts
    std::string mounts = {}; // shell commands run in a mount namespace of the tool's own first
};

// Runs each row in `folder` and checks its exit code, its message and every file under `folder`:
// the new ones as the row says, the others byte for byte as they were.
void checkRows(const TempDir& dir, const std::string& folder, const std::vector<Row>& rows) {
    const std::map<std::string, std::string> before = everyFile(folder);
    for (const Row& row : rows) {
        std::string what = row.mounts.empty() ? "" : "[" + row.mounts + "] ";
        for (const auto& a : row.args) what += a + " ";
        SCOPED_TRACE(what);
        std::vector<std::string> command = withTool(row.args);
        if (!row.mounts.empty()) {
            const std::vector<std::string> inNamespace{"unshare", "-Urm", "sh", "-c", "set -e; " + row.mounts + "; exec \"$@\"",
                                                       "sh"};
            command.insert(command.begin(), inNamespace.begin(), inNamespace.end());
        }
        const ToolRun run = finishTool(dir, startIn(dir, folder, command));
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_NE((row.exitCode == 0 ? run.out : run.err).find(row.message), std::string::npos) << run.out << run.err;
        if (row.exitCode != 0) {
            EXPECT_EQ(run.out, "");
        }
        std::map<std::string, std::string> after = everyFile(folder);
        for (const auto& [name, start] : row.written) {
            const auto file = after.find(name);
            if (file == after.end()) {
                ADD_FAILURE() << name << " was not written";
                continue;
            }
            EXPECT_EQ(file->second.compare(0, 5 + start.size(), "file " + start), 0) << name << " holds what it should";
            after.erase(file);
            std::remove((folder + "/" + name).c_str());
        }
        EXPECT_TRUE(after == before) << "every other file byte for byte as it was";
    }
}

const std::string kEmpty = "needs a value; it was given an empty one";

} // namespace

// Links, folders that are not there and empty names: each is refused with its true reason
// before anything is rendered.
TEST(RenderTargets, RefusedBeforeRenderingAsATable) {
    TempDir dir;
    writeFile(dir.file("cut.wav"), pcmWav(std::vector<float>(2400, 0.25f), 1, 16, 48000, 2400, 2 * 2400));
    ASSERT_EQ(runTool(dir, {"cut.wav", "-o", "made.wav", "--set", "SubMix=0.8", "--save-state", "my.state"}).exitCode, 0);
    std::remove(dir.file("made.wav").c_str());
    writeFile(dir.file("notes.txt"), "not a folder\n");
    ASSERT_EQ(mkdir(dir.file("takes").c_str(), 0755), 0);
    // Links to a file not made yet, one beside it and one from a folder below.
    ASSERT_EQ(symlink("target.wav", dir.file("link.wav").c_str()), 0);
    ASSERT_EQ(symlink("../target.wav", dir.file("takes/link.wav").c_str()), 0);

    checkRows(dir, dir.path, {
        // The state to load is an input: an output never lands on it, though it may be saved back.
        {{"cut.wav", "-o", "my.state", "--load-state", "my.state"}, 1,
         "the output would overwrite the state to load my.state; name another file with -o"},
        {{"cut.wav", "-o", "back.wav", "--load-state", "my.state", "--save-state", "my.state"}, 0,
         "rendered to back.wav", {{"back.wav", "RIFF"}}},
        // A state to save needs a folder to go into.
        {{"cut.wav", "-o", "new.wav", "--save-state", "nodir/new.state"}, 1,
         "cannot save the state to nodir/new.state: the folder nodir does not exist"},
        {{"cut.wav", "-o", "new.wav", "--save-state", "nodir/../cut.wav"}, 1,
         "cannot save the state to nodir/../cut.wav: the folder nodir does not exist"},
        {{"cut.wav", "-o", "new.wav", "--save-state", "notes.txt/new.state"}, 1,
         "cannot save the state to notes.txt/new.state: notes.txt is not a folder"},
        {{"cut.wav", "-o", "new.wav", "--save-state", "takes/new.state"}, 0, "rendered to new.wav",
         {{"new.wav", "RIFF"}, {"takes/new.state", "{"}}},
        // A link and the file it leads to, which is not there yet, are one file.
        {{"cut.wav", "-o", "link.wav", "--save-state", "target.wav"}, 1,
         "the saved state would overwrite the output link.wav; name another file with --save-state"},
        {{"cut.wav", "-o", "target.wav", "--save-state", "link.wav"}, 1,
         "the saved state would overwrite the output target.wav"},
        {{"cut.wav", "-o", "takes/link.wav", "--save-state", "target.wav"}, 1,
         "the saved state would overwrite the output takes/link.wav"},
        // An empty value, as an unset shell variable gives, is a missing one.
        {{"cut.wav", "--save-state="}, 1, "--save-state " + kEmpty},
        {{"cut.wav", "--save-state", ""}, 1, "--save-state " + kEmpty},
        {{"cut.wav", "--load-state="}, 1, "--load-state " + kEmpty},
        {{"cut.wav", "-o", ""}, 1, "-o " + kEmpty},
        {{"cut.wav", "--output="}, 1, "--output " + kEmpty},
        {{"cut.wav", "--set="}, 1, "--set " + kEmpty},
        {{"cut.wav", "--block-size="}, 1, "--block-size " + kEmpty},
        {{"", "-o", "new.wav"}, 1, "the input file's name is empty"},
    });
}

// Standard output as a pipe or a socket, named /dev/stdout: the render or the state goes down it
// whole, and the summary goes with the messages so as not to follow it.
TEST(RenderTargets, StandardOutputAsAPipeOrASocketTakesTheRenderOrTheState) {
    TempDir dir;
    writeFile(dir.file("cut.wav"), pcmWav(std::vector<float>(2400, 0.25f), 1, 16, 48000, 2400, 2 * 2400));
    ASSERT_EQ(runTool(dir, {"cut.wav", "-o", "file.wav", "--save-state", "file.state"}).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        std::string expected; // what comes down standard output
        const char* written;  // the one new file beside, or null
    } cases[] = {
        {{"cut.wav", "-o", "/dev/stdout"}, slurp(dir.file("file.wav")), nullptr},
        {{"cut.wav", "-o", "other.wav", "--save-state", "/dev/stdout"}, slurp(dir.file("file.state")), "other.wav"},
    };
    const std::map<std::string, std::string> before = everyFile(dir.path);
    for (const bool socket : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(socket ? "socket " : "pipe ") + c.args.back());
            int ends[2];
            ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC), 0);
            std::vector<std::string> command = withTool(c.args);
            std::vector<char*> argv;
            for (auto& a : command) argv.push_back(a.data());
            argv.push_back(nullptr);
            const std::string errPath = dir.file(".stderr");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, dir.path.c_str());
            posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
            posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            pid_t pid = -1;
            ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            close(ends[1]);
            std::string got;
            char buffer[1 << 16];
            for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
            close(ends[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            const std::string err = slurp(errPath);
            ASSERT_TRUE(WIFEXITED(status)) << err;
            EXPECT_EQ(WEXITSTATUS(status), 0) << err;
            EXPECT_NE(err.find("rendered to"), std::string::npos) << err;
            EXPECT_EQ(got.size(), c.expected.size());
            EXPECT_TRUE(got == c.expected) << "the very file a render to a file holds";
            std::map<std::string, std::string> after = everyFile(dir.path);
            if (c.written != nullptr) {
                EXPECT_EQ(after.erase(c.written), 1u) << c.written;
                std::remove(dir.file(c.written).c_str());
            }
            EXPECT_TRUE(after == before);
        }
}

// A second mount of a folder (a bind mount here) is the same folder: one name in it is one file
// by either mount, and a mount that cannot be written is found before rendering.
TEST(RenderTargets, ASecondMountOfTheFolderIsTheSameFolder) {
    if (std::system("unshare -Urm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace of its own can be made here";
    TempDir dir;
    writeFile(dir.file("cut.wav"), pcmWav(std::vector<float>(2400, 0.25f), 1, 16, 48000, 2400, 2 * 2400));
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    const std::string bind = "mount --bind a b", readOnly = bind + "; mount -o remount,bind,ro b";
    checkRows(dir, dir.path, {
        {{"cut.wav", "-o", "a/take.wav", "--save-state", "b/take.wav"}, 1,
         "the saved state would overwrite the output a/take.wav", {}, bind},
        {{"cut.wav", "-o", "b/take.wav", "--save-state", "a/take.wav"}, 1,
         "the saved state would overwrite the output b/take.wav", {}, bind},
        {{"cut.wav", "-o", "b/take.wav", "--save-state", "a/take.state"}, 0, "rendered to b/take.wav",
         {{"a/take.wav", "RIFF"}, {"a/take.state", "{"}}, bind},
        {{"cut.wav", "-o", "a/take.wav", "--save-state", "b/take.state"}, 1,
         "cannot save the state to b/take.state: cannot write in the folder b: Read-only file system", {}, readOnly},
    });
}

namespace {

// A FAT file system on an image of the test's own, through FUSE: names that differ only in case
// are one name.
struct FatFolder {
    FatFolder() {
        if (std::system("{ command -v mkfs.vfat && command -v fusefat; } >/dev/null") != 0) {
            why = "mkfs.vfat or fusefat is missing";
            return;
        }
        unmount = std::system("command -v fusermount >/dev/null") == 0 ? "fusermount -u" : "fusermount3 -u";
        const std::string image = dir.file("card.img");
        path = dir.file("card");
        mkdir(path.c_str(), 0755);
        if (std::system(("truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null").c_str()) != 0) {
            why = "mkfs.vfat failed";
            return;
        }
        if (std::system(("fusefat -o rw+ '" + image + "' '" + path + "' >/dev/null 2>&1").c_str()) != 0) {
            why = "fusefat cannot mount here (no /dev/fuse?)";
            return;
        }
        mounted = true;
    }
    ~FatFolder() {
        if (mounted && std::system((unmount + " '" + path + "'").c_str()) != 0)
            std::fprintf(stderr, "could not unmount %s\n", path.c_str());
    }
    TempDir dir;
    std::string path;
    std::string why;
    std::string unmount;
    bool mounted = false;
};

} // namespace

// On a folder that ignores case, TAKE.WAV and take.wav are one file, whether it is there yet or
// not: found before rendering where the folder is the same, and otherwise found at the end, with
// the output kept and the state not saved.
TEST(RenderTargets, AFolderThatIgnoresCaseTakesBothSpellingsAsOneName) {
    FatFolder fat;
    if (!fat.mounted) GTEST_SKIP() << fat.why;
    writeFile(fat.dir.file("cut.wav"), pcmWav(std::vector<float>(2400, 0.25f), 1, 16, 48000, 2400, 2 * 2400));
    ASSERT_EQ(mkdir((fat.path + "/SUB").c_str(), 0755), 0);
    ASSERT_EQ(runTool(fat.dir, {"cut.wav", "-o", "made.wav", "--save-state", "made.state"}).exitCode, 0);
    writeFile(fat.path + "/IN.WAV", slurp(fat.dir.file("cut.wav")));
    writeFile(fat.path + "/MY.STATE", slurp(fat.dir.file("made.state")));
    writeFile(fat.path + "/OLD.WAV", "an earlier render\n");
    // A name each row: the kernel may keep what a spelling showed for a moment after a file goes.
    checkRows(fat.dir, fat.path, {
        {{"../cut.wav", "-o", "TAKE.WAV", "--save-state", "take.wav"}, 1,
         "the saved state would overwrite the output TAKE.WAV; name another file with --save-state"},
        // Asking the folder leaves nothing under either name, not even for a moment after.
        {{"../cut.wav", "-o", "TAKE.WAV", "--save-state", "take1.state"}, 0, "rendered to TAKE.WAV",
         {{"TAKE.WAV", "RIFF"}, {"take1.state", "{"}}},
        {{"../cut.wav", "-o", "take2.wav", "--save-state", "TAKE2.WAV"}, 1,
         "the saved state would overwrite the output take2.wav"},
        // This file system gives each spelling of a folder an identity of its own.
        {{"../cut.wav", "-o", "SUB/TAKE3.WAV", "--save-state", "sub/take3.wav"}, 1,
         "the state was not saved: this folder takes sub/take3.wav as the name of SUB/TAKE3.WAV; name another file with "
         "--save-state; SUB/TAKE3.WAV was put in place",
         {{"SUB/TAKE3.WAV", "RIFF"}}},
        {{"../cut.wav", "-o", "take4.wav", "--save-state", "take4.state"}, 0, "rendered to take4.wav",
         {{"take4.wav", "RIFF"}, {"take4.state", "{"}}},
        // Here even a file that is there shows an identity of its own under each spelling.
        {{"IN.WAV", "-o", "in.wav"}, 1, "the output would overwrite the input IN.WAV; name another file with -o"},
        {{"in.wav", "-o", "take5.wav", "--save-state", "IN.WAV"}, 1, "the saved state would overwrite the input in.wav"},
        {{"IN.WAV", "-o", "my.state", "--load-state", "MY.STATE"}, 1,
         "the output would overwrite the state to load MY.STATE"},
        {{"IN.WAV", "-o", "OLD.WAV", "--save-state", "old.wav"}, 1, "the saved state would overwrite the output OLD.WAV"},
    });
    // FAT keeps no modes: the files it replaces are simply written.
    const ToolRun replaced = runTool(fat.dir, {"cut.wav", "-o", "card/OLD.WAV", "--save-state", "card/MY.STATE"});
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    std::map<std::string, std::string> files = everyFile(fat.path);
    EXPECT_EQ(files["OLD.WAV"], "file " + slurp(fat.dir.file("made.wav")));
    EXPECT_EQ(files["MY.STATE"], "file " + slurp(fat.dir.file("made.state")));
    EXPECT_EQ(files.size(), 4u) << "no temporary file is left";
}
