// The processor's side of a block: transport changes and host MIDI into runtime events,
// the patch's MIDI back at sample offsets, the latency message, and a block road that
// allocates nothing once warm. Every processor runs its loader thread: Threaded suites.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "RecordingPatcher.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"

namespace {

using ombrelo_test::FakePlayHead;
using ombrelo_test::ReceivedEvent;
using ombrelo_test::RecordingPatcher;

constexpr double rate = 48000;
constexpr int frames = 64;
constexpr double msPerSample = 1000.0 / rate;

std::unique_ptr<VESK::JuceAudioProcessor> makeProcessor()
{
    return std::unique_ptr<VESK::JuceAudioProcessor>(dynamic_cast<VESK::JuceAudioProcessor*>(createPluginFilter()));
}

// A processor whose core object runs a recording patcher instead of the patch.
class ThreadedBlockRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        patcher = new RecordingPatcher();
        ASSERT_TRUE(processor->getCoreObject().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(patcher)));
        processor->prepareToPlay(rate, frames);
        processor->setPlayHead(&playHead);
    }

    // One block; returns the engine time at which it started.
    double block(juce::MidiBuffer& midi)
    {
        const double start = processor->getCoreObject().getCurrentTime();
        juce::AudioBuffer<float> buffer(2, frames);
        buffer.clear();
        processor->processBlock(buffer, midi);
        return start;
    }
    double block()
    {
        juce::MidiBuffer midi;
        return block(midi);
    }

    FakePlayHead playHead;
    std::unique_ptr<VESK::JuceAudioProcessor> processor = makeProcessor();
    RecordingPatcher* patcher = nullptr; // owned by the core object
};

struct TransportStep {
    const char* what;
    bool present;
    double bpm;      // NaN: not reported
    int numerator;   // 0: not reported
    int denominator;
    double ppq;      // NaN: not reported
    bool playing;
    std::vector<ReceivedEvent::Kind> expected; // in this order, all at the block start
};

const double none = std::numeric_limits<double>::quiet_NaN();

TEST_F(ThreadedBlockRoad, TransportChangesBecomeEventsOnlyWhenTheyDiffer)
{
    using K = ReceivedEvent;
    const TransportStep steps[] = {
        {"first block, stopped", true, 120, 4, 4, 0, false, {K::Tempo, K::TimeSignature, K::BeatTime}},
        {"nothing changed", true, 120, 4, 4, 0, false, {}},
        {"host stops reporting a tempo", true, none, 4, 4, 0, false, {}},
        {"4/4 to 4/8, playback starts", true, 120, 4, 8, 0, true, {K::TimeSignature, K::Transport}},
        {"tempo and position move", true, 90, 4, 8, 1.5, true, {K::Tempo, K::BeatTime}},
        {"no position at all", false, 60, 3, 4, 9, false, {}},
        {"playback stops", true, 90, 4, 8, 1.5, false, {K::Transport}},
        {"back to an earlier tempo", true, 120, 4, 8, 1.5, false, {K::Tempo}},
        {"an infinite tempo is no tempo", true, std::numeric_limits<double>::infinity(), 4, 8, 1.5, false, {}},
    };
    for (const TransportStep& step : steps) {
        SCOPED_TRACE(step.what);
        playHead.present = step.present;
        playHead.position = {};
        if (!std::isnan(step.bpm)) {
            playHead.position.setBpm(step.bpm);
        }
        if (step.numerator != 0) {
            playHead.position.setTimeSignature(juce::AudioPlayHead::TimeSignature{step.numerator, step.denominator});
        }
        if (!std::isnan(step.ppq)) {
            playHead.position.setPpqPosition(step.ppq);
        }
        playHead.position.setIsPlaying(step.playing);

        patcher->received.clear();
        const double start = block();
        ASSERT_EQ(patcher->received.size(), step.expected.size());
        for (std::size_t i = 0; i < step.expected.size(); ++i) {
            const ReceivedEvent& e = patcher->received[i];
            EXPECT_EQ(e.kind, step.expected[i]);
            EXPECT_DOUBLE_EQ(e.time, start);
            switch (e.kind) {
            case K::Tempo:
                EXPECT_EQ(e.value, step.bpm);
                break;
            case K::TimeSignature:
                EXPECT_EQ(e.numerator, step.numerator);
                EXPECT_EQ(e.denominator, step.denominator);
                break;
            case K::BeatTime:
                EXPECT_EQ(e.value, step.ppq);
                break;
            case K::Transport:
                EXPECT_EQ(e.value, step.playing ? 1.0 : 0.0);
                break;
            default:
                ADD_FAILURE();
            }
        }
    }
}

TEST_F(ThreadedBlockRoad, NoPlayHeadSendsNoTransportEvents)
{
    processor->setPlayHead(nullptr);
    block();
    block();
    EXPECT_TRUE(patcher->received.empty());
}

