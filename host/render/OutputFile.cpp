#include "OutputFile.h"

#include "AUClient.h"
#include "Targets.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrelo_render {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

} // namespace

OutputFile::OutputFile(const std::string& path) : _path(path), _target(followLinks(path))
{
    struct stat existing {};
    const bool exists = ::stat(_target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw RenderError("cannot write " + path + ": it is a directory");
    if (exists && !S_ISREG(existing.st_mode)) {
        _fd = openStraightThrough(_target);
        if (_fd < 0) throw RenderError("cannot write " + path + ": " + std::strerror(errno));
    } else {
        makeTemporary();
        if (exists) {
            // The owner first: changing it may clear the set-id bits that the mode then restores.
            // Where the tool may not give the file away, it stays the user's, as any file they write.
            const bool owned = ::fchown(_fd, existing.st_uid, existing.st_gid) == 0 ||
                               ::fchown(_fd, static_cast<uid_t>(-1), existing.st_gid) == 0;
            static_cast<void>(owned);
            // A file system without modes (FAT, exFAT) refuses any: there is none to keep.
            if (::fchmod(_fd, existing.st_mode & 07777) != 0 && errno != EPERM && errno != ENOTSUP &&
                errno != ENOSYS) {
                const int error = errno;
                discard();
                throw RenderError("cannot write " + path + " with the mode of the file it replaces: " +
                                  std::strerror(error));
            }
            _otherLinks = existing.st_nlink > 1 ? existing.st_nlink - 1 : 0;
        }
    }
    _buffer.reserve(kBufferSize);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::makeTemporary()
{
    // Hidden, beside the target: the rename stays within one file system. Where the target's
    // name leaves no room for more, a short name takes its place.
    const std::string folder = directoryOf(_target) + "/";
    const std::string suffix = ".ombrelo-" + std::to_string(::getpid()) + "-";
    const std::string shortStem = folder + suffix;
    std::string stem = folder + "." + nameOf(_target) + suffix;
    for (int attempt = 0; _fd < 0; ++attempt) {
        const std::string name = stem + std::to_string(attempt);
        int error = ENAMETOOLONG;
        if (name.size() < PATH_MAX) {
            _removedOnInterruption = std::make_unique<RemovedOnInterruption>(name);
            _fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
        }
        if (_fd >= 0) {
            _temporary = name;
        } else {
            _removedOnInterruption.reset();
            if (error == ENAMETOOLONG && stem != shortStem) {
                stem = shortStem;
                attempt = -1;
            } else if (error != EEXIST || attempt >= 100) {
                throw RenderError("cannot write " + _path + ": " + std::strerror(error));
            }
        }
    }
}

void OutputFile::discard()
{
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    if (!_temporary.empty()) ::unlink(_temporary.c_str());
    _temporary.clear();
    _removedOnInterruption.reset();
}

bool OutputFile::write(const void* data, std::size_t size)
{
    if (_error != 0) return false;
    const char* bytes = static_cast<const char*>(data);
    if (_buffer.size() + size > kBufferSize && !flush()) return false;
    if (size >= kBufferSize) return send(bytes, size);
    _buffer.insert(_buffer.end(), bytes, bytes + size);
    return true;
}

void OutputFile::finish()
{
    flush();
    if (_fd >= 0) {
        if (!straightThrough() && _error == 0 && ::fsync(_fd) != 0) fail(errno);
        if (::close(_fd) != 0) fail(errno);
        _fd = -1;
    }
    check();
}

void OutputFile::check() const
{
    if (_error != 0) throw RenderError("cannot write " + _path + ": " + std::strerror(_error));
}

bool OutputFile::commit()
{
    if (straightThrough()) return false;
    if (::rename(_temporary.c_str(), _target.c_str()) != 0)
        throw RenderError("cannot put " + _path + " in place: " + std::strerror(errno));
    _temporary.clear();
    _removedOnInterruption.reset();
    return true;
}

bool OutputFile::send(const char* data, std::size_t size)
{
    while (size > 0 && _error == 0) {
        const ssize_t n = ::write(_fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            fail(EIO);
        } else if (errno != EINTR) {
            fail(errno);
        }
    }
    return _error == 0;
}

bool OutputFile::flush()
{
    const bool sent = send(_buffer.data(), _buffer.size());
    _buffer.clear();
    return sent;
}

void OutputFile::fail(int error)
{
    if (_error == 0) _error = error;
}

const char* specialFileKind(mode_t mode)
{
    if (S_ISREG(mode) || S_ISDIR(mode)) return nullptr;
    return S_ISFIFO(mode)   ? "a pipe"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "a special file";
}

bool writtenStraightThrough(const std::string& path)
{
    struct stat st {};
    return ::stat(followLinks(path).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

} // namespace ombrelo_render
