#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "CoreObjectFakes.h"
#include "VESK.h"

namespace {

using core_test::ParamPatcher;
using core_test::RecordingHandler;

// Two threads on one core are switched at any point, inside an enqueue too: the overlap that
// two cores give only seldom comes in most rounds.
void runOnCore(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
}

int anAllowedCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
            return c;
        }
    }
    return 0;
}

void runBlock(VESK::CoreObject& core)
{
    std::vector<float> in(64, 0.25f), left(64), right(64);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {left.data(), right.data()};
    core.process(ins, 2, outs, 2, 64);
}

// A host stops its audio thread and starts another, and sets parameters meanwhile from a
// thread it creates after the old one has ended: the system may give that thread the ended
// thread's id (glibc gives it to the next thread created). The queue must still tell it apart
// from the new audio thread, which sets parameters between its blocks, or the two share one
// single-producer road and changes are lost. With the old thread kept alive the ids differ.
TEST(ThreadedCoreObjectNewThreads, EveryChangeArrivesFromAThreadCreatedAfterTheAudioThreadEnded)
{
    constexpr int Rounds = 50;
    constexpr int SetsBeforeTheBlock = 300;
    const struct {
        const char* name;
        bool oldThreadEnds;
    } rows[] = {{"the draining thread ended", true}, {"the draining thread kept alive", false}};

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingHandler handler;
        ParamPatcher* patcher = nullptr;
        VESK::CoreObject core(core_test::makePatcher(patcher, 2), &handler);
        ASSERT_TRUE(core.prepareToProcess(48000.0, 64, false));
        const int oneCore = anAllowedCore();
        long long sent = 0;

        for (int round = 0; round < Rounds; ++round) {
            // One block at a time, as a host runs them: the old thread's is over before the new one's.
            std::atomic<bool> oldDone{false};
            std::atomic<bool> endOld{false};
            std::thread old([&] {
                runBlock(core);
                oldDone.store(true);
                while (!row.oldThreadEnds && !endOld.load()) {
                    std::this_thread::yield();
                }
            });
            if (row.oldThreadEnds) {
                old.join();
            }
            while (!oldDone.load()) {
                std::this_thread::yield();
            }

            // The setter starts first and sets until the audio thread runs, at most as many changes
            // as the queue holds between two blocks (then it waits). Waking from a sleep,
            // the audio thread takes the core from the setter wherever it is, and sets parameters
            // before and after its first block. From its second block on it yields, so that the
            // setter can finish, and it runs two blocks after the setter is done, so that
            // everything it queued is in. Values differ from round to round, so that no change
            // repeats the one before it.
            const double base = (round % 2) * 0.5;
            std::atomic<bool> audioOnCore{false};
            std::atomic<bool> setterStarted{false};
            std::atomic<bool> audioRunning{false};
            std::atomic<bool> setterDone{false};
            int setterSets = 0;
            int audioSets = 0;
            std::thread setter([&] {
                runOnCore(oneCore);
                while (!audioOnCore.load()) {
                    std::this_thread::yield();
                }
                do {
                    if (setterSets < SetsBeforeTheBlock) {
                        ++setterSets;
                        core.setParameterValue(0, base + 1e-6 * setterSets, 0);
                        setterStarted.store(true);
                    } else {
                        std::this_thread::yield();
                    }
                } while (!audioRunning.load());
                setterDone.store(true);
            });
            std::thread audio([&] {
                runOnCore(oneCore);
                audioOnCore.store(true);
                do {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                } while (!setterStarted.load());
                audioRunning.store(true);
                for (int after = 0; after < 2;) {
                    if (setterDone.load()) {
                        ++after;
                    }
                    ++audioSets;
                    core.setParameterValue(1, base + 1e-6 * audioSets, 0);
                    runBlock(core);
                    if (audioSets >= 2) {
                        std::this_thread::yield();
                    }
                }
            });
            setter.join();
            audio.join();
            if (!row.oldThreadEnds) {
                endOld.store(true);
                old.join();
            }
            sent += setterSets + audioSets;
        }

        // Every change sent arrived.
        EXPECT_EQ(static_cast<long long>(patcher->received.size()), sent);
    }
}


