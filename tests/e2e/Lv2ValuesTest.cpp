// What JUCE's LV2 hosting reads of the plug-in's parameters after instantiation and after a
// state restore.
//
// An LV2 host learns a value only from the patch:Set messages that JUCE's LV2 wrapper writes
// in the block after the plug-in told it of the value; nothing reaches the host between the
// restore and that block. So each check runs blocks and delivers messages before it reads.
#include "Hosts.h"
#include "JuceHostedOmbrelo.h"
#include "Rendering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ombrelo_e2e {
namespace {

// The plug-in's own values, from the state block it saves; these parameters range over 0 to 1,
// so the saved value is the normalised one.
const char* const unitParameters[] = {"Dry", "SubMix", "Range", "Sub-1", "Sub-2"};

float savedValue(HostedOmbrelo& plugin, const char* name)
{
    const std::vector<std::uint8_t> block = plugin.pluginState();
    const juce::var state = juce::JSON::parse(juce::String::fromUTF8(reinterpret_cast<const char*>(block.data())));
    return static_cast<float>(static_cast<double>(state[name]["value"]));
}

bool hostReadsSavedValues(HostedOmbrelo& plugin)
{
    for (const char* name : unitParameters)
        if (!(std::fabs(plugin.parameter(name) - savedValue(plugin, name)) <= 1e-6f)) return false;
    return true;
}

std::vector<std::uint8_t> blockOf(const std::string& json)
{
    std::vector<std::uint8_t> block(json.begin(), json.end());
    block.push_back(0);
    return block;
}

// MIDI control change 0 moves four parameters inside the patch, which no host hears of; a
// restore that names only Dry leaves them where they are. After the restore the host must read
// every value the plug-in really has, not the ones it last heard.
TEST(Lv2Values, AfterARestoreTheHostReadsEveryRealValue)
{
    const auto hosted = openJuceHosted(Host::lv2);
    hosted->prepare(sampleRate, blockSize);
    settle(*hosted);

    juce::AudioBuffer<float> buffer(2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, 100), 0);
    hosted->instance().processBlock(buffer, midi);
    settle(*hosted);
    ASSERT_NE(savedValue(*hosted, "SubMix"), 0.5f) << "the controller changed nothing";

    hosted->restorePluginState(blockOf(R"({"Dry":{"value":0.25}})"));
    settle(*hosted, [&] { return hostReadsSavedValues(*hosted); });
    EXPECT_NEAR(savedValue(*hosted, "Dry"), 0.25f, 1e-6f);
    for (const char* name : unitParameters)
        EXPECT_NEAR(hosted->parameter(name), savedValue(*hosted, name), 1e-6f) << name;
}

// Start-up sets the values without telling the host, so the plug-in announces them once it
// has started; a plug-in instantiated bypassed starts as well and announces them too. JUCE's
// LV2 hosting restores the old instance's state into the one it makes when preparing, and
// that restore announces the values as well: the start-up announcement alone is seen by the
// plain host in lilv/.
TEST(Lv2Values, AfterInstantiationTheHostReadsEveryRealValueAlsoWhenBypassed)
{
    for (const bool bypassed : {false, true}) {
        SCOPED_TRACE(bypassed ? "bypassed" : "active");
        const auto hosted = openJuceHosted(Host::lv2);
        hosted->prepare(sampleRate, blockSize);
        if (bypassed) { // before the first block
            juce::AudioProcessorParameter* bypass = hosted->instance().getBypassParameter();
            ASSERT_NE(bypass, nullptr);
            bypass->setValue(1.0f);
        }
        settle(*hosted, [&] { return hostReadsSavedValues(*hosted); });
        for (const char* name : unitParameters)
            EXPECT_NEAR(hosted->parameter(name), savedValue(*hosted, name), 1e-6f) << name;
    }
}

} // namespace
} // namespace ombrelo_e2e
