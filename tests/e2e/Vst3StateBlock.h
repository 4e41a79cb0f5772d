#pragma once
// JUCE's VST3 hosting saves a plug-in as XML holding the component's state stream, and
// JUCE's VST3 wrapper appends its own private data to the plug-in's block in that stream.
// These take the plug-in's own block out of such a host state and put one into it, so a
// state can travel between the VST3 and another format.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace ombrelo_e2e {

// Throws std::runtime_error when the host state has no readable component stream.
std::vector<std::uint8_t> pluginBlockFromVst3HostState(const juce::MemoryBlock& hostState);

juce::MemoryBlock vst3HostStateForPluginBlock(const std::vector<std::uint8_t>& block);

} // namespace ombrelo_e2e
