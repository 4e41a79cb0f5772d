#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CoreObjectFakes.h"
#include "VESK.h"

namespace {

using core_test::Index;
using core_test::ParamPatcher;
using core_test::RecordingHandler;

// Several threads set parameters (and one sends messages) through the core object while
// the audio thread runs single-precision blocks and the owner drains on its own thread.
TEST(ThreadedCoreObject, ProducersWhileBlocksRunLoseNothing)
{
    constexpr int Producers = 4;
    constexpr int Sets = 3000;
    const auto valueOf = [](int producer, int n) { return 0.001 * n + 0.0001 * producer; };

    RecordingHandler handler;
    ParamPatcher* patcher = nullptr;
    VESK::CoreObject core(core_test::makePatcher(patcher, Producers), &handler);
    ASSERT_TRUE(core.prepareToProcess(48000.0, 64, false));

    // After every Pace changes each producer waits until the patch has its latest: all of them
    // together stay within what the queue holds, whichever of them a block finds mid-change.
    constexpr int Pace = 24;
    std::atomic<bool> producersDone{false};
    std::thread audio([&] {
        std::vector<float> in(64, 0.25f), left(64), right(64);
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        // Two more blocks once every producer is done: everything they queued is in.
        int after = 0;
        while (after < 2) {
            if (producersDone.load()) {
                ++after;
            }
            core.process(ins, 2, outs, 2, 64);
        }
    });

    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.emplace_back([&, p] {
            for (int n = 1; n <= Sets; ++n) {
                core.setParameterValue(static_cast<Index>(p), valueOf(p, n), 0);
                if (p == 0) {
                    core.sendMessage(5, static_cast<double>(n), 6, 0);
                }
                while (n % Pace == 0 && patcher->value(static_cast<Index>(p)) != valueOf(p, n)) {
                    std::this_thread::yield();
                }
            }
        });
    }

    // The owner drains whenever the audio thread says there is something.
    std::atomic<bool> drainerStop{false};
    std::thread owner([&] {
        int seen = 0;
        while (!drainerStop.load()) {
            const int now = handler.wakeUps.load();
            if (now != seen) {
                seen = now;
                handler.drain();
            }
            std::this_thread::yield();
        }
        handler.drain();
    });

    for (auto& t : producers) {
        t.join();
    }
    producersDone.store(true);
    audio.join();
    drainerStop.store(true);
    owner.join();

    // Every set arrived, each thread's in the order it made them.
    std::vector<std::vector<double>> perParameter(Producers);
    for (const auto& r : patcher->received) {
        ASSERT_LT(r.index, static_cast<Index>(Producers));
        perParameter[r.index].push_back(r.value);
    }
    for (int p = 0; p < Producers; ++p) {
        ASSERT_EQ(perParameter[p].size(), static_cast<std::size_t>(Sets)) << p;
        for (int n = 1; n <= Sets; ++n) {
            ASSERT_EQ(perParameter[p][n - 1], valueOf(p, n)) << p << " #" << n;
        }
        EXPECT_EQ(patcher->value(p), valueOf(p, Sets)) << p;
    }
    ASSERT_EQ(patcher->messages.size(), static_cast<std::size_t>(Sets));
    for (int n = 1; n <= Sets; ++n) {
        ASSERT_EQ(patcher->messages[n - 1].number, static_cast<double>(n));
    }
    EXPECT_GT(handler.wakeUps.load(), 0);
}

} // namespace
