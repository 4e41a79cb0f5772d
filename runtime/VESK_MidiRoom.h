#pragma once
// MIDI lists of fixed room on the audio thread, which must never grow there. When more
// arrives than fits, what ends a sound is kept over what starts or shapes one: a lost
// note-on or controller change is a wrong note, a lost note-off one that never stops.
#include <cstddef>

#include "VESK_EventList.h"
#include "VESK_Events.h"

namespace VESK {

// A note-off (or a note-on of velocity 0), a sustain pedal release, or a channel mode
// message (all sound off, reset, all notes off and the modes that imply it).
bool releasesSound(const MidiEvent& event);

// Whether event may join list without taking it past room. When the list is full, room is
// made for an event that releases sound by removing the latest kept one that does not;
// otherwise (or when every kept one releases sound) the answer is false and the event is
// to be dropped.
bool makeRoomFor(EventList<MidiEvent>& list, std::size_t room, const MidiEvent& event);

} // namespace VESK
