#include "Targets.h"

#include "AUClient.h"
#include "OutputFile.h"
#include "RenderOptions.h"
#include "StandardStreams.h"

#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ombrelo_render {

namespace {

constexpr int kMostLinksFollowed = 40; // as the kernel's own limit

bool sameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string directoryOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor a path names in the folder where the kernel shows this process's own
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1. Those are links the kernel follows to the
// open file itself: their text is no path to follow.
int descriptorAt(const std::string& path)
{
    const std::string name = nameOf(path);
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return -1;
    struct stat folder {}, own {}, thread {};
    if (::stat(directoryOf(path).c_str(), &folder) != 0) return -1;
    const bool descriptors = (::stat("/proc/self/fd", &own) == 0 && sameIdentity(folder, own)) ||
                             (::stat("/proc/thread-self/fd", &thread) == 0 && sameIdentity(folder, thread));
    return descriptors ? std::atoi(name.c_str()) : -1;
}

// The path a chain of symbolic links leads to; it need not exist yet. Empty where the chain is
// longer than the kernel would follow. A chain ends at a descriptor of this process's.
std::string followLinks(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops <= kMostLinksFollowed; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || descriptorAt(at) >= 0) return at;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n <= 0 || std::size_t(n) >= link.size()) return at;
        link.resize(std::size_t(n));
        at = link.front() == '/' ? link : directoryOf(at) + "/" + link;
    }
    return {};
}

Descriptor openFolder(const std::string& folder)
{
    return Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Why a folder cannot be opened, naming the first step on the way that is missing or is no
// folder, as the path spells it.
std::string whyNoFolder(const std::string& folder, int error)
{
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string step = folder.substr(0, end);
        struct stat st {};
        if (::stat(step.c_str(), &st) != 0) {
            if (errno == ENOENT) return "the folder " + step + " does not exist";
            return step + ": " + std::strerror(errno);
        }
        if (!S_ISDIR(st.st_mode)) return step + " is not a folder";
        if (end == std::string::npos) break;
    }
    return folder + ": " + std::strerror(error);
}

// A spelling with every letter in upper case, as a memory card compares names: ASCII, and
// the letters the C library's Unicode tables know. A byte of no whole character stays itself.
std::string foldedCase(const std::string& text)
{
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        std::uint32_t code = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        if (!whole) {
            folded += text[i++];
            continue;
        }
        if (length == 1 || unicode != locale_t(0))
            code = length == 1 ? std::uint32_t(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)
                               : std::uint32_t(::towupper_l(wint_t(code), unicode));
        if (code < 0x80) {
            folded += char(code);
        } else if (code < 0x800) {
            folded += char(0xc0 | code >> 6);
            folded += char(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            folded += char(0xe0 | code >> 12);
            folded += char(0x80 | (code >> 6 & 0x3f));
            folded += char(0x80 | (code & 0x3f));
        } else {
            folded += char(0xf0 | code >> 18);
            folded += char(0x80 | (code >> 12 & 0x3f));
            folded += char(0x80 | (code >> 6 & 0x3f));
            folded += char(0x80 | (code & 0x3f));
        }
        i += length;
    }
    return folded;
}

enum class Sameness { kTwo, kOne, kOneIgnoringCase };

