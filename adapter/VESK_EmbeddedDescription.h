#pragma once
// The compiled-in configuration: the patch description and the preset list, as embedded
// text and as the process-wide JSON values parsed from it when the library is loaded.
#include <nlohmann/json.hpp>

namespace VESK {

extern const char* const embeddedPatcherDescriptionText;
extern const char* const embeddedPresetListText;

// Read-only for the life of the process; createPluginFilter hands copies to each instance.
const nlohmann::json& embeddedPatcherDescription();
const nlohmann::json& embeddedPresetList();

} // namespace VESK
