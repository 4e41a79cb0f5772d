/*
 * Answers LV2 patch:Get requests after JUCE's wrapper has run. readRequests scans the input
 * sequence before the run: it marks in _asked each parameter a request names and records the
 * output atom's offered size. answer then appends one patch:Set object for each marked parameter
 * to the output sequence the wrapper filled, and clears the marks as it goes. The constructor maps
 * every URID both passes compare with, so the audio-thread calls only compare integers and write
 * into a fixed stack buffer. readRequests must come before answer in each cycle, because answer
 * uses the _offered value from that same cycle.
 */
#include "VESK_Lv2ValueAnswers.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

namespace VESK {

namespace {

// The URI JUCE's wrapper gives a parameter: the plug-in's, a colon and the escaped parameter
// ID (JUCE then makes it a Turtle name, and asserts that this changes nothing).
juce::String parameterUri(const juce::AudioProcessorParameter& parameter)
{
    // A parameter without an ID is named by its index instead, so index 3 gives the ID "3".
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter);
    const juce::String id = withId != nullptr ? withId->paramID : juce::String(parameter.getParameterIndex());
    return juce::String(JucePlugin_LV2URI) + ":" + juce::URL::addEscapeChars(id, true);
}

} // namespace

Lv2ValueAnswers::Lv2ValueAnswers(const juce::AudioProcessor& processor, LV2_URID_Map& map)
{
    const auto urid = [&map](const char* uri) { return map.map(map.handle, uri); };
    for (const juce::AudioProcessorParameter* parameter : processor.getParameters()) {
        // The ranged pointer lets answer report the denormalised value; a parameter that is not
        // ranged gets null and is reported by its plain getValue.
        _parameters.push_back({parameter, dynamic_cast<const juce::RangedAudioParameter*>(parameter),
                               urid(parameterUri(*parameter).toRawUTF8())});
    }
    // One flag per parameter, in the same order, so one request can mark several and answer clears
    // each one it visits.
    _asked.assign(_parameters.size(), 0);
    // The forge is set up once here; answer only points it at a fresh stack buffer for each
    // message.
    lv2_atom_forge_init(&_forge, &map);
    _atomObject = urid(LV2_ATOM__Object);
    _atomBlank = urid(LV2_ATOM__Blank);
    _atomSequence = urid(LV2_ATOM__Sequence);
    _atomUrid = urid(LV2_ATOM__URID);
    _patchGet = urid(LV2_PATCH__Get);
    _patchSet = urid(LV2_PATCH__Set);
    _patchProperty = urid(LV2_PATCH__property);
    _patchValue = urid(LV2_PATCH__value);
}

void Lv2ValueAnswers::readRequests(const LV2_Atom_Sequence* input, const LV2_Atom_Sequence* output)
{
    // Recorded even when the input is absent or not a sequence, so answer never works with a size
    // left from an earlier cycle.
    _offered = output != nullptr ? output->atom.size : 0;
    if (input == nullptr || input->atom.type != _atomSequence) {
        return;
    }
    LV2_ATOM_SEQUENCE_FOREACH (input, event) {
        // Both object atom types are accepted, so a patch:Get sent as either kind is read.
        if (event->body.type != _atomObject && event->body.type != _atomBlank) {
            continue;
        }
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (object->body.otype == _patchGet) {
            ask(object);
        }
    }
}

void Lv2ValueAnswers::ask(const LV2_Atom_Object* get)
{
    const LV2_Atom* property = nullptr;
    // A patch:Get with no patch:property marks every parameter; one whose property is not a URID,
    // or is a URID no parameter has, marks none.
    lv2_atom_object_get(get, _patchProperty, &property, 0);
    for (std::size_t i = 0; i < _parameters.size(); ++i) {
        if (property == nullptr ||
            (property->type == _atomUrid &&
             reinterpret_cast<const LV2_Atom_URID*>(property)->body == _parameters[i].urid)) {
            _asked[i] = 1;
            _anyAsked = true;
        }
    }
}

void Lv2ValueAnswers::answer(LV2_Atom_Sequence* output)
{
    if (!_anyAsked) {
        return;
    }
    _anyAsked = false;
    // JUCE's wrapper takes the offered size for the whole buffer's, the atom's header included
    // (some hosts offer it so); the answers stay within what it assumes.
    const std::uint32_t room = _offered > sizeof(LV2_Atom) ? _offered - sizeof(LV2_Atom) : 0;
    // If the output is absent, is not a sequence or already exceeds the room, nothing is appended,
    // but the marks are still cleared below.
    const bool writable = output != nullptr && output->atom.type == _atomSequence && output->atom.size <= room;
    std::int64_t time = 0;
    if (writable) {
        LV2_ATOM_SEQUENCE_FOREACH (output, event) {
            // Events must stay in time order, so the answers take the last event's frame time, or
            // 0 when the sequence is empty.
            time = event->time.frames;
        }
    }
    bool full = !writable;
    for (std::size_t i = 0; i < _parameters.size(); ++i) {
        if (_asked[i] == 0) {
            continue;
        }
        _asked[i] = 0;
        if (full) {
            continue;
        }
        // The message JUCE's wrapper writes of a changed value, with the value it sends.
        const Parameter& p = _parameters[i];
        const float value =
            p.ranged != nullptr ? p.ranged->convertFrom0to1(p.ranged->getValue()) : p.parameter->getValue();
        // Aligned so the forged bytes can be read as an LV2_Atom_Event when appended.
        alignas(LV2_Atom_Event) std::uint8_t message[128];
        lv2_atom_forge_set_buffer(&_forge, message, sizeof(message));
        lv2_atom_forge_frame_time(&_forge, time);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&_forge, &frame, 0, _patchSet);
        lv2_atom_forge_key(&_forge, _patchProperty);
        lv2_atom_forge_urid(&_forge, p.urid);
        lv2_atom_forge_key(&_forge, _patchValue);
        lv2_atom_forge_float(&_forge, value);
        lv2_atom_forge_pop(&_forge, &frame);
        // Once an append fails for lack of room, later answers are skipped but still unmarked, so
        // each request is answered at most once.
        full = lv2_atom_sequence_append_event(output, room, reinterpret_cast<const LV2_Atom_Event*>(message)) ==
               nullptr;
    }
}

} // namespace VESK
