/*
 * Checks that EventList keeps its events sorted by time, with equal times kept in the order they
 * were added. The tests also pin down the edge cases: an EmptyEvent counts as time zero, a
 * MidiEvent added on its own is stored as a variant, and a NaN time does not break placement.
 * getFirstEventAfterTime is checked for returning the first event strictly later than the given
 * time, and valueless variants are checked for throwing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "EngineFakes.h"
#include "VESK.h"

using namespace VESK;

namespace {

// Only time and index are set; each test uses the index as an id, so order() can show where each
// event ended up.
ParameterEvent param(double time, ParameterIndex index)
{
    ParameterEvent e;
    e.time = time;
    e.index = index;
    return e;
}

std::vector<ParameterIndex> order(const EventList<EventVariant>& list)
{
    std::vector<ParameterIndex> out;
    for (const auto& e : list) {
        // Events that are not parameter events read back as 99, so one of them in the wrong place
        // shows up in the comparison.
        out.push_back(e.index() == ParameterEventIndex ? std::get<ParameterEvent>(e).index : 99);
    }
    return out;
}

} // namespace

TEST(EventList, KeepsTimeOrderAndEqualTimesInInsertionOrder)
{
    EventList<EventVariant> list(256);
    list.addEvent(EventVariant(param(5, 0)));
    list.addEvent(EventVariant(param(1, 1)));
    list.addEvent(EventVariant(param(5, 2)));
    EventVariant byRef = param(3, 3);
    // Passing byRef as an lvalue exercises the copying addEvent path; the others pass temporaries.
    list.addEvent(byRef);
    list.addEvent(EventVariant(param(5, 4)));
    list.addEvent(EventVariant(param(0, 5)));
    // Times 5,1,5,3,5,0 sort to 0(id 5), 1(id 1), 3(id 3), then the three events at time 5 in
    // insertion order: ids 0, 2, 4.
    EXPECT_EQ(order(list), (std::vector<ParameterIndex>{5, 1, 3, 0, 2, 4}));
}

TEST(EventList, EmptyEventSortsAsTimeZeroAndMidiIsWrapped)
{
    EventList<EventVariant> list;
    list.addEvent(EventVariant(param(0, 0)));
    list.addEvent(EventVariant(param(2, 1)));
    // The EmptyEvent ties with param(0,0) at time zero, so it goes after it at position 1; the
    // midi event at time 1 then lands at position 2.
    list.addEvent(EventVariant(EmptyEvent{}));
    MidiEvent midi;
    midi.time = 1;
    list.addEvent(std::move(midi));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].index(), static_cast<std::size_t>(EmptyEventIndex));
    EXPECT_EQ(list[2].index(), static_cast<std::size_t>(MidiEventIndex));
}

TEST(EventList, FirstEventAfterTime)
{
    EventList<EventVariant> list;
    // On an empty list the search gives begin(), which is also end().
    EXPECT_TRUE(list.getFirstEventAfterTime(10) == list.begin());
    list.addEvent(EventVariant(param(1, 0)));
    list.addEvent(EventVariant(param(2, 1)));
    list.addEvent(EventVariant(param(2, 2)));
    // The search is strictly after, so asking for 2 when 2 is the latest time gives end().
    EXPECT_TRUE(list.getFirstEventAfterTime(2) == list.end());
    // Asking for 1 gives position 1, the first of the two events at time 2.
    EXPECT_EQ(list.getFirstEventAfterTime(1) - list.begin(), 1);
    EXPECT_EQ(list.getFirstEventAfterTime(0.5) - list.begin(), 0);
}

TEST(EventList, NaNTimeGoesLastWithoutBreakingTheSearch)
{
    EventList<EventVariant> list;
    list.addEvent(EventVariant(param(1, 0)));
    // The NaN event is placed after the event at time 1; the event at time 3 added next still
    // lands after it, giving ids 0, 1, 2.
    list.addEvent(EventVariant(param(std::nan(""), 1)));
    list.addEvent(EventVariant(param(3, 2)));
    EXPECT_EQ(order(list), (std::vector<ParameterIndex>{0, 1, 2}));
}

TEST(EventList, MidiListOrdersByTime)
{
    EventList<MidiEvent> list(256);
    for (double t : {3.0, 1.0, 3.0, 2.0}) {
        MidiEvent e;
        e.time = t;
        // port records the insertion position: times 3,1,3,2 sort to 1(port 1), 2(port 3), 3(port
        // 0), 3(port 2).
        e.port = static_cast<int>(list.size());
        list.addEvent(e);
    }
    std::vector<int> ports;
    for (auto& e : list) {
        ports.push_back(e.port);
    }
    EXPECT_EQ(ports, (std::vector<int>{1, 3, 0, 2}));
}

TEST(EventTime, ValuelessVariantThrows)
{
    EventVariant v = ombrelo_test::makeValueless();
    ASSERT_TRUE(v.valueless_by_exception());
    // eventTime cannot read a time from a variant that holds no value, and addEvent, which needs
    // that time, throws the same exception.
    EXPECT_THROW(eventTime(v), std::bad_variant_access);
    EventList<EventVariant> list;
    EXPECT_THROW(list.addEvent(v), std::bad_variant_access);
}