struct HostMessage {
    int sample;
    std::vector<juce::uint8> bytes; // empty: an event with no bytes
};

struct RuntimeMidi {
    int sample;
    std::vector<int> bytes;
};

struct MidiCase {
    const char* what;
    std::vector<HostMessage> in;
    std::vector<RuntimeMidi> out;
};

// MidiBuffer::addEvent refuses a message without bytes, but a host's buffer can hold one.
void addEmptyEvent(juce::MidiBuffer& midi, int sample)
{
    const juce::int32 position = sample;
    const juce::uint16 size = 0;
    midi.data.addArray(reinterpret_cast<const juce::uint8*>(&position), sizeof(position));
    midi.data.addArray(reinterpret_cast<const juce::uint8*>(&size), sizeof(size));
}

TEST_F(ThreadedBlockRoad, HostMidiBecomesRuntimeMidiInThreeBytePiecesAtEngineTimes)
{
    const MidiCase cases[] = {
        {"a five-byte message makes two pieces", {{10, {0xF0, 1, 2, 3, 0xF7}}}, {{10, {0xF0, 1, 2}}, {10, {3, 0xF7}}}},
        {"seven bytes make three", {{0, {0xF0, 1, 2, 3, 4, 5, 0xF7}}}, {{0, {0xF0, 1, 2}}, {0, {3, 4, 5}}, {0, {0xF7}}}},
        {"a message with no bytes makes none", {{5, {}}, {5, {0x90, 60, 100}}}, {{5, {0x90, 60, 100}}}},
        {"same sample keeps buffer order", {{7, {0x90, 60, 100}}, {7, {0x80, 61, 0}}, {7, {0xB0, 0, 5}}},
         {{7, {0x90, 60, 100}}, {7, {0x80, 61, 0}}, {7, {0xB0, 0, 5}}}},
        {"first and last sample", {{0, {0xC0, 3}}, {63, {0xB0, 0, 127}}}, {{0, {0xC0, 3}}, {63, {0xB0, 0, 127}}}},
    };
    block(); // the first block of a new patcher dispatches its start-up
    for (const MidiCase& c : cases) {
        SCOPED_TRACE(c.what);
        juce::MidiBuffer midi;
        for (const HostMessage& m : c.in) {
            if (m.bytes.empty()) {
                addEmptyEvent(midi, m.sample);
            } else {
                midi.addEvent(m.bytes.data(), static_cast<int>(m.bytes.size()), m.sample);
            }
        }
        patcher->received.clear();
        const double start = block(midi);
        EXPECT_TRUE(midi.isEmpty()); // the host's MIDI does not pass through
        const auto received = patcher->ofKind(ReceivedEvent::Midi);
        ASSERT_EQ(received.size(), c.out.size());
        for (std::size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(received[i].value, 0.0); // port
            EXPECT_NEAR(received[i].time, start + c.out[i].sample * msPerSample, 1e-9);
            EXPECT_EQ(received[i].bytes, c.out[i].bytes);
        }
    }
}

TEST_F(ThreadedBlockRoad, OutgoingMidiLandsOnTheNearestSampleInsideTheBlock)
{
    struct Case {
        double samplesAfterStart;
        int offset;
    };
    const Case cases[] = {
        {0.25, 0}, {0.75, 1}, {10.5, 11}, {-3, 0}, /* raised to the block start by the engine */
        {1000, frames - 1}, /* kept inside the block */
    };
    block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samplesAfterStart);
        patcher->onProcess = [&](VESK::EngineInterface& engine) {
            engine.sendMidiEvent(0, 0x90, 60, 100, engine.getCurrentTime() + c.samplesAfterStart * msPerSample);
        };
        juce::MidiBuffer midi;
        block(midi);
        ASSERT_EQ(midi.getNumEvents(), 1);
        const auto metadata = *midi.begin();
        EXPECT_EQ(metadata.samplePosition, c.offset);
        EXPECT_TRUE(metadata.getMessage().isNoteOn());
        EXPECT_EQ(metadata.getMessage().getNoteNumber(), 60);
    }
    patcher->onProcess = nullptr;
    juce::MidiBuffer midi;
    block(midi);
    EXPECT_TRUE(midi.isEmpty()); // the outgoing list is emptied after each block
}

TEST_F(ThreadedBlockRoad, LatencyMessageFromABlockReachesTheHostThroughTheMessageThread)
{
    block();
    patcher->onProcess = [](VESK::EngineInterface& engine) {
        engine.sendNumMessage(0xF0EC649Cu, 0, 64.9, engine.getCurrentTime());
    };
    std::thread audio([&] { block(); });
    audio.join();
    patcher->onProcess = nullptr;
    for (int i = 0; i < 100 && processor->getLatencySamples() != 64; ++i) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    EXPECT_EQ(processor->getLatencySamples(), 64);
}

