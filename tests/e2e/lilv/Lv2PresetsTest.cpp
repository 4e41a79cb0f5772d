// Each preset the bundle lists does what its label says: loaded, as a host's preset menu loads
// it, into an instance whose sound was edited, it gives the sound its label promises.
#include "BassPhrase.h"
#include "LilvHostedOmbrelo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>

namespace ombrelo_lilv {
namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The labels that promise the plug-in's sound as it starts: the name its first program has
// when there is a preset list, and the one the bundle once gave that program without one.
const std::set<std::string> startUpLabels{"inital", "Initial"};

// A sound far from the start-up one: dry low, the sub-octaves up, the second one on.
const char* const editedState = R"({"Dry":{"value":0.1},"SubMix":{"value":1.0},"Sub-2":{"value":0.8}})";

using Sound = std::vector<std::vector<float>>;

Sound render(LilvHostedOmbrelo& plugin)
{
    const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    const std::vector<float> mono(phrase.begin(), phrase.begin() + static_cast<std::ptrdiff_t>(sampleRate));
    plugin.activate();
    return plugin.render({mono, mono});
}

float largestDifference(const Sound& a, const Sound& b)
{
    float largest = 0.0f;
    for (std::size_t channel = 0; channel < std::min(a.size(), b.size()); ++channel) {
        for (std::size_t frame = 0; frame < std::min(a[channel].size(), b[channel].size()); ++frame) {
            largest = std::max(largest, std::fabs(a[channel][frame] - b[channel][frame]));
        }
    }
    return a.size() == b.size() ? largest : INFINITY;
}

TEST(Lv2Presets, EachListedPresetGivesTheSoundItsLabelPromises)
{
    LilvHostedOmbrelo fresh(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
    const Sound startUp = render(fresh);
    LilvHostedOmbrelo edited(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
    edited.restoreStateBlock(editedState);
    ASSERT_GT(largestDifference(render(edited), startUp), 0.05f) << "the edit does not change the sound";

    for (const LilvHostedOmbrelo::Preset& preset : fresh.presets()) {
        SCOPED_TRACE("preset \"" + preset.label + "\" (" + preset.uri + ")");
        if (startUpLabels.count(preset.label) == 0) {
            ADD_FAILURE() << "a label whose promise this test does not know";
            continue;
        }
        LilvHostedOmbrelo plugin(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
        plugin.restoreStateBlock(editedState);
        plugin.loadPreset(preset.uri);
        EXPECT_LT(largestDifference(render(plugin), startUp), 1e-6f) << "the preset does not give the start-up sound";
    }
}

} // namespace
} // namespace ombrelo_lilv
