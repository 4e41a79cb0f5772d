// What a plain LV2 host hears of the parameters after it instantiates the plug-in and after it
// restores a state: an LV2 host learns a value from the plug-in's patch:Set messages alone.
#include "BassPhrase.h"
#include "LilvHostedOmbrelo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace ombrelo_lilv {
namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

const auto blockTime = std::chrono::microseconds(static_cast<long>(1e6 * blockSize / sampleRate));

// The plug-in tells its wrapper on its own message thread, and the wrapper writes the messages
// in a later block: the host runs blocks, at about a device's pace, until it has heard every
// value. The bound only catches a plug-in that never announces.
void waitToHearAll(LilvHostedOmbrelo& plugin, const std::map<std::string, LilvHostedOmbrelo::Parameter>& parameters)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
        plugin.run();
        bool all = true;
        for (const auto& parameter : parameters) {
            all = all && plugin.announced().count(parameter.first) != 0;
        }
        if (all) {
            return;
        }
        std::this_thread::sleep_for(blockTime);
    }
}

// The host restores nothing when it starts the plug-in, so the values reach it only if the
// plug-in announces them once it has started.
TEST(Lv2ValuesAtInstantiation, APlainHostHearsEveryStartValueAlsoWhenBypassed)
{
    for (const float enabled : {1.0f, 0.0f}) {
        SCOPED_TRACE(enabled == 1.0f ? "enabled" : "bypassed");
        LilvHostedOmbrelo plugin(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
        const auto parameters = plugin.writableParameters();
        ASSERT_EQ(parameters.size(), 9u) << "the description lists another set of writable parameters";
        plugin.setEnabled(enabled);
        plugin.activate();

        waitToHearAll(plugin, parameters);
        for (const auto& [uri, parameter] : parameters) {
            const auto heard = plugin.announced().find(uri);
            if (heard == plugin.announced().end()) {
                ADD_FAILURE() << parameter.label << " (" << uri << ") was never announced";
            } else {
                EXPECT_NEAR(heard->second, parameter.defaultValue, 1e-5f) << parameter.label;
            }
        }
    }
}

// A restore of a block that names Dry alone leaves the other values as they were. The host has
// forgotten what it heard before, and must hear every value again: the restore pushes only the
// values it sets.
TEST(Lv2ValuesAfterRestore, APlainHostHearsEveryValueAlsoTheOnesTheRestoreLeftAlone)
{
    LilvHostedOmbrelo plugin(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
    const auto parameters = plugin.writableParameters();
    plugin.activate();
    waitToHearAll(plugin, parameters);
    const auto dry = std::find_if(parameters.begin(), parameters.end(),
                                  [](const auto& parameter) { return parameter.second.label == "Dry"; });
    ASSERT_NE(dry, parameters.end());
    ASSERT_NE(dry->second.defaultValue, 0.25f);

    plugin.forgetAnnounced();
    plugin.restoreStateBlock(R"({"Dry":{"value":0.25}})");
    waitToHearAll(plugin, parameters);
    for (const auto& [uri, parameter] : parameters) {
        const auto heard = plugin.announced().find(uri);
        if (heard == plugin.announced().end()) {
            ADD_FAILURE() << parameter.label << " (" << uri << ") was not announced after the restore";
        } else {
            EXPECT_NEAR(heard->second, uri == dry->first ? 0.25f : parameter.defaultValue, 1e-5f) << parameter.label;
        }
    }
}

// A host that sends two values of Dry in every block, 1 - v and then v, to fresh instances side
// by side, each fed the same phrase: every block of each sounds as that of an instance sent v
// alone, whatever the plug-ins' message threads do meanwhile. v holds for a few blocks at a time,
// so that a block's v is often the one before it.
TEST(Lv2ValuesInABlock, FreshInstancesSideBySideEndEveryBlockOnTheValueSentLast)
{
    constexpr int Instances = 4;
    constexpr int Blocks = 240;
    const std::vector<float> phrase = ombrelo_render::bassPhrase(sampleRate);
    auto reference = std::make_unique<LilvHostedOmbrelo>(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize);
    const auto parameters = reference->writableParameters();
    const auto dry = std::find_if(parameters.begin(), parameters.end(),
                                  [](const auto& parameter) { return parameter.second.label == "Dry"; });
    ASSERT_NE(dry, parameters.end());
    std::vector<std::unique_ptr<LilvHostedOmbrelo>> pairs;
    for (int i = 0; i < Instances; ++i) {
        pairs.push_back(
            std::make_unique<LilvHostedOmbrelo>(OMBRELO_LV2_BUNDLE, OMBRELO_LV2_URI, sampleRate, blockSize));
    }
    reference->activate();
    for (auto& plugin : pairs) {
        plugin->activate();
    }

    for (int b = 0; b < Blocks; ++b) {
        const float v = 0.2f + 0.15f * static_cast<float>((b / 3) % 5);
        const std::size_t offset = static_cast<std::size_t>(b * blockSize) % (phrase.size() - blockSize);
        const auto start = phrase.begin() + static_cast<std::ptrdiff_t>(offset);
        const std::vector<float> mono(start, start + blockSize);
        reference->sendSet(dry->first, v);
        const auto expected = reference->render({mono, mono});
        for (int i = 0; i < Instances; ++i) {
            pairs[i]->sendSet(dry->first, 1.0f - v);
            pairs[i]->sendSet(dry->first, v);
            const auto got = pairs[i]->render({mono, mono});
            float largest = 0.0f;
            for (std::size_t channel = 0; channel < got.size(); ++channel) {
                for (std::size_t frame = 0; frame < got[channel].size(); ++frame) {
                    largest = std::max(largest, std::fabs(got[channel][frame] - expected[channel][frame]));
                }
            }
            ASSERT_LT(largest, 1e-6f) << "instance " << i << ", block " << b;
        }
    }
}

} // namespace
} // namespace ombrelo_lilv
