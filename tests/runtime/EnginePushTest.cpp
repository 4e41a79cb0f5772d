#include <gtest/gtest.h>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

namespace {

struct Recorder : EventHandler {
    void eventsAvailable() override { ++wakeups; }
    void handleParameterEvent(const ParameterEvent& e) override { values.push_back(e.value); }
    std::vector<double> values;
    int wakeups = 0;
};

} // namespace

// The engine pushes each interface's changed values at the end of a block with the block's
// start time; an asynchronous interface lets at most one push through per 15 ms.
TEST(EnginePush, ChangedValuesLeaveAtMostOncePerFifteenMilliseconds)
{
    Engine engine;
    auto* p = new FakePatcher();
    p->numParameters = 1;
    p->onProcess = [&engine](FakePatcher& self) {
        self.eng().notifyParameterValueChanged(0, engine.getCurrentTime(), false);
    };
    engine.setPatcher(PatcherPtr(p));
    engine.prepareToProcess(48000, 480, false);
    Recorder handler;
    auto iface = engine.createParameterInterface(ParameterEventInterface::SingleProducer, &handler);

    Buffers out(2, 480);
    for (int i = 0; i < 3; ++i) { // blocks at 0, 10 and 20 ms
        engine.process(nullptr, 0, out.out(), 2, 480, nullptr, nullptr);
    }
    engine.process(nullptr, 0, out.out(), 2, 240, nullptr, nullptr); // 30 ms
    engine.process(nullptr, 0, out.out(), 2, 240, nullptr, nullptr); // 35 ms
    iface->drainEvents();
    EXPECT_EQ(handler.values, (std::vector<double>{0.0, 20.0, 35.0}));
}
