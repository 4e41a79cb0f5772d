#include "VESK_MidiRoom.h"

namespace VESK {

namespace {

constexpr u8 exclusiveStart = 0xF0;
constexpr u8 exclusiveEnd = 0xF7;

} // namespace

bool releasesSound(const MidiEvent& event)
{
    if (event.length == 0 || (event.data[0] & 0x80) == 0) {
        return false; // the continuation of a longer message
    }
    const int status = event.data[0] & 0xF0;
    if (status == 0x80) {
        return true;
    }
    if (event.length < 3) {
        return false;
    }
    if (status == 0x90) {
        return event.data[2] == 0;
    }
    if (status == 0xB0) {
        const int controller = event.data[1];
        return (controller == 64 && event.data[2] < 64) || controller >= 120;
    }
    return false;
}

bool continuesMessage(const MidiEvent& previous, const MidiEvent& next)
{
    // Only an exclusive message runs past three bytes, so only a full piece of one that
    // has not reached its end byte is followed by more; the next piece holds data bytes
    // or the end byte, never the status of a message of its own.
    if (previous.length != 3 || next.length == 0 || next.time != previous.time || next.port != previous.port) {
        return false;
    }
    if ((next.data[0] & 0x80) != 0 && next.data[0] != exclusiveEnd) {
        return false;
    }
    if ((previous.data[0] & 0x80) != 0 && previous.data[0] != exclusiveStart) {
        return false;
    }
    for (std::uint64_t b = 0; b < previous.length; ++b) {
        if (previous.data[b] == exclusiveEnd) {
            return false;
        }
    }
    return true;
}

std::size_t messageEnd(const EventList<MidiEvent>& list, std::size_t first)
{
    std::size_t end = first + 1;
    while (end < list.size() && continuesMessage(list[end - 1], list[end])) {
        ++end;
    }
    return end;
}

bool makeRoomFor(EventList<MidiEvent>& list, std::size_t room, const MidiEvent& head, std::size_t pieces)
{
    if (pieces > room) {
        return false;
    }
    if (list.size() <= room - pieces) {
        return true;
    }
    if (!releasesSound(head)) {
        return false;
    }
    // From the latest message back, the start of each found by walking back over its pieces.
    std::size_t end = list.size();
    while (end > 0 && list.size() > room - pieces) {
        std::size_t start = end - 1;
        while (start > 0 && continuesMessage(list[start - 1], list[start])) {
            --start;
        }
        if (releasesSound(list[start])) {
            end = start;
            continue;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(start), list.begin() + static_cast<std::ptrdiff_t>(end));
        end = start;
    }
    return list.size() <= room - pieces;
}

} // namespace VESK
