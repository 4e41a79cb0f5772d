#include "TerminalText.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace ombrelo_render {

namespace {

// The length of the character at `i` when it may be shown on a terminal as it is: printable
// text, a line end or a tab, or a whole UTF-8 character that is not a C1 control; else 0.
std::size_t showableAt(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) return 1;
    // The second byte's range rules out overlong forms, surrogates, code points beyond
    // U+10FFFF and, after C2, the C1 controls U+0080 to U+009F.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        low = c == 0xc2 ? 0xa0 : 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    }
    if (length == 0 || i + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xbf) return 0;
    return length;
}

} // namespace

std::string escapedForTerminal(const std::string& text)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = showableAt(text, i)) {
            shown.append(text, i, length);
            i += length;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i++]));
            shown += hex;
        }
    }
    return shown;
}

CapturedStandardError::CapturedStandardError()
{
    std::fflush(stderr);
    _capture = ::memfd_create("ombrelo-render-stderr", MFD_CLOEXEC);
    _saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (_capture < 0 || _saved < 0 || ::dup2(_capture, STDERR_FILENO) < 0) restore();
}

std::string CapturedStandardError::release()
{
    std::fflush(stderr);
    std::string text;
    if (_saved >= 0 && _capture >= 0) {
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(_capture, buffer, sizeof buffer, at);
            if (n <= 0) break;
            text.append(buffer, std::size_t(n));
            at += n;
        }
    }
    restore();
    return text;
}

void CapturedStandardError::showEscaped() { std::fputs(escapedForTerminal(release()).c_str(), stderr); }

void CapturedStandardError::restore()
{
    if (_saved >= 0) {
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
    }
    if (_capture >= 0) {
        ::close(_capture);
        _capture = -1;
    }
}

} // namespace ombrelo_render