// Whether the file written is the other target: one identity, or one name in one folder, told
// by the written file's temporary seen from the other's folder. The temporary's name is this
// run's own, so where it is seen the two folders are one, by any mount and any spelling; where
// they show two identities even so, the spellings differ, as only a memory card lets them.
Sameness sameness(const OutputFile& written, const Target& other)
{
    using Kind = Target::Kind;
    const Target& target = written.target();
    if (target.kind != Kind::kNothing && other.kind != Kind::kNothing && sameIdentity(target.file, other.file))
        return Sameness::kOne;
    struct stat seen {}, folder {}, otherFolder {};
    if (written.temporary().empty() || !other.folder.valid() ||
        ::fstatat(other.folder.get(), written.temporary().c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return Sameness::kTwo;
    const bool oneSpelling = ::fstat(target.folder.get(), &folder) == 0 &&
                             ::fstat(other.folder.get(), &otherFolder) == 0 && sameIdentity(folder, otherFolder);
    if (oneSpelling && target.name == other.name) return Sameness::kOne;
    return foldedCase(target.name) == foldedCase(other.name) ? Sameness::kOneIgnoringCase : Sameness::kTwo;
}

void refuseOne(const OutputFile& written, const Target& other, const std::string& what, const char* option)
{
    const Sameness same = sameness(written, other);
    if (same == Sameness::kTwo) return;
    std::string why = what;
    if (same == Sameness::kOneIgnoringCase)
        why += ": on a memory card (FAT, exFAT), which ignores case, " + written.path() + " names it too";
    throw RenderError(why + "; name another file with " + option);
}

// A descriptor by what it is to the user.
std::string descriptorName(int fd)
{
    static const char* const standard[] = {"standard input", "standard output", "standard error"};
    return fd <= STDERR_FILENO ? standard[fd] : "descriptor " + std::to_string(fd);
}

// A descriptor the caller gave, written through as it is, front to back: a file opened with >
// or >> (appended to then), a pipe, a socket. The tool's own are opened close-on-exec, so a
// descriptor without that flag is the caller's.
void writeThroughDescriptor(Target& target, int fd, const std::string& refused)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (closedAtStart(fd) || flags < 0 || (flags & FD_CLOEXEC) != 0)
        throw RenderError(refused + descriptorName(fd) + (fd <= STDERR_FILENO ? " is closed" : " is not open"));
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        throw RenderError(refused + descriptorName(fd) + " is open for reading only");
    target.opened = Descriptor(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!target.opened.valid() || ::fstat(target.opened.get(), &target.file) != 0)
        throw RenderError(refused + std::strerror(errno));
    target.kind = Target::Kind::kStraightThrough;
}

// What the kernel would refuse when the finished file is moved over this existing one, asked
// now: a file the user may not write (by its mode or its ACL, as cp and a shell's > refuse it;
// root may), and a file a sticky folder keeps for its owner (and the folder's, and whoever may
// act as the owner, which the kernel answers for a file opened without touching its access time).
void refuseWhatCannotBeReplaced(const Target& target, const std::string& refused)
{
    const int folder = target.folder.get();
    if (::faccessat(folder, target.name.c_str(), W_OK, AT_EACCESS) != 0)
        throw RenderError(refused + std::strerror(errno));
    struct stat folderStat {};
    const uid_t user = ::geteuid();
    if (::fstat(folder, &folderStat) != 0 || (folderStat.st_mode & S_ISVTX) == 0 || target.file.st_uid == user ||
        folderStat.st_uid == user)
        return;
    const Descriptor asOwner(::openat(folder, target.name.c_str(), O_RDONLY | O_NOATIME | O_NONBLOCK | O_CLOEXEC));
    if (!asOwner.valid() && (errno == EPERM || errno == EACCES))
        throw RenderError(refused + "the folder " + target.folderPath +
                          " is sticky and the file is another user's: only its owner may replace it");
}

// A file, new or not, keeps what is written; a pipe, a socket or a character device keeps none of it.
bool keepsWhatIsWritten(const Target& target)
{
    return target.kind != Target::Kind::kStraightThrough || S_ISREG(target.file.st_mode) ||
           S_ISBLK(target.file.st_mode);
}

} // namespace

Target targetToRead(const std::string& path, bool waitForWriter)
{
    Target target;
    target.path = path;
    // Unless asked to wait, at once, whatever it is: a named pipe then waits for no writer, nor a
    // device for its line. Opened without waiting, a named pipe would read as ended until its
    // writer came.
    do {
        target.opened = Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (waitForWriter ? 0 : O_NONBLOCK)));
    } while (!target.opened.valid() && errno == EINTR);
    if (!target.opened.valid()) {
        target.error = errno;
        // What is there, for the message only: a socket, which no open reads, a file the user may not read.
        if (::stat(path.c_str(), &target.file) == 0)
            target.kind = S_ISREG(target.file.st_mode) ? Target::Kind::kFile : Target::Kind::kStraightThrough;
        return target;
    }
    const int fd = target.opened.get();
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::fstat(fd, &target.file) != 0) {
        target.error = errno;
        target.opened = Descriptor();
        return target;
    }
    target.kind = S_ISREG(target.file.st_mode) ? Target::Kind::kFile : Target::Kind::kStraightThrough;
    if (target.kind != Target::Kind::kFile) return target;
    const std::string at = followLinks(path);
    target.folderPath = directoryOf(at);
    target.name = nameOf(at);
    target.folder = openFolder(target.folderPath);
    return target;
}

