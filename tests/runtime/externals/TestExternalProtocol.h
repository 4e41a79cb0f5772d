#pragma once
// How the loader tests drive the test external and what it answers.
#include <cstdint>

namespace test_external {

constexpr std::uint64_t NumParameters = 2;      // "gain" (0..10, initial 1) and "offset"
constexpr std::uint64_t MinimalNumParameters = 7; // the only answer of the minimal build
constexpr const char* InitializedMessage = "test external initialized";

// MIDI status bytes the external answers through the host functions.
constexpr std::uint8_t EchoNote = 0x90;     // sendMidiEvent(port, data[0..2], time)
constexpr std::uint8_t EchoAsList = 0xB0;   // sendMidiEventList(port, {data[0..2]}, time)

// Clock ids the external answers through the host functions.
enum Clock : std::int64_t {
    ScheduleLater = 1,          // scheduleClockEvent(ScheduledClock, time + 5)
    ScheduleLaterWithValue = 2, // scheduleClockEventWithValue(ScheduledClock, time + 5, value)
    Flush = 3,                  // flushClockEvents(ScheduledClock, hasValue)
    FlushWithValue = 4,         // flushClockEventsWithValue(ScheduledClock, value, hasValue)
    Outlet = 5,                 // sendOutlet(2, value, 64)
    OutletCurrentTime = 6,      // sendOutlet(6, getCurrentTime(), 0)
    LogWarning = 7,             // log(Warning, "clock seven")
};
// When it arrives, the external answers sendMidiEvent(0, ScheduledAnswer, 40, 0, time).
constexpr std::int64_t ScheduledClock = 40;
constexpr std::uint8_t ScheduledAnswer = 0x80;

} // namespace test_external
