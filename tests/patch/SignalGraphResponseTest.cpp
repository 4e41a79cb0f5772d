// How the whole graph answers its parameters, measured on rendered audio: the tracked
// band, the voices' pitch, the output filters and the display meter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DspRig.h"

namespace dsp_test {
namespace {

using Tracking = Patch::VESKSubpatcher_10;
using InstrumentHPF = Patch::VESKSubpatcher_09;
using LPF = Patch::VESKSubpatcher_12;
using HPF = Patch::VESKSubpatcher_11;

constexpr double SR = 48000;
enum : int { Standard = 0, Low = 1, High = 2 };
enum : int { Half = 0, Full = 1 };

struct Settings {
    double dry = 0, subMix = 1, range = 0.32, sub1 = 1, sub2 = 0;
    int wave = Full;
    double lowPass = 0, highPass = 0;
    int instrumentRange = Standard;
};

void apply(Rig<Patch>& rig, const Settings& s)
{
    rig.set(Dry, s.dry);
    rig.set(SubMix, s.subMix);
    rig.set(Range, s.range);
    rig.set(Sub1, s.sub1);
    rig.set(Sub2, s.sub2);
    rig.set(Wave, s.wave);
    rig.set(LowPassFilter, s.lowPass);
    rig.set(HighPassFilter, s.highPass);
    rig.set(InstrumentRange, s.instrumentRange);
}

// Output 0 for a steady sine note of `seconds`.
std::vector<double> renderNote(const Settings& s, double f, double amplitude, double seconds)
{
    Rig<Patch> rig(SR, 512);
    apply(rig, s);
    std::vector<double> out0, out1;
    rig.render(sine(f, SR, static_cast<Index>(seconds * SR), amplitude), out0, out1, 512);
    return out0;
}

// Amplitude of the one-octave-below voice (Sub-1 alone) once everything has settled,
// over whole periods so that nothing else leaks into it.
double subOctaveLevel(const Settings& s, double f, double amplitude)
{
    const std::vector<double> out = renderNote(s, f, amplitude, 1.2);
    const double period = SR / (f / 2);
    const Index length = static_cast<Index>(std::lround(std::floor(0.7 * SR / period) * period));
    return amplitudeAt(out, f / 2, SR, out.size() - length, out.size());
}

// Below its ceiling the envelope follows the tracked band: E, the voices' level, is 75
// times the band's mean rectified level (a drive of 1.5 and gains of 5 and 5 into a
// level of which E is twice). A loud note holds E at its ceiling of 1, so the quiet
// note's sub level over the loud one's is E. The band is the instrument high-pass and
// the tracking low-pass path at the edges that Range and InstrumentRange set, measured
// here on the two subpatchers alone.
TEST(SignalGraphTrackedBand, TheBandEdgesFollowRangeAndInstrumentRangeAndSetTheSubLevel)
{
    constexpr double EnvelopeGain = 75;
    struct Case {
        const char* what;
        int instrumentRange;
        double range, lowEdge, highEdge, f;
    };
    const Case cases[] = {
        {"Standard, default Range, inside the band", Standard, 0.32, 80, 100.16, 100},
        {"Standard, Range 1, above the band", Standard, 1, 80, 143, 214.5},
        {"Standard, Range 1, below the band", Standard, 1, 80, 143, 60},
        {"Standard, Range 0, above the band", Standard, 0, 80, 80, 120},
        {"Low, Range 1, above the band", Low, 1, 40, 71.5, 107},
        {"Low, Range 0.5, inside the band", Low, 0.5, 40, 55.75, 48},
        {"High, Range 1, above the band", High, 1, 120, 214.5, 321.75},
        {"High, Range 0.5, inside the band", High, 0.5, 120, 167.25, 150},
    };
    for (const Case& c : cases) {
        const double band = gainThrough<InstrumentHPF>(SR, c.f, c.lowEdge) * gainThrough<Tracking>(SR, c.f, c.highEdge);
        // Chosen so that E sits at 0.3, well under the ceiling.
        const double amplitude = 0.3 / (EnvelopeGain * (2 / Pi) * band);
        Settings s;
        s.range = c.range;
        s.instrumentRange = c.instrumentRange;
        const double quiet = subOctaveLevel(s, c.f, amplitude);
        const double loud = subOctaveLevel(s, c.f, 64 * amplitude);
        EXPECT_NEAR(dB(quiet / loud), dB(EnvelopeGain * (2 / Pi) * band * amplitude), 0.3) << c.what;
    }
}

TEST(SignalGraphVoices, BothVoicesSitAtHalfAndQuarterAcrossEveryBand)
{
    struct Case {
        int instrumentRange;
        double range, f;
    };
    // Notes near the bottom and the top of each band, at both ends of Range.
    const Case cases[] = {
        {Standard, 0, 80}, {Standard, 1, 85}, {Standard, 1, 140}, {Low, 0, 41}, {Low, 1, 70},
        {High, 0, 121}, {High, 1, 125}, {High, 1, 210},
    };
    for (const Case& c : cases) {
        Settings s;
        s.instrumentRange = c.instrumentRange;
        s.range = c.range;
        s.sub2 = 1; // both voices; a square has no even harmonic to fall on the other voice
        s.lowPass = 1;
        const std::vector<double> out = renderNote(s, c.f, 0.5, 1.0);
        const Index begin = out.size() / 2, end = out.size();
        for (double voice : {c.f / 2, c.f / 4}) {
            const double found = strongestFrequency(out, SR, begin, end, voice - 2, voice + 2, 0.1);
            EXPECT_NEAR(found, voice, 0.15) << "note " << c.f << " Hz, InstrumentRange " << c.instrumentRange
                                            << ", Range " << c.range;
            EXPECT_GT(amplitudeAt(out, voice, SR, begin, end), 0.05) << "note " << c.f << " Hz";
        }
    }
}

// A loud note (E at its ceiling) with the voice one octave below placed on the cutoff
// that the parameter should give: against the same note at another setting, the voice
// changes by what the filter does at the two cutoffs, measured on the filter alone.
TEST(SignalGraphOutputFilters, CutoffsFollowTheirParameters)
{
    struct Case {
        const char* parameter;
        double value, cutoff, referenceValue, referenceCutoff;
    };
    const Case cases[] = {
        {"LowPassFilter", 0, 100, 1, 160},  {"LowPassFilter", 0.5, 130, 0, 100},
        {"LowPassFilter", 1, 160, 0, 100},  {"HighPassFilter", 0.1, 16.5, 0, 5},
        {"HighPassFilter", 0.5, 62.5, 0, 5}, {"HighPassFilter", 1, 120, 0, 5},
    };
    for (const Case& c : cases) {
        const bool lowPass = c.parameter[0] == 'L';
        const double f = 2 * c.cutoff; // the voice one octave below sits on the cutoff
        Settings s;
        s.instrumentRange = f < 80 ? Low : High;
        s.range = 1;
        s.lowPass = lowPass ? c.value : 1;
        s.highPass = lowPass ? 0 : c.value;
        Settings reference = s;
        (lowPass ? reference.lowPass : reference.highPass) = c.referenceValue;
        const double measured = dB(subOctaveLevel(s, f, 4) / subOctaveLevel(reference, f, 4));
        const double expected = lowPass ? dB(gainThrough<LPF>(SR, c.cutoff, c.cutoff) /
                                             gainThrough<LPF>(SR, c.cutoff, c.referenceCutoff))
                                        : dB(gainThrough<HPF>(SR, c.cutoff, c.cutoff) /
                                             gainThrough<HPF>(SR, c.cutoff, c.referenceCutoff));
        EXPECT_NEAR(measured, expected, 0.01) << c.parameter << " " << c.value;
    }
}

// The high-pass is the last stage: after a move, the output settles onto the new
// setting's sound as fast as the high-pass itself rings out, not held back by the
// low-pass's slower ringing. The new coefficients take over one maximum block length
// (512 samples) after the move.
TEST(SignalGraphOutputFilters, AMovedHighPassSettlesAtItsOwnPaceAsTheLastStage)
{
    const Index n = static_cast<Index>(SR), move = n / 2, takeOver = move + 512;
    const std::vector<double> x = sine(100, SR, n, 0.8);
    auto run = [&](bool moved) {
        Rig<Patch> rig(SR, 512);
        Settings s;
        s.highPass = moved ? 0 : 1;
        apply(rig, s);
        std::vector<double> out0(n), out1(n);
        for (Index pos = 0; pos < n; pos += 480) {
            if (moved && pos == move) {
                rig.set(HighPassFilter, 1);
            }
            const double* in[2] = {x.data() + pos, x.data() + pos};
            double* out[2] = {out0.data() + pos, out1.data() + pos};
            rig.block(in, 2, out, 2, 480);
        }
        return out0;
    };
    const std::vector<double> moved = run(true), steady = run(false);
    std::vector<double> difference(n);
    for (Index i = 0; i < n; i++) {
        difference[i] = moved[i] - steady[i];
    }
    const double level = rms(steady, move, n);
    const Index ms = static_cast<Index>(SR / 1000);
    EXPECT_GT(dB(rms(difference, move, takeOver) / level), 0.0); // the move is heard
    EXPECT_LT(dB(rms(difference, takeOver + 20 * ms, takeOver + 30 * ms) / level), -60.0);
}

// The meter closes on a loud note's level with a time constant of 4800 samples and
// falls back after it with one of 20000: 100 ms and 417 ms at 48 kHz. Its readings come
// every 100 ms.
TEST(SignalGraphMeter, RisesAndFallsWithItsTimeConstants)
{
    Rig<Patch> rig(SR, 480);
    const Index on = 2 * static_cast<Index>(SR), off = 3 * static_cast<Index>(SR);
    std::vector<double> x = sine(100, SR, on, 0.8);
    x.resize(on + off, 0.0);
    std::vector<double> out0, out1;
    rig.render(x, out0, out1, 480);
    const auto& meter = rig.engine.meter;
    ASSERT_EQ(meter.size(), 50u);
    auto level = [&](Index k) { return std::pow(10, meterLevel(meter[k].value) / 20); };
    const double top = 0.5; // the envelope's ceiling
    // Rising: the distance to the top shrinks by e every time constant.
    for (Index k = 1; k <= 4; k++) {
        const double tau = -100 / std::log((top - level(k + 1)) / (top - level(k)));
        EXPECT_NEAR(tau, 100.0, 0.5) << "reading " << k;
    }
    EXPECT_NEAR(meterLevel(meter[19].value), dB(top), 0.01);
    // Falling, from the reading after the note on: the level itself shrinks by e per time constant.
    for (Index k = 21; k <= 30; k += 3) {
        const double tau = -100 / std::log(level(k + 1) / level(k));
        EXPECT_NEAR(tau, 416.7, 2.0) << "reading " << k;
    }
    // Down to -40 dB the meter reads 0.
    EXPECT_EQ(meter.back().value, 0.0);
}

} // namespace
} // namespace dsp_test
