// A state saved through one format restores through another: the parameters come back,
// and the restored instance renders what one given those parameters directly renders.
#include "BassPhrase.h"
#include "Hosts.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace ombrelo_e2e {
namespace {

// Normalised values, set on the source and expected back within 1e-6 from the restored target and
// used again for the reference instance.
const ParameterSet savedSettings = {{"Dry", 0.3f},          {"SubMix", 0.85f},       {"Range", 0.6f},
                                    {"Sub-1", 0.7f},        {"Sub-2", 0.45f},        {"Wave", 1.0f},
                                    {"LowPassFilter", 0.2f}, {"HighPassFilter", 0.15f}, {"InstrumentRange", 1.0f}};

bool hasSettings(const HostedOmbrelo& plugin, const ParameterSet& settings)
{
    for (const auto& [name, value] : settings)
        if (!(std::fabs(plugin.parameter(name) - value) <= 1e-6f)) return false;
    return true;
}

struct TransferCase {
    Host from, to;
};

// Lets gtest print a case as "<from> to <to>" instead of dumping its bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << hostName(c.from) << " to " << hostName(c.to); }

class StateTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(StateTransfer, ParametersAndSoundSurvive)
{
    const auto [from, to] = GetParam();

    std::vector<std::uint8_t> block;
    {
        // The source lives only in this scope, so it is gone before the target opens; the saved
        // block is the only thing that carries over.
        const auto source = openOmbrelo(from);
        setParameters(*source, savedSettings);
        // Waits until the source reports every setting, so the saved state holds them rather than
        // defaults.
        settle(*source, [&] { return hasSettings(*source, savedSettings); });
        block = source->pluginState();
    }
    ASSERT_FALSE(block.empty()) << hostName(from) << " saved an empty state";

    const auto target = openOmbrelo(to);
    target->restorePluginState(block);
    // The returned block count is reused for the reference, so both instances have processed the
    // same amount of silence.
    const int blocks = settle(*target, [&] { return hasSettings(*target, savedSettings); });
    for (const auto& [name, value] : savedSettings) EXPECT_NEAR(target->parameter(name), value, 1e-6f) << name;

    // The same silence before the phrase: both instances then start from the same place.
    const auto reference = openOmbrelo(to);
    setParameters(*reference, savedSettings);
    // Same number of silent blocks as the target settled for, so the phrase reaches both instances
    // with the same history behind it.
    silence(*reference, blocks);

    const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    const StereoSignal restored = render(*target, phrase);
    const StereoSignal expected = render(*reference, phrase);
    ASSERT_TRUE(allFinite(restored));
    const Difference d = compare(restored, expected);
    // 1e-5 allows only rounding differences; firstFrame points at where the renders first diverge.
    EXPECT_LE(d.maximum, 1e-5f) << "first at frame " << d.firstFrame;
}

// Six cases: every ordered pair of the three hosts, never a host to itself.
INSTANTIATE_TEST_SUITE_P(Formats, StateTransfer,
                         ::testing::Values(TransferCase{Host::standIn, Host::vst3},
                                           TransferCase{Host::standIn, Host::lv2},
                                           TransferCase{Host::vst3, Host::standIn},
                                           TransferCase{Host::vst3, Host::lv2},
                                           TransferCase{Host::lv2, Host::standIn},
                                           TransferCase{Host::lv2, Host::vst3}),
                         [](const ::testing::TestParamInfo<TransferCase>& info) {
                             return hostName(info.param.from) + "To" + hostName(info.param.to);
                         });

} // namespace
} // namespace ombrelo_e2e
