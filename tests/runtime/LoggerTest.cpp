/*
 * Checks the console format of the Logger singleton and its output callback. logged captures
 * stdout around one log call. record stores what the callback receives in g_received, which is
 * global, so the callback test clears it first.
 */
#include "VESK_Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using VESK::LogLevel;

namespace {

struct Received {
    LogLevel level;
    std::string message;
};
std::vector<Received> g_received;

void record(LogLevel level, const char* message)
{
    g_received.push_back({level, message});
}

// Returns exactly what one log call printed, so an empty string means nothing reached stdout.
std::string logged(LogLevel level, const char* message)
{
    testing::internal::CaptureStdout();
    VESK::Logger::getInstance()->log(level, message);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(Logger, WritesLevelTabMessageAndAnEmptyLine)
{
    // getInstance and the global logger are the same object, so a callback set on either one
    // affects both.
    ASSERT_EQ(VESK::Logger::getInstance(), VESK::logger);
    EXPECT_EQ(logged(LogLevel::Info, "hello"), "[INFO]\thello\n\n");
    EXPECT_EQ(logged(LogLevel::Warning, "abc"), "[WARNING]\tabc\n\n");
    EXPECT_EQ(logged(LogLevel::Error, "a longer message than sixteen characters"),
              "[ERROR]\ta longer message than sixteen characters\n\n");
    EXPECT_EQ(logged(LogLevel::Info, ""), "[INFO]\t\n\n");
    // an unknown level keeps its number rather than vanishing
    EXPECT_EQ(logged(static_cast<LogLevel>(7), "odd"), "[7]\todd\n\n");
}

TEST(Logger, CallbackReplacesOutputUntilCleared)
{
    g_received.clear();
    VESK::logger->setLoggerOutputCallback(record);
    // While a callback is set nothing is printed, and consolelog goes through the same path.
    EXPECT_EQ(logged(LogLevel::Error, "boom"), "");
    testing::internal::CaptureStdout();
    VESK::consolelog(LogLevel::Warning, "via consolelog");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The callback is cleared before the ASSERT below, so a failing check cannot leave it in place
    // for later tests.
    VESK::logger->setLoggerOutputCallback(nullptr);

    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].level, LogLevel::Error);
    EXPECT_EQ(g_received[0].message, "boom");
    EXPECT_EQ(g_received[1].level, LogLevel::Warning);
    EXPECT_EQ(g_received[1].message, "via consolelog");

    EXPECT_EQ(logged(LogLevel::Info, "back"), "[INFO]\tback\n\n");
}
