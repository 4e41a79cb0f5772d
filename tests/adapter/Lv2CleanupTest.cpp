// The LV2 entry's cleanup stops the processor's timer before JUCE's cleanup tears down the
// instance and its listeners, which a timer pass meanwhile would call into. JUCE's descriptor
// is stood in for here, so that its cleanup can look at the timer before it destroys anything.
#include <gtest/gtest.h>

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <string>

#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"

extern "C" const LV2_Descriptor* lv2_descriptor(std::uint32_t index);

namespace {

bool tornDown = false;
bool timerStoppedAtTeardown = false;

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return createPluginFilter();
}

void cleanup(LV2_Handle handle)
{
    auto* processor = static_cast<VESK::JuceAudioProcessor*>(static_cast<juce::AudioProcessor*>(handle));
    tornDown = true;
    timerStoppedAtTeardown = processor->outgoingEventsTimerStopped();
    delete processor;
}

LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    auto& uris = *static_cast<std::map<std::string, LV2_URID>*>(handle);
    return uris.emplace(uri, static_cast<LV2_URID>(uris.size() + 1)).first->second;
}

} // namespace

// The name under which JUCE's own descriptor is built into the LV2 bundle.
extern "C" const LV2_Descriptor* VESK_juceLv2Descriptor(std::uint32_t index)
{
    static const LV2_Descriptor juce{"urn:ombrelo:test", instantiate, nullptr, nullptr, nullptr, nullptr, cleanup,
                                     nullptr};
    return index == 0 ? &juce : nullptr;
}

namespace {

TEST(Lv2Cleanup, TheTimerIsStoppedBeforeJucesTeardown)
{
    std::map<std::string, LV2_URID> uris;
    LV2_URID_Map map{&uris, mapUri};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* const features[] = {&mapFeature, nullptr};
    const LV2_Descriptor* descriptor = lv2_descriptor(0);
    ASSERT_NE(descriptor, nullptr);
    LV2_Handle handle = descriptor->instantiate(descriptor, 48000.0, "/", features);
    ASSERT_NE(handle, nullptr);

    descriptor->cleanup(handle);
    ASSERT_TRUE(tornDown);
    EXPECT_TRUE(timerStoppedAtTeardown);
}

} // namespace
