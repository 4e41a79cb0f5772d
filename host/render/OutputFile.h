#pragma once
// A file the render tool writes, to a target decided beforehand (see Targets.h):
// - a regular file, new or existing: the new contents go to a temporary file made in its
//   folder as this is made, which takes the old file's mode (where its file system keeps
//   modes) and owner (where the tool may set it), and commit() moves it into place; until then
//   the old file stays as it was. A file with other hard links is replaced under this name
//   only: the other names keep the old contents.
// - anything else (a device, a pipe, a socket, a descriptor the caller gave such as standard
//   output): written straight through, front to back, with no temporary file and no rename, so
//   /dev/null stays a device, a pipe's reader gets the stream and a file opened with >> is
//   appended to. A path is opened as the first bytes go out, so a named pipe waits for its
//   reader then.
// Every write, the final flush and the close are checked; the first failure is kept.
#include "Interruption.h"
#include "Targets.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ombrelo_render {

class OutputFile {
public:
    // Throws RenderError when the temporary file cannot be made: the folder cannot be written
    // or takes no name that long.
    explicit OutputFile(Target target);
    // Removes the temporary file unless commit() moved it into place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False once anything failed; what comes after a failure is dropped.
    bool write(const void* data, std::size_t size);
    // Throws RenderError for the first failure so far.
    void check() const;
    // Flushes, syncs a regular file and closes; throws RenderError for the first failure.
    void finish();
    // Moves the finished temporary file over the target; false when there is none, the file
    // being written straight through. Throws RenderError.
    bool commit();

    bool straightThrough() const { return _target.kind == Target::Kind::kStraightThrough; }
    const std::string& path() const { return _target.path; }
    const Target& target() const { return _target; }
    // The temporary file's name in the target's folder; empty for one written straight through
    // and once in place.
    const std::string& temporary() const { return _temporary; }
    // The other names of the file being replaced, which keep its old contents.
    std::uint64_t otherLinks() const { return _otherLinks; }

private:
    void makeTemporary();
    void openStraightThrough();
    // Closes the file and removes the temporary one.
    void discard();
    bool send(const char* data, std::size_t size);
    bool flush();
    void fail(int error);

    Target _target;
    std::string _temporary; // its name in the target's folder; empty once in place
    bool _opened = false;
    std::unique_ptr<RemovedOnInterruption> _removedOnInterruption;
    int _fd = -1;
    int _error = 0;
    std::uint64_t _otherLinks = 0;
    std::vector<char> _buffer;
};

// How a message names a file of this kind that is neither a regular file nor a directory
// ("a pipe", "a character device", ...); null for those two.
const char* specialFileKind(mode_t mode);

} // namespace ombrelo_render
