/*
 * Parses preset-list JSON once into a vector of shared name and state entries, then hands callers
 * fresh copies made by copyPreset, so changing a returned state never reaches the stored one. The
 * constructor appends entries in iteration order, and the index and name lookups only read that
 * vector afterwards.
 */
#include "VESK_PresetList.h"

#include "VESK_PatcherState.h"
#include "VESK_PresetJSON.h"

#include <nlohmann/json.hpp>

namespace VESK {

namespace {

std::unique_ptr<PatcherState> copyOf(const PatcherState& preset)
{
    auto copy = std::make_unique<PatcherState>();
    copyPreset(preset, *copy);
    return copy;
}

} // namespace

PresetList::PresetList(std::string text)
{
    using Json = nlohmann::json;
    Json root = Json::parse(text, nullptr, true, false);

    auto addEntry = [this](Json& entry) {
        if (!entry.is_object()) {
            return;
        }
        // A missing name is inserted as null and so throws below, whereas an entry that is not an
        // object is skipped.
        Json& name = entry["name"];
        if (!name.is_string()) {
            throw Json::type_error::create(302, std::string("type must be string, but is ") + name.type_name(),
                                           &name);
        }
        // Read in place: a copy of the JSON would recurse as deep as the text nests, before
        // the reader's depth limit could refuse it.
        Json& preset = entry["preset"];
        auto state = std::make_shared<PatcherState>();
        convertJSONObjToPreset(preset, *state);
        _presets.push_back(std::make_shared<NamedPresetEntry>(
            NamedPresetEntry{name.get_ref<const std::string&>(), std::move(state)}));
    };

    // An object root yields its member values in the JSON library's key order, not text order, and
    // any other root gives an empty list.
    if (root.is_array() || root.is_object()) {
        for (Json& entry : root) {
            addEntry(entry);
        }
    }
}

std::unique_ptr<PatcherState> PresetList::presetAtIndex(std::size_t index) const
{
    if (index >= _presets.size()) {
        return nullptr;
    }
    return copyOf(*_presets[index]->preset);
}

std::string PresetList::presetNameAtIndex(std::size_t index) const
{
    if (index >= _presets.size()) {
        return std::string();
    }
    return _presets[index]->name;
}

std::unique_ptr<PatcherState> PresetList::presetWithName(const std::string& name) const
{
    for (const auto& entry : _presets) {
        if (entry->name == name) {
            return copyOf(*entry->preset);
        }
    }
    return nullptr;
}

} // namespace VESK