TEST(ThreadedLatencyMessage, OnlyANumberWithTheLatencyTagSetsTheLatency)
{
    auto processor = makeProcessor();
    struct Case {
        const char* what;
        VESK::MessageEvent message;
        int latency;
    };
    const VESK::MessageTag tag = 0xF0EC649Cu;
    const Case cases[] = {
        {"cut toward zero", VESK::MessageEvent(tag, 0, 0, 64.9), 64},
        {"other tag", VESK::MessageEvent(0x1234, 0, 0, 12.0), 64},
        {"a bang with the tag", VESK::MessageEvent(tag, 0, 0), 64},
        {"a list with the tag", VESK::MessageEvent(tag, 0, 0, std::make_shared<VESK::MessageList>()), 64},
        {"NaN", VESK::MessageEvent(tag, 0, 0, std::nan("")), 64},
        {"below a sample", VESK::MessageEvent(tag, 0, 0, 0.7), 0},
        {"beyond an int", VESK::MessageEvent(tag, 0, 0, 1e12), std::numeric_limits<int>::max()},
        {"negative", VESK::MessageEvent(tag, 0, 0, -5.0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processor->handleMessageEvent(c.message);
        EXPECT_EQ(processor->getLatencySamples(), c.latency);
    }
}

// The real patch: the double-precision road (in place) and the single-precision road (through
// conversion buffers) render the same signal.
TEST(ThreadedBlockPrecision, DoubleAndSingleRoadsAgree)
{
    auto single = makeProcessor();
    auto twice = makeProcessor();
    single->prepareToPlay(rate, 256);
    twice->prepareToPlay(rate, 256);
    for (int b = 0; b < 40; ++b) {
        juce::AudioBuffer<float> f(2, 256);
        juce::AudioBuffer<double> d(2, 256);
        for (int s = 0; s < 256; ++s) {
            const float x = 0.6f * static_cast<float>(std::sin(2 * M_PI * 98.0 * (b * 256 + s) / rate));
            for (int c = 0; c < 2; ++c) {
                f.setSample(c, s, x);
                d.setSample(c, s, x);
            }
        }
        juce::MidiBuffer m1, m2;
        single->processBlock(f, m1);
        twice->processBlock(d, m2);
        for (int c = 0; c < 2; ++c) {
            for (int s = 0; s < 256; ++s) {
                ASSERT_FLOAT_EQ(f.getSample(c, s), static_cast<float>(d.getSample(c, s))) << b << " " << c << " " << s;
            }
        }
    }
}

// JUCE's message queue on Linux frees its storage whenever it empties, so each message
// posted from the audio thread (the asynchronous update that hands outgoing events to the
// message thread) allocates once. The count of a bare update posted and handled as often.
std::size_t allocationsOfPostedUpdates(int times)
{
    struct Update : juce::AsyncUpdater {
        void handleAsyncUpdate() override {}
    } update;
    std::size_t allocations = 0;
    for (int i = 0; i < times; ++i) {
        {
            ombrelo_test::AllocationScope scope;
            update.triggerAsyncUpdate();
            allocations += scope.count();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return allocations;
}

// With MIDI and transport changes in every block, once the first blocks have grown the
// queues and lists, the block road allocates nothing but what JUCE's message posting does.
TEST(ThreadedBlockAllocation, ProcessBlockAllocatesNothingAfterTheFirstBlocks)
{
    auto processor = makeProcessor();
    FakePlayHead playHead;
    processor->setPlayHead(&playHead);
    processor->prepareToPlay(rate, 128);
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    std::size_t allocations = 0;
    for (int b = 0; b < 200; ++b) {
        playHead.position = {};
        playHead.position.setBpm(100.0 + b);
        playHead.position.setPpqPosition(b * 0.1);
        playHead.position.setTimeSignature(juce::AudioPlayHead::TimeSignature{b % 7 == 0 ? 3 : 4, 4});
        playHead.position.setIsPlaying(b % 10 < 5);
        const juce::uint8 sysex[] = {0xF0, 0x7D, 1, 2, 0xF7};
        midi.addEvent(sysex, 5, 3);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, b % 128), 17);
        midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.5f), 17);
        for (int s = 0; s < 128; ++s) {
            const float x = 0.5f * static_cast<float>(std::sin(2 * M_PI * 110.0 * (b * 128 + s) / rate));
            buffer.setSample(0, s, x);
            buffer.setSample(1, s, x);
        }
        {
            ombrelo_test::AllocationScope scope;
            processor->processBlock(buffer, midi);
            if (b >= 20) {
                allocations += scope.count();
            }
        }
        // The message thread's side: the asynchronous update drains the outgoing events.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    EXPECT_LE(allocations, allocationsOfPostedUpdates(180));
    processor->setPlayHead(nullptr);
}

} // namespace
