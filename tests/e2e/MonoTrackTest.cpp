// A mono track, as a host negotiates it with the built VST3 through JUCE's VST3 hosting.
//
// A host with a mono track first asks for mono in and stereo out. The plug-in refuses that
// unmatched pair (a host that was granted it may still hand over two input channels, and
// the wrapper then processes silence), so the host settles on a pair the plug-in serves:
// mono to mono, or stereo to stereo fed with the track on one channel. Either way the
// output must carry the sub-octave.
#include "BassPhrase.h"
#include "Hosts.h"
#include "JuceHostedOmbrelo.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <algorithm>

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

TEST(MonoTrack, Vst3RefusesTheUnmatchedPairAndSoundsOnThePairsItServes)
{
    const auto hosted = openJuceHosted(Host::vst3);
    juce::AudioPluginInstance& plugin = hosted->instance();
    plugin.releaseResources();
    EXPECT_FALSE(plugin.checkBusesLayoutSupported(pair(Set::mono(), Set::stereo())));
    EXPECT_FALSE(plugin.checkBusesLayoutSupported(pair(Set::stereo(), Set::mono())));

    const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    const auto& note = ombrelo_render::bassPhraseNotes().back();
    const auto from = std::size_t((note.start + 0.2) * sampleRate);
    const auto to = std::size_t((note.start + note.length) * sampleRate);
    const double fundamental = levelAt(phrase, from, to, note.frequency);
    const double subInInput = levelAt(phrase, from, to, note.frequency / 2);

    for (const Set& set : {Set::mono(), Set::stereo()}) {
        SCOPED_TRACE(set.getDescription().toStdString());
        plugin.releaseResources();
        ASSERT_TRUE(plugin.setBusesLayout(pair(set, set)));
        plugin.setRateAndBufferSizeDetails(sampleRate, blockSize);
        plugin.prepareToPlay(sampleRate, blockSize);
        ASSERT_EQ(plugin.getTotalNumInputChannels(), set.size());
        ASSERT_EQ(plugin.getTotalNumOutputChannels(), set.size());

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
