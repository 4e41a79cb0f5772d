#include "VESK_List.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// The only out-of-range access in this file: several threads reach their first
// one at once and the report still appears exactly once.
TEST(ThreadedListReport, ConcurrentFirstOutOfRangeReportsOnce)
{
    testing::internal::CaptureStdout();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&go] {
            const VESK::listbase<double, 0> l;
            while (!go.load()) {
            }
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(l[static_cast<std::uint64_t>(i)], 0.0);
            }
        });
    }
    go.store(true);
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "list index out of range\n");
}
