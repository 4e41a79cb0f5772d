// ombrelo-render's targets: which file each path names, told by what the file system says
// rather than by spelling, and refused before anything is rendered wherever that can be known.
#include "RenderToolSupport.h"

#include <fcntl.h>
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

struct Row {
    std::vector<std::string> args; // "@" stands for the folder the row runs in, from the root
    int exitCode;
    std::string message; // on standard error, or standard output for a render; "@" as above
    std::map<std::string, std::string> written = {}; // each file written and its bytes
    std::string mounts = {}; // shell commands run in a mount namespace of the tool's own first
    bool asNobody = false;   // run as a user who owns nothing here (skipped where that cannot be)
};

std::string withFolder(std::string text, const std::string& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

// Runs each row in `folder` and checks its exit code, its message and every file under `folder`:
// those written as the row says (then put back as they were), the others as they were, byte for byte.
void checkRows(const TempDir& dir, const std::string& folder, const std::vector<Row>& rows) {
    const std::map<std::string, std::string> before = everyFile(folder);
    for (const Row& row : rows) {
        if (row.asNobody && !mayRunAsNobody()) continue;
        std::vector<std::string> args;
        for (const auto& a : row.args) args.push_back(withFolder(a, folder));
        std::string what = row.mounts.empty() ? "" : "[" + row.mounts + "] ";
        for (const auto& a : args) what += a.substr(0, 40) + (a.size() > 40 ? "... " : " ");
        SCOPED_TRACE(what);
        std::vector<std::string> command = row.asNobody ? asNobody(withTool(args)) : withTool(args);
        if (!row.mounts.empty()) {
            const std::vector<std::string> inNamespace{"unshare", "-Urm", "sh", "-c", "set -e; " + row.mounts + "; exec \"$@\"",
                                                       "sh"};
            command.insert(command.begin(), inNamespace.begin(), inNamespace.end());
        }
        const ToolRun run = finishTool(dir, startIn(dir, folder, command));
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_NE((row.exitCode == 0 ? run.out : run.err).find(withFolder(row.message, folder)), std::string::npos)
            << run.out << run.err;
        if (row.exitCode != 0) {
            EXPECT_EQ(run.out, "");
        }
        std::map<std::string, std::string> after = everyFile(folder);
        for (const auto& [name, bytes] : row.written) {
            const auto file = after.find(name);
            if (file == after.end()) {
                ADD_FAILURE() << name << " was not written";
                continue;
            }
            EXPECT_TRUE(file->second == "file " + bytes) << name << " holds what a render writes";
            after.erase(file);
            const auto old = before.find(name);
            if (old == before.end()) std::remove((folder + "/" + name).c_str());
            else writeFile(folder + "/" + name, old->second.substr(std::string("file ").size()));
        }
        std::string changed;
        for (const auto& [name, bytes] : after)
            if (before.count(name) == 0 || before.at(name) != bytes) changed += " " + name.substr(0, 60);
        for (const auto& [name, bytes] : before)
            if (after.count(name) == 0 && row.written.count(name) == 0) changed += " -" + name.substr(0, 60);
        EXPECT_EQ(changed, "") << "every other file byte for byte as it was, and no temporary left";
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
    ASSERT_EQ(runTool(dir, {"cut.wav", "-o", "plain.wav", "--save-state", "plain.state"}).exitCode, 0);
    const std::string made = slurp(dir.file("made.wav")), plain = slurp(dir.file("plain.wav")),
                      plainState = slurp(dir.file("plain.state"));
    for (const char* name : {"made.wav", "plain.wav", "plain.state"}) std::remove(dir.file(name).c_str());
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
         "rendered to back.wav", {{"back.wav", made}}},
        // A file to write needs a folder to go into.
        {{"cut.wav", "-o", "new.wav", "--save-state", "nodir/new.state"}, 1,
         "cannot save the state to nodir/new.state: the folder nodir does not exist"},
        {{"cut.wav", "-o", "nodir/new.wav"}, 1, "cannot write nodir/new.wav: the folder nodir does not exist"},
        {{"cut.wav", "-o", "new.wav", "--save-state", "nodir/../cut.wav"}, 1,
         "cannot save the state to nodir/../cut.wav: the folder nodir does not exist"},
        {{"cut.wav", "-o", "new.wav", "--save-state", "notes.txt/new.state"}, 1,
         "cannot save the state to notes.txt/new.state: notes.txt is not a folder"},
        {{"cut.wav", "-o", "takes/"}, 1, "the output is a directory: takes/"},
        {{"cut.wav", "-o", "new.wav", "--save-state", "takes/new.state"}, 0, "rendered to new.wav",
         {{"new.wav", plain}, {"takes/new.state", plainState}}},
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

// Standard output, named - or /dev/stdout, is a stream: whatever it is (a pipe, a socket, a file
// opened with > or with >>), the render or the state goes down it whole, front to back, after
// what it held, and the summary goes with the messages so as not to follow it. Closed at the
// start, or named for both, it is refused and takes nothing. Where it can, the tool runs as a
// user who owns neither end nor may write /dev, as a tool started by another's shell or service:
// it could not replace the system's /dev/stdout if it took it for a file.
TEST(RenderTargets, StandardOutputIsAStreamWrittenFrontToBack) {
    TempDir dir;
    writeFile(dir.file("cut.wav"), pcmWav(std::vector<float>(2400, 0.25f), 1, 16, 48000, 2400, 2 * 2400));
    ASSERT_EQ(runTool(dir, {"cut.wav", "-o", "file.wav", "--save-state", "file.state"}).exitCode, 0);
    const std::string wav = slurp(dir.file("file.wav")), state = slurp(dir.file("file.state"));
    const bool nobody = mayRunAsNobody();
    if (nobody) {
        ASSERT_EQ(chown(dir.path.c_str(), kNobody, kNobody), 0);
    }
    const std::string both =
        "the saved state would follow the output into standard output; name another file with --save-state";
    const struct {
        std::vector<std::string> args;
        std::string expected; // what comes down standard output
        const char* written;  // the one new file beside, or null
        std::string refusal = {};
    } cases[] = {
        {{"cut.wav", "-o", "-"}, wav, nullptr},
        {{"cut.wav", "-o", "/dev/stdout"}, wav, nullptr},
        {{"cut.wav", "-o", "other.wav", "--save-state", "/dev/stdout"}, state, "other.wav"},
        {{"cut.wav", "-o", "/dev/stdout", "--save-state", "/dev/stdout"}, "", nullptr, both},
        {{"cut.wav", "-o", "-", "--save-state", "/dev/fd/1"}, "", nullptr, both},
    };
    enum Stream { kPipe, kSocket, kTruncated, kAppended, kClosed };
    const char* const streamNames[] = {"a pipe", "a socket", "a file opened with >", "a file opened with >>", "closed"};
    const std::string earlier = "an earlier log\n";
    const std::map<std::string, std::string> before = everyFile(dir.path);
    for (const Stream stream : {kPipe, kSocket, kTruncated, kAppended, kClosed})
        for (const auto& c : cases) {
            std::string what = streamNames[stream];
            for (const auto& a : c.args) what += " " + a;
            SCOPED_TRACE(what);
            TempDir elsewhere; // where a file on standard output lies
            if (nobody) {
                ASSERT_EQ(chown(elsewhere.path.c_str(), kNobody, kNobody), 0);
            }
            const std::string log = elsewhere.file("log.txt");
            int ends[2] = {-1, -1};
            if (stream == kPipe) {
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            } else if (stream == kSocket) {
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            } else if (stream == kTruncated || stream == kAppended) {
                writeFile(log, earlier);
                ends[1] = open(log.c_str(), O_WRONLY | O_CLOEXEC | (stream == kAppended ? O_APPEND : O_TRUNC));
                ASSERT_GE(ends[1], 0);
            }
            if (ends[0] >= 0) {
                ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
            }
            const std::vector<std::string> tool = withTool(c.args);
            const pid_t pid = startWithStreams(dir, dir.path, nobody ? asNobody(tool) : tool,
                                               stream == kClosed ? STDOUT_FILENO : -1, ends[1]);
            ASSERT_GT(pid, 0);
            if (ends[1] >= 0) close(ends[1]);
            std::string got = ends[0] >= 0 ? readWhileRunning(ends[0], pid) : "";
            if (ends[0] >= 0) close(ends[0]);
            const ToolRun run = finishTool(dir, pid);
            if (stream == kTruncated || stream == kAppended) got = slurp(log);
            const bool outputThere = c.args[2] == "-" || c.args[2] == "/dev/stdout";
            const std::string refusal =
                stream != kClosed ? c.refusal
                : outputThere     ? "cannot write " + c.args[2] + ": standard output is closed"
                                  : "cannot save the state to " + c.args.back() + ": standard output is closed";
            const std::string kept = stream == kAppended ? earlier : "";
            EXPECT_EQ(run.exitCode, refusal.empty() ? 0 : 1) << run.err;
            EXPECT_NE(run.err.find(refusal.empty() ? "rendered to" : "ombrelo-render: " + refusal + "\n"),
                      std::string::npos) << run.err;
            EXPECT_EQ(got.size(), kept.size() + (refusal.empty() ? c.expected.size() : 0));
            EXPECT_TRUE(got == kept + (refusal.empty() ? c.expected : ""))
                << "what it held, then the file a render to a file holds";
            std::map<std::string, std::string> after = everyFile(dir.path);
            if (c.written != nullptr && refusal.empty()) {
                EXPECT_EQ(after.erase(c.written), 1u) << c.written;
                std::remove(dir.file(c.written).c_str());
            }
            EXPECT_TRUE(after == before);
        }
}

namespace {

// Where the targets lie: the disk the tests run on, which minds case; a second mount of one of
// its folders, in a mount namespace of the tool's own; and memory cards, FAT and exFAT through
// FUSE, on an image of the test's own. A medium this machine cannot make is skipped, saying why.
enum Medium { kDisk = 1, kBindMount = 2, kFat = 4, kExfat = 8 };
constexpr int kCards = kFat | kExfat;
constexpr int kAll = kDisk | kCards;

struct MediumFolder {
    explicit MediumFolder(Medium medium) {
        path = dir.file("m");
        mkdir(path.c_str(), 0755);
        const std::string image = dir.file("card.img");
        if (medium == kBindMount) {
            if (std::system("unshare -Urm true >/dev/null 2>&1") != 0) why = "no mount namespace of its own can be made here";
            mounts = "mount --bind a b";
        } else if (medium == kFat) {
            if (std::system("{ command -v mkfs.vfat && command -v fusefat; } >/dev/null") != 0) {
                why = "mkfs.vfat or fusefat is missing";
            // Clusters large enough that no folder outgrows its first: fusefat spoils the card
            // where a folder full of long names grows.
            } else if (!run("truncate -s 8M '" + image + "' && mkfs.vfat -s 64 '" + image + "' >/dev/null") ||
                       !run("fusefat -o rw+ '" + image + "' '" + path + "' >/dev/null 2>&1")) {
                why = "fusefat cannot mount here (no /dev/fuse?)";
            } else {
                unmount = "fusermount -u '" + path + "'";
            }
        } else if (medium == kExfat) {
            std::string device;
            if (geteuid() != 0 || std::system("{ command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup; }"
                                              " >/dev/null") != 0) {
                why = "exFAT through FUSE needs root, mkfs.exfat, mount.exfat-fuse and losetup";
            } else if (!run("truncate -s 16M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null 2>&1") ||
                       (device = output("losetup -f --show '" + image + "' 2>/dev/null")).empty()) {
                why = "no loop device can be had here";
            } else if (!run("mount.exfat-fuse '" + device + "' '" + path + "' >/dev/null 2>&1")) {
                why = "mount.exfat-fuse cannot mount here (no /dev/fuse?)";
                run("losetup -d '" + device + "'");
            } else {
                unmount = "fusermount -u '" + path + "' && losetup -d '" + device + "'";
            }
        }
    }
    ~MediumFolder() {
        if (!unmount.empty() && !run(unmount)) std::fprintf(stderr, "could not unmount %s\n", path.c_str());
    }
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
    static std::string output(const std::string& command) {
        std::string text;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
            pclose(p);
        }
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    TempDir dir;
    std::string path, why, mounts, unmount;
};

struct MediumRow {
    int media;
    Row row;
};

class RenderTargetsOnMedium : public ::testing::TestWithParam<Medium> {};

} // namespace

// Every target on every medium: each row names its paths, the media it runs on, the exit code,
// the message and each file it makes; every other file must be as it was, byte for byte. On a
// memory card two spellings that differ only in case are one name, whatever identity each shows.
TEST_P(RenderTargetsOnMedium, EachTargetIsDecidedBeforeRendering) {
    const Medium medium = GetParam();
    MediumFolder m(medium);
    if (!m.why.empty()) GTEST_SKIP() << m.why;
    const std::string recording = pcmWav(std::vector<float>(2400, 0.25f), 1, 16, 48000, 2400, 2 * 2400);
    writeFile(m.dir.file("cut.wav"), recording);
    ASSERT_EQ(runTool(m.dir, {"cut.wav", "-o", "plain.wav", "--save-state", "plain.state"}).exitCode, 0);
    const std::string wav = slurp(m.dir.file("plain.wav")), state = slurp(m.dir.file("plain.state"));
    for (const char* folder : {"Takes", "a", "b"}) ASSERT_EQ(mkdir((m.path + "/" + folder).c_str(), 0755), 0);
    writeFile(m.path + "/Takes/take1.wav", recording);
    writeFile(m.path + "/Takes/bass.state", state);
    writeFile(m.path + "/Takes/t.wav", "an earlier render\n");
    writeFile(m.path + "/a/rec.wav", recording);
    // Names of a length that once failed on the cards, and at and past the folder's limit.
    const std::string longName = std::string(235, 'l') + ".wav", longUpper = std::string(235, 'L') + ".WAV";
    writeFile(m.path + "/Takes/" + longName, recording);
    const std::string wav240 = std::string(236, 'w') + ".wav", state242 = std::string(236, 's') + ".state";
    const std::string wav255 = std::string(251, 'w') + ".wav", state255 = std::string(249, 's') + ".state";
    const std::string wav256 = std::string(252, 'w') + ".wav", state256 = std::string(250, 's') + ".state";
    const std::string memoryCard = ": on a memory card (FAT, exFAT), which ignores case, ";
    const std::string ro = m.mounts + "; mount -o remount,bind,ro b";
    writeFile(m.path + "/Takes/é.wav", recording);
    // Long names ending in a character a card refuses: a temporary cut to fit must keep it.
    const std::string refusedWav = std::string(244, 'q') + "?.wav", refusedState = std::string(242, 'q') + "?.state";
    // A second mount of the whole card, where its folders are typed in any case.
    ASSERT_EQ(mkdir((m.path + "/V").c_str(), 0755), 0);
    const std::string cardTwice = "mount --bind . V";
    // A chain of as many symbolic links as the kernel follows, and one more.
    if ((medium & kCards) == 0) {
        ASSERT_EQ(mkdir((m.path + "/Links").c_str(), 0755), 0);
        for (int k = 1; k <= 41; ++k)
            ASSERT_EQ(symlink(k == 1 ? "end.wav" : ("c" + std::to_string(k - 1)).c_str(),
                              (m.path + "/Links/c" + std::to_string(k)).c_str()), 0);
    }
    // Files the user may not replace, where the medium keeps owners: their own write-protected
    // one, one their ACL denies, and another user's in a sticky folder (as /tmp is).
    const uid_t other = 1234;
    if ((medium & kCards) == 0) {
        ASSERT_EQ(chmod(m.dir.path.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m.path + "/Mine").c_str(), 0755), 0);
        ASSERT_EQ(chown((m.path + "/Mine").c_str(), kNobody, kNobody), 0);
        writeFile(m.path + "/Mine/ro.wav", "a finished take\n");
        ASSERT_EQ(chown((m.path + "/Mine/ro.wav").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(chmod((m.path + "/Mine/ro.wav").c_str(), 0444), 0);
        writeFile(m.path + "/Mine/acl.wav", "a take kept by its ACL\n");
        ASSERT_EQ(chmod((m.path + "/Mine/acl.wav").c_str(), 0666), 0);
        ASSERT_TRUE(MediumFolder::run("setfacl -m u:" + std::to_string(kNobody) + ":r '" + m.path + "/Mine/acl.wav'"));
        ASSERT_EQ(mkdir((m.path + "/Shared").c_str(), 0755), 0);
        ASSERT_EQ(chown((m.path + "/Shared").c_str(), other, other), 0);
        ASSERT_EQ(chmod((m.path + "/Shared").c_str(), 01777), 0);
        writeFile(m.path + "/Shared/other.wav", "another user's take\n");
        ASSERT_EQ(chown((m.path + "/Shared/other.wav").c_str(), other, other), 0);
        ASSERT_EQ(chmod((m.path + "/Shared/other.wav").c_str(), 0666), 0);
    }
    const std::string sticky = ": the folder Shared is sticky and the file is another user's";

    const MediumRow rows[] = {
        // Absolute paths for every target.
        {kAll, {{"@/Takes/take1.wav", "-o", "@/Takes/abs.wav", "--save-state", "@/Takes/abs.state"}, 0,
                "rendered to @/Takes/abs.wav", {{"Takes/abs.wav", wav}, {"Takes/abs.state", state}}}},
        {kAll, {{"@/Takes/take1.wav", "-o", "@/Takes/take1.wav"}, 1,
                "the output would overwrite the input @/Takes/take1.wav; name another file with -o"}},
        {kAll, {{"Takes/take1.wav", "-o", "@/Takes/bass.state", "--load-state", "@/Takes/bass.state"}, 1,
                "the output would overwrite the state to load @/Takes/bass.state; name another file with -o"}},
        {kAll, {{"Takes/take1.wav", "-o", "@/Takes/n.wav", "--save-state", "@/Takes/take1.wav"}, 1,
                "the saved state would overwrite the input Takes/take1.wav; name another file with --save-state"}},
        // A loaded state saved back under its own spelling: it holds the same settings, byte for byte.
        {kAll, {{"Takes/take1.wav", "-o", "Takes/back.wav", "--load-state", "Takes/bass.state", "--save-state",
                 "Takes/bass.state"}, 0, "rendered to Takes/back.wav", {{"Takes/back.wav", wav}}}},
        // Names the folder takes, to the longest, and one byte past: refused before rendering.
        {kAll, {{"Takes/take1.wav", "-o", "Takes/" + wav240, "--save-state", "Takes/" + state242}, 0, "rendered to",
                {{"Takes/" + wav240, wav}, {"Takes/" + state242, state}}}},
        {kAll, {{"Takes/take1.wav", "-o", "Takes/" + wav255, "--save-state", "Takes/" + state255}, 0, "rendered to",
                {{"Takes/" + wav255, wav}, {"Takes/" + state255, state}}}},
        {kAll, {{"Takes/take1.wav", "-o", "Takes/" + wav256}, 1,
                "cannot write Takes/" + wav256 + ": the folder Takes takes no name that long"}},
        {kAll, {{"Takes/take1.wav", "-o", "Takes/n.wav", "--save-state", "Takes/" + state256}, 1,
                "cannot save the state to Takes/" + state256 + ": the folder Takes takes no name that long"}},
        // A card takes a folder typed in another case, with the files in it, as the one folder.
        {kCards, {{"Takes/take1.wav", "-o", "TAKES/take1.wav"}, 1,
                  "the output would overwrite the input Takes/take1.wav" + memoryCard + "TAKES/take1.wav names it too; "
                  "name another file with -o"}},
        {kCards, {{"@/Takes/take1.wav", "-o", "@/TAKES/TAKE1.WAV"}, 1,
                  "the output would overwrite the input @/Takes/take1.wav" + memoryCard}},
        {kCards, {{"Takes/take1.wav", "--load-state", "Takes/bass.state", "-o", "TAKES/bass.state"}, 1,
                  "the output would overwrite the state to load Takes/bass.state" + memoryCard}},
        {kCards, {{"Takes/take1.wav", "-o", "TAKES/t.wav", "--save-state", "takes/T.WAV"}, 1,
                  "the saved state would overwrite the output TAKES/t.wav" + memoryCard + "takes/T.WAV names it too; "
                  "name another file with --save-state"}},
        {kCards, {{"Takes/take1.wav", "-o", "TAKES/n3.wav", "--save-state", "takes/N3.WAV"}, 1,
                  "the saved state would overwrite the output TAKES/n3.wav" + memoryCard}},
        {kCards, {{"Takes/" + longName, "-o", "TAKES/" + longUpper}, 1,
                  "the output would overwrite the input Takes/" + longName + memoryCard}},
        {kCards, {{"Takes/take1.wav", "-o", "TAKES/new.wav", "--save-state", "takes/new.state"}, 0,
                  "rendered to TAKES/new.wav", {{"Takes/new.wav", wav}, {"Takes/new.state", state}}}},
        // The cost on a disk that minds case: two spellings are taken as one there too.
        {kDisk, {{"Takes/take1.wav", "-o", "Takes/take.wav", "--save-state", "Takes/TAKE.WAV"}, 1,
                 "the saved state would overwrite the output Takes/take.wav" + memoryCard}},
        {kDisk, {{"Takes/take1.wav", "-o", "TAKES/take1.wav"}, 1,
                 "cannot write TAKES/take1.wav: the folder TAKES does not exist"}},
        // A second mount of a folder is the same folder, and one that cannot be written is found first.
        {kBindMount, {{"Takes/take1.wav", "-o", "a/take.wav", "--save-state", "b/take.wav"}, 1,
                      "the saved state would overwrite the output a/take.wav; name another file with --save-state", {},
                      m.mounts}},
        {kBindMount, {{"Takes/take1.wav", "-o", "b/take.wav", "--save-state", "a/take.wav"}, 1,
                      "the saved state would overwrite the output b/take.wav", {}, m.mounts}},
        {kBindMount, {{"b/rec.wav", "-o", "a/rec.wav"}, 1, "the output would overwrite the input b/rec.wav", {}, m.mounts}},
        {kBindMount, {{"Takes/take1.wav", "-o", "b/take.wav", "--save-state", "a/take.state"}, 0, "rendered to b/take.wav",
                      {{"a/take.wav", wav}, {"a/take.state", state}}, m.mounts}},
        {kBindMount, {{"Takes/take1.wav", "-o", "a/take.wav", "--save-state", "b/take.state"}, 1,
                      "cannot save the state to b/take.state: no file can be made in the folder b: Read-only file system",
                      {}, ro}},
        {kBindMount, {{"Takes/take1.wav", "-o", "b/take.wav"}, 1,
                      "cannot write b/take.wav: no file can be made in the folder b: Read-only file system", {}, ro}},
        // A card reached through a second mount, typed in another case: one folder, seen by the
        // temporary made in it, though its spellings differ by more than case.
        {kCards, {{"Takes/take1.wav", "-o", "V/TAKES/take1.wav"}, 1,
                  "the output would overwrite the input Takes/take1.wav" + memoryCard, {}, cardTwice}},
        {kCards, {{"Takes/take1.wav", "-o", "Takes/o.wav", "--save-state", "V/TAKES/O.WAV"}, 1,
                  "the saved state would overwrite the output Takes/o.wav" + memoryCard, {}, cardTwice}},
        {kCards, {{"Takes/take1.wav", "-o", "Takes/n.wav", "--save-state", "V/takes/TAKE1.WAV"}, 1,
                  "the saved state would overwrite the input Takes/take1.wav" + memoryCard, {}, cardTwice}},
        {kCards, {{"Takes/take1.wav", "--load-state", "V/Takes/bass.state", "-o", "Takes/BASS.STATE"}, 1,
                  "the output would overwrite the state to load V/Takes/bass.state" + memoryCard, {}, cardTwice}},
        {kCards, {{"V/TAKES/take1.wav", "-o", "Takes/new.wav", "--save-state", "V/takes/new.state"}, 0,
                  "rendered to Takes/new.wav", {{"Takes/new.wav", wav}, {"Takes/new.state", state}}, cardTwice}},
        // A character the card refuses, at the end of a name too long for its temporary whole.
        {kCards, {{"Takes/take1.wav", "-o", "Takes/" + refusedWav}, 1,
                  "cannot write Takes/" + refusedWav + ": no file can be made in the folder Takes"}},
        {kCards, {{"Takes/take1.wav", "-o", "Takes/new.wav", "--save-state", "Takes/" + refusedState}, 1,
                  "cannot save the state to Takes/" + refusedState + ": no file can be made in the folder Takes"}},
        {kDisk, {{"Takes/take1.wav", "-o", "Takes/" + refusedWav, "--save-state", "Takes/" + refusedState}, 0,
                 "rendered to", {{"Takes/" + refusedWav, wav}, {"Takes/" + refusedState, state}}}},
        // A non-ASCII letter in another case names the input on a card, and so is refused everywhere;
        // fusefat takes no such name at all.
        {kAll & ~kFat, {{"Takes/é.wav", "-o", "Takes/É.wav"}, 1,
                        "the output would overwrite the input Takes/é.wav" + memoryCard + "Takes/É.wav names it"}},
        {kFat, {{"Takes/é.wav", "-o", "Takes/É.wav"}, 1,
                "cannot write Takes/É.wav: no file can be made in the folder"}},
        {kAll, {{"Takes/take1.wav", "-o", "@/nodir/n.wav"}, 1,
                "cannot write @/nodir/n.wav: the folder @/nodir does not exist"}},
        {kDisk | kBindMount, {{"Takes/take1.wav", "-o", "Links/c40"}, 0, "rendered to Links/c40",
                              {{"Links/end.wav", wav}}}},
        {kDisk | kBindMount, {{"Takes/take1.wav", "-o", "Links/c41"}, 1,
                              "cannot write Links/c41: Too many levels of symbolic links"}},
        // What the kernel would refuse once the render is done is refused before it, nothing
        // placed: a file the user may not write, by its mode or its ACL, and another user's file
        // in a sticky folder. Root may replace either.
        {kDisk, {{"Takes/take1.wav", "-o", "Mine/ro.wav"}, 1, "cannot write Mine/ro.wav: Permission denied", {}, {},
                 true}},
        {kDisk, {{"Takes/take1.wav", "-o", "Mine/n.wav", "--save-state", "Mine/ro.wav"}, 1,
                 "cannot save the state to Mine/ro.wav: Permission denied", {}, {}, true}},
        {kDisk, {{"Takes/take1.wav", "-o", "Mine/acl.wav"}, 1, "cannot write Mine/acl.wav: Permission denied", {},
                 {}, true}},
        {kDisk, {{"Takes/take1.wav", "-o", "Shared/other.wav"}, 1, "cannot write Shared/other.wav" + sticky, {}, {},
                 true}},
        {kDisk, {{"Takes/take1.wav", "-o", "Shared/new.wav", "--save-state", "Shared/other.wav"}, 1,
                 "cannot save the state to Shared/other.wav" + sticky, {}, {}, true}},
        {kDisk, {{"Takes/take1.wav", "-o", "Shared/new.wav"}, 0, "rendered to Shared/new.wav",
                 {{"Shared/new.wav", wav}}, {}, true}},
        {kDisk, {{"Takes/take1.wav", "-o", "Shared/other.wav", "--save-state", "Mine/ro.wav"}, 0,
                 "rendered to Shared/other.wav", {{"Shared/other.wav", wav}, {"Mine/ro.wav", state}}}},
        // Root in a namespace of its own may not act as the owner of a file its namespace does not map.
        {kBindMount, {{"Takes/take1.wav", "-o", "Shared/other.wav"}, 1, "cannot write Shared/other.wav" + sticky, {},
                      m.mounts}},
    };
    std::vector<Row> here;
    for (const MediumRow& r : rows)
        if ((r.media & medium) != 0) here.push_back(r.row);
    checkRows(m.dir, m.path, here);
}

INSTANTIATE_TEST_SUITE_P(Media, RenderTargetsOnMedium, ::testing::Values(kDisk, kBindMount, kFat, kExfat),
                         [](const ::testing::TestParamInfo<Medium>& info) {
                             return info.param == kDisk ? "Disk" : info.param == kBindMount ? "BindMount"
                                                               : info.param == kFat       ? "Fat"
                                                                                          : "Exfat";
                         });
