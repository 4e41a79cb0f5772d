/*
 * Checks the copy and move behaviour of the event records. A moved-from PresetEvent keeps its time
 * but loses its type, preset and callback. A MessageEvent copy carries only the payload that its
 * type uses. Default-constructed records start with type -1, and a default EventVariant holds an
 * EmptyEvent.
 */
#include <gtest/gtest.h>

#include "VESK.h"

using namespace VESK;

TEST(EventRecords, MovedFromPresetEventHasNoTypeStateOrCallback)
{
    auto state = std::make_shared<PatcherState>();
    int calls = 0;
    PresetEvent source(12.5, PresetEvent::Get, state, [&calls](ConstPresetPtr) { ++calls; });

    PresetEvent copy(source);
    EXPECT_EQ(copy.preset.get(), state.get());
    // Three owners: state, source and copy.
    EXPECT_EQ(state.use_count(), 3);

    PresetEvent moved(std::move(source));
    // Moving keeps the time, while the type is reset to -1 and the preset and callback are
    // emptied.
    EXPECT_EQ(source.time, 12.5);
    EXPECT_EQ(static_cast<int>(source.type), -1);
    EXPECT_EQ(source.preset, nullptr);
    EXPECT_FALSE(static_cast<bool>(source.callback));
    EXPECT_EQ(moved.type, PresetEvent::Get);
    EXPECT_EQ(moved.preset.get(), state.get());
    // The callback moved across still reaches the test's counter.
    moved.callback(nullptr);
    EXPECT_EQ(calls, 1);

    PresetEvent assigned;
    assigned = std::move(moved);
    // Move assignment resets the source the same way the move constructor does.
    EXPECT_EQ(static_cast<int>(moved.type), -1);
    EXPECT_EQ(assigned.preset.get(), state.get());
}

TEST(EventRecords, MessageCopiesCarryOnlyTheirTypesPayload)
{
    auto list = std::make_shared<MessageList>();
    MessageEvent listMessage(1, 2, 3.0, list);
    MessageEvent listCopy(listMessage);
    EXPECT_EQ(listCopy.list.get(), list.get());
    EXPECT_EQ(listCopy.type, MessageEvent::List);

    MessageEvent bang(1, 2, 3.0);
    bang.number = 5; // stray payloads do not travel with a bang
    bang.list = list;
    // Bang is the constructor's type when no payload is given; the copy drops the number and list
    // set on the original.
    MessageEvent bangCopy(bang);
    EXPECT_EQ(bangCopy.type, MessageEvent::Bang);
    EXPECT_EQ(bangCopy.number, 0);
    EXPECT_EQ(bangCopy.list, nullptr);

    MessageEvent number(1, 2, 3.0, 4.5);
    number.list = list;
    MessageEvent numberCopy;
    // Copy assignment of a Number message keeps the number but not the stray list.
    numberCopy = number;
    EXPECT_EQ(numberCopy.number, 4.5);
    EXPECT_EQ(numberCopy.list, nullptr);
}

TEST(EventRecords, UnsetTypesStartAtMinusOne)
{
    EXPECT_EQ(static_cast<int>(MessageEvent().type), -1);
    EXPECT_EQ(static_cast<int>(PresetEvent().type), -1);
    EXPECT_EQ(static_cast<int>(StartupEvent().type), -1);
    EXPECT_EQ(EventVariant().index(), static_cast<std::size_t>(EmptyEventIndex));
}
