#include "VESK_StateBlock.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <exception>

#include "VESK_CoreObject.h"
#include "VESK_PatcherState.h"
#include "VESK_PresetJSON.h"

namespace VESK {

namespace {

using json = nlohmann::json;

} // namespace

// The patch applies a preset entry by entry: it takes each parameter's entry as a sub-state
// and, unless that is empty, reads its "value" as a double, which throws for any other kind
// after the earlier parameters were set. So the check looks at the state as it was built, the
// very keys and values the patch will read, and wants each parameter entry that is present
// to be a sub-state holding a number "value", as the patch writes it.
bool presetFitsPatch(const PatcherState& preset, const CoreObject& core, std::string& reason)
{
    const PatcherState::Map& entries = preset.entries();
    for (ParameterIndex i = 0; i < core.getNumParameters(); ++i) {
        const char* name = core.getParameterName(i);
        const auto entry = entries.find(String(name));
        if (entry == entries.end()) {
            continue;
        }
        bool fits = entry->second.getType() == ValueHolder::Type::SubState;
        if (fits) {
            const PatcherState& sub = entry->second;
            const auto value = sub.entries().find(String("value"));
            fits = value != sub.entries().end() && value->second.getType() == ValueHolder::Type::Double;
        }
        if (!fits) {
            reason = std::string("the entry of parameter ") + name + " is not an object with a number \"value\"";
            return false;
        }
    }
    return true;
}

bool writeStateBlock(const PatcherState& preset, juce::MemoryBlock& dest, std::string& reason)
{
    std::string text;
    try {
        // Texts that are not UTF-8 are written with replacement characters rather than
        // failing the whole save.
        text = convertPresetToJSONObj(preset).dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const std::exception& e) {
        dest.reset();
        reason = e.what();
        return false;
    }
    juce::MemoryOutputStream out(dest, false);
    out.writeString(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    return true;
}

std::unique_ptr<PatcherState> readStateBlock(const void* data, int sizeInBytes, const CoreObject& core,
                                             std::string& reason)
{
    if (data == nullptr || sizeInBytes <= 0) {
        reason = "the block is empty";
        return nullptr;
    }
    // The text ends at the zero byte; a block without one has lost its end.
    if (std::memchr(data, 0, static_cast<std::size_t>(sizeInBytes)) == nullptr) {
        reason = "the block has no terminating zero byte";
        return nullptr;
    }
    const std::string text = juce::String::createStringFromData(data, sizeInBytes).toStdString();

    auto state = std::make_unique<PatcherState>();
    try {
        json parsed = json::parse(text);
        if (!parsed.is_object() && !parsed.is_null()) {
            reason = std::string("the block holds a JSON ") + parsed.type_name() + ", not a preset object";
            return nullptr;
        }
        convertJSONObjToPreset(parsed, *state);
    } catch (const std::exception& e) {
        reason = e.what();
        return nullptr;
    }
    if (!presetFitsPatch(*state, core, reason)) {
        return nullptr;
    }
    return state;
}

} // namespace VESK
