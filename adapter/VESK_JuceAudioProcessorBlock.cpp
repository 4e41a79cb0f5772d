// The processor's side of one audio block (audio thread) and the latency message.
// Nothing here locks or, once the MIDI lists and queues have their room, allocates.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "VESK_JuceAudioProcessor.h"
#include "VESK_MidiRoom.h"

namespace VESK {

namespace {

constexpr MessageTag latencyMessageTag = 0xF0EC649Cu;

// A host that reports NaN or an infinity for a tempo or position has not really reported
// one; remembering such a value would also make it differ from itself and resend every block.
bool usable(const juce::Optional<double>& value) { return value.hasValue() && std::isfinite(*value); }

} // namespace

TimeConverter JuceAudioProcessor::preProcess(juce::MidiBuffer& midi)
{
    const MillisecondTime now = _core.getCurrentTime();

    if (juce::AudioPlayHead* playHead = getPlayHead()) {
        if (const auto position = playHead->getPosition()) {
            const auto tempo = position->getBpm();
            if (usable(tempo) && *tempo != _lastTempo) {
                _lastTempo = *tempo;
                _core.scheduleEvent(TempoEvent{now, *tempo});
            }
            if (const auto signature = position->getTimeSignature()) {
                if (signature->numerator != _lastTimeSigNumerator
                    || signature->denominator != _lastTimeSigDenominator) {
                    _lastTimeSigNumerator = signature->numerator;
                    _lastTimeSigDenominator = signature->denominator;
                    _core.scheduleEvent(TimeSignatureEvent{now, static_cast<std::int64_t>(signature->numerator),
                                                           static_cast<std::int64_t>(signature->denominator)});
                }
            }
            const auto beats = position->getPpqPosition();
            if (usable(beats) && *beats != _lastBeatTime) {
                _lastBeatTime = *beats;
                _core.scheduleEvent(BeatTimeEvent{now, *beats});
            }
            const bool playing = position->getIsPlaying();
            if (playing != _lastPlaying) {
                _lastPlaying = playing;
                _core.scheduleEvent(
                    TransportEvent{now, playing ? TransportState::Playing : TransportState::Stopped});
            }
        }
    }

    const double sampleRate = _core.getSampleRate();
    // Before any preparation the rate is 0: the engine renders such a block as silence and
    // takes no MIDI, but the times stay finite rather than 0 * infinity.
    const double msPerSample = sampleRate > 0 ? 1000.0 / sampleRate : 0.0;

    _midiInput.clear();
    for (const auto metadata : midi) {
        const int size = metadata.numBytes;
        if (size <= 0) {
            continue;
        }
        const juce::uint8* bytes = metadata.data;
        const MillisecondTime t = now + msPerSample * metadata.samplePosition;
        // Runtime MIDI events hold at most three bytes: longer messages travel in pieces.
        const auto piece = [&](int start) {
            MidiEvent event;
            event.time = t;
            event.port = 0;
            const int length = size - start < 3 ? size - start : 3;
            event.length = static_cast<std::uint64_t>(length);
            for (int b = 0; b < length; ++b) {
                event.data[b] = bytes[start + b];
            }
            return event;
        };
        // A host that brings more than the list's room: note-offs first, never growing, and
        // a message kept or dropped whole.
        const auto pieces = static_cast<std::size_t>((size + 2) / 3);
        if (makeRoomFor(_midiInput, midiListRoom, piece(0), pieces)) {
            for (int start = 0; start < size; start += 3) {
                _midiInput.addEvent(piece(start));
            }
        }
    }
    // The host's MIDI ends here; it does not pass through to the output.
    midi.clear();

    return {sampleRate, now, msPerSample, sampleRate / 1000.0};
}

void JuceAudioProcessor::postProcess(TimeConverter& converter, juce::MidiBuffer& midi, int frames)
{
    // Each event lands on the sample nearest its time. An event outside the block (not made
    // by the engine, which raises outgoing MIDI to the block start) is kept inside it: a
    // host is never handed an offset outside the block it belongs to.
    const int last = frames > 0 ? frames - 1 : 0;
    for (const MidiEvent& event : _midiOutput) {
        const double position = (event.time - converter.blockStart) * converter.samplesPerMillisecond + 0.5;
        int offset = 0;
        if (position >= static_cast<double>(last)) {
            offset = last;
        } else if (position > 0) {
            offset = static_cast<int>(static_cast<std::int64_t>(position));
        }
        const auto length = static_cast<int>(event.length > 3 ? 3 : event.length);
        if (length > 0) {
            midi.addEvent(juce::MidiMessage(event.data, length, 0.0), offset);
        }
    }
    _midiOutput.clear();
}

template <typename Sample>
void JuceAudioProcessor::processBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi)
{
    const int frames = buffer.getNumSamples();
    TimeConverter converter = preProcess(midi);
    const auto channels = static_cast<Index>(buffer.getNumChannels());
    // In place; asking for the write pointers also marks the buffer as not clear.
    Sample* const* io = buffer.getArrayOfWritePointers();
    // A host that gives one input channel gives a mono source: it feeds both of the patch's
    // inputs, so the patch's average of the two passes it at unity. (A stereo input with a
    // silent channel cannot be told from a stereo source and stays as it is.)
    const bool mono = getMainBusNumInputChannels() == 1 && getTotalNumInputChannels() == 1 && channels > 0;
    const Sample* const monoFeed[2] = {mono ? io[0] : nullptr, mono ? io[0] : nullptr};
    const Sample* const* inputs = mono ? monoFeed : io;
    const Index numInputs = mono ? 2 : channels;
    _core.process(inputs, numInputs, io, channels, static_cast<Index>(frames), &_midiInput, &_midiOutput);
    postProcess(converter, midi, frames);
}

