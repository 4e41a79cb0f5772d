// What EngineCore offers the patch, and the road of outgoing events to the interfaces.
#include <cmath>
#include <memory>

#include "VESK_EngineCore.h"

namespace VESK {

namespace {

// MIDI message length from its status byte: 2 for F1, F3 and the C0–DF range, 1 for F6 and F8–FF,
// and 3 for everything else. That includes values outside 0–255, since b1 is looked up before
// masking.
std::uint64_t midiLengthForStatus(int status)
{
    if (status == 0xF1 || status == 0xF3) {
        return 2;
    }
    if (status >= 0xC0 && status <= 0xDF) {
        return 2;
    }
    if (status == 0xF6 || (status >= 0xF8 && status <= 0xFF)) {
        return 1;
    }
    return 3;
}

// Truncated toward zero, low 8 bits kept. Computed on the double so that values beyond
// the int range keep their low bits too instead of overflowing the conversion; NaN and
// the infinities give 0.
u8 midiByte(double value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    // Example: -1.7 truncates to -1, fmod keeps -1, and adding 256 gives 255; 300.9 gives 300 and
    // then 44.
    double low = std::fmod(std::trunc(value), 256.0);
    if (low < 0) {
        low += 256.0;
    }
    return static_cast<u8>(low);
}

} // namespace

// The same event goes to each active interface in turn.
void EngineCore::sendOutgoingEvent(const EventVariant& event)
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->pushOutgoingEvent(event);
    }
}

void EngineCore::doSendMidiEvent(MidiEvent event)
{
    // Without a MIDI output list the event still reaches the interfaces.
    if (_midiOutput) {
        _midiOutput->addEvent(event);
    }
    sendOutgoingEvent(event);
}

void EngineCore::sendMidiEvent(int port, int b1, int b2, int b3, MillisecondTime time)
{
    MidiEvent e;
    // Never stamped earlier than the current time.
    e.time = time > _currentTime ? time : _currentTime;
    e.port = port;
    e.length = midiLengthForStatus(b1);
    // All three bytes are stored even when length is shorter.
    e.data[0] = static_cast<u8>(b1 & 0xFF);
    e.data[1] = static_cast<u8>(b2 & 0xFF);
    e.data[2] = static_cast<u8>(b3 & 0xFF);
    doSendMidiEvent(e);
}

// Cuts the bytes into three-byte events in order, whatever their status bytes, and a last event
// holds the one or two left over, all at one time. Example: 7 bytes give events of 3, 3 and 1
// bytes; 0 bytes send nothing.
void EngineCore::sendMidiEventList(int port, const listbase<double, 0>& bytes, MillisecondTime time)
{
    const MillisecondTime t = time > _currentTime ? time : _currentTime;
    const std::uint64_t n = bytes.length;
    std::uint64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        MidiEvent e;
        e.time = t;
        e.port = port;
        e.length = 3;
        e.data[0] = midiByte(bytes[i]);
        e.data[1] = midiByte(bytes[i + 1]);
        e.data[2] = midiByte(bytes[i + 2]);
        doSendMidiEvent(e);
    }
    if (i < n) {
        MidiEvent e;
        e.time = t;
        e.port = port;
        e.length = n - i;
        for (std::uint64_t k = 0; k < n - i; ++k) {
            e.data[k] = midiByte(bytes[i + k]);
        }
        doSendMidiEvent(e);
    }
}

void EngineCore::sendOutlet(EngineLink* sender, Index outletIndex, ParameterValue value, std::int64_t sampleOffset)
{
    PatcherEventTarget* parent = sender ? sender->parent : nullptr;
    if (!parent) {
        return; // only subpatchers and externals have somewhere to send to
    }
    // Outside patcher rendering the parent handles the value at once.
    if (!_insidePatcherProcess) {
        parent->processOutletAtCurrentTime(sender, outletIndex, value);
        return;
    }
    // Produced while the patcher renders: the parent takes it one maximum block later.
    const double samples = static_cast<double>(_patcher->getMaxBlockSize()) + static_cast<double>(sampleOffset);
    OutletEvent e;
    e.time = _currentTime + samples * 1000.0 / _patcher->getSampleRate();
    e.sender = sender;
    e.outlet = outletIndex;
    e.value = value;
    e.target = parent;
    // During a dispatch pass this joins the running pass if it is due by the pass end; otherwise
    // it waits in the pending list.
    scheduleEvent(e);
}

