// Preloaded into a program under test, makes one of its system calls fail, so that a test can
// see how the program takes a failure that a real disk gives rarely. OMBRELO_FAULT names it:
//
//   call:n:errno[:signal[:text]]
//
// The n-th call (from 1) to `call` (open, which covers openat and the fortified forms too,
// fchmod, write, fsync, close, rename, which covers renameat, or fwrite) that concerns a path
// holding `text` (the path opened or renamed, relative to its folder for the *at forms; for a
// call on a descriptor, the path it was opened by) fails with `errno` without taking effect,
// but close, which lets the descriptor go as the kernel does. For read (the call by which the
// render tool reads a file; nothing here calls pread or read's fortified form), n counts bytes
// instead: the first read once n bytes have been read from the files concerned is the one, as a
// disk that fails some way into a file; for reads, every read from then on fails, as a bad
// sector or a card gone does. With errno 0 the call takes effect. A signal other than 0 is
// raised as the call returns. fwrite counts the writes to standard error only, whatever the text.
// An empty text concerns every path and descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
    char call[16] = {};
    long nth = 0;
    int error = 0;
    int signal = 0;
    char text[256] = {};
};
Fault fault;
std::atomic<long> seen{0};
std::atomic<bool> readFailed{false};
// The files opened by a path holding the text, by descriptor: a descriptor closed where this
// does not see it (inside the C library) and taken again by another file is told apart.
struct Opened {
    std::atomic<bool> concerned{false};
    dev_t device = 0;
    ino_t inode = 0;
};
constexpr int kMostDescriptors = 4096;
Opened opened[kMostDescriptors];

__attribute__((constructor)) void readFault()
{
    const char* asked = std::getenv("OMBRELO_FAULT");
    if (asked == nullptr) return;
    const char* colon = std::strchr(asked, ':');
    if (colon == nullptr || std::size_t(colon - asked) >= sizeof fault.call) return;
    std::memcpy(fault.call, asked, std::size_t(colon - asked));
    char* end = nullptr;
    fault.nth = std::strtol(colon + 1, &end, 10);
    if (*end == ':') fault.error = int(std::strtol(end + 1, &end, 10));
    if (*end == ':') fault.signal = int(std::strtol(end + 1, &end, 10));
    if (*end == ':') std::strncpy(fault.text, end + 1, sizeof fault.text - 1);
}

bool concerns(const char* path) { return path != nullptr && std::strstr(path, fault.text) != nullptr; }

bool concerns(int fd)
{
    if (fault.text[0] == '\0') return true;
    struct stat st {};
    return fd >= 0 && fd < kMostDescriptors && opened[fd].concerned.load() && ::fstat(fd, &st) == 0 &&
           st.st_dev == opened[fd].device && st.st_ino == opened[fd].inode;
}

// Whether this call is the one to fail; counts it when it is of the kind.
bool isTheOne(const char* call, bool concerned)
{
    return concerned && std::strcmp(call, fault.call) == 0 && seen.fetch_add(1) + 1 == fault.nth;
}

bool failsEveryRead() { return std::strcmp(fault.call, "reads") == 0; }
bool failsReads() { return std::strcmp(fault.call, "read") == 0 || failsEveryRead(); }

// Whether this read is one to fail: the first once n bytes were read, or each for reads.
bool isTheRead(bool concerned)
{
    return concerned && failsReads() && seen.load() >= fault.nth && (!readFailed.exchange(true) || failsEveryRead());
}

// Counts the bytes a read of the kind took.
ssize_t counted(ssize_t n, bool concerned)
{
    if (concerned && n > 0 && failsReads()) seen.fetch_add(n);
    return n;
}

template <typename Result>
Result ended(Result result, bool theOne)
{
    if (theOne && fault.signal != 0) {
        const int error = errno;
        ::raise(fault.signal);
        errno = error;
    }
    return result;
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int track(int fd, const char* path)
{
    if (fd < 0 || fd >= kMostDescriptors) return fd;
    struct stat st {};
    const bool concerned = fault.text[0] != '\0' && concerns(path) && ::fstat(fd, &st) == 0;
    opened[fd].device = st.st_dev;
    opened[fd].inode = st.st_ino;
    opened[fd].concerned.store(concerned);
    return fd;
}

using OpenAt = int (*)(int, const char*, int, ...);
using Open = int (*)(const char*, int, ...);

int openAt(OpenAt next, int dirfd, const char* path, int flags, mode_t mode)
{
    const bool theOne = isTheOne("open", concerns(path));
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(-1, true);
    }
    return ended(track(next(dirfd, path, flags, mode), path), theOne);
}

int openPath(Open next, const char* path, int flags, mode_t mode)
{
    const bool theOne = isTheOne("open", concerns(path));
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(-1, true);
    }
    return ended(track(next(path, flags, mode), path), theOne);
}

mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto next = real<Open>("open");
    return openPath(next, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto next = real<Open>("open64");
    return openPath(next, path, flags, mode);
}

// The fortified forms, for an open without a mode.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto next = real<OpenAt>("openat");
    return openAt(next, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    static const auto next = real<OpenAt>("openat64");
    return openAt(next, dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

int fchmod(int fd, mode_t mode)
{
    const bool theOne = isTheOne("fchmod", concerns(fd));
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(-1, true);
    }
    static const auto next = real<int (*)(int, mode_t)>("fchmod");
    return ended(next(fd, mode), theOne);
}

ssize_t write(int fd, const void* data, size_t size)
{
    const bool theOne = isTheOne("write", concerns(fd));
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(ssize_t(-1), true);
    }
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return ended(next(fd, data, size), theOne);
}

ssize_t read(int fd, void* data, size_t size)
{
    const bool concerned = concerns(fd);
    const bool theOne = isTheRead(concerned);
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(ssize_t(-1), true);
    }
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    return ended(counted(next(fd, data, size), concerned), theOne);
}

int fsync(int fd)
{
    const bool theOne = isTheOne("fsync", concerns(fd));
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(-1, true);
    }
    static const auto next = real<int (*)(int)>("fsync");
    return ended(next(fd), theOne);
}

int close(int fd)
{
    const bool theOne = isTheOne("close", concerns(fd));
    if (fd >= 0 && fd < kMostDescriptors) opened[fd].concerned.store(false);
    static const auto next = real<int (*)(int)>("close");
    const int result = next(fd);
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(-1, true);
    }
    return ended(result, theOne);
}

int rename(const char* from, const char* to)
{
    const bool theOne = isTheOne("rename", concerns(from) || concerns(to));
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(-1, true);
    }
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return ended(next(from, to), theOne);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    const bool theOne = isTheOne("rename", concerns(from) || concerns(to));
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(-1, true);
    }
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return ended(next(fromFolder, from, toFolder, to), theOne);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* file)
{
    const bool theOne = isTheOne("fwrite", file == stderr);
    if (theOne && fault.error != 0) {
        errno = fault.error;
        return ended(size_t(0), true);
    }
    static const auto next = real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    return ended(next(data, size, count, file), theOne);
}

} // extern "C"
