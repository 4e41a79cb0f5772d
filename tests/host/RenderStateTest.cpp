// ombrelo-render's state files: the plug-in's state block, saved and restored.
#include "RenderToolSupport.h"

#include <algorithm>

using namespace ombrelo_render_test;

TEST(RenderToolState, SavedStateRestoresTheSettings) {
    TempDir dir;
    const ToolRun first = runTool(dir, {"--set", "SubMix=0.8", "--set", "Wave=Full", "--set", "Sub-2=0.6",
                                        "--save-state", "mine.state", "-o", "a.wav"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string state = slurp(dir.file("mine.state"));
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(state.back(), '\0');
    EXPECT_NE(state.find("SubMix"), std::string::npos);

    const ToolRun second = runTool(dir, {"--load-state", "mine.state", "--save-state", "again.state", "-o", "b.wav"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(slurp(dir.file("again.state")), state);
    const Wav a = readFloatWav(dir.file("a.wav")), b = readFloatWav(dir.file("b.wav"));
    ASSERT_EQ(a.samples.size(), 2u);
    ASSERT_EQ(a.samples[0].size(), b.samples[0].size());
    float difference = 0, peak = 0;
    for (std::size_t i = 4800; i < a.samples[0].size(); ++i) {
        difference = std::max(difference, std::fabs(a.samples[0][i] - b.samples[0][i]));
        peak = std::max(peak, std::fabs(a.samples[0][i]));
    }
    EXPECT_LT(difference, 1e-3f * peak);

    // --set applies over a loaded state.
    const ToolRun third = runTool(dir, {"--load-state", "mine.state", "--set", "SubMix=0.2", "--save-state",
                                        "changed.state", "-o", "c.wav"});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_NE(slurp(dir.file("changed.state")), state);
}

// A loaded state comes first and the --set options over it: what a run saves and renders
// is what the same settings give from the start.
TEST(RenderToolState, SettingsApplyOverTheLoadedState) {
    TempDir dir;
    ASSERT_EQ(runTool(dir, {"--set", "SubMix=0.8", "--set", "Wave=Full", "--save-state", "a.state", "-o", "a.wav"})
                  .exitCode,
              0);
    const ToolRun loaded = runTool(dir, {"--load-state", "a.state", "--set", "SubMix=0.3", "--save-state", "b.state",
                                         "-o", "b.wav"});
    const ToolRun set = runTool(dir, {"--set", "Wave=Full", "--set", "SubMix=0.3", "--save-state", "c.state", "-o",
                                      "c.wav"});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(slurp(dir.file("b.state")), slurp(dir.file("c.state")));
    EXPECT_NE(slurp(dir.file("b.state")), slurp(dir.file("a.state")));
    const Wav a = readFloatWav(dir.file("a.wav")), b = readFloatWav(dir.file("b.wav")), c = readFloatWav(dir.file("c.wav"));
    ASSERT_EQ(b.samples.size(), 2u);
    EXPECT_EQ(b.samples, c.samples);
    EXPECT_NE(b.samples, a.samples);
}

// A --set back to the start-up value after a state that changed it: the setting wins, and the
// run saves and renders what a run with nothing set does.
TEST(RenderToolState, ASettingBackToTheStartUpValueWinsOverTheLoadedState) {
    TempDir dir;
    ASSERT_EQ(runTool(dir, {"--save-state", "start.state", "-o", "start.wav"}).exitCode, 0);
    ASSERT_NE(slurp(dir.file("start.state")).find("\"SubMix\":{\"value\":0.5}"), std::string::npos)
        << "0.5 is the start-up value";
    ASSERT_EQ(runTool(dir, {"--set", "SubMix=0.9", "--save-state", "changed.state", "-o", "changed.wav"}).exitCode, 0);
    const ToolRun back = runTool(dir, {"--load-state", "changed.state", "--set", "SubMix=0.5", "--save-state",
                                       "back.state", "-o", "back.wav"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(slurp(dir.file("back.state")), slurp(dir.file("start.state")));
    const Wav start = readFloatWav(dir.file("start.wav")), result = readFloatWav(dir.file("back.wav"));
    ASSERT_EQ(result.samples.size(), 2u);
    EXPECT_EQ(result.samples, start.samples);
}
