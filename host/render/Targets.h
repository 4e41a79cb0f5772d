#pragma once
// What each path the user named is, decided once before anything is rendered; every later step
// uses the record, never the path text again. A file to write is decided by making its temporary
// file in its folder: that proves the folder is there, can be written and takes a name that long.
// Two paths are one file when the file system says so (one identity, by any link or mount), or
// when their resolved spellings on one device differ only in case: a memory card (FAT, exFAT)
// takes those as one name, and through FUSE it even shows each spelling an identity of its own.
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
        kStraightThrough // a device, a pipe or a socket, written front to back as it is
    };
    enum class Role { kRead, kOutput, kState };

    std::string path; // as the user named it, for messages
    Role role = Role::kRead;
    Kind kind = Kind::kNothing;
    Descriptor folder;      // a file's folder, opened; for an output or a state only
    std::string folderPath; // that folder as the links spell it, for messages
    std::string name;       // a file's name in that folder, after its links
    std::string resolved; // the folder's path from the root, after its links, and the name
    struct stat folderStat {};
    struct stat file {}; // what is there, unless kNothing
};

// Decides what a path to read from is. Throws nothing: what is not there is the reader's to say.
Target targetToRead(const std::string& path);

// How a message begins that says why a file to write cannot be: "cannot write PATH: " for the
// output, "cannot save the state to PATH: " for the state.
std::string refusalOf(const std::string& path, Target::Role role);

// Decides what a path to write is: a file, new or existing, in a folder that is there (its links
// followed), or something written straight through. Throws RenderError naming the path for a
// directory, a folder on the way that is missing or not one, or a chain of links too long.
Target targetToWrite(const std::string& path, Target::Role role);

// Whether two decided targets are one file, and how that was told.
enum class Sameness { kTwo, kOne, kOneIgnoringCase };
Sameness sameness(const Target& a, const Target& b);

// A descriptor this program holds the target open by for writing, as standard output for
// /dev/stdout, or -1. A target written straight through is written through it: no path opens a
// socket, and a pipe another user made opens by its path only for them.
int heldForWriting(const Target& target);

// Whether the target is the file that standard output writes to.
bool isStandardOutput(const Target& target);

// Every target of a run, decided and checked before the first block: the files to write are
// open (their temporaries made, or a target written straight through waiting to be opened).
struct RunTargets {
    std::unique_ptr<OutputFile> output;
    std::unique_ptr<OutputFile> state; // null without --save-state
    bool summaryToStandardError = false; // where standard output takes the render or the state
    RunTargets();
    ~RunTargets();
    RunTargets(RunTargets&&) noexcept;
};

// Throws RenderError for a pair of targets that would overwrite one another (but a state saved
// back where it was loaded from, and devices or pipes, which keep nothing), and for a file that
// cannot be made; nothing is replaced then.
RunTargets decideTargets(const RenderOptions& options);

} // namespace ombrelo_render
