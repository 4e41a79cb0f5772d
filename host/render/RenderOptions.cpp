/*
 * Reads the command line in one pass. Each argument is matched by `is` and its value taken by
 * `value`, which may consume the next argument. Anything that is not an option is kept as the
 * input. Once all are read, more than one input is refused and a missing output is derived from
 * the input. A -h still lets later arguments be checked, so a bad option after it throws.
 */
#include "RenderOptions.h"

#include "AUClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace ombrelo_render {

namespace {

constexpr std::uint32_t kMaximumBlockSize = 65536;

// Digits only: strtoul alone would take leading white space, a sign, and a negative number
// wrapped around.
std::uint32_t parseBlockSize(const std::string& text) {
    // Any non-digit, or an empty text, leaves value 0, which the check below refuses.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Cleared first so that ERANGE from an overflowing "99999999999999999999" is seen. "0" and
    // "65537" fail the range check instead.
    errno = 0;
    const unsigned long value = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
    if (errno != 0 || value == 0 || value > kMaximumBlockSize)
        throw RenderError("--block-size wants a whole number from 1 to " + std::to_string(kMaximumBlockSize) +
                          ", not '" + text + "'");
    return static_cast<std::uint32_t>(value);
}

} // namespace

RenderOptions parseOptions(const std::vector<std::string>& arguments) {
    RenderOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        auto value = [&](const std::string& option) -> std::string {
            // Both "--option value" and "--option=value". An empty value, as an unset shell
            // variable gives, is no more a value than a missing one.
            std::string given;
            // "--set=A=1" takes "A=1", cut after the option's own '='.
            if (a.size() > option.size() && a.compare(0, option.size(), option) == 0 && a[option.size()] == '=') {
                given = a.substr(option.size() + 1);
            } else {
                if (i + 1 >= arguments.size()) throw RenderError(option + " needs a value");
                // Advances i so that the value is not read again as an argument. A value such as
                // "-x" is taken as given.
                given = arguments[++i];
            }
            if (given.empty()) throw RenderError(option + " needs a value; it was given an empty one");
            return given;
        };
        auto is = [&](const std::string& option) {
            // The '=' keeps "--settings" from matching "--set".
            return a == option || (a.compare(0, option.size() + 1, option + "=") == 0);
        };
        if (a == "-h" || a == "--help") {
            options.help = true;
        } else if (is("--set")) {
            const std::string setting = value("--set");
            const auto eq = setting.find('=');
            // Splits at the first '=', so "A=b=c" gives name A and value "b=c". "=1" and "A=" are
            // refused.
            if (eq == std::string::npos || eq == 0 || eq + 1 == setting.size())
                throw RenderError("--set wants NAME=VALUE, not '" + setting + "'");
            options.settings.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
        } else if (is("--block-size")) {
            options.blockSize = parseBlockSize(value("--block-size"));
        } else if (is("--load-state")) {
            options.loadState = value("--load-state");
        } else if (is("--save-state")) {
            options.saveState = value("--save-state");
        } else if (a == "-o" || is("--output")) {
            options.output = a == "-o" ? value("-o") : value("--output");
        } else if (a.size() > 1 && a[0] == '-') {
            throw RenderError("unknown option '" + a + "'");
        } else if (a.empty()) {
            throw RenderError("the input file's name is empty; give a file, or none for the built-in phrase");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() > 1) throw RenderError("one input file at most, got " + std::to_string(positional.size()));
    if (!positional.empty()) options.input = positional.front();
    // Derived only after every argument, since the input may come after -o is missing or after
    // other options.
    if (options.output.empty()) options.output = defaultOutputPath(options.input);
    return options;
}

// "dir/take.wav" gives "dir/take-ombrelo.wav". "a.b/c" keeps its dot, which lies before the name,
// and gives "a.b/c-ombrelo.wav".
std::string defaultOutputPath(const std::string& input) {
    if (input.empty()) return "ombrelo-phrase.wav";
    const auto slash = input.find_last_of('/');
    const auto dot = input.find_last_of('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot starts a hidden name, not an extension.
    const std::string stem = (dot != std::string::npos && dot > nameStart)
                                 ? input.substr(0, dot)
                                 : input;
    return stem + "-ombrelo.wav";
}

// The state limit is shown in MiB as kMostStateBytes shifted right by 20, rounded down.
std::string usage(const std::string& program) {
    return "Usage: " + program +
           " [INPUT] [options]\n"
           "Renders INPUT (WAV, AIFF, FLAC, Ogg or another audio file libsndfile reads) through the Ombrelo\n"
           "plug-in to a 32-bit float WAV.\n"
           "Without INPUT it renders a short built-in bass phrase.\n"
           "\n"
           "  -o, --output FILE      where to write, - for standard output (default: INPUT-ombrelo.wav,\n"
           "                         or ombrelo-phrase.wav)\n"
           "  --set NAME=VALUE       set a parameter before rendering; repeatable. VALUE is in the\n"
           "                         parameter's own units, or a choice's text (--set Wave=Full)\n"
           "  --block-size N         frames per block, 1 to 65536 (default 512)\n"
           "  --load-state FILE      restore a saved plug-in state before the --set options; a\n"
           "                         file of at most " + std::to_string(kMostStateBytes >> 20) + " MiB, not a device\n"
           "  --save-state FILE      save the plug-in state after rendering; not to the input\n"
           "                         nor to the output\n"
           "  -h, --help             this text\n";
}

} // namespace ombrelo_render
