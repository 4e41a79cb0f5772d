// MIDI lists of fixed room: when full, what ends a sound takes the place of what does not,
// and a message longer than three bytes, which travels in pieces, is kept or lost whole.
#include <gtest/gtest.h>

#include <vector>

#include "VESK_MidiRoom.h"

namespace {

using VESK::EventList;
using VESK::MidiEvent;

using Message = std::vector<int>; // the bytes of one message, as a host brings it

// Its pieces of at most three bytes, all at time t.
std::vector<MidiEvent> piecesOf(const Message& bytes, double t)
{
    std::vector<MidiEvent> pieces;
    for (std::size_t start = 0; start < bytes.size(); start += 3) {
        MidiEvent e;
        e.time = t;
        e.length = bytes.size() - start < 3 ? bytes.size() - start : 3;
        for (std::size_t b = 0; b < e.length; ++b) {
            e.data[b] = static_cast<VESK::u8>(bytes[start + b]);
        }
        pieces.push_back(e);
    }
    return pieces;
}

// What a caller does: the whole message joins when there is room for it.
void offer(EventList<MidiEvent>& list, std::size_t room, const Message& bytes, double t)
{
    const std::vector<MidiEvent> pieces = piecesOf(bytes, t);
    if (VESK::makeRoomFor(list, room, pieces.front(), pieces.size())) {
        for (const MidiEvent& e : pieces) {
            list.addEvent(e);
        }
    }
}

// The list's pieces joined back into messages by the list's own reading of where one ends.
std::vector<Message> messagesIn(const EventList<MidiEvent>& list)
{
    std::vector<Message> messages;
    for (std::size_t first = 0; first < list.size();) {
        const std::size_t end = VESK::messageEnd(list, first);
        Message m;
        for (std::size_t i = first; i < end; ++i) {
            for (std::size_t b = 0; b < list[i].length; ++b) {
                m.push_back(list[i].data[b]);
            }
        }
        messages.push_back(m);
        first = end;
    }
    return messages;
}

const Message sysex7{0xF0, 0x7D, 1, 2, 3, 4, 0xF7};  // three pieces
const Message sysex4{0xF0, 0x7D, 9, 0xF7};           // two, the second only the end byte
const Message sysex6{0xF0, 0x7D, 5, 6, 7, 0xF7};     // two, the end byte in a full piece
const Message noteOn{0x90, 60, 100};
const Message noteOff{0x80, 60, 0};
const Message controller{0xB0, 7, 90};
const Message pedalUp{0xB0, 64, 0};

TEST(MidiRoom, AFullListKeepsOrLosesMessagesWholeAndMakesRoomOnlyForWhatEndsASound)
{
    struct Case {
        const char* what;
        std::size_t room;
        std::vector<Message> kept; // in the list before, in this order, all at one time
        Message offered;
        std::vector<Message> after;
    };
    const Case cases[] = {
        {"a note-off takes the place of the latest exclusive message, all its pieces", 6,
         {noteOn, controller, sysex7, pedalUp}, noteOff, {noteOn, controller, pedalUp, noteOff}},
        {"a note-off over an exclusive message whose end byte has a piece of its own", 5,
         {noteOn, controller, pedalUp, sysex4}, noteOff, {noteOn, controller, pedalUp, noteOff}},
        {"the latest message that starts no sound goes, the exclusive one before it stays", 6,
         {sysex7, noteOn, controller, pedalUp}, noteOff, {sysex7, noteOn, pedalUp, noteOff}},
        {"of two exclusive messages back to back, only the later goes", 5,
         {sysex7, sysex6}, pedalUp, {sysex7, pedalUp}},
        {"a message after an exclusive one at the same time is one of its own", 4,
         {sysex7, noteOn}, noteOff, {sysex7, noteOff}},
        {"an exclusive message that does not fit whole is not kept in part", 6,
         {noteOn, controller, noteOn, noteOff}, sysex7, {noteOn, controller, noteOn, noteOff}},
        {"one that fits whole is kept", 7, {noteOn, controller, noteOn, noteOff}, sysex7,
         {noteOn, controller, noteOn, noteOff, sysex7}},
        {"one longer than the whole room is never kept", 2, {}, sysex7, {}},
        {"nothing goes for a message that starts a sound", 5, {sysex7, noteOn, noteOff}, controller,
         {sysex7, noteOn, noteOff}},
        {"nothing goes when everything kept ends a sound", 2, {noteOff, pedalUp}, noteOff, {noteOff, pedalUp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventList<MidiEvent> list(c.room);
        for (const Message& m : c.kept) {
            for (const MidiEvent& e : piecesOf(m, 1.0)) {
                list.addEvent(e);
            }
        }
        ASSERT_EQ(messagesIn(list), c.kept);
        offer(list, c.room, c.offered, 1.0);
        EXPECT_EQ(messagesIn(list), c.after);
        EXPECT_LE(list.size(), c.room);
    }
}

// Where one message ends and the next begins is read from the pieces alone: a piece that
// starts with a status byte, or comes at another time, begins a message of its own.
TEST(MidiRoom, PiecesContinueOnlyAnUnfinishedExclusiveMessageAtTheSameTime)
{
    const auto piece = [](std::vector<int> bytes, double t = 1.0) { return piecesOf(bytes, t).front(); };
    struct Case {
        const char* what;
        MidiEvent previous, next;
        bool continues;
    };
    const Case cases[] = {
        {"data after the start", piece({0xF0, 1, 2}), piece({3, 4, 5}), true},
        {"the end byte after data", piece({3, 4, 5}), piece({0xF7}), true},
        {"at another time", piece({0xF0, 1, 2}), piece({3, 0xF7}, 1.5), false},
        {"a status byte begins a message", piece({0xF0, 1, 2}), piece({0x80, 60, 0}), false},
        {"after the end byte", piece({5, 0xF7}), piece({6, 7}), false},
        {"after a full piece holding the end byte", piece({6, 7, 0xF7}), piece({1, 2}), false},
        {"after a channel message", piece({0x90, 60, 100}), piece({1, 2}), false},
        {"after a short piece", piece({0xF0, 1}), piece({2, 3}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VESK::continuesMessage(c.previous, c.next), c.continues);
    }
}

} // namespace
