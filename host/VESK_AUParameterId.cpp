#include "VESK_AUParameterId.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

namespace VESK {

std::uint32_t auParameterIdFor(const juce::AudioProcessorParameter& parameter) {
#if JUCE_FORCE_USE_LEGACY_PARAM_IDS
    return static_cast<std::uint32_t>(parameter.getParameterIndex());
#else
    // The ID text JUCE's wrappers use: the one the JUCE base holds, not a
    // virtual override, or the index for parameters without an ID.
    juce::String id;
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&parameter))
        id = withId->paramID;
    else
        id = juce::String(parameter.getParameterIndex());

    auto number = static_cast<std::uint32_t>(id.hashCode());
#if JUCE_USE_STUDIO_ONE_COMPATIBLE_PARAMETERS
    // Some hosts refuse negative parameter numbers.
    number &= 0x7fffffffu;
#endif
    return number;
#endif
}

} // namespace VESK
