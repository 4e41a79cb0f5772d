// The host's bypass, through JUCE's hosting of the built VST3 and LV2: the wrappers then call
// processBlockBypassed, never processBlock. Edits made while bypassed must still reach the
// patch, so that a save holds them, and the audio must pass through unchanged.
#include "BassPhrase.h"
#include "Hosts.h"
#include "JuceHostedOmbrelo.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ombrelo_e2e {
namespace {

const ParameterSet edits = {{"Dry", 0.2f}, {"SubMix", 0.9f}, {"Sub-2", 1.0f}};

bool hasValues(const HostedOmbrelo& plugin, const ParameterSet& values)
{
    for (const auto& [name, value] : values)
        if (!(std::fabs(plugin.parameter(name) - value) <= 1e-6f)) return false;
    return true;
}

class Bypass : public ::testing::TestWithParam<Host> {};

TEST_P(Bypass, EditsMadeWhileBypassedSurviveASaveAndRestoreAndTheAudioPassesUnchanged)
{
    std::vector<std::uint8_t> block;
    {
        const auto hosted = openJuceHosted(GetParam());
        juce::AudioProcessorParameter* bypass = hosted->instance().getBypassParameter();
        ASSERT_NE(bypass, nullptr);
        hosted->prepare(sampleRate, blockSize);
        bypass->setValue(1.0f); // before the first block
        setParameters(*hosted, edits);

        const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
        const std::vector<float> input(phrase.begin(), phrase.begin() + 20 * blockSize);
        const StereoSignal out = render(*hosted, input);
        EXPECT_EQ(out.left, input);
        EXPECT_EQ(out.right, input);
        block = hosted->pluginState();
    }

    const auto restored = openOmbrelo(GetParam());
    restored->restorePluginState(block);
    settle(*restored, [&] { return hasValues(*restored, edits); });
    for (const auto& [name, value] : edits) EXPECT_NEAR(restored->parameter(name), value, 1e-6f) << name;
}

INSTANTIATE_TEST_SUITE_P(JuceHosting, Bypass, ::testing::Values(Host::vst3, Host::lv2),
                         [](const ::testing::TestParamInfo<Host>& info) { return hostName(info.param); });

} // namespace
} // namespace ombrelo_e2e
