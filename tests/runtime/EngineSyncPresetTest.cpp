// Synchronous preset operations called again on the thread that already runs the engine:
// from inside a block, or from a handler while a synchronous preset is being applied.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

namespace {

struct PresetHandler : EventHandler {
    std::function<void(const PresetEvent&)> onPreset;
    void eventsAvailable() override {}
    void handlePresetEvent(const PresetEvent& e) override
    {
        if (onPreset) {
            onPreset(e);
        }
    }
};

long long microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Waiting for the engine there would wait for the caller itself: the nested call must be
// refused at once (a dummy read, a dropped preset), not after the time-out. The bound below
// is half the time-out, so it tells a refusal from a wait without timing anything finer.
TEST(EngineSyncPreset, NestedCallsOnTheEnginesOwnThreadAreRefusedAtOnce)
{
    Engine engine;
    auto* patcher = new FakePatcher();
    engine.setPatcher(PatcherPtr(patcher));
    engine.prepareToProcess(48000, 64, false);
    const long long halfTimeOut = Engine::SyncPresetTimeoutMicroseconds / 2;

    PresetHandler handler;
    auto iface = engine.createParameterInterface(ParameterEventInterface::NotThreadSafe, &handler);
    int nested = 0;
    handler.onPreset = [&](const PresetEvent& e) {
        if (e.type != PresetEvent::SettingBegin) {
            return;
        }
        ++nested;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(engine.getPresetSync()->isDummy());
        engine.setPresetSync(std::make_unique<PatcherState>());
        EXPECT_LT(microsecondsSince(start), halfTimeOut);
    };
    engine.setPresetSync(std::make_unique<PatcherState>());
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(patcher->setPresetCount, 1);
    EXPECT_EQ(patcher->getPresetCount, 0);

    // The same from the patcher's own preset code, and from inside a block.
    handler.onPreset = nullptr;
    patcher->onGetPreset = [&](FakePatcher&) {
        const auto start = std::chrono::steady_clock::now();
        engine.setPresetSync(std::make_unique<PatcherState>());
        EXPECT_LT(microsecondsSince(start), halfTimeOut);
    };
    EXPECT_FALSE(engine.getPresetSync()->isDummy());
    EXPECT_EQ(patcher->setPresetCount, 1);
    patcher->onGetPreset = nullptr;

    bool readInBlock = false;
    patcher->onProcess = [&](FakePatcher&) { readInBlock = !engine.getPresetSync()->isDummy(); };
    Buffers out(2, 64);
    engine.process(nullptr, 0, out.out(), 2, 64, nullptr, nullptr);
    EXPECT_FALSE(readInBlock);
    EXPECT_EQ(patcher->getPresetCount, 1);

    // Afterwards the engine is free again.
    patcher->onProcess = nullptr;
    EXPECT_FALSE(engine.getPresetSync()->isDummy());
    engine.setPresetSync(std::make_unique<PatcherState>());
    EXPECT_EQ(patcher->setPresetCount, 2);
}
