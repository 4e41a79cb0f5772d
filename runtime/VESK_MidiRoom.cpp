#include "VESK_MidiRoom.h"

namespace VESK {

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

bool makeRoomFor(EventList<MidiEvent>& list, std::size_t room, const MidiEvent& event)
{
    if (list.size() < room) {
        return true;
    }
    if (!releasesSound(event)) {
        return false;
    }
    for (std::size_t i = list.size(); i-- > 0;) {
        if (!releasesSound(list[i])) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return list.size() < room;
        }
    }
    return false;
}

} // namespace VESK
