// While a host bypasses the plug-in, JUCE's wrappers call processBlockBypassed instead of
// processBlock. The audio must pass unchanged, and the host's edits must still reach the
// patch: the state the host saves is read from the patch.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "RecordingPatcher.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"

namespace {

constexpr double rate = 48000;
constexpr int frames = 256;

juce::AudioProcessorParameter& named(juce::AudioProcessor& processor, const std::string& name)
{
    for (auto* parameter : processor.getParameters()) {
        if (parameter->getName(64).toStdString() == name) {
            return *parameter;
        }
    }
    throw std::runtime_error("no parameter " + name);
}

void drain(juce::AudioProcessor& processor) { dynamic_cast<VESK::JuceAudioProcessor&>(processor).handleAsyncUpdate(); }

template <typename Sample>
void fill(juce::AudioBuffer<Sample>& buffer, int block)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        for (int s = 0; s < frames; ++s) {
            const double t = (block * frames + s) / rate;
            buffer.setSample(ch, s, static_cast<Sample>(0.4 * std::sin(2 * M_PI * (ch == 0 ? 82.4 : 110.0) * t)));
        }
    }
}

// Both precisions: the bypassed block hands back exactly what came in.
template <typename Sample>
void runBypassed(juce::AudioProcessor& processor, int blocks)
{
    juce::AudioBuffer<Sample> buffer(2, frames), input(2, frames);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        fill(buffer, b);
        input.makeCopyOf(buffer);
        processor.processBlockBypassed(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) {
            for (int s = 0; s < frames; ++s) {
                ASSERT_EQ(buffer.getSample(ch, s), input.getSample(ch, s)) << "block " << b << " channel " << ch;
            }
        }
        drain(processor);
    }
}

TEST(ThreadedBypass, EditsMadeWhileBypassedSurviveASaveAndRestoreAndTheAudioPassesUnchanged)
{
    for (const bool doublePrecision : {false, true}) {
        SCOPED_TRACE(doublePrecision ? "double" : "float");
        std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
        processor->prepareToPlay(rate, frames);
        // Bypassed from the first block on, as a host that instantiates bypassed does.
        named(*processor, "Dry").setValueNotifyingHost(0.2f);
        named(*processor, "SubMix").setValueNotifyingHost(0.9f);
        named(*processor, "Sub-2").setValueNotifyingHost(1.0f);
        if (doublePrecision) {
            runBypassed<double>(*processor, 20);
        } else {
            runBypassed<float>(*processor, 20);
        }
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);

        std::unique_ptr<juce::AudioProcessor> restored{createPluginFilter()};
        restored->prepareToPlay(rate, frames);
        restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_NEAR(named(*restored, "Dry").getValue(), 0.2f, 1e-6f);
        EXPECT_NEAR(named(*restored, "SubMix").getValue(), 0.9f, 1e-6f);
        EXPECT_NEAR(named(*restored, "Sub-2").getValue(), 1.0f, 1e-6f);
    }
}

// A host that hands a bypassed block longer than it prepared for breaks its own rules; the
// block still passes unchanged, the patch's time follows it, and nothing grows on the way.
TEST(ThreadedBypass, ABlockLongerThanPreparedPassesUnchangedAndAllocatesNothing)
{
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    processor->prepareToPlay(rate, 64);
    auto& vesk = dynamic_cast<VESK::JuceAudioProcessor&>(*processor);
    juce::AudioBuffer<float> buffer(2, frames), input(2, frames);
    juce::MidiBuffer midi;
    midi.ensureSize(256);
    juce::AudioBuffer<float> prepared(2, 64);
    prepared.clear();
    processor->processBlockBypassed(prepared, midi); // warm-up: the patch's start-up events
    drain(*processor);
    const double before = vesk.getCoreObject().getCurrentTime();
    fill(buffer, 1);
    input.makeCopyOf(buffer);
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.8f), 200);
    std::size_t allocations = 0;
    {
        ombrelo_test::AllocationScope scope;
        processor->processBlockBypassed(buffer, midi);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_NEAR(vesk.getCoreObject().getCurrentTime() - before, 1000.0 * frames / rate, 1e-9);
    for (int ch = 0; ch < 2; ++ch) {
        for (int s = 0; s < frames; ++s) {
            ASSERT_EQ(buffer.getSample(ch, s), input.getSample(ch, s)) << "channel " << ch << " sample " << s;
        }
    }
}

// The patch sends a note from every piece of a bypassed block longer than prepared: each
// reaches the host at its piece's place in the block, none comes back to the patch as
// input, and nothing from one block is left over for the next.
TEST(ThreadedBypass, ThePatchsMidiFromEveryPieceOfALongBlockReachesTheHostInPlace)
{
    constexpr int prepared = 64;
    std::unique_ptr<VESK::JuceAudioProcessor> processor{
        dynamic_cast<VESK::JuceAudioProcessor*>(createPluginFilter())};
    auto* patcher = new ombrelo_test::RecordingPatcher();
    ASSERT_TRUE(processor->getCoreObject().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(patcher)));
    processor->prepareToPlay(rate, prepared);
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    juce::AudioBuffer<float> warmUp(2, prepared);
    warmUp.clear();
    processor->processBlockBypassed(warmUp, midi); // the new patcher's start-up
    drain(*processor);
    int note = 0;
    patcher->onProcess = [&note](VESK::EngineInterface& engine) {
        engine.sendMidiEvent(0, 0x90, 60 + note++, 100, engine.getCurrentTime());
    };
    // The host's own note in the last block only: the recording patcher allocates as it
    // records, so the blocks that count allocations bring none.
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const bool hostNote = b == 2;
        note = 0;
        patcher->received.clear();
        buffer.clear();
        midi.clear();
        if (hostNote) {
            midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.8f), 200);
        }
        std::size_t allocations = 0;
        {
            ombrelo_test::AllocationScope scope;
            processor->processBlockBypassed(buffer, midi);
            allocations = scope.count();
        }
        drain(*processor);
        if (!hostNote) {
            EXPECT_EQ(allocations, 0u);
        }
        std::vector<std::pair<int, int>> sent; // sample, note
        for (const auto metadata : midi) {
            const auto message = metadata.getMessage();
            EXPECT_TRUE(message.isNoteOn());
            sent.emplace_back(metadata.samplePosition, message.getNoteNumber());
        }
        const std::vector<std::pair<int, int>> expected{{0, 60}, {64, 61}, {128, 62}, {192, 63}};
        EXPECT_EQ(sent, expected);
        const auto heard = patcher->ofKind(ombrelo_test::ReceivedEvent::Midi);
        ASSERT_EQ(heard.size(), hostNote ? 1u : 0u);
        if (hostNote) {
            EXPECT_EQ(heard[0].bytes[0], 0x90);
            EXPECT_EQ(heard[0].bytes[1], 40);
        }
    }
}

} // namespace
