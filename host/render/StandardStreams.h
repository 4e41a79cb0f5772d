#pragma once
// The tool's standard input, output and error, whatever the caller left of them.

namespace ombrelo_render {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file the tool or
// JUCE opens later takes that number, to be written by what means a standard stream. Made
// before anything else opens a file. False when /dev/null cannot be opened.
bool openClosedStandardStreams();

// Whether descriptor `fd` is one of 0, 1 and 2 and was closed when the above put /dev/null on it.
bool closedAtStart(int fd);

} // namespace ombrelo_render
