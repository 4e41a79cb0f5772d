#include "OutputFile.h"

#include "AUClient.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrelo_render {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

} // namespace

OutputFile::OutputFile(Target target) : _target(std::move(target))
{
    _buffer.reserve(kBufferSize);
    if (straightThrough()) return;
    makeTemporary();
    if (_target.kind != Target::Kind::kFile) return;
    const struct stat& existing = _target.file;
    // The owner first: changing it may clear the set-id bits that the mode then restores.
    // Where the tool may not give the file away, it stays the user's, as any file they write.
    const bool owned = ::fchown(_fd, existing.st_uid, existing.st_gid) == 0 ||
                       ::fchown(_fd, static_cast<uid_t>(-1), existing.st_gid) == 0;
    static_cast<void>(owned);
    // A file system without modes (FAT, exFAT) refuses any: there is none to keep.
    if (::fchmod(_fd, existing.st_mode & 07777) != 0 && errno != EPERM && errno != ENOTSUP && errno != ENOSYS) {
        const int error = errno;
        discard();
        throw RenderError("cannot write " + path() + " with the mode of the file it replaces: " + std::strerror(error));
    }
    _otherLinks = existing.st_nlink > 1 ? existing.st_nlink - 1 : 0;
}

OutputFile::~OutputFile() { discard(); }

namespace {

// Hidden, in the target's folder, so that the rename stays within one file system; never
// longer than the folder takes unless the target's own name is, and then as long as that
// name: made, it proves the folder takes the target's name too. A name cut to fit loses its
// beginning: its end, where a character the folder refuses may lie, makes it refused as the
// target's own would be.
std::string temporaryName(const std::string& name, long most, int attempt)
{
    const std::string tag = ".ombrelo-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const std::string full = "." + name + tag;
    if (full.size() <= std::size_t(most)) return full;
    std::size_t from = std::min(name.size(), 1 + tag.size());
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xc0) == 0x80) ++from; // whole characters
    return "." + name.substr(from) + tag;
}

} // namespace

void OutputFile::makeTemporary()
{
    const int folder = _target.folder.get();
    const long stated = ::fpathconf(folder, _PC_NAME_MAX);
    const long most = stated > 0 && stated < NAME_MAX ? stated : NAME_MAX;
    const std::string refused = refusalOf(path(), _target.role);
    for (int attempt = 0; _fd < 0; ++attempt) {
        const std::string name = temporaryName(_target.name, most, attempt);
        int error = ENAMETOOLONG;
        if (name.size() <= NAME_MAX) {
            _removedOnInterruption = std::make_unique<RemovedOnInterruption>(folder, name);
            _fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
        }
        if (_fd >= 0) {
            _temporary = name;
            break;
        }
        _removedOnInterruption.reset();
        if (error == EEXIST && attempt < 100) continue;
        if (error == ENAMETOOLONG) throw RenderError(refused + "the folder " + _target.folderPath + " takes no name that long");
        throw RenderError(refused + "no file can be made in the folder " + _target.folderPath + ": " + std::strerror(error));
    }
}

void OutputFile::openStraightThrough()
{
    _opened = true;
    if (_target.opened.valid()) {
        _fd = ::fcntl(_target.opened.get(), F_DUPFD_CLOEXEC, 0);
        if (_fd < 0) fail(errno);
        return;
    }
    while (_fd < 0) {
        _fd = ::open(path().c_str(), O_WRONLY | O_CLOEXEC);
        if (_fd < 0 && errno != EINTR) return fail(errno);
    }
}

void OutputFile::discard()
{
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    if (!_temporary.empty()) ::unlinkat(_target.folder.get(), _temporary.c_str(), 0);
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
    if (straightThrough() && !_opened && _error == 0) openStraightThrough();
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
    if (_error != 0) throw RenderError("cannot write " + path() + ": " + std::strerror(_error));
}

bool OutputFile::commit()
{
    if (straightThrough()) return false;
    const int folder = _target.folder.get();
    if (::renameat(folder, _temporary.c_str(), folder, _target.name.c_str()) != 0)
        throw RenderError("cannot put " + path() + " in place: " + std::strerror(errno));
    _temporary.clear();
    _removedOnInterruption.reset();
    return true;
}

bool OutputFile::send(const char* data, std::size_t size)
{
    if (straightThrough() && !_opened && _error == 0) openStraightThrough();
    while (size > 0 && _error == 0) {
        const ssize_t n = ::write(_fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            fail(EIO);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor it was handed may have been made non-blocking by whoever shares it.
            pollfd ready{_fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) fail(errno);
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

} // namespace ombrelo_render
