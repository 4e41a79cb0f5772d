#include "TerminalText.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ombrelo_render {

namespace {

// The length of the character at `i` when it may be shown on a terminal as it is: printable
// text, a line end or a tab, or a whole UTF-8 character that is not a C1 control; else 0, and
// `cut` tells whether the end of the text came before the character could be told.
std::size_t showableAt(const unsigned char* text, std::size_t size, std::size_t i, bool& cut)
{
    cut = false;
    const unsigned char c = text[i];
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
    if (length == 0) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= size) {
            cut = true;
            return 0;
        }
        const unsigned char b = text[i + k];
        if (k == 1 ? b < low || b > high : b < 0x80 || b > 0xbf) return 0;
    }
    return length;
}

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
        } else if (n == 0 || errno != EINTR) {
            return; // nowhere left to say it
        }
    }
}

// The passing process: async-signal-safe calls only, as a child of a process with threads.
// It reads until every writer has closed the pipe, this program's end included when it dies.
[[noreturn]] void passEscaped(int from, int to)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // A stop from the terminal ends the tool; this one still shows what it was given.
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::sigaction(signal, &ignore, nullptr);
    char piece[4096];
    char shown[4 * sizeof piece];
    std::size_t held = 0;
    for (;;) {
        const ssize_t n = ::read(from, piece + held, sizeof piece - held);
        if (n < 0 && errno == EINTR) continue;
        const bool last = n <= 0;
        const std::size_t size = held + (last ? 0 : std::size_t(n));
        std::size_t shownSize = 0;
        const std::size_t taken = escapeForTerminal(piece, size, last, shown, shownSize);
        writeAll(to, shown, shownSize);
        held = size - taken;
        std::memmove(piece, piece + taken, held);
        if (last) ::_exit(0);
    }
}

} // namespace

std::size_t escapeForTerminal(const char* text, std::size_t size, bool last, char* shown, std::size_t& shownSize)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    shownSize = 0;
    std::size_t i = 0;
    while (i < size) {
        bool cut = false;
        const std::size_t length = showableAt(bytes, size, i, cut);
        if (length > 0) {
            std::memcpy(shown + shownSize, text + i, length);
            shownSize += length;
            i += length;
        } else if (cut && !last) {
            break;
        } else {
            const unsigned char c = bytes[i++];
            const char hex[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xf]};
            std::memcpy(shown + shownSize, hex, sizeof hex);
            shownSize += sizeof hex;
        }
    }
    return i;
}

std::string escapedForTerminal(const std::string& text)
{
    std::string shown(4 * text.size(), '\0');
    std::size_t shownSize = 0;
    escapeForTerminal(text.data(), text.size(), true, shown.data(), shownSize);
    shown.resize(shownSize);
    return shown;
}

EscapedStandardError::EscapedStandardError()
{
    std::fflush(stderr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    _saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (_saved >= 0) _passer = ::fork();
    if (_passer == 0) {
        ::close(ends[1]);
        passEscaped(ends[0], STDERR_FILENO);
    }
    ::close(ends[0]);
    const bool passing = _passer > 0 && ::dup2(ends[1], STDERR_FILENO) >= 0;
    ::close(ends[1]);
    if (!passing) finish();
}

void EscapedStandardError::finish()
{
    std::fflush(stderr);
    if (_saved >= 0) {
        // The passer's last writer goes: it shows the rest and ends.
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
    }
    if (_passer > 0) {
        int status = 0;
        while (::waitpid(_passer, &status, 0) < 0 && errno == EINTR) {
        }
        _passer = -1;
    }
}

} // namespace ombrelo_render
