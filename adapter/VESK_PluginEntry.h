#pragma once
// The factory JUCE's wrappers (and our host stand-in) call once per plug-in instance;
// the caller owns the result.
#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace VESK {

// The processor createPluginFilter last made on the calling thread, once: for a wrapper of
// JUCE's wrapper that must reach the processor JUCE's wrapper made. Null when none was made
// since the last call.
juce::AudioProcessor* takeProcessorCreatedOnThisThread();

} // namespace VESK
