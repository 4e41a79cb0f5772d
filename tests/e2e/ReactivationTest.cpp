// Two exports of one session: the host deactivates and reactivates the plug-in between them
// (through JUCE's hosting: release, then prepare again). Both must come out the same, sample
// for sample, with the parameters as they were.
#include "BassPhrase.h"
#include "Hosts.h"
#include "JuceHostedOmbrelo.h"
#include "Rendering.h"

#include <gtest/gtest.h>

namespace ombrelo_e2e {
namespace {

class Reactivation : public ::testing::TestWithParam<Host> {};

TEST_P(Reactivation, TwoRendersWithAReactivationBetweenThemAreBitIdentical)
{
    const auto hosted = openJuceHosted(GetParam());
    hosted->prepare(sampleRate, blockSize);
    setParameters(*hosted, {{"SubMix", 0.9f}, {"Sub-1", 0.7f}});
    settle(*hosted);

    const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    const std::vector<float> input(phrase.begin(), phrase.begin() + static_cast<std::ptrdiff_t>(sampleRate));
    const auto reactivate = [&] {
        hosted->instance().releaseResources();
        hosted->prepare(sampleRate, blockSize);
    };
    reactivate();
    const StereoSignal first = render(*hosted, input);
    reactivate();
    const StereoSignal second = render(*hosted, input);
    const Difference d = compare(first, second);
    EXPECT_EQ(d.maximum, 0.0f) << "first at frame " << d.firstFrame;
    EXPECT_NEAR(hosted->parameter("SubMix"), 0.9f, 1e-6f);
}

// The VST3 only: JUCE's LV2 hosting makes a new plug-in instance whenever it prepares, which
// starts clean whatever the plug-in does.
INSTANTIATE_TEST_SUITE_P(JuceHosting, Reactivation, ::testing::Values(Host::vst3),
                         [](const ::testing::TestParamInfo<Host>& info) { return hostName(info.param); });

} // namespace
} // namespace ombrelo_e2e
