#pragma once

#include <nlohmann/json.hpp>

namespace VESK {

class PatcherState;

// The state's preset JSON: an object with one member per written entry, or
// null when nothing is written. What it writes reads back as the same preset:
// NaN and infinities are written as 0, keys and texts that are not UTF-8 with
// U+FFFD in place of each bad sequence. Throws std::out_of_range for a
// sub-state array whose slots are not numbered 0 to n - 1, std::length_error
// for values nested deeper than kMaxPresetDepth (the reader refuses them), and
// std::invalid_argument for keys of one state that would be written as one.
nlohmann::json convertPresetToJSONObj(const PatcherState& state);

// Adds the members of a preset JSON object to the state; existing keys keep
// their values. Missing members that are looked up are inserted into `json`
// as null. Throws the JSON library's type_error (302) and invalid_iterator
// (207) errors and base64::ParseError for malformed input, and
// std::length_error for nesting deeper than kMaxPresetDepth; entries added
// before a failure stay in the state. A key or text holding a zero byte
// throws std::invalid_argument rather than being cut short.
void convertJSONObjToPreset(nlohmann::json& json, PatcherState& state);

// Copies numbers, unsigned values, lists, buffers and the sub-state tree; texts,
// bools, signed integers and owning or pointer values are not copied.
void copyPreset(const PatcherState& source, PatcherState& destination);

// Far beyond any real preset; guards the reader's recursion against crafted text. The
// levels counted are those below the top state: a state 256 levels down still reads.
constexpr int kMaxPresetDepth = 256;

} // namespace VESK
