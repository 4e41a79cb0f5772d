// A host that releases and prepares the plug-in again (deactivate, reactivate), or calls
// reset(), expects it to start from a clean signal state: two exports of one session must
// come out the same. The parameters and the state stay as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"

namespace {

constexpr double rate = 48000;
constexpr int frames = 512;

std::string stateOf(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block.toString().toStdString();
}

// Half a second of a decaying low E, then a G: the tracker, the filters and both voices all
// hold something at its end.
std::vector<float> render(juce::AudioProcessor& processor)
{
    const int blocks = 48;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, frames);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        for (int s = 0; s < frames; ++s) {
            const double t = (b * frames + s) / rate;
            const double f = b < blocks / 2 ? 82.41 : 98.0;
            const auto x = static_cast<float>(0.5 * std::exp(-2 * t) * std::sin(2 * M_PI * f * t));
            buffer.setSample(0, s, x);
            buffer.setSample(1, s, x);
        }
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch) {
            out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + frames);
        }
        dynamic_cast<VESK::JuceAudioProcessor&>(processor).handleAsyncUpdate();
    }
    return out;
}

TEST(ThreadedCleanStart, RendersWithAReactivationOrAResetBetweenThemAreBitIdentical)
{
    const struct {
        const char* name;
        std::function<void(juce::AudioProcessor&)> between;
    } roads[] = {
        {"release and prepare", [](juce::AudioProcessor& p) { p.releaseResources(); p.prepareToPlay(rate, frames); }},
        {"reset", [](juce::AudioProcessor& p) { p.reset(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
        processor->prepareToPlay(rate, frames);
        processor->getParameters()[1]->setValueNotifyingHost(0.9f); // SubMix: the voices loud
        render(*processor);
        const std::string state = stateOf(*processor);

        road.between(*processor);
        const std::vector<float> first = render(*processor);
        road.between(*processor);
        const std::vector<float> second = render(*processor);

        ASSERT_EQ(first.size(), second.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            differing += first[i] != second[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "of " << first.size() << " samples";
        EXPECT_EQ(stateOf(*processor), state);
        EXPECT_FLOAT_EQ(processor->getParameters()[1]->getValue(), 0.9f);
    }
}

} // namespace
