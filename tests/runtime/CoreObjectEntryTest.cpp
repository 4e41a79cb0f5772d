// The core object's own road to the patch: its exported creator and logger hand-over.
// This program does not link the patch, so this file stands in for its two entry points.
#include <gtest/gtest.h>

#include <vector>

#include "CoreObjectFakes.h"
#include "VESK.h"

namespace {

VESK::PatcherFactoryFunction g_creator = nullptr;
VESK::Logger* g_logger = nullptr;
int g_loggerCalls = 0;

VESK::PatcherInterface* createNothing() { return nullptr; }
VESK::PatcherInterface* createParamPatcher() { return new core_test::ParamPatcher(3); }

} // namespace

extern "C" {
VESK::PatcherFactoryFunction GetPatcherFactoryFunction() { return g_creator; }
void SetLogger(VESK::Logger* logger)
{
    g_logger = logger;
    ++g_loggerCalls;
}
}

namespace {

using core_test::Index;
using core_test::RecordingHandler;

class CoreObjectEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_creator = nullptr;
        g_logger = nullptr;
        g_loggerCalls = 0;
    }
};

TEST_F(CoreObjectEntry, InstallsWhatThePatchCreatorMakesAndHandsOverTheLogger)
{
    g_creator = createParamPatcher;
    RecordingHandler handler;
    VESK::CoreObject core(&handler);
    EXPECT_EQ(g_loggerCalls, 1);
    EXPECT_EQ(g_logger, VESK::logger);
    EXPECT_EQ(core.getNumParameters(), 3u);
    EXPECT_EQ(core.getSampleRate(), 0.0); // installed, not prepared

    // The start-up notices reach the handler after the first block.
    ASSERT_TRUE(core.prepareToProcess(48000.0, 64, false));
    std::vector<double> in(64, 0.5), out(64, 0.0);
    const double* ins[] = {in.data(), in.data()};
    double* outs[] = {out.data(), out.data()};
    core.process(ins, 2, outs, 2, 64);
    handler.drain();
    ASSERT_GE(handler.events.size(), 2u);
    EXPECT_EQ(handler.events.front().index(), VESK::StartupEventIndex);
    EXPECT_EQ(std::get<VESK::StartupEvent>(handler.events.front()).type, VESK::StartupEvent::Begin);

    EXPECT_TRUE(core.setPatcher()); // a second installation through the entry point
    EXPECT_EQ(g_loggerCalls, 2);
}

// A core object whose patch yields no patcher holds the null patcher and writes silence.
TEST_F(CoreObjectEntry, NoPatcherFromThePatchMeansSilence)
{
    const VESK::PatcherFactoryFunction creators[] = {nullptr, createNothing};
    for (VESK::PatcherFactoryFunction creator : creators) {
        g_creator = creator;
        RecordingHandler handler;
        VESK::CoreObject core(&handler);
        EXPECT_FALSE(core.setPatcher());
        EXPECT_EQ(core.getNumParameters(), 0u);
        EXPECT_EQ(core.getNumOutputChannels(), 2u);
        ASSERT_TRUE(core.prepareToProcess(48000.0, 128, false));

        std::vector<float> in(128, 0.5f), left(128, 0.9f), right(128, -0.9f);
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        core.process(ins, 2, outs, 2, 128);
        for (Index s = 0; s < 128; ++s) {
            ASSERT_EQ(left[s], 0.0f) << s;
            ASSERT_EQ(right[s], 0.0f) << s;
        }

        std::vector<double> dleft(128, 0.9);
        const double* dins[] = {nullptr};
        double* douts[] = {dleft.data()};
        core.process(dins, 0, douts, 1, 128);
        EXPECT_EQ(dleft[127], 0.0);
    }
}

} // namespace
