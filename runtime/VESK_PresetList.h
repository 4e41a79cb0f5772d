#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace VESK {

class PatcherState;

struct NamedPresetEntry {
    std::string name;
    std::shared_ptr<PatcherState> preset;
};

// Named presets parsed once from preset-list JSON: an array of entries, or an
// object whose member values are the entries, each {"name": ..., "preset": ...}.
// Read-only afterwards; accessors hand out copies (see copyPreset).
class PresetList {
public:
    // Every parse or read error escapes to the caller.
    explicit PresetList(std::string text);

    std::size_t size() const { return _presets.size(); }

    // Null when index is not below size().
    std::unique_ptr<PatcherState> presetAtIndex(std::size_t index) const;
    // "" when index is not below size().
    std::string presetNameAtIndex(std::size_t index) const;
    // The first preset, in list order, with exactly this name; null when none.
    std::unique_ptr<PatcherState> presetWithName(const std::string& name) const;

private:
    std::vector<std::shared_ptr<NamedPresetEntry>> _presets;
};

} // namespace VESK