// A host moves the instance between two threads that both live on: the one that ran the last
// blocks keeps setting values while the other sets values and runs blocks; then the roles swap.
// On one core the new audio thread, waking from a sleep, takes the core from the former one
// wherever it is, inside an enqueue too, and runs a block and sets a value at once. Every
// change either thread sent reaches the patch.
TEST(ThreadedCoreObjectNewThreads, EveryChangeArrivesWhileTheFormerAudioThreadKeepsSetting)
{
    constexpr int HandOvers = 400;
    constexpr int BlocksPerTurn = 3;
    // Bounded, so that a turn stays short on a busy core and no drain chases the setter.
    constexpr int SetsPerTurn = 300;
    RecordingHandler handler;
    ParamPatcher* patcher = nullptr;
    VESK::CoreObject core(core_test::makePatcher(patcher, 2), &handler);
    ASSERT_TRUE(core.prepareToProcess(48000.0, 64, false));
    const int oneCore = anAllowedCore();

    // Thread 0 runs a block first, then turn 0 begins. Thread (turn + 1) % 2 runs the turn's
    // blocks, the last one once the other has stopped setting, and then begins the next turn.
    std::atomic<int> turn{-1};
    std::atomic<int> stopSetting{-1};
    std::atomic<int> settingStopped{-1};
    long long sent[2] = {0, 0};
    // Counted by each turn's audio thread, the patch's record emptied as it goes.
    long long received = 0;
    const auto set = [&](int self) { core.setParameterValue(self, 1e-7 * static_cast<double>(++sent[self]), 0); };
    const auto run = [&](int self) {
        runOnCore(oneCore);
        if (self == 0) {
            runBlock(core);
            turn.store(0);
        }
        for (int t = 0; t < HandOvers; ++t) {
            if ((t + 1) % 2 == self) {
                while (turn.load() != t) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                for (int b = 0; b < BlocksPerTurn; ++b) {
                    runBlock(core);
                    set(self);
                    std::this_thread::yield();
                }
                stopSetting.store(t);
                while (settingStopped.load() != t) {
                    std::this_thread::yield();
                }
                // What the other one queued before it stopped is in this block.
                runBlock(core);
                received += static_cast<long long>(patcher->received.size());
                patcher->received.clear();
                turn.store(t + 1);
            } else {
                // Sets from before the other one runs until it says stop.
                for (int n = 0; stopSetting.load() != t; ++n) {
                    if (n < SetsPerTurn) {
                        set(self);
                    } else {
                        std::this_thread::yield();
                    }
                }
                settingStopped.store(t);
            }
        }
    };
    std::thread second([&] { run(1); });
    std::thread first([&] { run(0); });
    first.join();
    second.join();
    runBlock(core);
    received += static_cast<long long>(patcher->received.size());

    EXPECT_EQ(received, sent[0] + sent[1]);
}

// Each change of these tests names its thread and its number, within the patch's range.
double changeOf(int thread, int number) { return (thread * 1000 + number) * 1e-4; }

// The changes each thread made, as the patch received them, in order; checks every one of them
// arrived, each thread's in the order it made them.
void expectEveryChangeInOrder(const ParamPatcher& patcher, int threads, int changesEach)
{
    std::map<int, std::vector<int>> byThread;
    for (const auto& r : patcher.received) {
        const int code = static_cast<int>(r.value * 1e4 + 0.5);
        byThread[code / 1000].push_back(code % 1000);
    }
    ASSERT_EQ(static_cast<int>(byThread.size()), threads);
    for (const auto& [thread, numbers] : byThread) {
        ASSERT_EQ(static_cast<int>(numbers.size()), changesEach) << "thread " << thread;
        for (int n = 0; n < changesEach; ++n) {
            ASSERT_EQ(numbers[n], n + 1) << "thread " << thread;
        }
    }
}

// A host's pool of workers: each in turn sets values, as its automation, and runs a block.
// Any number of them: none allocates, its first change and first block included, and every
// change arrives in the order its thread made it.
TEST(ThreadedCoreObjectNewThreads, ThirtyTwoThreadsRunningBlocksInTurnAllocateNothing)
{
    constexpr int Threads = 32;
    constexpr int Turns = 3;
    constexpr int SetsPerTurn = 4;
    core_test::CoreRig rig;
    VESK::CoreObject& core = rig.core;
    rig.block();

    std::atomic<int> turn{0};
    std::vector<std::size_t> allocations(Threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < Threads; ++t) {
        pool.emplace_back([&, t] {
            int made = 0;
            for (int k = 0; k < Turns; ++k) {
                while (turn.load() != k * Threads + t) {
                    std::this_thread::yield();
                }
                ombrelo_test::AllocationScope scope;
                for (int s = 0; s < SetsPerTurn; ++s) {
                    core.setParameterValue(static_cast<VESK::Index>(t % 4), changeOf(t, ++made), 0);
                }
                rig.block();
                allocations[t] += scope.count();
                turn.fetch_add(1);
            }
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(allocations[t], 0u) << "thread " << t;
    }
    expectEveryChangeInOrder(*rig.patcher, Threads, Turns * SetsPerTurn);
}

// More threads than a host is likely to bring, all making their first change at the same moment
// while blocks run: every change arrives, each thread's in order.
TEST(ThreadedCoreObjectNewThreads, ManyThreadsMakingTheirFirstChangeAtOnceLoseNothing)
{
    constexpr int Threads = 64;
    constexpr int SetsEach = 4;
    core_test::CoreRig rig;
    VESK::CoreObject& core = rig.core;
    rig.block();

    std::atomic<int> ready{0};
    std::atomic<int> done{0};
    std::vector<std::thread> setters;
    for (int t = 0; t < Threads; ++t) {
        setters.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() != Threads) {
                std::this_thread::yield();
            }
            for (int n = 1; n <= SetsEach; ++n) {
                core.setParameterValue(static_cast<VESK::Index>(t % 4), changeOf(t, n), 0);
            }
            done.fetch_add(1);
        });
    }
    while (done.load() != Threads) {
        rig.block();
    }
    for (auto& thread : setters) {
        thread.join();
    }
    runBlock(core);
    expectEveryChangeInOrder(*rig.patcher, Threads, SetsEach);
}

} // namespace
