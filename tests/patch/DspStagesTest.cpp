// Single stages of the graph, driven on their own with rendered signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "DspRig.h"

namespace dsp_test {
namespace {

constexpr double SR = 48000;

class DspStages : public ::testing::Test {
protected:
    void SetUp() override
    {
        patch.engine = &engine;
        patch.initialize();
        patch.prepareToProcess(SR, 4096, false);
    }

    // Oscillator 1 at a steady frequency for n samples.
    std::vector<double> pulse(double frequency, double width, Index n)
    {
        std::vector<double> f(n, frequency), out(n);
        patch.rect_tilde_01_perform(f.data(), width, out.data(), n);
        return out;
    }

    DspEngine engine;
    Patch patch;
};

TEST_F(DspStages, PulseIsHighForItsWidthOfEachCycle)
{
    struct Case {
        double width, duty;
    };
    for (const Case& c : {Case{0.75, 0.75}, Case{0.5, 0.5}, Case{0.3, 0.3}}) {
        SetUp();
        const std::vector<double> out = pulse(100, c.width, 2 * static_cast<Index>(SR));
        // After the DC blocker has settled, the high part sits above zero.
        Index high = 0;
        const Index begin = static_cast<Index>(SR), end = 2 * static_cast<Index>(SR);
        for (Index i = begin; i < end; i++) {
            high += out[i] > 0 ? 1 : 0;
        }
        EXPECT_NEAR(static_cast<double>(high) / static_cast<double>(end - begin), c.duty, 0.01) << c.width;
        EXPECT_NEAR(strongestFrequency(out, SR, begin, end, 50, 150, 1), 100, 1) << c.width;
    }
}

// Both Wave choices at a pitch whose harmonics fold back over Nyquist. Over a window of
// whole periods every harmonic and every alias falls on its own frequency, so what is
// not a harmonic below Nyquist is aliasing. The voice swings between -0.5 and 0.5: its
// fundamental is that of such a pulse, a little softened by the corrected edges, and
// the aliasing stays under the level measured for these corrections (a correction of
// the wrong sign lifts it by 0.7 dB or more at one width at least).
TEST_F(DspStages, PulseOfEachWaveHasItsFundamentalBoundedAliasingAndNoDc)
{
    struct Case {
        double width, maxAliasingDb;
    };
    for (const Case& c : {Case{0.5, -14.1}, Case{0.75, -11.3}}) {
        SetUp();
        const double f = 1234.5;
        const Index settle = static_cast<Index>(SR) / 2, window = 32000; // 823 periods
        const std::vector<double> out = pulse(f, c.width, settle + window);
        double total = 0, mean = 0;
        for (Index i = settle; i < settle + window; i++) {
            total += out[i] * out[i];
            mean += out[i];
        }
        total /= static_cast<double>(window);
        mean /= static_cast<double>(window);
        double harmonics = 0;
        for (double h = f; h < SR / 2; h += f) {
            const double a = amplitudeAt(out, h, SR, settle, settle + window);
            harmonics += a * a / 2;
        }
        const double fundamental = amplitudeAt(out, f, SR, settle, settle + window);
        const double ideal = (2 / Pi) * std::sin(Pi * c.width); // a pulse from -0.5 to 0.5
        EXPECT_LE(fundamental, ideal) << c.width;
        EXPECT_GT(fundamental, 0.99 * ideal) << c.width;
        EXPECT_LT(10 * std::log10((total - harmonics - mean * mean) / (fundamental * fundamental / 2)),
                  c.maxAliasingDb)
            << c.width;
        EXPECT_LT(std::fabs(mean), 1e-4) << c.width;
    }
    // Down where the voices play, the pulse is the plain one.
    SetUp();
    const std::vector<double> low = pulse(50, 0.5, 2 * static_cast<Index>(SR));
    EXPECT_NEAR(amplitudeAt(low, 50, SR, static_cast<Index>(SR), low.size()), 2 / Pi, 0.002);
}

TEST_F(DspStages, PulseWidthIsLimitedToOnePercentFromEitherEnd)
{
    struct Case {
        double given, limit;
    };
    for (const Case& c : {Case{0.001, 0.01}, Case{-1, 0.01}, Case{1.5, 0.99}, Case{1.0, 0.99}}) {
        SetUp();
        const std::vector<double> a = pulse(220, c.given, 4800);
        SetUp();
        const std::vector<double> b = pulse(220, c.limit, 4800);
        EXPECT_EQ(a, b) << c.given;
    }
}

TEST_F(DspStages, ZeroFrequencyHoldsThePhaseAndTheBlockerDecays)
{
    pulse(100, 0.5, 1000);
    const double phase = patch.rect_tilde_01_t;
    const std::vector<double> out = pulse(0, 0.5, 2000);
    EXPECT_EQ(patch.rect_tilde_01_t, phase);
    for (Index i = 2; i < out.size(); i++) {
        ASSERT_NEAR(out[i], 0.9997 * out[i - 1], 1e-15);
    }
}

TEST_F(DspStages, ZeroCrossingsCountZeroAndNaNAsNotNegative)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> x = {-1, 0, -0.0, -1, 1, nan, -2};
    std::vector<double> out(x.size());
    patch.zerox_tilde_01_perform(x.data(), out.data(), x.size());
    EXPECT_EQ(out, (std::vector<double>{1, 1, 0, 1, 1, 0, 1}));
    // The sign carries over into the next block.
    const double next[2] = {-3, 4};
    double out2[2];
    patch.zerox_tilde_01_perform(next, out2, 2);
    EXPECT_EQ(out2[0], 0.0);
    EXPECT_EQ(out2[1], 1.0);
}

TEST_F(DspStages, EnvelopeRampsOverAHundredSamplesBothWaysUnderItsCeiling)
{
    patch.envelope_01_gain1 = 1;
    patch.envelope_01_gain2 = 1;
    patch.envelope_01_ceiling = 10;
    std::vector<double> x(400, 0.0);
    std::fill(x.begin() + 10, x.begin() + 200, -1.0); // rectified
    std::vector<double> E(x.size());
    patch.envelope_01_perform(x.data(), E.data(), x.size(), 0);
    // E is twice the smoothed level.
    EXPECT_EQ(E[9], 0.0);
    EXPECT_NEAR(E[10], 0.02, 1e-12);
    EXPECT_NEAR(E[59], 1.0, 1e-12);
    EXPECT_LT(E[108], 2.0);
    EXPECT_NEAR(E[109], 2.0, 1e-12);
    EXPECT_EQ(E[150], 2.0);
    EXPECT_NEAR(E[249], 1.0, 1e-12);
    EXPECT_NEAR(E[299], 0.0, 1e-12);
    EXPECT_EQ(E[399], 0.0);

    // Under a ceiling of 0.5 the ramp stops there: E never passes 1.
    SetUp();
    patch.envelope_01_gain1 = 5;
    patch.envelope_01_gain2 = 5;
    patch.envelope_01_ceiling = 0.5;
    patch.envelope_01_perform(x.data(), E.data(), x.size(), 0);
    EXPECT_EQ(*std::max_element(E.begin(), E.end()), 1.0);
    EXPECT_NEAR(E[11], 1.0, 1e-12); // 25 / 100 per step: over the ceiling by the second
    EXPECT_NEAR(E[10], 0.5, 1e-12);
}

// Each ramp to its very end: a held input is reached in 100 equal steps, and a new input met
// halfway turns the ramp from where the output is, again in 100 equal steps. No sample
// moves by more than its ramp's own step: a ramp that ended early would jump the rest.
TEST_F(DspStages, EnvelopeRampsInEqualStepsToItsEnd)
{
    patch.envelope_01_gain1 = 1;
    patch.envelope_01_gain2 = 1;
    patch.envelope_01_ceiling = 10;
    std::vector<double> x(700, 0.0);
    std::fill(x.begin() + 10, x.begin() + 60, -1.0); // up, turned halfway
    std::fill(x.begin() + 60, x.begin() + 400, -0.25);
    std::vector<double> E(x.size());
    patch.envelope_01_perform(x.data(), E.data(), x.size(), 0);

    struct Ramp {
        std::size_t start;
        double from, to; // the smoothed level, E / 2
    };
    // After 50 steps up the level is at 0.5 when the input turns to 0.25.
    for (const Ramp& r : {Ramp{10, 0.0, 1.0}, Ramp{60, 0.5, 0.25}, Ramp{400, 0.25, 0.0}}) {
        const std::size_t end = r.start + 100;
        if (r.start == 10) {
            // Turned halfway: only its first 50 steps are taken.
            for (std::size_t i = r.start; i < 60; ++i) {
                ASSERT_NEAR(E[i] / 2, r.from + (r.to - r.from) * static_cast<double>(i + 1 - r.start) / 100, 1e-12)
                    << "sample " << i;
            }
            continue;
        }
        const double step = (r.to - r.from) / 100;
        for (std::size_t i = r.start; i < end; ++i) {
            ASSERT_NEAR(E[i] / 2 - E[i - 1] / 2, step, 1e-12) << "sample " << i << " of the ramp from " << r.start;
        }
        for (std::size_t i = end; i < end + 100 && i < E.size(); ++i) {
            ASSERT_NEAR(E[i] / 2, r.to, 1e-12) << "sample " << i << " after the ramp from " << r.start;
        }
    }
}

TEST_F(DspStages, OnePoleAtTenHertzHasASixteenMillisecondTimeConstant)
{
    std::vector<double> x(4800, 1.0), out(4800);
    patch.butterworth_01_perform(10, x.data(), out.data(), x.size());
    // 1 - 1/e after one time constant, 1 / (2 pi 10) s.
    const Index tau = static_cast<Index>(std::lround(SR / (2 * Pi * 10)));
    EXPECT_NEAR(out[tau], 1 - std::exp(-1.0), 0.002);
    // In place gives the same.
    patch.prepareToProcess(SR, 4096, true);
    std::vector<double> y(4800, 1.0);
    patch.butterworth_01_perform(10, y.data(), y.data(), y.size());
    EXPECT_EQ(y, out);
}

TEST_F(DspStages, MeterReadsZeroUpToOnePercentAndTopsOutNearOne)
{
    struct Case {
        double q, meter, tolerance;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{0.005, 0, 0}, Case{0.01, 0, 1e-12}, Case{0.5, 0.9468, 0.0005},
                          Case{-1, 0, 0}}) {
        EXPECT_NEAR(Patch::meter_01_convert(c.q), c.meter, c.tolerance) << c.q;
    }
}

} // namespace
} // namespace dsp_test
