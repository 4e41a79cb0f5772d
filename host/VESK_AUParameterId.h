#pragma once
// The parameter numbers an Audio Unit host sees, derived from the host parameter
// IDs the way JUCE's Audio Unit wrapper derives them.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace VESK {

std::uint32_t auParameterIdFor(const juce::AudioProcessorParameter& parameter);

} // namespace VESK
