// The filter subpatchers on their own, measured on rendered sines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DspRig.h"

namespace dsp_test {
namespace {

using LPF = Patch::VESKSubpatcher_12;
using Tracking = Patch::VESKSubpatcher_10;
using InstrumentHPF = Patch::VESKSubpatcher_09;
using HPF = Patch::VESKSubpatcher_11;

constexpr double SR = 44100;

// Level in dB of a sine at f through the subpatcher's output `which`, at a steady cutoff.
template <class S>
double levelThrough(double f, double cutoffHz, int which = 0)
{
    return dB(gainThrough<S>(SR, f, cutoffHz, which));
}

TEST(FiltersLowPass, FourthOrderButterworthAt100Hz)
{
    struct Case {
        double f, expectedDb, tolerance;
    };
    const Case cases[] = {
        {25, 0.0, 0.05}, {100, -3.01, 0.1}, {200, -24.1, 0.3}, {400, -48.2, 0.5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(levelThrough<LPF>(c.f, 100), c.expectedDb, c.tolerance) << c.f << " Hz";
    }
    // 24 dB per octave well above the cutoff.
    EXPECT_NEAR(levelThrough<LPF>(400, 100) - levelThrough<LPF>(800, 100), 24.1, 0.5);
}

TEST(FiltersTracking, PitchPathIsEighthOrderAndEnvelopePathKeepsTheFixedSection)
{
    // Output 1: two fourth-order sections at the cutoff.
    EXPECT_NEAR(levelThrough<Tracking>(100, 100, 1), -6.02, 0.15);
    EXPECT_NEAR(levelThrough<Tracking>(200, 100, 1), -48.2, 0.6);
    EXPECT_NEAR(levelThrough<Tracking>(200, 100, 1) - levelThrough<Tracking>(400, 100, 1), 48.2, 1.0);

    // With the cutoff far above, output 1 passes 3 kHz while output 0 still meets the
    // section at 1000 Hz.
    EXPECT_GT(levelThrough<Tracking>(3000, 20000, 1), -1.0);
    EXPECT_LT(levelThrough<Tracking>(3000, 20000, 0), -15.0);
}

TEST(FiltersTracking, TheEnvelopePathsFixedSectionSitsAt1000Hz)
{
    // With the cutoff far above, output 0 over output 1 is the fixed section alone: a
    // second-order low-pass at 1000 Hz with Q 0.541196, which is that Q (-5.33 dB) at its
    // corner, whatever the cutoff input says.
    struct Case {
        double f, expectedDb;
    };
    for (const Case& c : {Case{250, -0.38}, Case{1000, -5.33}, Case{2000, -13.6}}) {
        EXPECT_NEAR(levelThrough<Tracking>(c.f, 15000, 0) - levelThrough<Tracking>(c.f, 15000, 1), c.expectedDb, 0.15)
            << c.f << " Hz";
    }
}

TEST(FiltersHighPass, BothHighPassSubpatchersPassHighAndCutLow)
{
    // Q 0.7071: -3 dB at the cutoff, 12 dB per octave below it.
    EXPECT_NEAR(levelThrough<InstrumentHPF>(80, 80), -3.01, 0.1);
    EXPECT_NEAR(levelThrough<InstrumentHPF>(800, 80), 0.0, 0.05);
    EXPECT_NEAR(levelThrough<HPF>(20, 80), -24.1, 0.4);
    EXPECT_NEAR(levelThrough<HPF>(80, 80), -3.01, 0.1);
}

TEST(FiltersCoefficients, AJumpKeepsTheOldCoefficientsForOneBlockLength)
{
    const Index n = 8192, jump = 3000;
    const std::vector<double> in = sine(70, SR, n);
    std::vector<double> steady(n, 100.0), jumped(n, 100.0);
    std::fill(jumped.begin() + jump, jumped.end(), 200.0);

    Rig<LPF> a(SR, 512), b(SR, 512);
    std::vector<double> outSteady, outJumped;
    a.renderFilter(in, steady, outSteady, nullptr, 512);
    b.renderFilter(in, jumped, outJumped, nullptr, 512);

    // The steady run takes the one-pass road in every block; the jumped one takes the
    // stage-by-stage road from the jump on, so this also shows the two roads agree.
    for (Index i = 0; i < jump + 512; i++) {
        ASSERT_EQ(outSteady[i], outJumped[i]) << "sample " << i;
    }
    EXPECT_NE(outSteady[jump + 512], outJumped[jump + 512]);
}

// The six-stage chain runs a block in one pass when no stage's coefficients move and
// stage by stage otherwise. Driven through blocks that switch between steady, ramping
// and jumping cutoffs, it must give the samples that the stages run one after another
// give, here driven by hand on a twin.
TEST(FiltersCoefficients, TheSixStageChainGivesTheSameSamplesOnBothRoads)
{
    constexpr Index block = 64; // also the reload, so coefficients move often
    constexpr Index blocks = 96;
    const Index n = block * blocks;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::vector<double> x(n), cutoff(n);
    for (Index i = 0; i < n; i++) {
        x[i] = noise(gen);
        const Index b = i / block;
        if (b < 16) {
            cutoff[i] = 100; // steady
        } else if (b < 24) {
            cutoff[i] = 100 + 0.1 * static_cast<double>(i - 16 * block); // ramping
        } else if (b < 48) {
            cutoff[i] = 151.2; // steady once the stages catch up
        } else if (b < 72) {
            cutoff[i] = (i % block) < block / 2 ? 90 : 130; // a jump inside every block
        } else {
            cutoff[i] = 130;
        }
    }

    Rig<Tracking> chain(SR, block), twin(SR, block);
    std::vector<double> out0(n), out1(n), twin0(n), twin1(n);
    std::vector<std::vector<double>> c(30, std::vector<double>(block));
    std::vector<double> v1(block), v2(block), v3(block), v5(block);
    Index onePass = 0;
    for (Index pos = 0; pos < n; pos += block) {
        // The stage-by-stage road writes the signal between T1 and T2; the one-pass road leaves it.
        std::fill(chain->signals[30], chain->signals[30] + block, 7.0);
        const double* in[2] = {x.data() + pos, cutoff.data() + pos};
        double* out[2] = {out0.data() + pos, out1.data() + pos};
        chain.block(in, 2, out, 2, block);
        onePass += chain->signals[30][0] == 7.0 ? 1 : 0;

        twin.engine.dispatchUntil(twin.engine.now + 1000.0 / SR * block, nullptr);
        Tracking& t = *twin;
        const double* cut = cutoff.data() + pos;
        t.filtercoeff_tilde_06_perform(cut, t.filtercoeff_tilde_06_gain, t.filtercoeff_tilde_06_q, c[0].data(),
                                       c[1].data(), c[2].data(), c[3].data(), c[4].data(), block);
        t.biquad_tilde_06_perform(x.data() + pos, c[0].data(), c[1].data(), c[2].data(), c[3].data(), c[4].data(),
                                  v1.data(), block);
        t.filtercoeff_tilde_07_perform(cut, t.filtercoeff_tilde_07_gain, t.filtercoeff_tilde_07_q, c[5].data(),
                                       c[6].data(), c[7].data(), c[8].data(), c[9].data(), block);
        t.biquad_tilde_07_perform(v1.data(), c[5].data(), c[6].data(), c[7].data(), c[8].data(), c[9].data(),
                                  v2.data(), block);
        t.filtercoeff_tilde_02_perform(0, t.filtercoeff_tilde_02_gain, t.filtercoeff_tilde_02_q, c[10].data(),
                                       c[11].data(), c[12].data(), c[13].data(), c[14].data(), block);
        t.biquad_tilde_02_perform(v2.data(), c[10].data(), c[11].data(), c[12].data(), c[13].data(), c[14].data(),
                                  v3.data(), block);
        t.filtercoeff_tilde_03_perform(cut, t.filtercoeff_tilde_03_gain, t.filtercoeff_tilde_03_q, c[15].data(),
                                       c[16].data(), c[17].data(), c[18].data(), c[19].data(), block);
        t.biquad_tilde_03_perform(v3.data(), c[15].data(), c[16].data(), c[17].data(), c[18].data(), c[19].data(),
                                  twin0.data() + pos, block);
        t.filtercoeff_tilde_04_perform(cut, t.filtercoeff_tilde_04_gain, t.filtercoeff_tilde_04_q, c[20].data(),
                                       c[21].data(), c[22].data(), c[23].data(), c[24].data(), block);
        t.biquad_tilde_04_perform(v2.data(), c[20].data(), c[21].data(), c[22].data(), c[23].data(), c[24].data(),
                                  v5.data(), block);
        t.filtercoeff_tilde_05_perform(cut, t.filtercoeff_tilde_05_gain, t.filtercoeff_tilde_05_q, c[25].data(),
                                       c[26].data(), c[27].data(), c[28].data(), c[29].data(), block);
        t.biquad_tilde_05_perform(v5.data(), c[25].data(), c[26].data(), c[27].data(), c[28].data(), c[29].data(),
                                  twin1.data() + pos, block);
        twin.engine.now += 1000.0 / SR * block;
    }
    // Both roads were taken, often.
    EXPECT_GT(onePass, blocks / 4);
    EXPECT_LT(onePass, 3 * blocks / 4);
    for (Index i = 0; i < n; i++) {
        ASSERT_EQ(out0[i], twin0[i]) << "output 0, sample " << i;
        ASSERT_EQ(out1[i], twin1[i]) << "output 1, sample " << i;
    }
}

TEST(FiltersCoefficients, QOfZeroStaysFinite)
{
    Rig<LPF> rig(SR, 512);
    rig.engine.dispatchUntil(0, nullptr); // start-up values in place
    rig->filtercoeff_tilde_09_q = 0;
    rig->filtercoeff_tilde_10_q = 0;
    const std::vector<double> in = sine(100, SR, 4096);
    std::vector<double> out;
    rig.renderFilter(in, std::vector<double>(4096, 100.0), out, nullptr, 512);
    for (double v : out) {
        ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(FiltersTags, EachSubpatcherResolvesItsOwnTagsOnly)
{
    const std::vector<VESK::MessageTag> tags09 = {0xC6CBB84C, 0xC6CDB8D2};
    const std::vector<VESK::MessageTag> tags10 = {0x72650D5F, 0x72650D5D, 0x72650D5E, 0x42B3085B, 0x3439499B,
                                                  0x42B30859, 0x42B3085A, 0x34394999, 0x3439499A};
    const std::vector<VESK::MessageTag> tags11 = {0x106FAD62, 0x1071ADE8};
    const std::vector<VESK::MessageTag> tags12 = {0xDF51DC63, 0xDF50DC2A, 0xDF50DC29};
    InstrumentHPF s09;
    Tracking s10;
    HPF s11;
    LPF s12;
    struct Sub {
        const VESK::PatcherInterface* p;
        const char* name;
        const std::vector<VESK::MessageTag>* tags;
    };
    const Sub subs[] = {{&s09, "instrument_tracking_filter/", &tags09},
                        {&s10, "tracking_filters/", &tags10},
                        {&s11, "HPF/", &tags11},
                        {&s12, "LPF/", &tags12}};
    for (const Sub& s : subs) {
        EXPECT_STREQ(s.p->resolveTag(0xF18A7415), "startupbang");
        for (VESK::MessageTag tag : *s.tags) {
            const char* text = s.p->resolveTag(tag);
            ASSERT_NE(text, nullptr) << std::hex << tag;
            EXPECT_EQ(VESK::StringHasher::hash(text), tag) << text;
            EXPECT_EQ(std::string(text).rfind(s.name, 0), 0u) << text;
        }
        for (const Sub& other : subs) {
            if (other.p != s.p) {
                for (VESK::MessageTag tag : *other.tags) {
                    EXPECT_EQ(s.p->resolveTag(tag), nullptr) << s.name << " " << std::hex << tag;
                }
            }
        }
    }
}

TEST(FiltersStartup, LoadTimeObjectsSetEveryGainAndQ)
{
    Rig<Tracking> rig(SR, 512);
    double Tracking::*const gains[] = {&Tracking::filtercoeff_tilde_02_gain, &Tracking::filtercoeff_tilde_03_gain,
                                       &Tracking::filtercoeff_tilde_04_gain, &Tracking::filtercoeff_tilde_05_gain,
                                       &Tracking::filtercoeff_tilde_06_gain, &Tracking::filtercoeff_tilde_07_gain};
    struct QCase {
        double Tracking::*q;
        double expected;
    };
    const QCase qs[] = {
        {&Tracking::filtercoeff_tilde_06_q, 0.541196}, // T1
        {&Tracking::filtercoeff_tilde_07_q, 1.306563}, // T2
        {&Tracking::filtercoeff_tilde_02_q, 0.541196}, // T3
        {&Tracking::filtercoeff_tilde_03_q, 1.306563}, // T4
        {&Tracking::filtercoeff_tilde_04_q, 0.541196}, // T5
        {&Tracking::filtercoeff_tilde_05_q, 1.306563}, // T6
    };
    // Before the load-time messages every gain and Q is 1.
    for (const QCase& c : qs) {
        EXPECT_EQ((*rig).*c.q, 1.0);
    }
    rig.engine.dispatchUntil(0, nullptr);
    for (const QCase& c : qs) {
        EXPECT_EQ((*rig).*c.q, c.expected);
    }
    for (auto g : gains) {
        EXPECT_EQ((*rig).*g, 1.0);
    }

    // A startupbang to "tracking_filters/loadmess_obj-116" re-sets the gains of T1 and T2 only.
    for (auto g : gains) {
        (*rig).*g = 0.3;
    }
    rig->processBangMessage(0xF18A7415, 0x3439499B, 5.0);
    EXPECT_EQ(rig->filtercoeff_tilde_06_gain, 1.0);
    EXPECT_EQ(rig->filtercoeff_tilde_07_gain, 1.0);
    for (auto g : {&Tracking::filtercoeff_tilde_02_gain, &Tracking::filtercoeff_tilde_03_gain,
                   &Tracking::filtercoeff_tilde_04_gain, &Tracking::filtercoeff_tilde_05_gain}) {
        EXPECT_EQ((*rig).*g, 0.3);
    }
    for (const QCase& c : qs) {
        EXPECT_EQ((*rig).*c.q, c.expected);
    }

    // Another tag, or an unknown clock, moves only the clock.
    rig->processBangMessage(0x12345678, 0x3439499B, 6.0);
    EXPECT_EQ(rig->filtercoeff_tilde_02_gain, 0.3);
    rig->processClockEvent(7.0, 42, false, 0);
    EXPECT_EQ(rig->getPatcherTime(), 7.0);
    EXPECT_EQ(rig->filtercoeff_tilde_02_gain, 0.3);
}

TEST(FiltersInterface, ParameterAnswersOfASubpatcher)
{
    LPF s;
    EXPECT_EQ(s.getNumParameters(), 0u);
    EXPECT_STREQ(s.getParameterName(0), "bogus");
    EXPECT_STREQ(s.getParameterId(3), "bogus");
    EXPECT_EQ(s.convertFromNormalizedParameterValue(2, 1.7), 1.0);
    EXPECT_EQ(s.convertFromNormalizedParameterValue(2, -0.5), 0.0);
    EXPECT_EQ(s.convertToNormalizedParameterValue(2, 1.7), 1.7);
    EXPECT_EQ(s.constrainParameterValue(2, 1.7), 1.7);
    EXPECT_EQ(s.getNumInputChannels(), 2u);
    EXPECT_EQ(s.getNumOutputChannels(), 1u);
    EXPECT_EQ(Tracking().getNumOutputChannels(), 2u);
    VESK::ParameterInfo info;
    s.getParameterInfo(0, &info);
    EXPECT_FALSE(info.visible);
}

TEST(FiltersPreparation, OnlyAChangeOrForceClearsTheFilters)
{
    const Index half = 3000;
    const std::vector<double> in = sine(90, SR, 2 * half);
    const std::vector<double> cutoff(2 * half, 100.0);
    const std::vector<double> firstIn(in.begin(), in.begin() + half), secondIn(in.begin() + half, in.end());
    const std::vector<double> firstCut(half, 100.0);

    std::vector<double> straight;
    Rig<LPF> reference(SR, 512);
    reference.renderFilter(in, cutoff, straight, nullptr, 512);

    // Re-preparing with the same settings changes nothing.
    Rig<LPF> same(SR, 512);
    std::vector<double> a, b;
    same.renderFilter(firstIn, firstCut, a, nullptr, 512);
    same->prepareToProcess(SR, 512, false);
    same.renderFilter(secondIn, firstCut, b, nullptr, 512);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, straight);

    // Force clears the biquads: the second half sounds as from a fresh filter.
    Rig<LPF> forced(SR, 512), fresh(SR, 512);
    std::vector<double> c, d, e;
    forced.renderFilter(firstIn, firstCut, c, nullptr, 512);
    forced->prepareToProcess(SR, 512, true);
    forced.renderFilter(secondIn, firstCut, d, nullptr, 512);
    fresh.renderFilter(secondIn, firstCut, e, nullptr, 512);
    EXPECT_EQ(d, e);
}

TEST(FiltersBlocks, ABlockLongerThanThePreparedMaximumRunsInPieces)
{
    const Index n = 5000;
    const std::vector<double> in = sine(120, SR, n);
    const std::vector<double> cutoff(n, 100.0);
    Rig<LPF> small(SR, 64), large(SR, 1000);
    std::vector<double> outSmall, outLarge;
    small.renderFilter(in, cutoff, outSmall, nullptr, 1000);
    large.renderFilter(in, cutoff, outLarge, nullptr, 1000);
    EXPECT_EQ(outSmall, outLarge);
}

} // namespace
} // namespace dsp_test
