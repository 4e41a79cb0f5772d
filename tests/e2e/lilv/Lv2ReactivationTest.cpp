// Two renders in a plain LV2 host with a deactivate and an activate between them, as a host
// does between two exports: the activate is a clean start, so both come out the same.
#include "BassPhrase.h"
#include "LilvHostedOmbrelo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ombrelo_lilv {
namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

TEST(Lv2Reactivation, TwoRendersWithADeactivateAndActivateBetweenThemAreBitIdentical)
{
    LilvHostedOmbrelo plugin(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
    plugin.activate();
    // A second of the phrase and a part of a block: the second render starts at another time
    // in the plug-in's clock than the first.
    const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    const std::vector<float> mono(phrase.begin(), phrase.begin() + static_cast<std::ptrdiff_t>(sampleRate) + 100);
    const std::vector<std::vector<float>> input{mono, mono};

    const auto first = plugin.render(input);
    plugin.deactivate();
    plugin.activate();
    const auto second = plugin.render(input);

    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), first.size());
    float peak = 0.0f;
    for (std::size_t channel = 0; channel < first.size(); ++channel) {
        SCOPED_TRACE(channel);
        ASSERT_EQ(second[channel].size(), first[channel].size());
        float largest = 0.0f;
        std::size_t firstFrame = first[channel].size();
        for (std::size_t frame = 0; frame < first[channel].size(); ++frame) {
            const float d = std::fabs(first[channel][frame] - second[channel][frame]);
            if (d != 0.0f && firstFrame == first[channel].size()) {
                firstFrame = frame;
            }
            largest = std::max(largest, d);
            peak = std::max(peak, std::fabs(first[channel][frame]));
        }
        EXPECT_EQ(largest, 0.0f) << "first difference at frame " << firstFrame;
    }
    EXPECT_GT(peak, 0.1f) << "the renders are all but silent";
}

} // namespace
} // namespace ombrelo_lilv
