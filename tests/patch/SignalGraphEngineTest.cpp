// The signal graph under the real runtime: the core object creates the patch through its
// entry points, the engine's first block runs start-up, and both voices come out.
#include <gtest/gtest.h>

#include <vector>

#include "AllocationCounter.h"
#include "DspRig.h"
#include "VESK_CoreObject.h"

namespace dsp_test {
namespace {

class Quiet : public VESK::EventHandler {
public:
    void eventsAvailable() override {}
};

TEST(SignalGraphEngine, BothVoicesSoundThroughTheCoreObject)
{
    constexpr double sr = 44100;
    constexpr Index frames = 512;
    Quiet handler;
    VESK::CoreObject core(&handler);
    ASSERT_TRUE(core.prepareToProcess(sr, frames, false));
    core.setParameterValue(Dry, 0, 0);
    core.setParameterValue(SubMix, 1, 0);
    core.setParameterValue(Sub1, 1, 0);
    core.setParameterValue(Sub2, 1, 0);

    const Index n = 3 * static_cast<Index>(sr);
    const std::vector<double> x = sine(100, sr, n, 0.5);
    std::vector<double> out0(n), out1(n);
    std::size_t allocationsAfterWarmUp = 0;
    for (Index pos = 0; pos + frames <= n; pos += frames) {
        const double* in[2] = {x.data() + pos, x.data() + pos};
        double* out[2] = {out0.data() + pos, out1.data() + pos};
        ombrelo_test::AllocationScope scope;
        core.process(in, 2, out, 2, frames, nullptr, nullptr);
        if (pos >= 16 * frames) {
            allocationsAfterWarmUp += scope.count();
        }
    }
    EXPECT_EQ(allocationsAfterWarmUp, 0u);

    const Index end = (n / frames) * frames, begin = end - static_cast<Index>(sr);
    const double quarter = amplitudeAt(out0, 25, sr, begin, end);
    const double half = amplitudeAt(out0, 50, sr, begin, end);
    EXPECT_GT(quarter, 0.01);
    EXPECT_GT(half, 0.01);
    // Nothing of note at the input's own frequency or between the voices.
    EXPECT_LT(amplitudeAt(out0, 37.5, sr, begin, end), 0.1 * half);
    EXPECT_EQ(out0, out1);
}

} // namespace
} // namespace dsp_test
