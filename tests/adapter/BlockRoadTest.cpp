// The processor's side of a block: transport changes and host MIDI into runtime events,
// the patch's MIDI back at sample offsets, the latency message, and a block road that
// neither allocates nor locks once warm. Every processor runs its loader thread: Threaded suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "RecordingPatcher.h"
#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_JuceAudioProcessorEditor.h"
#include "VESK_PluginEntry.h"
#include "VESK_PresetJSON.h"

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

// A host that brings more MIDI than a block's room: note-offs are kept over what they
// replace, and an exclusive message, which travels in pieces, reaches the patch whole or
// not at all.
TEST_F(ThreadedBlockRoad, MidiBeyondTheRoomKeepsTheNoteOffsAndOnlyWholeExclusiveMessages)
{
    const std::vector<int> sysex{0xF0, 0x7D, 1, 2, 3, 4, 0xF7}; // three pieces
    constexpr int room = static_cast<int>(VESK::JuceAudioProcessor::midiListRoom);
    struct Case {
        const char* what;
        int notesFirst;   // note-ons at sample 0
        int sysexes;      // then exclusive messages at sample 1
        int noteOffs;     // then note-offs at sample 2
        int wholeSysexes; // what the patch gets
        int notesKept;
    };
    const Case cases[] = {
        {"note-offs in place of the latest exclusive message, all of its pieces", 0, room / 3, 3, room / 3 - 1, 0},
        {"an exclusive message without the room for all its pieces", room - 2, 1, 0, 0, room - 2},
    };
    block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        juce::MidiBuffer midi;
        for (int i = 0; i < c.notesFirst; ++i) {
            midi.addEvent(juce::MidiMessage::noteOn(1, i % 128, 0.5f), 0);
        }
        const std::vector<juce::uint8> sysexBytes(sysex.begin(), sysex.end());
        for (int i = 0; i < c.sysexes; ++i) {
            midi.addEvent(sysexBytes.data(), static_cast<int>(sysexBytes.size()), 1);
        }
        for (int i = 0; i < c.noteOffs; ++i) {
            midi.addEvent(juce::MidiMessage::noteOff(1, i % 128), 2);
        }
        patcher->received.clear();
        block(midi);
        // The pieces joined again: a message begins with a status byte, the end byte aside.
        std::vector<std::vector<int>> messages;
        for (const ReceivedEvent& e : patcher->ofKind(ReceivedEvent::Midi)) {
            if (messages.empty() || (e.bytes[0] >= 0x80 && e.bytes[0] != 0xF7)) {
                messages.emplace_back();
            }
            messages.back().insert(messages.back().end(), e.bytes.begin(), e.bytes.end());
        }
        int wholeSysexes = 0, notes = 0, noteOffs = 0;
        for (const auto& m : messages) {
            if (m[0] == 0xF0) {
                EXPECT_EQ(m, sysex);
                ++wholeSysexes;
            } else {
                ++(m[0] == 0x90 ? notes : noteOffs);
            }
        }
        EXPECT_EQ(wholeSysexes, c.wholeSysexes);
        EXPECT_EQ(notes, c.notesKept);
        EXPECT_EQ(noteOffs, c.noteOffs);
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

// What a busy host does: blocks of every length up to the prepared maximum, notes and
// controllers, an automation change in most blocks, the transport moving, a program change
// now and then, and the editor open, which has an interface of its own. Once the first
// blocks have given the audio thread its queue producers, that thread allocates, frees and
// locks nothing, in our code or JUCE's: outgoing events only mark a flag, and the message
// thread drains them.
TEST(ThreadedBlockAllocation, BlocksOfAnyLengthWithMidiAndAutomationAllocateAndLockNothing)
{
    constexpr int maxFrames = 512;
    constexpr int blocks = 3000;
    constexpr int warmUp = 8;
    // The shipped description with two programs after the start-up state: one that sets all
    // the patch's parameters, one that sets two and none of its sub-patchers.
    const nlohmann::json presets = nlohmann::json::array(
        {{{"name", "full"}, {"preset", VESK::convertPresetToJSONObj(*makeProcessor()->getCoreObject().getPresetSync())}},
         {{"name", "partial"}, {"preset", {{"SubMix", {{"value", 0.25}}}, {"Dry", {{"value", 0.75}}}}}}});
    VESK::BinaryDataImpl::Table table;
    VESK::BinaryDataImpl data(table);
    auto processor = std::make_unique<VESK::JuceAudioProcessor>(VESK::embeddedPatcherDescription(), presets, data,
                                                                 nullptr);
    ASSERT_EQ(processor->getNumPrograms(), 3);
    VESK::CoreObject& core = processor->getCoreObject();
    FakePlayHead playHead;
    processor->setPlayHead(&playHead);
    processor->prepareToPlay(rate, maxFrames);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    auto* ownEditor = dynamic_cast<VESK::VESKAudioProcessorEditor*>(editor.get());
    ASSERT_NE(ownEditor, nullptr);
    const juce::Array<juce::AudioProcessorParameter*>& parameters = processor->getParameters();
    ASSERT_GT(parameters.size(), 0);

    juce::AudioBuffer<float> buffer(2, maxFrames);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::atomic<int> processed{0};
    std::atomic<int> drained{0};
    std::size_t allocations = 0, frees = 0, locks = 0, automated = 0, notes = 0;
    // The message thread changes the program after each of these blocks; the next applies it.
    auto programChangeAfter = [](int b) { return b % 600 == 300; };
    auto programOf = [](int b) { return (b / 600) % 3; };
    // Whether the core's values are those the program sets: the start-up values for the
    // first two, its own two for the partial one.
    auto holdsProgram = [&core](int program) {
        for (VESK::ParameterIndex i = 0; i < core.getNumParameters(); ++i) {
            VESK::ParameterInfo info;
            core.getParameterInfo(i, &info);
            const std::string id = core.getParameterId(i);
            double expected = info.initialValue;
            if (program == 2) {
                if (id != "SubMix" && id != "Dry") {
                    continue;
                }
                expected = id == "SubMix" ? 0.25 : 0.75;
            }
            if (std::fabs(core.getParameterValue(i) - expected) > 1e-9) {
                return false;
            }
        }
        return true;
    };
    std::vector<std::size_t> programAllocations, programFrees; // of each block that applies one
    std::size_t programsApplied = 0;
    std::vector<int> lengths;
    lengths.reserve(blocks);
    programAllocations.reserve(8);
    programFrees.reserve(8);

    std::thread audio([&] {
        std::mt19937 random(18);
        auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        std::vector<int> sounding;
        sounding.reserve(256);
        double position = 0;
        for (int b = 0; b < blocks; ++b) {
            const int frames = uniform(1, maxFrames);
            lengths.push_back(frames);
            buffer.setSize(2, frames, false, false, true);
            for (int s = 0; s < frames; ++s) {
                const float x = 0.5f * static_cast<float>(std::sin(2 * M_PI * 110.0 * (position + s) / rate));
                buffer.setSample(0, s, x);
                buffer.setSample(1, s, x);
            }
            position += frames;
            midi.clear();
            for (int e = uniform(0, 6); e > 0; --e) {
                const int at = uniform(0, frames - 1);
                const int kind = uniform(0, 2);
                if (kind == 0 || (kind == 1 && sounding.empty())) {
                    const int note = uniform(36, 84);
                    sounding.push_back(note);
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), at);
                    ++notes;
                } else if (kind == 1) {
                    midi.addEvent(juce::MidiMessage::noteOff(1, sounding.back()), at);
                    sounding.pop_back();
                } else {
                    const int controllers[] = {0, 1, 7, 64};
                    midi.addEvent(juce::MidiMessage::controllerEvent(1, controllers[uniform(0, 3)], uniform(0, 127)),
                                  at);
                }
            }
            playHead.position = {};
            playHead.position.setBpm(100.0 + (b / 50) % 40);
            playHead.position.setPpqPosition(position / rate * 2);
            playHead.position.setTimeSignature(juce::AudioPlayHead::TimeSignature{b % 300 < 150 ? 4 : 3, 4});
            playHead.position.setIsPlaying(b % 500 < 400);
            const bool appliesProgram = b > 0 && programChangeAfter(b - 1);
            // No automation races the program's values in the block that applies it.
            const bool automate = uniform(0, 9) < 8 && !appliesProgram;
            juce::AudioProcessorParameter* parameter = parameters[uniform(0, parameters.size() - 1)];
            const auto value = static_cast<float>(uniform(0, 1000)) / 1000.0f;
            {
                ombrelo_test::AllocationScope allocationScope;
                ombrelo_test::FreeScope freeScope;
                ombrelo_test::LockScope lockScope;
                // A host's automation reaches the parameter on the audio thread, before the block.
                if (automate) {
                    parameter->setValue(value);
                }
                processor->processBlock(buffer, midi);
                if (b >= warmUp) {
                    allocations += allocationScope.count();
                    frees += freeScope.count();
                    locks += lockScope.count();
                    automated += automate ? 1 : 0;
                }
                if (appliesProgram) {
                    programAllocations.push_back(allocationScope.count());
                    programFrees.push_back(freeScope.count());
                }
            }
            // The message thread drains before the next block, so the outgoing queues never
            // have to grow however fast this thread runs.
            processed.store(b + 1);
            while (drained.load() < b + 1) {
                std::this_thread::yield();
            }
        }
    });
    for (int done = 0; done < blocks;) {
        if (processed.load() > done) {
            // The message thread turns as in a host (whatever was posted to it is delivered),
            // and drains for certain, timer or not.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            processor->handleAsyncUpdate();
            ownEditor->handleAsyncUpdate();
            done = processed.load();
            if (programChangeAfter(done - 2)) {
                programsApplied += holdsProgram(programOf(done - 2)) ? 1 : 0;
            }
            if (programChangeAfter(done - 1)) {
                processor->setCurrentProgram(programOf(done - 1));
            }
            drained.store(done);
        } else {
            std::this_thread::yield();
        }
    }
    audio.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50); // the rows' timers

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
    const std::vector<std::size_t> none(5, 0);
    EXPECT_EQ(programAllocations, none);
    EXPECT_EQ(programFrees, none);
    EXPECT_EQ(programsApplied, none.size());
    if (ombrelo_test::countsLocks()) {
        EXPECT_EQ(locks, 0u);
        // The counter does see our locks and JUCE's.
        ombrelo_test::LockScope seen;
        std::mutex ours;
        { std::lock_guard<std::mutex> lock(ours); }
        juce::CriticalSection juces;
        { const juce::ScopedLock lock(juces); }
        EXPECT_EQ(seen.count(), 2u);
    }
    // The pattern really was one of changing lengths, automation and notes.
    EXPECT_GT(automated, blocks / 2u);
    EXPECT_GT(notes, static_cast<std::size_t>(blocks));
    EXPECT_EQ(*std::min_element(lengths.begin(), lengths.end()), 1);
    EXPECT_GT(*std::max_element(lengths.begin(), lengths.end()), maxFrames - 8);
    editor.reset();
    processor->setPlayHead(nullptr);
}

} // namespace
