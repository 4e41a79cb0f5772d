/*
 * Routes one outgoing event to the EventHandler method for its kind; parameter events, the
 * engine-internal kinds and a valueless variant (index variant_npos) all fall to the default and
 * reach no handler method.
 */
#include "VESK_EventHandler.h"

namespace VESK {

void deliverEventToHandler(EventHandler& handler, const EventVariant& event)
{
    switch (event.index()) {
    case MidiEventIndex:
        handler.handleMidiEvent(std::get<MidiEventIndex>(event));
        break;
    case MessageEventIndex:
        handler.handleMessageEvent(std::get<MessageEventIndex>(event));
        break;
    case PresetEventIndex:
        handler.handlePresetEvent(std::get<PresetEventIndex>(event));
        break;
    case TempoEventIndex:
        handler.handleTempoEvent(std::get<TempoEventIndex>(event));
        break;
    case TransportEventIndex:
        handler.handleTransportEvent(std::get<TransportEventIndex>(event));
        break;
    case BeatTimeEventIndex:
        handler.handleBeatTimeEvent(std::get<BeatTimeEventIndex>(event));
        break;
    case TimeSignatureEventIndex:
        handler.handleTimeSignatureEvent(std::get<TimeSignatureEventIndex>(event));
        break;
    case StartupEventIndex:
        handler.handleStartupEvent(std::get<StartupEventIndex>(event));
        break;
    case BBUEventIndex:
        handler.handleBBUEvent(std::get<BBUEventIndex>(event));
        break;
    default:
        break; // parameter events have their own road; the engine-internal kinds go nowhere
    }
}

} // namespace VESK
