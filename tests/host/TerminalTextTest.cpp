// What the plug-in says on standard error reaches the terminal escaped, as it comes: a byte a
// terminal would take as a control is shown as \xNN, whole characters and line ends stay.
#include "RenderToolRuns.h"
#include "TerminalText.h"

#include <signal.h>

using namespace ombrelo_render;
using namespace ombrelo_render_test;

// Each text whole, and cut in two at every byte as a stream's pieces may come: a character
// that a cut parts is waited for, not escaped.
TEST(TerminalText, EscapesControlsAndBrokenCharactersInAnyPieces) {
    using namespace std::string_literals;
    const struct {
        std::string text, shown;
    } cases[] = {
        {"a line, a tab\tand its end\n", "a line, a tab\tand its end\n"},
        {"\x1b[2J\x7f\0"s, "\\x1b[2J\\x7f\\x00"},
        {"carriage\r\n", "carriage\\x0d\n"},
        // C1 controls in their two-byte form; U+00A0 is the first character past them.
        {"\xc2\x80|\xc2\x9b|\xc2\x9f|\xc2\xa0", "\\xc2\\x80|\\xc2\\x9b|\\xc2\\x9f|\xc2\xa0"},
        // Encoded surrogates, and the characters on either side of them.
        {"\xed\x9f\xbf|\xed\xa0\x80|\xed\xbf\xbf|\xee\x80\x80", "\xed\x9f\xbf|\\xed\\xa0\\x80|\\xed\\xbf\\xbf|\xee\x80\x80"},
        // Overlong forms, beyond U+10FFFF, and the last character there is.
        {"\xc0\xaf|\xe0\x80\xaf|\xf4\x90\x80\x80|\xf4\x8f\xbf\xbf",
         "\\xc0\\xaf|\\xe0\\x80\\xaf|\\xf4\\x90\\x80\\x80|\xf4\x8f\xbf\xbf"},
        {"caf\xc3\xa9 \xf0\x9f\x8e\xb8", "caf\xc3\xa9 \xf0\x9f\x8e\xb8"},
        // A character the text's end cuts, and a lead byte followed by no continuation.
        {"end \xe2\x82", "end \\xe2\\x82"},
        {"\xe2(\xc3", "\\xe2(\\xc3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escapedForTerminal(c.text), c.shown);
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            std::vector<char> shown(4 * c.text.size() + 4);
            std::size_t first = 0, second = 0;
            const std::size_t taken = escapeForTerminal(c.text.data(), cut, false, shown.data(), first);
            ASSERT_LE(taken, cut);
            const std::string rest = c.text.substr(taken);
            EXPECT_EQ(escapeForTerminal(rest.data(), rest.size(), true, shown.data() + first, second), rest.size());
            EXPECT_EQ(std::string(shown.data(), first + second), c.shown) << "cut after " << cut << " bytes";
        }
    }
}

// The plug-in quotes a C1 control of the state it refuses: shown escaped, its line end a line
// end, before the tool's own message.
TEST(RenderPluginMessages, WhatThePluginQuotesComesEscapedWithItsLineEnd) {
    using namespace std::string_literals;
    TempDir dir;
    writeFile(dir.file("c1.state"), "\"\xc2\x9b\0"s);
    const ToolRun run = runToolWith(dir, {"--load-state", "c1.state"}, {});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("ignoring state that is not a preset: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("'\"\\xc2\\x9b'\nombrelo-render: cannot load the state file c1.state: the plug-in refuses it"),
              std::string::npos)
        << run.err;
}

// The plug-in's messages are passed on as they come: a run that dies right after the plug-in
// began one still shows it.
TEST(RenderPluginMessages, APluginMessageOutlivesARunThatDies) {
    using namespace std::string_literals;
    TempDir dir;
    writeFile(dir.file("text.state"), "SubMix=0.8\n\0"s);
    const ToolRun run = runToolWith(dir, {"--load-state", "text.state"}, failing("fwrite:1:0:" + std::to_string(SIGKILL)));
    EXPECT_EQ(run.signal, SIGKILL) << run.err;
    EXPECT_NE(run.err.find("ignoring state that is not a preset: "), std::string::npos) << run.err;
}
