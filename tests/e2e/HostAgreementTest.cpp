// The same phrase and parameters through the Audio Unit stand-in, the VST3 and the LV2.
//
// All three run the same compiled signal code on the same float input, so the same
// parameter values give the same samples (today, bit for bit). The tolerance, 1e-5
// absolute (about -100 dB against the phrase's 0.5 peak), leaves room only for float
// rounding: a normalised value carried as a double by the VST3 or as an atom by the LV2,
// or a compiler free to contract a formula differently in another binary. A parameter not
// applied, a block cut differently, a channel swapped or state lost all differ by orders
// of magnitude more (a 0.001 change of one parameter moves the output by about 2e-3).
#include "BassPhrase.h"
#include "Hosts.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace ombrelo_e2e {
namespace {

constexpr float agreement = 1e-5f;

struct AgreementCase {
    const char* name;
    ParameterSet parameters;
    std::vector<double> subOctaves; // divisors of the fundamental the output must carry
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

class HostAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(HostAgreement, ThreeHostsRenderThePhraseAlike)
{
    const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    const ParameterSet& parameters = GetParam().parameters;

    StereoSignal reference;
    for (const Host host : {Host::standIn, Host::vst3, Host::lv2}) {
        SCOPED_TRACE(hostName(host));
        const auto plugin = openOmbrelo(host);
        setParameters(*plugin, parameters);
        for (const auto& [name, value] : parameters) EXPECT_NEAR(plugin->parameter(name), value, 1e-6f) << name;
        const StereoSignal out = render(*plugin, phrase);
        ASSERT_TRUE(allFinite(out));
        if (host == Host::standIn) {
            reference = out;
            continue;
        }
        const Difference d = compare(out, reference);
        EXPECT_LE(d.maximum, agreement) << "first at frame " << d.firstFrame << " of " << phrase.size();
    }

    // Agreement means nothing if the plug-in did nothing: over the last, long note the
    // output carries the sub-octaves the settings turn on, which the input lacks.
    const auto& note = ombrelo_render::bassPhraseNotes().back();
    const auto from = std::size_t((note.start + 0.2) * sampleRate), to = std::size_t((note.start + note.length) * sampleRate);
    const double fundamental = levelAt(phrase, from, to, note.frequency);
    for (const double divisor : GetParam().subOctaves) {
        const double in = levelAt(phrase, from, to, note.frequency / divisor);
        const double out = levelAt(reference.left, from, to, note.frequency / divisor);
        EXPECT_GT(out, 0.05 * fundamental) << "f/" << divisor;
        EXPECT_GT(out, 20.0 * in) << "f/" << divisor;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostAgreement,
    ::testing::Values(AgreementCase{"Defaults", {}, {2.0}},
                      AgreementCase{"SubVoicesFullWaveLowRange",
                                    {{"Dry", 0.25f},
                                     {"SubMix", 0.9f},
                                     {"Range", 0.5f},
                                     {"Sub-1", 0.8f},
                                     {"Sub-2", 0.6f},
                                     {"Wave", 1.0f},
                                     {"LowPassFilter", 0.3f},
                                     {"HighPassFilter", 0.2f},
                                     {"InstrumentRange", 0.5f}},
                                    {2.0, 4.0}}),
    [](const ::testing::TestParamInfo<AgreementCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ombrelo_e2e
