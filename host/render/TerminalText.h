#pragma once
// What the plug-in quotes from a file it refuses reaches the terminal escaped: a binary file
// must not put control or broken UTF-8 bytes on the user's screen.
#include <string>

namespace ombrelo_render {

// Every byte that may not be shown as it is (a control, DEL, a byte of no whole UTF-8
// character) becomes \xNN; line ends and tabs stay.
std::string escapedForTerminal(const std::string& text);

// Keeps what is written to standard error meanwhile, the plug-in's messages among it.
class CapturedStandardError {
public:
    CapturedStandardError();
    ~CapturedStandardError() { release(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    // Standard error as it was, and what was written to it meanwhile.
    std::string release();
    // Standard error as it was, with what was written to it meanwhile shown there escaped.
    void showEscaped();

private:
    void restore();

    int _capture = -1;
    int _saved = -1;
};

} // namespace ombrelo_render
