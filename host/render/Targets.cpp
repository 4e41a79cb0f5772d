#include "Targets.h"

#include "AUClient.h"
#include "Interruption.h"
#include "OutputFile.h"
#include "RenderOptions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ombrelo_render {

namespace {

constexpr int kMostLinksFollowed = 40; // as the kernel's own limit

bool sameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// "." and ".." name folders, never a file to be made.
bool nameOfAFile(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Whether the folder takes the names of `path` and `other`, at which nothing is yet, as one. It
// is asked of hidden names made of the two alike, so that nothing shows under the user's names,
// not even in what the kernel keeps of a lookup for a moment: once the one is made, the other
// shows it too. Where nothing can be made, it cannot be told here.
bool takenAsOneName(const std::string& path, const std::string& other)
{
    const std::string mark = ".ombrelo-" + std::to_string(::getpid()) + "-probe";
    const std::string made = directoryOf(path) + "/." + nameOf(path) + mark;
    const std::string asked = directoryOf(other) + "/." + nameOf(other) + mark;
    const RemovedOnInterruption removed(made);
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    struct stat st {};
    const bool one = ::lstat(asked.c_str(), &st) == 0;
    ::unlink(made.c_str());
    return one;
}

// A folder to save the state in must be there to write in: where it is not, the message names
// the first folder on the way that is missing, as the user spelled it.
void checkStateFolder(const std::string& state, const std::string& folder)
{
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string step = folder.substr(0, end);
        struct stat st {};
        if (::stat(step.c_str(), &st) != 0) {
            if (errno == ENOENT) throw RenderError("cannot save the state to " + state + ": the folder " + step +
                                                   " does not exist");
            throw RenderError("cannot save the state to " + state + ": " + step + ": " + std::strerror(errno));
        }
        if (!S_ISDIR(st.st_mode))
            throw RenderError("cannot save the state to " + state + ": " + step + " is not a folder");
        if (end == std::string::npos) break;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw RenderError("cannot save the state to " + state + ": cannot write in the folder " + folder + ": " +
                          std::strerror(errno));
}

} // namespace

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

std::string followLinks(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < kMostLinksFollowed; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        struct stat led {};
        if (::stat(at.c_str(), &led) == 0 && !S_ISREG(led.st_mode) && !S_ISDIR(led.st_mode)) return at;
        std::error_code error;
        const std::string link = std::filesystem::read_symlink(at, error).string();
        if (error) throw RenderError("cannot follow the link " + at + ": " + error.message());
        at = !link.empty() && link.front() == '/' ? link : directoryOf(at) + "/" + link;
    }
    throw RenderError("cannot write " + path + ": " + std::strerror(ELOOP));
}

int openStraightThrough(const std::string& target)
{
    int fd = -1;
    do {
        fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat wanted {};
    if (fd >= 0 || errno != ENXIO || ::stat(target.c_str(), &wanted) != 0 || !S_ISSOCK(wanted.st_mode)) return fd;
    DIR* held = ::opendir("/proc/self/fd");
    if (held == nullptr) {
        errno = ENXIO;
        return -1;
    }
    int error = ENXIO;
    while (dirent* e = ::readdir(held)) {
        char* end = nullptr;
        const long candidate = std::strtol(e->d_name, &end, 10);
        struct stat st {};
        if (end == e->d_name || *end != '\0' || candidate == ::dirfd(held) ||
            ::fstat(int(candidate), &st) != 0 || !sameIdentity(st, wanted))
            continue;
        fd = ::fcntl(int(candidate), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) error = errno;
        break;
    }
    ::closedir(held);
    if (fd < 0) errno = error;
    return fd;
}

bool isStandardOutput(const std::string& path)
{
    struct stat out {}, target {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &target) == 0 && sameIdentity(out, target);
}

bool nothingAt(const std::string& path)
{
    struct stat st {};
    return ::lstat(followLinks(path).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error)) return true;
    // Any spelling of an existing file finds it, so one that is there and one that is not are
    // two. Two that are there may still be one where each spelling shows an identity of its own.
    const bool made = !nothingAt(a);
    if (made == nothingAt(b)) return false;
    const std::string at = followLinks(a), bt = followLinks(b);
    struct stat af {}, bf {};
    if (::stat(directoryOf(at).c_str(), &af) != 0 || ::stat(directoryOf(bt).c_str(), &bf) != 0 ||
        !sameIdentity(af, bf))
        return false;
    const std::string an = nameOf(at), bn = nameOf(bt);
    if (!nameOfAFile(an) || !nameOfAFile(bn)) return false;
    return an == bn ? !made : takenAsOneName(at, bt);
}

void checkTargets(const RenderOptions& options)
{
    std::error_code error;
    if (!options.loadState.empty() && !nothingAt(options.loadState) && sameFile(options.output, options.loadState) &&
        !writtenStraightThrough(options.output))
        throw RenderError("the output would overwrite the state to load " + options.loadState +
                          "; name another file with -o");
    if (options.saveState.empty()) return;
    const std::string& state = options.saveState;
    if (std::filesystem::is_directory(state, error)) throw RenderError("the state file to save is a directory: " + state);
    // The state goes into place by a rename in its folder.
    if (!writtenStraightThrough(state)) checkStateFolder(state, directoryOf(followLinks(state)));
    if (!options.input.empty() && sameFile(state, options.input))
        throw RenderError("the saved state would overwrite the input " + options.input +
                          "; name another file with --save-state");
    // A device or a pipe takes both, one after the other, and keeps neither.
    if (sameFile(state, options.output) && !writtenStraightThrough(options.output))
        throw RenderError("the saved state would overwrite the output " + options.output +
                          "; name another file with --save-state");
}

} // namespace ombrelo_render
