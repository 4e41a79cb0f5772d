#pragma once
// MIDI lists of fixed room on the audio thread, which must never grow there. When more
// arrives than fits, what ends a sound is kept over what starts or shapes one: a lost
// note-on or controller change is a wrong note, a lost note-off one that never stops.
// Runtime MIDI events hold at most three bytes, so a longer (exclusive) message travels as
// consecutive pieces of one time; a list keeps or loses such a message whole, as a patch
// cannot make sense of one without its middle or its end.
#include <cstddef>

#include "VESK_EventList.h"
#include "VESK_Events.h"

namespace VESK {

// A note-off (or a note-on of velocity 0), a sustain pedal release, or a channel mode
// message (all sound off, reset, all notes off and the modes that imply it).
bool releasesSound(const MidiEvent& event);

// Whether next is the following piece of the exclusive message that previous is a piece of.
bool continuesMessage(const MidiEvent& previous, const MidiEvent& next);

// The position after the last piece of the message whose first piece is list[first].
std::size_t messageEnd(const EventList<MidiEvent>& list, std::size_t first);

// Whether a message of `pieces` pieces, the first of them `head`, may join list without
// taking it past room. When it does not fit and it releases sound, room is made by
// removing, latest first, whole kept messages that do not; otherwise (or when that cannot
// make room enough) the answer is false and the whole message is to be dropped.
bool makeRoomFor(EventList<MidiEvent>& list, std::size_t room, const MidiEvent& head, std::size_t pieces);

} // namespace VESK
