// The patch averages its two inputs. Where the host gives one input channel (a description
// with a mono input bus), that channel is a mono source and feeds both inputs, so Dry 1 passes
// it at unity; two channels with one silent stay a stereo source, whose average is half.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioProcessor.h"

namespace {

using json = nlohmann::json;

float dryPeak(const json& description, int inputChannels)
{
    const VESK::BinaryDataImpl store({});
    VESK::JuceAudioProcessor processor(description, json::object(), store, nullptr);
    EXPECT_EQ(processor.getTotalNumInputChannels(), inputChannels);
    processor.prepareToPlay(48000, 256);
    processor.getParameters()[0]->setValueNotifyingHost(1.0f); // Dry
    processor.getParameters()[1]->setValueNotifyingHost(0.0f); // SubMix
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    float peak = 0;
    for (int b = 0; b < 40; ++b) {
        buffer.clear();
        for (int s = 0; s < 256; ++s) {
            buffer.setSample(0, s, static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * (b * 256 + s) / 48000.0)));
        }
        processor.processBlock(buffer, midi);
        for (int ch = 0; b >= 20 && ch < 2; ++ch) {
            peak = std::max(peak, buffer.getMagnitude(ch, 0, 256));
            EXPECT_EQ(buffer.getMagnitude(ch, 0, 256), buffer.getMagnitude(0, 0, 256)) << "channel " << ch;
        }
    }
    return peak;
}

TEST(ThreadedMonoSource, OneInputChannelFeedsBothInputsOfThePatch)
{
    json mono = VESK::embeddedPatcherDescription();
    mono["inlets"] = json::parse(R"([{"type":"signal","index":1,"tag":"in1"}])");
    EXPECT_NEAR(dryPeak(mono, 1), 0.5f, 1e-3f);
    EXPECT_NEAR(dryPeak(VESK::embeddedPatcherDescription(), 2), 0.25f, 1e-3f);
}

} // namespace
