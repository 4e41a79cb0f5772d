#pragma once
// What host objects implement to receive outgoing events, patcher swaps and data-reference passes.
#include <cstddef>
#include <functional>

#include "VESK_Events.h"
#include "VESK_Types.h"

namespace VESK {

class ParameterEventInterface;
struct ExternalDataRef;
struct DataType;

class EventHandler {
public:
    virtual ~EventHandler() = default;
    // Runs on the audio thread: only arrange for drainEvents() to run elsewhere.
    virtual void eventsAvailable() = 0;
    virtual void handleParameterEvent(const ParameterEvent&) {}
    virtual void handleMidiEvent(const MidiEvent&) {}
    virtual void handleMessageEvent(const MessageEvent&) {}
    virtual void handlePresetEvent(const PresetEvent&) {}
    virtual void handleTempoEvent(const TempoEvent&) {}
    virtual void handleTransportEvent(const TransportEvent&) {}
    virtual void handleBeatTimeEvent(const BeatTimeEvent&) {}
    virtual void handleTimeSignatureEvent(const TimeSignatureEvent&) {}
    virtual void handleStartupEvent(const StartupEvent&) {}
    virtual void handleBBUEvent(const BBUEvent&) {}

    // Set by every parameter interface constructed for this handler; the last one wins.
    ParameterEventInterface* boundInterface = nullptr;
};

class PatcherChangedHandler {
public:
    virtual ~PatcherChangedHandler() = default;
    virtual void patcherChanged() = 0;
};

// Update and release of an exposed data reference by its position, valid only during onBlockBegin.
using UpdateRefCallback = std::function<void(Index, char*, std::size_t, DataType)>;
using ReleaseRefCallback = std::function<void(Index)>;

class ExternalDataHandler {
public:
    virtual ~ExternalDataHandler() = default;
    virtual void onBlockBegin(Index numRefs, ExternalDataRef* const* refs, UpdateRefCallback updateDataRef,
                              ReleaseRefCallback releaseDataRef) = 0;
    virtual void onBlockEnd(Index numRefs, ExternalDataRef* const* refs) = 0;
};


// Hands one outgoing event of the kinds a handler receives besides parameter
// events (MIDI, message, preset, tempo, transport, beat time, time signature,
// start-up, bars/beats/units) to its slot; every other kind is not delivered.
void deliverEventToHandler(EventHandler& handler, const EventVariant& event);

} // namespace VESK
