// The processor as a host finds it after createPluginFilter, constructed headlessly.
// Every processor runs the loader thread "fileLoadAndDealloc", hence the suite names.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"

namespace {

// Each test gets a fresh processor from createPluginFilter, held as juce::AudioProcessor and cast
// to VESK::JuceAudioProcessor only where a test needs its own members; the unique_ptr deletes it
// when the test ends.
class ThreadedJuceAudioProcessor : public ::testing::Test {
protected:
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
};

TEST_F(ThreadedJuceAudioProcessor, DeclaresOneStereoInputAndOneStereoOutputBus)
{
    // ASSERT here so that getBus(…, 0) below is never called on a missing bus, where JUCE returns
    // nullptr.
    ASSERT_EQ(processor->getBusCount(true), 1);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor->getBus(true, 0)->isEnabled());
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST_F(ThreadedJuceAudioProcessor, GivesTheFixedAnswers)
{
    EXPECT_EQ(processor->getName(), "Ombrelo");
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    // dynamic_cast to a reference throws std::bad_cast if the object is of another type, so this
    // line also checks what createPluginFilter returns.
    EXPECT_FALSE(dynamic_cast<VESK::JuceAudioProcessor&>(*processor).silenceInProducesSilenceOut());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_FALSE(processor->supportsDoublePrecisionProcessing());
}

// Hosts are offered the declared stereo pair only: a host granted a mono bus may still hand
// over two channels per bus, and the VST3 wrapper then processes a blank buffer.
TEST_F(ThreadedJuceAudioProcessor, ServesTheDeclaredStereoPairOnly)
{
    using Set = juce::AudioChannelSet;
    // Each case pairs one input layout with one output layout and the expected answer; stereo to
    // stereo is the only one expected to pass.
    const struct {
        const char* name;
        Set in, out;
        bool supported;
    } cases[] = {
        {"stereo to stereo", Set::stereo(), Set::stereo(), true},
        {"mono to mono", Set::mono(), Set::mono(), false},
        {"mono to stereo", Set::mono(), Set::stereo(), false},
        {"stereo to mono", Set::stereo(), Set::mono(), false},
        {"input disabled", Set::disabled(), Set::stereo(), false},
        {"output disabled", Set::stereo(), Set::disabled(), false},
        {"both disabled", Set::disabled(), Set::disabled(), false},
        {"5.1 to 5.1", Set::create5point1(), Set::create5point1(), false},
        {"mono to 5.1", Set::mono(), Set::create5point1(), false},
    };
    for (const auto& c : cases) {
        // Each layout has exactly one input bus and one output bus, matching the declared bus
        // counts, so only the channel sets differ between cases.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), c.supported) << c.name;
    }
    // A layout with no buses at all is refused as well.
    EXPECT_FALSE(dynamic_cast<VESK::JuceAudioProcessor&>(*processor).isBusesLayoutSupported({})) << "no buses";

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(Set::mono());
    mono.outputBuses.add(Set::mono());
    // Refusing the layout leaves both channel totals at two.
    EXPECT_FALSE(processor->setBusesLayout(mono));
    EXPECT_EQ(processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST_F(ThreadedJuceAudioProcessor, OffersOneUnnamedProgramThatSelectingChangesNothing)
{
    // Without a preset list there is a single program: selecting index 3 leaves the current
    // program at 0, and a rename is ignored.
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getProgramName(0), "");
    processor->setCurrentProgram(0);
    processor->setCurrentProgram(3);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    processor->changeProgramName(0, "renamed");
    EXPECT_EQ(processor->getProgramName(0), "");
}

TEST_F(ThreadedJuceAudioProcessor, PassesAudioThroughTheCoreObjectInPlace)
{
    // setPlayConfigDetails fixes the channel counts, rate and block size first; the core's rate
    // read back then shows that prepareToPlay passed 48000 through.
    processor->setPlayConfigDetails(2, 2, 48000, 512);
    processor->prepareToPlay(48000, 512);
    auto& core = dynamic_cast<VESK::JuceAudioProcessor&>(*processor).getCoreObject();
    EXPECT_EQ(core.getSampleRate(), 48000);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // The note-on is added only once; since the buffer is expected to be empty after each block,
    // blocks 1 to 3 get no MIDI at all.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    for (int block = 0; block < 4; ++block) {
        for (int s = 0; s < 512; ++s) {
            // The sample index block * 512 + s keeps the phase running across blocks, so four
            // blocks form one continuous 110 Hz sine of 2048 samples, about 436 samples per period
            // at 48 kHz.
            const float x = 0.5f * static_cast<float>(std::sin(2 * M_PI * 110.0 * (block * 512 + s) / 48000.0));
            buffer.setSample(0, s, x);
            buffer.setSample(1, s, x);
        }
        processor->processBlock(buffer, midi);
        EXPECT_TRUE(midi.isEmpty()); // the host's MIDI does not pass through
    }
    // Only the last block's output is checked, after three blocks have already run through the
    // patch.
    float peak = 0;
    for (int c = 0; c < 2; ++c) {
        for (int s = 0; s < 512; ++s) {
            ASSERT_TRUE(std::isfinite(buffer.getSample(c, s)));
            peak = std::max(peak, std::abs(buffer.getSample(c, s)));
        }
    }
    EXPECT_GT(peak, 0.0f); // at least the dry signal, at Dry 0.5
}

// Hosts do both: a block before any preparation, and a block longer than the prepared size.
TEST_F(ThreadedJuceAudioProcessor, SurvivesUnpreparedAndOversizedBlocks)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> unprepared(2, 256);
    unprepared.clear();
    // A block before any prepareToPlay; the test asks only that the call returns.
    processor->processBlock(unprepared, midi);

    processor->prepareToPlay(44100, 64);
    // With 64 prepared, this block is 16 times the prepared size, and every output sample must
    // still be finite.
    juce::AudioBuffer<float> oversized(2, 1024);
    for (int c = 0; c < 2; ++c) {
        for (int s = 0; s < 1024; ++s) {
            oversized.setSample(c, s, 0.25f);
        }
    }
    processor->processBlock(oversized, midi);
    for (int c = 0; c < 2; ++c) {
        for (int s = 0; s < 1024; ++s) {
            ASSERT_TRUE(std::isfinite(oversized.getSample(c, s))) << c << " " << s;
        }
    }

    // Fewer channels than the buses declare.
    juce::AudioBuffer<float> mono(1, 64);
    mono.clear();
    // A one-channel buffer against the two declared channels; again only the return is checked.
    processor->processBlock(mono, midi);
}

TEST(ThreadedJuceAudioProcessorLifetime, InstancesAreIndependentAndTearDownCleanly)
{
    std::unique_ptr<juce::AudioProcessor> a(createPluginFilter());
    std::unique_ptr<juce::AudioProcessor> b(createPluginFilter());
    // Only instance a is changed: b keeps its default of 0.5, before and after a is destroyed.
    a->getParameters()[0]->setValue(0.9f);
    EXPECT_FLOAT_EQ(a->getParameters()[0]->getValue(), 0.9f);
    EXPECT_FLOAT_EQ(b->getParameters()[0]->getValue(), 0.5f);
    a.reset();
    EXPECT_FLOAT_EQ(b->getParameters()[0]->getValue(), 0.5f);
    // Five instances are created, prepared and destroyed in quick succession, each starting and
    // stopping its own loader thread.
    for (int i = 0; i < 5; ++i) {
        std::unique_ptr<juce::AudioProcessor> p(createPluginFilter());
        p->prepareToPlay(44100, 64);
    }
}

} // namespace
