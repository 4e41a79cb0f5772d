#include "EngineFakes.h"
#include "ExternalBundles.h"
#include "TestExternalProtocol.h"
#include "VESK.h"

#include <gtest/gtest.h>

using namespace VESK;
using namespace ombrelo_test;
namespace te = test_external;

// A clock the external schedules through the host functions comes back to it from
// the engine's own schedule, and what it sends then leaves the engine.
TEST(ExternalEngine, ScheduledClockReturnsToTheLoaderThroughTheEngine)
{
    BundleFolder folder;
    folder.placeBundle("full", "vk_engine");
    ExternalLoader loader(nullptr, "vk_engine", folder.str().c_str());
    ASSERT_TRUE(loader.getModule().isValid());
    {
        testing::internal::CaptureStdout(); // its start-up log line
        loader.initialize();
        testing::internal::GetCapturedStdout();
    }

    Engine engine;
    auto* patcher = new FakePatcher();
    engine.setPatcher(PatcherPtr(patcher));
    engine.prepareToProcess(48000, 480, false); // 10 ms blocks
    loader.engine = &engine;
    loader.parent = patcher;

    Buffers out(2, 480);
    EventList<MidiEvent> midiOut(256);
    engine.process(nullptr, 0, out.out(), 2, 480, nullptr, &midiOut); // start-up
    midiOut.clear();

    // Inside a block the external asks for its clock 5 ms later; it falls in the next block.
    double asked = -1;
    patcher->onProcess = [&](FakePatcher&) {
        if (asked < 0) {
            asked = engine.getCurrentTime();
            loader.processClockEvent(asked, te::ScheduleLater, false, 0);
        }
    };
    engine.process(nullptr, 0, out.out(), 2, 480, nullptr, &midiOut);
    EXPECT_TRUE(midiOut.empty());
    engine.process(nullptr, 0, out.out(), 2, 480, nullptr, &midiOut);

    ASSERT_EQ(midiOut.size(), 1u);
    EXPECT_EQ(midiOut[0].data[0], te::ScheduledAnswer);
    EXPECT_EQ(midiOut[0].data[1], 40);
    EXPECT_DOUBLE_EQ(midiOut[0].time, asked + 10.0); // the clock's due time was raised to the block start
}
