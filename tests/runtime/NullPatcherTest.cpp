/*
 * Checks that NullPatcher is an inert placeholder: process fills every output with zeros and never
 * reads inputs, prepareToProcess only records the sample rate and block size, and every query
 * answers with an empty, zero or null value.
 */
#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using ombrelo_test::Buffers;

// The outputs start at 7.0, so reading all zeros shows process wrote them, while null inputs with
// a count of 0 show it needs none.
TEST(NullPatcher, ZeroesEachOutputForTheBlockWithoutReadingInputs)
{
    NullPatcher p;
    Buffers out(2, 64, 7.0);
    p.process(nullptr, 0, out.out(), 2, 64);
    EXPECT_TRUE(out.all(0.0));
}

// A zero frame count and zero outputs must each leave the 7.0 prefill untouched.
TEST(NullPatcher, WritesNothingForZeroFramesOrZeroOutputs)
{
    NullPatcher p;
    Buffers out(2, 8, 7.0);
    p.process(nullptr, 0, out.out(), 2, 0);
    p.process(nullptr, 0, out.out(), 0, 8);
    EXPECT_TRUE(out.all(7.0));
}

TEST(NullPatcher, ReportsWhatItWasPreparedWith)
{
    NullPatcher p;
    EXPECT_EQ(p.getSampleRate(), 0.0);
    EXPECT_EQ(p.getMaxBlockSize(), 0u);
    p.prepareToProcess(48000, 512, false);
    EXPECT_EQ(p.getSampleRate(), 48000.0);
    EXPECT_EQ(p.getMaxBlockSize(), 512u);
}

TEST(NullPatcher, DescribesAnEmptySilentPatcher)
{
    NullPatcher p;
    EXPECT_EQ(p.getNumParameters(), 0u);
    // Two outputs are reported even though nothing is ever rendered into them but silence.
    EXPECT_EQ(p.getNumOutputChannels(), 2u);
    EXPECT_EQ(p.getNumInputChannels(), 0u);
    EXPECT_STREQ(p.getParameterName(3), "");
    EXPECT_STREQ(p.resolveTag(123), "");
    EXPECT_EQ(p.constrainParameterValue(0, 4.25), 4.25);
    EXPECT_EQ(p.getParameterNormalized(0), 0.0);
    EXPECT_EQ(p.getDataRef(0), nullptr);
    EXPECT_EQ(p.getProbingChannels(0), nullptr);
    EXPECT_FALSE(p.hasFixedVectorSize());
    EXPECT_EQ(p.engine, nullptr);
    EXPECT_EQ(p.parent, nullptr);

    // The minimum is set beforehand so the check shows getParameterInfo leaves it alone.
    ParameterInfo info;
    info.minimum = -3;
    p.getParameterInfo(0, &info);
    EXPECT_FALSE(info.visible);
    EXPECT_EQ(info.minimum, -3);

    // Any index yields the one shared NullMessageInfo, which is checked by address.
    const MessageInfo& m = p.getMessageInfo(17);
    EXPECT_EQ(&m, &NullMessageInfo);
    EXPECT_STREQ(m.text, "");
    EXPECT_EQ(m.kind, 2);
}
