// A mono track, as a host negotiates it with the built VST3 and LV2 through JUCE's hosting.
//
// A host with a mono track asks for mono buses first. The plug-in refuses every layout but the
// declared stereo pair (a host granted a mono bus may still hand over two channels per bus,
// and the VST3 wrapper then processes a blank buffer), so the host feeds the stereo pair with
// the track on one channel. The output must carry the sub-octave on both channels.
#include "BassPhrase.h"
#include "Hosts.h"
#include "JuceHostedOmbrelo.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace ombrelo_e2e {
namespace {

using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout pair(const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

// The track's signal on input channel 0 only, in blocks; every output channel comes back.
std::vector<std::vector<float>> renderMonoTrack(juce::AudioPluginInstance& plugin, const std::vector<float>& track)
{
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    std::vector<std::vector<float>> out(static_cast<std::size_t>(plugin.getTotalNumOutputChannels()),
                                        std::vector<float>(track.size()));
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < track.size(); start += blockSize) {
        const int frames = static_cast<int>(std::min<std::size_t>(blockSize, track.size() - start));
        buffer.setSize(channels, frames, false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, track.data() + start, frames);
        midi.clear();
        plugin.processBlock(buffer, midi);
        for (std::size_t ch = 0; ch < out.size(); ++ch)
            std::copy_n(buffer.getReadPointer(static_cast<int>(ch)), frames, out[ch].data() + start);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    return out;
}

TEST(MonoTrack, OnlyTheStereoPairIsServedAndItSoundsWithTheTrackOnOneChannel)
{
    for (const Host host : {Host::vst3, Host::lv2}) {
        SCOPED_TRACE(hostName(host));
        const auto hosted = openJuceHosted(host);
        juce::AudioPluginInstance& plugin = hosted->instance();
        plugin.releaseResources();
        for (const auto& [in, out] : {std::pair{Set::mono(), Set::mono()}, std::pair{Set::mono(), Set::stereo()},
                                      std::pair{Set::stereo(), Set::mono()}}) {
            EXPECT_FALSE(plugin.checkBusesLayoutSupported(pair(in, out)))
                << in.getDescription() << " to " << out.getDescription();
        }

        const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
        const auto& note = ombrelo_render::bassPhraseNotes().back();
        const auto from = std::size_t((note.start + 0.2) * sampleRate);
        const auto to = std::size_t((note.start + note.length) * sampleRate);
        const double fundamental = levelAt(phrase, from, to, note.frequency);
        const double subInInput = levelAt(phrase, from, to, note.frequency / 2);

        ASSERT_TRUE(plugin.setBusesLayout(pair(Set::stereo(), Set::stereo())));
        plugin.setRateAndBufferSizeDetails(sampleRate, blockSize);
        plugin.prepareToPlay(sampleRate, blockSize);
        ASSERT_EQ(plugin.getTotalNumInputChannels(), 2);
        ASSERT_EQ(plugin.getTotalNumOutputChannels(), 2);

        const auto out = renderMonoTrack(plugin, phrase);
        for (std::size_t ch = 0; ch < out.size(); ++ch) {
            const double sub = levelAt(out[ch], from, to, note.frequency / 2);
            EXPECT_GT(sub, 0.05 * fundamental) << "output channel " << ch;
            EXPECT_GT(sub, 20.0 * subInInput) << "output channel " << ch;
        }
    }
}

} // namespace
} // namespace ombrelo_e2e
