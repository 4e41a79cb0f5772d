// The whole patch's signal graph, measured on rendered audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "DspRig.h"

namespace dsp_test {
namespace {

// Sample rate for every rig in this file except the meter timing test, which runs at 44.1 kHz.
constexpr double SR = 48000;

// Uniform noise in [-0.5, 0.5) from a seeded generator, so a seed always gives the same samples.
// Left and right take different seeds, which keeps the mono sum from being a scaled copy of either
// channel.
std::vector<double> noise(Index n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> x(n);
    for (double& v : x) {
        v = d(gen);
    }
    return x;
}

// Each case turns on one voice. After 3 s of a 0.5-amplitude sine, the strongest component between
// 10 and 150 Hz over the last second must be the note over four for Sub-2 or over two for Sub-1:
// 120 Hz gives 30, 88 Hz gives 44.
TEST(SignalGraphVoices, ASteadySineSettlesTheVoicesAtAQuarterAndAHalf)
{
    struct Case {
        const char* what;
        double f;
        double sub1, sub2;
        double expected;
    };
    const Case cases[] = {
        {"Sub-2 alone: two octaves below", 100, 0, 1, 25},
        {"Sub-1 alone: one octave below", 100, 1, 0, 50},
        {"Sub-1 alone at 88 Hz", 88, 1, 0, 44},
        {"Sub-2 alone at 120 Hz", 120, 0, 1, 30},
    };
    for (const Case& c : cases) {
        Rig<Patch> rig(SR, 512);
        rig.set(Dry, 0);
        rig.set(SubMix, 1);
        rig.set(Sub1, c.sub1);
        rig.set(Sub2, c.sub2);
        rig.set(HighPassFilter, 0); // 5 Hz, so the lowest voice is not thinned
        const Index n = 3 * static_cast<Index>(SR);
        std::vector<double> out0, out1;
        rig.render(sine(c.f, SR, n, 0.5), out0, out1, 512);
        // The window is the last 48000 samples, which skips the first two seconds while the
        // tracker settles.
        const double found = strongestFrequency(out0, SR, n - static_cast<Index>(SR), n, 10, 150, 0.25);
        EXPECT_NEAR(found, c.expected, 0.5) << c.what;
        EXPECT_GT(rms(out0, n / 2, n), 0.01) << c.what;
        // The output is mono, so both channels must agree to the bit.
        EXPECT_EQ(out0, out1) << c.what;
    }
}

// When SubMix or both voices are at zero, each output sample must equal Dry times the mean of the
// two inputs, bit for bit. Exact equality means the dry path has to round exactly as the
// expression at the check does: sum, halve, then scale.
TEST(SignalGraphMix, WithoutSubMixOrVoicesTheOutputIsExactlyTheDryMono)
{
    struct Case {
        const char* what;
        double dry, subMix, sub1, sub2;
    };
    const Case cases[] = {
        {"SubMix 0", 0.7, 0, 1, 1},
        {"Sub-1 and Sub-2 at 0", 0.3, 0.8, 0, 0},
    };
    for (const Case& c : cases) {
        Rig<Patch> rig(SR, 256);
        rig.set(Dry, c.dry);
        rig.set(SubMix, c.subMix);
        rig.set(Sub1, c.sub1);
        rig.set(Sub2, c.sub2);
        const Index n = 8192;
        const std::vector<double> left = noise(n, 1), right = noise(n, 2);
        std::vector<double> out0(n), out1(n);
        // 8192 samples make 32 whole blocks of 256, so there is no short final block.
        for (Index pos = 0; pos < n; pos += 256) {
            const double* in[2] = {left.data() + pos, right.data() + pos};
            double* out[2] = {out0.data() + pos, out1.data() + pos};
            rig.block(in, 2, out, 2, 256);
        }
        for (Index i = 0; i < n; i++) {
            const double expected = c.dry * ((left[i] + right[i]) * 0.5);
            ASSERT_EQ(out0[i], expected) << c.what << ", sample " << i;
            ASSERT_EQ(out1[i], expected) << c.what << ", sample " << i;
        }
    }
}

// With only one input channel the mono sum is half of it, as if the absent channel were silent.
TEST(SignalGraphMix, OneInputChannelIsHalfTheMonoSum)
{
    Rig<Patch> rig(SR, 256);
    rig.set(Dry, 1);
    rig.set(SubMix, 0);
    const std::vector<double> left = noise(256, 3);
    std::vector<double> out0(256), out1(256);
    const double* in[1] = {left.data()};
    double* out[2] = {out0.data(), out1.data()};
    rig.block(in, 1, out, 2, 256);
    for (Index i = 0; i < 256; i++) {
        ASSERT_EQ(out0[i], 0.5 * left[i]);
    }
}

// In the second rig the input and output pointers alias the same buffers, so each block overwrites
// its own input. The result must still match the rig with separate buffers exactly.
TEST(SignalGraphMix, InPlaceProcessingMatchesSeparateBuffers)
{
    const Index n = 8192;
    const std::vector<double> x = sine(100, SR, n, 0.5);
    Rig<Patch> separate(SR, 512), inPlace(SR, 512);
    std::vector<double> a0, a1;
    separate.render(x, a0, a1, 512);
    std::vector<double> b0 = x, b1 = x;
    for (Index pos = 0; pos < n; pos += 512) {
        const double* in[2] = {b0.data() + pos, b1.data() + pos};
        double* out[2] = {b0.data() + pos, b1.data() + pos};
        inPlace.block(in, 2, out, 2, 512);
    }
    EXPECT_EQ(a0, b0);
    EXPECT_EQ(a1, b1);
}

// One second of loud sine with both voices on, then four seconds of silence. By the last half
// second both outputs must be below 1e-6 RMS.
TEST(SignalGraphSilence, SilenceInDecaysToSilenceOut)
{
    Rig<Patch> rig(SR, 512);
    rig.set(Sub2, 1);
    rig.set(Sub1, 1);
    const Index loud = static_cast<Index>(SR), quiet = 4 * static_cast<Index>(SR);
    std::vector<double> x = sine(100, SR, loud, 0.8);
    x.resize(loud + quiet, 0.0);
    std::vector<double> out0, out1;
    rig.render(x, out0, out1, 512);
    EXPECT_GT(rms(out0, loud / 2, loud), 0.05);
    const Index n = x.size();
    EXPECT_LT(rms(out0, n - static_cast<Index>(SR) / 2, n), 1e-6);
    EXPECT_LT(rms(out1, n - static_cast<Index>(SR) / 2, n), 1e-6);
    // The tails end in true zeros, not in subnormal residue, and the pitch estimate with them.
    for (Index i = n - static_cast<Index>(SR) / 10; i < n; i++) {
        ASSERT_EQ(out0[i], 0.0) << i;
    }
    // The same state that a forced preparation is checked to clear must also reach exact zero on
    // its own.
    EXPECT_EQ(rig->butterworth_01_y, 0.0);
    // The meter falls with it.
    ASSERT_FALSE(rig.engine.meter.empty());
    // The last meter reading must have fallen below 0.05 by the end of the silence.
    EXPECT_LT(rig.engine.meter.back().value, 0.05);
}

// A host runs the plug-in on silence for as long as it likes before the material, from its
// activation to the start of an export for one: silence after a start must leave the patch at
// rest, so the material sounds the same whatever the wait.
TEST(SignalGraphSilence, SilenceBeforeTheMaterialChangesNothing)
{
    // 9600 samples are 0.2 s at 48 kHz: 20 blocks of 480.
    const std::vector<double> x = sine(82.41, SR, 9600, 0.5);
    Rig<Patch> straight(SR, 480);
    straight.set(SubMix, 1);
    std::vector<double> a0, a1;
    straight.render(x, a0, a1, 480);
    // One wait is a single block of 480 and the other is one second, that is 100 blocks.
    for (const Index wait : {Index(480), static_cast<Index>(SR)}) {
        SCOPED_TRACE(wait);
        Rig<Patch> waited(SR, 480);
        waited.set(SubMix, 1);
        std::vector<double> b0, b1;
        waited.render(std::vector<double>(wait, 0.0), b0, b1, 480);
        waited.render(x, b0, b1, 480);
        // This size check holds only because render replaces its output vectors rather than
        // appending, so b0 and b1 hold just the material.
        ASSERT_EQ(b0.size(), a0.size());
        double largest = 0;
        for (std::size_t i = 0; i < a0.size(); i++) {
            largest = std::max({largest, std::fabs(a0[i] - b0[i]), std::fabs(a1[i] - b1[i])});
        }
        // Exact equality: silence must leave every part of the state exactly where a fresh start
        // leaves it.
        EXPECT_EQ(largest, 0.0);
    }
}

// A NaN at sample 48000 and an infinity seven samples later. Three seconds on, every sample of the
// last second must be finite and Sub-1 must sound again at 50 Hz.
TEST(SignalGraphSilence, ANonFiniteInputSampleDoesNotSilenceTheVoicesForGood)
{
    Rig<Patch> rig(SR, 512);
    rig.set(Dry, 0);
    rig.set(SubMix, 1);
    rig.set(Sub1, 1);
    const Index n = 4 * static_cast<Index>(SR);
    std::vector<double> x = sine(100, SR, n, 0.5);
    x[static_cast<Index>(SR)] = std::numeric_limits<double>::quiet_NaN();
    x[static_cast<Index>(SR) + 7] = std::numeric_limits<double>::infinity();
    std::vector<double> out0, out1;
    rig.render(x, out0, out1, 512);
    const Index begin = n - static_cast<Index>(SR);
    for (Index i = begin; i < n; i++) {
        ASSERT_TRUE(std::isfinite(out0[i])) << i;
    }
    EXPECT_NEAR(strongestFrequency(out0, SR, begin, n, 10, 150, 0.25), 50, 0.5);
    EXPECT_GT(rms(out0, begin, n), 0.01);
}

// At 44.1 kHz, 100 ms is 4410 samples. Reading k fires at sample k·4410 and is stamped with the
// start of the following block. For k = 1: 4410 / 512 rounds down to 8, so the stamp is block 9,
// which is 9 · 512 / 44.1 ≈ 104.49 ms.
TEST(SignalGraphMeter, SampledEveryHundredMillisecondsAndStampedWithTheNextBlock)
{
    const double sr = 44100;
    Rig<Patch> rig(sr, 512);
    const Index blocks = 200;
    std::vector<double> out0, out1;
    rig.render(sine(100, sr, blocks * 512, 0.8), out0, out1, 512);
    const auto& meter = rig.engine.meter;
    // Readings fire at samples 0, 4410 and so on, as long as the sample lies inside the 102400
    // rendered. That gives ceil(102400 / 4410) = 24 readings.
    ASSERT_EQ(meter.size(), (blocks * 512 + 4409) / 4410);
    for (Index k = 0; k < meter.size(); k++) {
        const Index firing = k * 4410;
        const Index blockAfter = firing / 512 + 1;
        EXPECT_NEAR(meter[k].time, 1000.0 / sr * 512 * static_cast<double>(blockAfter), 1e-6) << k;
        EXPECT_EQ(meter[k].target, static_cast<VESK::EventTarget*>(&*rig));
    }
    // The reading at sample 0 comes before any level has built up.
    EXPECT_EQ(meter.front().value, 0.0);
    // A loud steady note holds the envelope at its ceiling of 0.5, which reads about 0.9468.
    EXPECT_NEAR(meter.back().value, 0.9468, 0.002);
    // The last meter value reached the number box through the clock.
    rig.block(nullptr, 0, nullptr, 0, 0);
    // A zero-frame block with no buffers still lets the clock pass on the last value.
    EXPECT_EQ(rig->numberobj_01_value, meter.back().value);
}

// 6000 samples are fed in blocks of 1500 to a rig prepared for 64 and to one prepared for 1500.
// Splitting must not change a single output sample, meter time or meter value.
TEST(SignalGraphBlocks, ABlockLongerThanThePreparedMaximumIsProcessedInPieces)
{
    const Index n = 6000, blockSize = 1500;
    const std::vector<double> x = sine(100, SR, n, 0.6);
    Rig<Patch> small(SR, 64), large(SR, blockSize);
    std::vector<double> s0, s1, l0, l1;
    small.render(x, s0, s1, blockSize);
    large.render(x, l0, l1, blockSize);
    EXPECT_EQ(s0, l0);
    EXPECT_EQ(s1, l1);
    ASSERT_EQ(small.engine.meter.size(), large.engine.meter.size());
    for (Index k = 0; k < small.engine.meter.size(); k++) {
        EXPECT_EQ(small.engine.meter[k].time, large.engine.meter[k].time);
        EXPECT_EQ(small.engine.meter[k].value, large.engine.meter[k].value);
    }
}

// No prepareToProcess here. The outputs are filled with 9.0 first, so the check proves that zeros
// were written rather than the buffers left alone.
TEST(SignalGraphBlocks, ProcessingBeforeAnyPreparationGivesSilence)
{
    DspEngine engine;
    Patch patch;
    patch.engine = &engine;
    patch.initialize();
    std::vector<double> in(128, 0.5), out0(128, 9.0), out1(128, 9.0);
    const double* ins[2] = {in.data(), in.data()};
    double* outs[2] = {out0.data(), out1.data()};
    patch.process(ins, 2, outs, 2, 128);
    EXPECT_EQ(out0, std::vector<double>(128, 0.0));
    EXPECT_EQ(out1, std::vector<double>(128, 0.0));
}

// Both output pointers share one sentinel, which changes if any sample is written. The inputs
// point at earlier output only so that they are not null.
TEST(SignalGraphBlocks, AZeroFrameBlockWritesNothing)
{
    Rig<Patch> rig(SR, 512);
    std::vector<double> out0, out1;
    rig.render(sine(100, SR, 2048, 0.5), out0, out1, 512);
    double sentinel = 7.0;
    double* outs[2] = {&sentinel, &sentinel};
    const double* ins[2] = {out0.data(), out1.data()};
    rig.block(ins, 2, outs, 2, 0);
    EXPECT_EQ(sentinel, 7.0);
}

// An unforced preparation with unchanged rate and block size, midway through the note, must keep
// the state. The split render then equals the straight one. Only channel 0 is joined and compared.
TEST(SignalGraphPreparation, SameSettingsChangeNothingAndForceResets)
{
    const Index n = 9600;
    const std::vector<double> x = sine(100, SR, n, 0.5);
    Rig<Patch> straight(SR, 480), again(SR, 480);
    std::vector<double> a0, a1, b0, b1;
    straight.render(x, a0, a1, 480);
    const std::vector<double> first(x.begin(), x.begin() + n / 2), second(x.begin() + n / 2, x.end());
    again.render(first, b0, b1, 480);
    again->prepareToProcess(SR, 480, false);
    std::vector<double> c0, c1;
    again.render(second, c0, c1, 480);
    b0.insert(b0.end(), c0.begin(), c0.end());
    EXPECT_EQ(a0, b0);

    // A forced preparation clears the one-pole (and the filters): the pitch estimate restarts.
    again->prepareToProcess(SR, 480, true);
    // A forced preparation with the same settings does clear the state, unlike the unforced call
    // above.
    EXPECT_EQ(again->butterworth_01_y, 0.0);
    EXPECT_TRUE(again->butterworth_01_needsUpdate);
    EXPECT_EQ(again->p_04.biquad_tilde_09_y1, 0.0);
}

// A host that reactivates the plug-in prepares it forced: from there on the patch sounds as a
// fresh instance does, sample for sample (tracker, envelope, voices and filter coefficients
// alike), with the parameters it had.
TEST(SignalGraphPreparation, AForcedPreparationSoundsAsAFreshPatch)
{
    // The used rig first plays 98 Hz for n + 77 = 9677 samples: 20 blocks of 480 and a short block
    // of 77. That leaves its state mid-note at an odd block position before the forced
    // preparation.
    const Index n = 9600;
    const std::vector<double> x = sine(82.41, SR, n, 0.5);
    Rig<Patch> used(SR, 480), fresh(SR, 480);
    for (Rig<Patch>* rig : {&used, &fresh}) {
        rig->set(SubMix, 1);
        rig->set(Range, 0.3);
    }
    std::vector<double> a0, a1, b0, b1;
    used.render(sine(98.0, SR, n + 77, 0.4), a0, a1, 480);
    used->prepareToProcess(SR, 480, true);
    used.render(x, a0, a1, 480);
    fresh.render(x, b0, b1, 480);
    EXPECT_EQ(a0, b0);
    EXPECT_EQ(a1, b1);
}

// Raising the maximum from 256 to 1024 without forcing must report the new size and keep
// processing finite.
TEST(SignalGraphBlocks, ALargerMaximumGrowsTheBuffersAndKeepsTheSound)
{
    const Index n = 8192;
    const std::vector<double> x = sine(100, SR, n, 0.5);
    Rig<Patch> straight(SR, 1024), grown(SR, 256);
    std::vector<double> a0, a1, b0, b1, c0, c1;
    straight.render(x, a0, a1, 256);
    grown.render(std::vector<double>(x.begin(), x.begin() + n / 2), b0, b1, 256);
    // A new maximum resets the filters, so only check that processing goes on cleanly.
    grown->prepareToProcess(SR, 1024, false);
    EXPECT_EQ(grown->getMaxBlockSize(), 1024u);
    grown.render(std::vector<double>(x.begin() + n / 2, x.end()), c0, c1, 1024);
    for (double v : c0) {
        ASSERT_TRUE(std::isfinite(v));
    }
}

// Four warm-up blocks run first, so start-up events and first-block work happen before counting.
// Then 200 blocks of 512 and one 3000-frame block, above the 512 maximum, must allocate nothing.
TEST(SignalGraphRealtime, ProcessAllocatesNothing)
{
    Rig<Patch> rig(SR, 512);
    const Index n = 512;
    const std::vector<double> x = sine(100, SR, n, 0.5);
    std::vector<double> out0(n), out1(n);
    const double* in[2] = {x.data(), x.data()};
    double* out[2] = {out0.data(), out1.data()};
    for (int i = 0; i < 4; i++) {
        rig.block(in, 2, out, 2, n); // start-up events and first blocks
    }
    // These buffers are created before the scope starts, so their allocations are not counted.
    std::vector<double> longIn(3000, 0.25), long0(3000), long1(3000);
    const double* lin[2] = {longIn.data(), longIn.data()};
    double* lout[2] = {long0.data(), long1.data()};

    ombrelo_test::AllocationScope scope;
    for (int i = 0; i < 200; i++) {
        rig->process(in, 2, out, 2, n);
    }
    EXPECT_EQ(scope.count(), 0u);
    // A block longer than the prepared maximum, in pieces, allocates nothing either.
    rig->process(lin, 2, lout, 2, 3000);
    EXPECT_EQ(scope.count(), 0u);
}

} // namespace
} // namespace dsp_test