std::string refusalOf(const std::string& path, Target::Role role)
{
    return role == Target::Role::kState ? "cannot save the state to " + path + ": " : "cannot write " + path + ": ";
}

Target targetToWrite(const std::string& path, Target::Role role)
{
    const bool output = role == Target::Role::kOutput;
    const std::string refused = refusalOf(path, role);
    Target target;
    target.path = path;
    target.role = role;
    const std::string at = followLinks(path);
    const int given = path == "-" ? STDOUT_FILENO : descriptorAt(at);
    if (given >= 0) {
        writeThroughDescriptor(target, given, refused);
        return target;
    }
    if (::stat(path.c_str(), &target.file) == 0) {
        if (S_ISDIR(target.file.st_mode))
            throw RenderError(output ? "the output is a directory: " + path + "; name a file with -o"
                                     : "the state file to save is a directory: " + path);
        target.kind = S_ISREG(target.file.st_mode) ? Target::Kind::kFile : Target::Kind::kStraightThrough;
        // The kernel follows the links to a device or a pipe when it is opened, which for a pipe
        // waits for its reader: only whether it may be written is asked now.
        if (target.kind == Target::Kind::kStraightThrough) {
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                throw RenderError(refused + std::strerror(errno));
            return target;
        }
    } else if (errno == ELOOP) {
        throw RenderError(refused + std::strerror(ELOOP));
    }
    if (at.empty()) throw RenderError(refused + std::strerror(ELOOP));
    target.folderPath = directoryOf(at);
    target.name = nameOf(at);
    if (target.name.empty() || target.name == "." || target.name == "..")
        throw RenderError(refused + "that names a folder, not a file");
    target.folder = openFolder(target.folderPath);
    if (!target.folder.valid()) throw RenderError(refused + whyNoFolder(target.folderPath, errno));
    if (target.kind == Target::Kind::kFile) refuseWhatCannotBeReplaced(target, refused);
    return target;
}

bool isStandardOutput(const Target& target)
{
    struct stat out {};
    return target.kind != Target::Kind::kNothing && ::fstat(STDOUT_FILENO, &out) == 0 && sameIdentity(out, target.file);
}

RunTargets::RunTargets() = default;
RunTargets::~RunTargets() = default;
RunTargets::RunTargets(RunTargets&&) noexcept = default;

RunTargets decideTargets(const RenderOptions& options)
{
    RunTargets targets;
    const Target& input = targets.input;
    const Target& loaded = targets.loaded;
    if (!options.input.empty()) targets.input = targetToRead(options.input);
    // Read whole before the render, a named pipe's writer is waited for now, before any temporary is made.
    if (!options.loadState.empty()) targets.loaded = targetToRead(options.loadState, true);
    targets.output = std::make_unique<OutputFile>(targetToWrite(options.output, Target::Role::kOutput));
    const OutputFile& output = *targets.output;
    refuseOne(output, input, "the output would overwrite the input " + input.path, "-o");
    if (keepsWhatIsWritten(output.target()))
        refuseOne(output, loaded, "the output would overwrite the state to load " + loaded.path, "-o");
    if (!options.saveState.empty()) {
        targets.state = std::make_unique<OutputFile>(targetToWrite(options.saveState, Target::Role::kState));
        refuseOne(*targets.state, input, "the saved state would overwrite the input " + input.path, "--save-state");
        // A device keeps nothing of either; a stream would take the state after the output.
        const Target& out = output.target();
        if (!S_ISCHR(out.file.st_mode))
            refuseOne(*targets.state, out,
                      keepsWhatIsWritten(out) && !out.opened.valid()
                          ? "the saved state would overwrite the output " + out.path
                          : "the saved state would follow the output into " +
                                (isStandardOutput(out) ? std::string("standard output") : out.path),
                      "--save-state");
    }
    targets.summaryToStandardError =
        isStandardOutput(output.target()) || (targets.state && isStandardOutput(targets.state->target()));
    return targets;
}

} // namespace ombrelo_render
