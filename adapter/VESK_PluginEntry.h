#pragma once
// The factory JUCE's wrappers (and our host stand-in) call once per plug-in instance;
// the caller owns the result.
#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
