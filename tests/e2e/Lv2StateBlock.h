#pragma once
// JUCE's LV2 hosting saves a plug-in as a Turtle preset, and JUCE's LV2 wrapper stores the
// plug-in's block in it as one string property (<plug-in URI>:StateString) in JUCE's own
// base64. These take the plug-in's block out of such a preset and put one into it.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace ombrelo_e2e {

// Throws std::runtime_error when the preset holds no such property.
std::vector<std::uint8_t> pluginBlockFromLv2HostState(const juce::MemoryBlock& hostState, const juce::String& pluginUri);

// `hostState`: a preset the same instance saved, so that everything but the block is what
// this host itself writes and reads.
juce::MemoryBlock lv2HostStateForPluginBlock(const juce::MemoryBlock& hostState, const juce::String& pluginUri,
                                             const std::vector<std::uint8_t>& block);

} // namespace ombrelo_e2e
