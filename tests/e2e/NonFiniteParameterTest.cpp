// A host may send NaN or an infinity as a normalised parameter value: through the VST3 and
// the LV2 wrappers it reaches the plug-in's parameters as is. None may reach the signal
// graph: the audio stays finite. (The stand-in refuses such values at its interface.)
#include "BassPhrase.h"
#include "Hosts.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace ombrelo_e2e {
namespace {

const char* const parameterNames[] = {"Dry",  "SubMix",        "Range",          "Sub-1",          "Sub-2",
                                      "Wave", "LowPassFilter", "HighPassFilter", "InstrumentRange"};

struct NonFiniteCase {
    Host host;
    const char* valueName;
    float value;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << hostName(c.host) << " " << c.valueName; }

class NonFiniteParameter : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteParameter, AudioStaysFinite)
{
    const auto& c = GetParam();
    // The first two notes are enough: the voices sound in both halves.
    std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    phrase.resize(static_cast<std::size_t>(1.2 * sampleRate));
    for (const char* name : parameterNames) {
        SCOPED_TRACE(name);
        const auto plugin = openOmbrelo(c.host);
        // Before the phrase and again in the middle of it, while the voices sound.
        plugin->setParameter(name, c.value);
        const std::vector<float> firstHalf(phrase.begin(), phrase.begin() + phrase.size() / 2);
        const std::vector<float> secondHalf(phrase.begin() + phrase.size() / 2, phrase.end());
        const StereoSignal before = render(*plugin, firstHalf);
        plugin->setParameter(name, 0.5f);
        silence(*plugin, 1);
        plugin->setParameter(name, c.value);
        const StereoSignal after = render(*plugin, secondHalf);
        EXPECT_TRUE(allFinite(before));
        EXPECT_TRUE(allFinite(after));
    }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Values, NonFiniteParameter,
                         ::testing::Values(NonFiniteCase{Host::vst3, "NaN", nan},
                                           NonFiniteCase{Host::vst3, "PlusInfinity", inf},
                                           NonFiniteCase{Host::vst3, "MinusInfinity", -inf},
                                           NonFiniteCase{Host::lv2, "NaN", nan},
                                           NonFiniteCase{Host::lv2, "PlusInfinity", inf},
                                           NonFiniteCase{Host::lv2, "MinusInfinity", -inf}),
                         [](const ::testing::TestParamInfo<NonFiniteCase>& info) {
                             return hostName(info.param.host) + info.param.valueName;
                         });

} // namespace
} // namespace ombrelo_e2e
