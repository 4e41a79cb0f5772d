#include "Targets.h"

#include "AUClient.h"
#include "OutputFile.h"
#include "RenderOptions.h"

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
constexpr int kMostDescriptorsLookedAt = 1024;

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

// The path a chain of symbolic links leads to; it need not exist yet. Empty where the chain is
// longer than the kernel would follow.
std::string followLinks(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops <= kMostLinksFollowed; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
        if (n <= 0 || std::size_t(n) >= link.size()) return at;
        link.resize(std::size_t(n));
        at = link.front() == '/' ? link : directoryOf(at) + "/" + link;
    }
    return {};
}

std::string resolvedFolder(const std::string& folder)
{
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) return folder;
    std::string resolved = real;
    std::free(real);
    return resolved == "/" ? "" : resolved;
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

void refuseOne(const Target& a, const Target& b, const std::string& what, const char* option)
{
    const Sameness same = sameness(a, b);
    if (same == Sameness::kTwo) return;
    std::string why = what;
    if (same == Sameness::kOneIgnoringCase)
        why += ": on a memory card (FAT, exFAT), which ignores case, " + a.path + " names it too";
    throw RenderError(why + "; name another file with " + option);
}

} // namespace

Target targetToRead(const std::string& path)
{
    Target target;
    target.path = path;
    if (::stat(path.c_str(), &target.file) != 0) return target;
    target.kind = S_ISREG(target.file.st_mode) ? Target::Kind::kFile : Target::Kind::kStraightThrough;
    if (target.kind != Target::Kind::kFile) return target;
    const std::string at = followLinks(path);
    target.folderPath = directoryOf(at);
    target.name = nameOf(at);
    if (::stat(target.folderPath.c_str(), &target.folderStat) == 0)
        target.resolved = resolvedFolder(target.folderPath) + "/" + target.name;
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
    if (::stat(path.c_str(), &target.file) == 0) {
        if (S_ISDIR(target.file.st_mode))
            throw RenderError(output ? "the output is a directory: " + path + "; name a file with -o"
                                     : "the state file to save is a directory: " + path);
        target.kind = S_ISREG(target.file.st_mode) ? Target::Kind::kFile : Target::Kind::kStraightThrough;
        // The kernel follows the links to a device or a pipe when it is opened, which for a pipe
        // waits for its reader: only whether it may be written is asked now.
        if (target.kind == Target::Kind::kStraightThrough) {
            if (heldForWriting(target) < 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                throw RenderError(refused + std::strerror(errno));
            return target;
        }
    } else if (errno == ELOOP) {
        throw RenderError(refused + std::strerror(ELOOP));
    }
    const std::string at = followLinks(path);
    if (at.empty()) throw RenderError(refused + std::strerror(ELOOP));
    target.folderPath = directoryOf(at);
    target.name = nameOf(at);
    if (target.name.empty() || target.name == "." || target.name == "..")
        throw RenderError(refused + "that names a folder, not a file");
    target.folder = Descriptor(::open(target.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.folder.valid()) throw RenderError(refused + whyNoFolder(target.folderPath, errno));
    if (::fstat(target.folder.get(), &target.folderStat) != 0) throw RenderError(refused + std::strerror(errno));
    target.resolved = resolvedFolder(target.folderPath) + "/" + target.name;
    return target;
}

Sameness sameness(const Target& a, const Target& b)
{
    using Kind = Target::Kind;
    if (a.kind != Kind::kNothing && b.kind != Kind::kNothing && sameIdentity(a.file, b.file)) return Sameness::kOne;
    // Only files have a folder and a name; the rest are told by their identity alone.
    if (a.resolved.empty() || b.resolved.empty()) return Sameness::kTwo;
    const bool sameFolder = sameIdentity(a.folderStat, b.folderStat);
    const bool sameDevice = a.folderStat.st_dev == b.folderStat.st_dev;
    if ((sameFolder && a.name == b.name) || (sameDevice && a.resolved == b.resolved)) return Sameness::kOne;
    if ((sameFolder && foldedCase(a.name) == foldedCase(b.name)) ||
        (sameDevice && foldedCase(a.resolved) == foldedCase(b.resolved)))
        return Sameness::kOneIgnoringCase;
    return Sameness::kTwo;
}

int heldForWriting(const Target& target)
{
    if (target.kind == Target::Kind::kNothing) return -1;
    for (int held = 0; held < kMostDescriptorsLookedAt; ++held) {
        struct stat st {};
        const int flags = ::fcntl(held, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(held, &st) == 0 && sameIdentity(st, target.file))
            return held;
    }
    return -1;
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
    using Kind = Target::Kind;
    const Target input = options.input.empty() ? Target{} : targetToRead(options.input);
    const Target loaded = options.loadState.empty() ? Target{} : targetToRead(options.loadState);
    Target output = targetToWrite(options.output, Target::Role::kOutput);
    refuseOne(output, input, "the output would overwrite the input " + input.path, "-o");
    // A device or a pipe takes what is written and keeps none of it.
    if (output.kind != Kind::kStraightThrough)
        refuseOne(output, loaded, "the output would overwrite the state to load " + loaded.path, "-o");
    Target state;
    if (!options.saveState.empty()) {
        state = targetToWrite(options.saveState, Target::Role::kState);
        refuseOne(state, input, "the saved state would overwrite the input " + input.path, "--save-state");
        if (output.kind != Kind::kStraightThrough)
            refuseOne(state, output, "the saved state would overwrite the output " + output.path, "--save-state");
    }
    RunTargets targets;
    targets.summaryToStandardError = isStandardOutput(output) || isStandardOutput(state);
    targets.output = std::make_unique<OutputFile>(std::move(output));
    if (!options.saveState.empty()) targets.state = std::make_unique<OutputFile>(std::move(state));
    return targets;
}

} // namespace ombrelo_render
