#pragma once
// The tool's standard input, output and error, whatever the caller left of them.

namespace ombrelo_render {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file the tool or
// JUCE opens later takes that number, to be written by what means a standard stream. Made
// before anything else opens a file. False when /dev/null cannot be opened.
bool openClosedStandardStreams();

} // namespace ombrelo_render
