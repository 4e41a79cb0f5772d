/*
 * Delivers engine events to their receivers. EventSender handles clock and MIDI events, sending
 * each to the event's own target or else to the default target. PatcherEventSender handles the
 * patcher kinds itself and passes every other kind down to EventSender. Times go through
 * correctTime before reaching a receiver; events with no receiver are dropped, and a valueless
 * variant throws.
 */
#include "VESK_EventSender.h"

#include <memory>

namespace VESK {

void EventSender::sendEvent(const EventVariant& event) const
{
    switch (event.index()) {
    case ClockEventIndex: {
        const ClockEvent& e = std::get<ClockEventIndex>(event);
        // The event's own target wins; with neither target set, the event is dropped.
        EventTarget* receiver = e.target ? e.target : _defaultTarget;
        if (receiver) {
            receiver->processClockEvent(correctTime(e.time), e.clock, e.hasValue, e.value);
        }
        break;
    }
    case MidiEventIndex: {
        const MidiEvent& e = std::get<MidiEventIndex>(event);
        EventTarget* receiver = e.target ? e.target : _defaultTarget;
        if (receiver) {
            receiver->processMidiEvent(correctTime(e.time), e.port, e.data, e.length);
        }
        break;
    }
    case std::variant_npos:
        throw std::bad_variant_access();
    // Every other kind is ignored at this level.
    default:
        break;
    }
}

void PatcherEventSender::sendEvent(const EventVariant& event) const
{
    switch (event.index()) {
    case ParameterEventIndex: {
        const ParameterEvent& e = std::get<ParameterEventIndex>(event);
        if (PatcherEventTarget* receiver = target(e.target)) {
            receiver->processParameterEvent(e.index, e.value, correctTime(e.time));
        }
        break;
    }
    case MessageEventIndex:
        handleMessageEvent(std::get<MessageEventIndex>(event));
        break;
    case OutletEventIndex: {
        const OutletEvent& e = std::get<OutletEventIndex>(event);
        if (PatcherEventTarget* receiver = target(e.target)) {
            receiver->processOutletEvent(e.sender, e.outlet, e.value, correctTime(e.time));
        }
        break;
    }
    case DataRefEventIndex: {
        const DataRefEvent& e = std::get<DataRefEventIndex>(event);
        // Only view updates are delivered; other data-ref types are dropped.
        if (e.type != DataRefEvent::DataViewUpdated) {
            break;
        }
        if (PatcherEventTarget* receiver = target(e.target)) {
            receiver->processDataViewUpdate(e.index, correctTime(e.time));
        }
        break;
    }
    case ParameterBangEventIndex: {
        const ParameterBangEvent& e = std::get<ParameterBangEventIndex>(event);
        if (PatcherEventTarget* receiver = target(e.target)) {
            receiver->processParameterBangEvent(e.index, correctTime(e.time));
        }
        break;
    }
    case TempoEventIndex:
        // Tempo, transport, beat time, time signature and bars/beats/units events reach only the
        // default patcher target, and are dropped when it is unset.
        if (_defaultPatcherTarget) {
            const TempoEvent& e = std::get<TempoEventIndex>(event);
            _defaultPatcherTarget->processTempoEvent(correctTime(e.time), e.tempo);
        }
        break;
    case TransportEventIndex:
        if (_defaultPatcherTarget) {
            const TransportEvent& e = std::get<TransportEventIndex>(event);
            _defaultPatcherTarget->processTransportEvent(correctTime(e.time), e.state);
        }
        break;
    case BeatTimeEventIndex:
        if (_defaultPatcherTarget) {
            const BeatTimeEvent& e = std::get<BeatTimeEventIndex>(event);
            _defaultPatcherTarget->processBeatTimeEvent(correctTime(e.time), e.beattime);
        }
        break;
    case TimeSignatureEventIndex:
        if (_defaultPatcherTarget) {
            const TimeSignatureEvent& e = std::get<TimeSignatureEventIndex>(event);
            _defaultPatcherTarget->processTimeSignatureEvent(correctTime(e.time), e.numerator, e.denominator);
        }
        break;
    case BBUEventIndex:
        if (_defaultPatcherTarget) {
            const BBUEvent& e = std::get<BBUEventIndex>(event);
            _defaultPatcherTarget->processBBUEvent(correctTime(e.time), e.bars, e.beats, e.units);
        }
        break;
    default:
        // Clock and MIDI events, and a valueless variant, fall through to the base sender.
        EventSender::sendEvent(event);
        break;
    }
}

void PatcherEventSender::handleMessageEvent(const MessageEvent& e) const
{
    PatcherEventTarget* receiver = target(e.target);
    // With no receiver the message is dropped whatever its type.
    if (!receiver) {
        return;
    }
    const MillisecondTime t = correctTime(e.time);
    switch (e.type) {
    case MessageEvent::Number:
        receiver->processNumMessage(e.tag, e.objectId, t, e.number);
        break;
    case MessageEvent::List:
        // A list message without a list is dropped.
        if (e.list) {
            // Hold the list for the call: the patch may drop the event that shares it.
            std::shared_ptr<MessageList> hold = e.list;
            receiver->processListMessage(e.tag, e.objectId, t, *hold);
        }
        break;
    case MessageEvent::Bang:
        receiver->processBangMessage(e.tag, e.objectId, t);
        break;
    // Unknown message types are ignored.
    default:
        break;
    }
}

} // namespace VESK
