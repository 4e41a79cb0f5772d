#pragma once
// What the block road tests install in a processor's core object: a patcher that records
// the transport and MIDI events it receives, and can send MIDI or a message from a block;
// and a play head whose position the test sets before each block.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "VESK_EngineInterface.h"
#include "VESK_NullPatcher.h"

namespace ombrelo_test {

struct ReceivedEvent {
    enum Kind { Tempo, TimeSignature, BeatTime, Transport, Midi };
    Kind kind = Tempo;
    double time = 0;
    double value = 0;            // tempo, beat time, transport state
    std::int64_t numerator = 0;  // time signature
    std::int64_t denominator = 0;
    std::vector<int> bytes;      // MIDI, the bytes in use
};

class RecordingPatcher : public VESK::NullPatcher {
public:
    std::vector<ReceivedEvent> received;
    // Called at the end of each block with the engine; the block's start time is its current time.
    std::function<void(VESK::EngineInterface&)> onProcess;

    VESK::Index getNumMidiInputPorts() const override { return 1; }
    VESK::Index getNumMidiOutputPorts() const override { return 1; }
    VESK::Index getNumInputChannels() const override { return 2; }

    void process(const VESK::SampleValue* const* inputs, VESK::Index numInputs, VESK::SampleValue* const* outputs,
                 VESK::Index numOutputs, VESK::Index frames) override
    {
        // Passes the input through, so a test can tell a rendered block from a skipped one.
        for (VESK::Index c = 0; c < numOutputs; ++c) {
            for (VESK::Index s = 0; s < frames; ++s) {
                outputs[c][s] = c < numInputs ? inputs[c][s] : 0.0;
            }
        }
        if (onProcess && getEngine() != nullptr) {
            onProcess(*getEngine());
        }
    }

    void processTempoEvent(VESK::MillisecondTime t, double tempo) override { add(ReceivedEvent::Tempo, t, tempo); }
    void processBeatTimeEvent(VESK::MillisecondTime t, double beats) override
    {
        add(ReceivedEvent::BeatTime, t, beats);
    }
    void processTransportEvent(VESK::MillisecondTime t, VESK::TransportState state) override
    {
        add(ReceivedEvent::Transport, t, static_cast<double>(state));
    }
    void processTimeSignatureEvent(VESK::MillisecondTime t, std::int64_t numerator, std::int64_t denominator) override
    {
        ReceivedEvent& e = add(ReceivedEvent::TimeSignature, t, 0);
        e.numerator = numerator;
        e.denominator = denominator;
    }
    void processMidiEvent(VESK::MillisecondTime t, int port, const VESK::u8* data, VESK::Index length) override
    {
        ReceivedEvent& e = add(ReceivedEvent::Midi, t, port);
        for (VESK::Index b = 0; b < length; ++b) {
            e.bytes.push_back(data[b]);
        }
    }

    std::vector<ReceivedEvent> ofKind(ReceivedEvent::Kind kind) const
    {
        std::vector<ReceivedEvent> out;
        for (const ReceivedEvent& e : received) {
            if (e.kind == kind) {
                out.push_back(e);
            }
        }
        return out;
    }

private:
    ReceivedEvent& add(ReceivedEvent::Kind kind, double time, double value)
    {
        ReceivedEvent e;
        e.kind = kind;
        e.time = time;
        e.value = value;
        received.push_back(e);
        return received.back();
    }
};

// Answers the position the test set; no position at all while `present` is false.
class FakePlayHead : public juce::AudioPlayHead {
public:
    bool present = true;
    juce::AudioPlayHead::PositionInfo position;

    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const override
    {
        if (!present) {
            return {};
        }
        return position;
    }
};

} // namespace ombrelo_test
