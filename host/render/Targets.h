#pragma once
// Which file is which among the paths the user named, told by what the file system says (the
// identity of a file or of its folder, and the names a folder takes as one) rather than by how
// the paths are spelled: a second mount of a folder, or a folder that ignores case, gives one
// file many spellings.
#include <string>

namespace ombrelo_render {

struct RenderOptions;

// The folder a path names its file in ("." for a bare name), and the name in it.
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);

// The path a chain of symbolic links leads to; it need not exist yet. A link that leads to
// something other than a regular file or a folder, such as /proc/self/fd/1 to a pipe, whose
// text need not be a path, stays as it is: opening it reaches that file.
std::string followLinks(const std::string& path);

// Opens for writing what exists at `target`, neither a regular file nor a folder. A socket,
// which no path opens, is reached through the descriptor this program holds it by, as standard
// output named /dev/stdout. -1 with errno set where it cannot be.
int openStraightThrough(const std::string& target);

// Whether two paths name one file: the same existing file by any links, hard links included,
// or the same new file: one name in one folder, by any mount of it. Where the folder might take
// two spellings as one name (FAT through FUSE even gives an existing file an identity of its
// own under each), the file system is asked by making an empty hidden file beside them for a
// moment; it is removed at once, and on an interruption.
bool sameFile(const std::string& a, const std::string& b);

// Whether the path names the file that standard output writes to.
bool isStandardOutput(const std::string& path);

// Whether nothing is at the path, after its links.
bool nothingAt(const std::string& path);

// Refuses, before anything is rendered, an output that names the state to load, and a state to
// save that cannot be made (its folder missing or not writable) or that would land on the
// input or on the output.
void checkTargets(const RenderOptions& options);

} // namespace ombrelo_render
