// The processor's side of one audio block (audio thread) and the latency message.
#include <cmath>
#include <limits>

#include "VESK_JuceAudioProcessor.h"

namespace VESK {

namespace {

constexpr MessageTag latencyMessageTag = 0xF0EC649Cu;

template <typename Sample>
void processInPlace(CoreObject& core, juce::AudioBuffer<Sample>& buffer, const EventList<MidiEvent>& midiInput,
                    EventList<MidiEvent>& midiOutput)
{
    const auto channels = static_cast<Index>(buffer.getNumChannels());
    const auto frames = static_cast<Index>(buffer.getNumSamples());
    // The write pointers also mark the buffer as not clear.
    Sample* const* io = buffer.getArrayOfWritePointers();
    core.process(io, channels, io, channels, frames, &midiInput, &midiOutput);
}

} // namespace

void JuceAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Transport events and the host's MIDI in runtime form are built here by the block road.
    _midiInput.clear();
    midi.clear();
    processInPlace(_core, buffer, _midiInput, _midiOutput);
    // The patch has no MIDI output port; outgoing MIDI is handed to the host by the block road.
    _midiOutput.clear();
}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    _midiInput.clear();
    midi.clear();
    processInPlace(_core, buffer, _midiInput, _midiOutput);
    _midiOutput.clear();
}

void JuceAudioProcessor::handleMessageEvent(const MessageEvent& event)
{
    if (event.tag != latencyMessageTag || event.type != MessageEvent::Number) {
        return;
    }
    // Whole samples, cut toward zero; values outside an int saturate instead of overflowing.
    const double samples = std::trunc(event.number);
    if (!(samples == samples)) {
        return;
    }
    const double lo = std::numeric_limits<int>::min();
    const double hi = std::numeric_limits<int>::max();
    setLatencySamples(static_cast<int>(samples < lo ? lo : (samples > hi ? hi : samples)));
}

} // namespace VESK