template <typename Sample>
void JuceAudioProcessor::processBypassedBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi,
                                                juce::AudioBuffer<Sample>& scratch)
{
    // JUCE's wrappers call this instead of processBlock while the host bypasses the plug-in.
    // The patch still runs, on a copy, so the host's parameter changes reach it (a save then
    // holds them), its values go out and its time follows the host's.
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    // The copy never grows on the audio thread: a block longer than prepared (against the
    // host's own rules) runs in prepared-size pieces. Its MIDI goes with the first piece; the
    // engine holds what falls later until its time comes. A later piece starts from an empty
    // buffer, so the patch never hears its own MIDI, and what it sends there joins the
    // first piece's in the host's buffer, moved to where that piece lies in the block.
    const auto prepared = static_cast<int>(_core.getSamplesPerBlock());
    const int piece = prepared > 0 ? prepared : frames;
    int start = 0;
    do {
        const int length = std::min(piece, frames - start);
        scratch.setSize(channels, length, false, false, true);
        for (int ch = 0; ch < channels; ++ch) {
            scratch.copyFrom(ch, 0, buffer, ch, start, length);
        }
        if (start == 0) {
            processBlockOf(scratch, midi);
        } else {
            _bypassPieceMidi.clear();
            processBlockOf(scratch, _bypassPieceMidi);
            midi.addEvents(_bypassPieceMidi, 0, -1, start);
        }
        start += length;
    } while (start < frames);
    // The input passes unchanged; outputs beyond the inputs are silent, as in JUCE's own bypass.
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels() && ch < channels; ++ch) {
        buffer.clear(ch, 0, frames);
    }
}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockOf(buffer, midi);
}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockOf(buffer, midi);
}

void JuceAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBypassedBlockOf(buffer, midi, _bypassScratch);
}

void JuceAudioProcessor::processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBypassedBlockOf(buffer, midi, _bypassScratchDouble);
}

void JuceAudioProcessor::handleMessageEvent(const MessageEvent& event)
{
    if (event.tag != latencyMessageTag || event.type != MessageEvent::Number) {
        return;
    }
    // Whole samples, cut toward zero. A NaN is no latency at all; a negative one would reach
    // hosts that read latency as unsigned as a huge delay, and values beyond an int saturate.
    const double samples = std::trunc(event.number);
    if (!(samples == samples)) {
        return;
    }
    const double hi = std::numeric_limits<int>::max();
    setLatencySamples(static_cast<int>(samples < 0 ? 0 : (samples > hi ? hi : samples)));
}

} // namespace VESK
