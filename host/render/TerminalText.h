#pragma once
// What the plug-in quotes from a file it refuses reaches the terminal escaped: a binary file
// must not put control or broken UTF-8 bytes on the user's screen.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ombrelo_render {

// Every byte that may not be shown as it is (a control, DEL, a byte of no whole UTF-8
// character) becomes \xNN; line ends and tabs stay.
std::string escapedForTerminal(const std::string& text);

// The same for one piece of a stream, without allocating: `shown` has room for 4 bytes for
// each of `text`. Unless this is the last piece, a character that the piece's end may cut
// is left for the next one. Returns the bytes of `text` taken; `shownSize` is set to the
// bytes put in `shown`.
std::size_t escapeForTerminal(const char* text, std::size_t size, bool last, char* shown, std::size_t& shownSize);

// Passes what is written to standard error meanwhile, the plug-in's messages among it, to
// standard error as it was, escaped as it comes. A process of its own does it, so that what
// was written is shown even when this one dies before the end (a crash, a sanitizer's report).
class EscapedStandardError {
public:
    EscapedStandardError();
    ~EscapedStandardError() { finish(); }
    EscapedStandardError(const EscapedStandardError&) = delete;
    EscapedStandardError& operator=(const EscapedStandardError&) = delete;

    // Standard error as it was, once all that was written meanwhile is shown.
    void finish();

private:
    int _saved = -1;
    pid_t _passer = -1;
};

} // namespace ombrelo_render
