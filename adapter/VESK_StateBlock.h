#pragma once
// The saved plug-in state block: one preset as compact preset JSON text (UTF-8, keys sorted)
// followed by exactly one zero byte; no header, length or version.
#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace VESK {

class CoreObject;
class PatcherState;

// Overwrites dest from its start with the preset's block. When the preset cannot be written,
// dest is left empty, the reason is set and the result is false.
bool writeStateBlock(const PatcherState& preset, juce::MemoryBlock& dest, std::string& reason);

// The preset a block holds, or null with the reason when the block is not one. Everything is
// checked before the caller applies anything: the text up to the block's zero byte must be
// preset JSON, and the state read from it must fit the patch (presetFitsPatch).
std::unique_ptr<PatcherState> readStateBlock(const void* data, int sizeInBytes, const CoreObject& core,
                                             std::string& reason);

// Whether the patch can apply the preset whole: each parameter's entry, where present, has the
// shape the patch reads (see .cpp). Otherwise false with the reason.
bool presetFitsPatch(const PatcherState& preset, const CoreObject& core, std::string& reason);

} // namespace VESK
