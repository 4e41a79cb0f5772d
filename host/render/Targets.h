#pragma once
// What each path the user named is, decided once before anything is rendered; every later step
// uses the record, never the path text again. A file to read is opened as it is decided, and read
// through that descriptor. A file to write is decided by making its temporary file in its folder:
// that proves the folder is there, can be written and takes a name that long; what the kernel
// would refuse when the file is moved into place (a file the user may not write, a sticky folder)
// is asked then too. Two paths are one file when the file system says so (one identity, by any
// link or mount), or when the temporary made in the folder of one is seen in the folder of the
// other and their names are one ignoring case: a memory card (FAT, exFAT) takes those as one
// name, and through FUSE it shows each spelling of a folder an identity of its own.
#include "Descriptor.h"

#include <sys/stat.h>

#include <memory>
#include <string>

namespace ombrelo_render {

class OutputFile;
struct RenderOptions;

struct Target {
    enum class Kind {
        kNothing,        // nothing there: an input the reader refuses, a file not made yet
        kFile,           // a regular file, after its links
        kStraightThrough // a device, a pipe or a socket, or a descriptor given: written front to back as it is
    };
    enum class Role { kRead, kOutput, kState };

    std::string path; // as the user named it, for messages
    Role role = Role::kRead;
    Kind kind = Kind::kNothing;
    // A file to read, opened as it was decided; for a file to write, the caller's descriptor that
    // it names (standard output for - and /dev/stdout), written through as it is.
    Descriptor opened;
    int error = 0;          // why a file to read could not be opened
    Descriptor folder;      // a file's folder, opened
    std::string folderPath; // that folder as the links spell it, for messages
    std::string name;       // a file's name in that folder, after its links
    struct stat file {};    // what is there, unless kNothing
};

// Decides what a path to read from is, opening it: at once, whatever it is, or, with
// `waitForWriter`, a named pipe once its writer has come, as a pipe to be read whole is. Throws
// nothing: what cannot be read is the reader's to say, from `error` and what is there.
Target targetToRead(const std::string& path, bool waitForWriter = false);

// How a message begins that says why a file to write cannot be: "cannot write PATH: " for the
// output, "cannot save the state to PATH: " for the state.
std::string refusalOf(const std::string& path, Target::Role role);

// Decides what a path to write is: a descriptor of the caller's (- or /dev/stdout for standard
// output, /dev/fd/N), something else written straight through, or a file, new or existing, in a
// folder that is there (its links followed). Throws RenderError naming the path for a directory,
// a folder on the way that is missing or not one, a chain of links too long, a descriptor closed
// at the start or open for reading only, and an existing file the user may not write or, in a
// sticky folder, may not replace.
Target targetToWrite(const std::string& path, Target::Role role);

// Whether the target writes to the file that standard output writes to.
bool isStandardOutput(const Target& target);

// Every target of a run, decided and checked before the first block: the files to read are
// open, and so are the files to write (their temporaries made, or a target written straight
// through waiting to be opened).
struct RunTargets {
    Target input;  // kNothing for the built-in phrase
    Target loaded; // the state to load; kNothing without --load-state
    std::unique_ptr<OutputFile> output;
    std::unique_ptr<OutputFile> state; // null without --save-state
    bool summaryToStandardError = false; // where standard output takes the render or the state
    RunTargets();
    ~RunTargets();
    RunTargets(RunTargets&&) noexcept;
};

// Throws RenderError for a pair of targets that would overwrite one another (but a state saved
// back where it was loaded from, and a pipe or a device, which keeps nothing, unless both files
// to write would go through one stream), and for a file that cannot be made; nothing is
// replaced then.
RunTargets decideTargets(const RenderOptions& options);

} // namespace ombrelo_render