void EngineCore::sendDataRefUpdated(DataRefIndex index)
{
    // Inside a pass the patcher handles the update at once, at the running event's time; otherwise
    // it becomes a DataRefEvent for the patcher's parent at the current time.
    if (_dispatchContext) {
        const MillisecondTime t = eventTime(_currentEvents[_dispatchContext->position]);
        _patcher->processDataViewUpdate(index, t);
        return;
    }
    DataRefEvent e;
    e.index = index;
    e.time = _currentTime;
    e.type = DataRefEvent::DataViewUpdated;
    e.target = _patcher->parent;
    scheduleEvent(e);
}

void EngineCore::sendTempoEvent(double tempo)
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        // Tempo, transport, beat time and time signature changes go only to the interfaces,
        // stamped with the current time.
        impl->pushOutgoingEvent(TempoEvent{_currentTime, tempo});
    }
}

void EngineCore::sendTransportEvent(TransportState state)
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->pushOutgoingEvent(TransportEvent{_currentTime, state});
    }
}

void EngineCore::sendBeatTimeEvent(double beattime)
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->pushOutgoingEvent(BeatTimeEvent{_currentTime, beattime});
    }
}

void EngineCore::sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator)
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->pushOutgoingEvent(TimeSignatureEvent{_currentTime, numerator, denominator});
    }
}

void EngineCore::sendNumMessage(MessageTag tag, MessageTag objectId, double number, MillisecondTime time)
{
    // The given time is used as is, not held to the current time as MIDI is.
    sendOutgoingEvent(MessageEvent(tag, objectId, time, number, _patcher->parent));
}

void EngineCore::sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& list,
                                 MillisecondTime time)
{
    // Each interface gets a list of its own: consumers on different threads never share one.
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->pushOutgoingEvent(
            MessageEvent(tag, objectId, time, std::make_shared<MessageList>(list), _patcher->parent));
    }
}

void EngineCore::sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->pushOutgoingEvent(MessageEvent(tag, objectId, time, _patcher->parent));
    }
}

// Publishes the value unless ignoreValue is set, then reports the change with the parameter event
// being dispatched as its cause, if there is one; otherwise the cause stays blank.
void EngineCore::notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue)
{
    if (!ignoreValue) {
        _publishedValues.publish(index, value);
    }
    ParameterEvent cause; // blank: index all bits set, time 0, no source, no target
    if (_dispatchContext && !ignoreValue) {
        const EventVariant& running = _currentEvents[_dispatchContext->position];
        if (running.index() == ParameterEventIndex) {
            cause = std::get<ParameterEventIndex>(running);
        }
    }
    notifyParameterValueChanged(cause, index, value);
}

void EngineCore::notifyParameterValueChanged(ParameterEvent cause, ParameterIndex index, ParameterValue value)
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        if (_startupOrPreset) {
            // Start-up and preset changes leave at once rather than waiting for the next push.
            impl->pushOutgoingEvent(ParameterEvent{index, _currentTime, value, cause.source, nullptr});
        } else {
            impl->notifyParameterValueChanged(cause, index, value);
        }
    }
}

void EngineCore::scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset)
{
    // Scheduled relative to the current time, with no source and no target.
    scheduleEvent(ParameterEvent{index, getCurrentTime() + offset, value, nullptr, nullptr});
}

void EngineCore::scheduleParameterBang(ParameterIndex index, MillisecondTime offset)
{
    scheduleEvent(ParameterBangEvent{index, getCurrentTime() + offset, nullptr});
}

void EngineCore::presetTouched()
{
    // Touches during start-up or preset loading are not reported.
    if (!_startupOrPreset) {
        _presetTouched = true;
    }
}

// For each interface: dirty parameters first, then a preset-touched event if one was flagged, then
// the interface is told to notify. The flag is cleared only once every interface has had it.
void EngineCore::notifyOutgoingEvents()
{
    for (ParameterEventInterfaceImpl* impl : _activeInterfaces) {
        impl->pushDirtyParameters(_currentTime);
        if (_presetTouched) {
            impl->pushOutgoingEvent(PresetEvent(_currentTime, PresetEvent::Touched));
        }
        impl->notifyOutgoingEvents();
    }
    _presetTouched = false;
}

} // namespace VESK
