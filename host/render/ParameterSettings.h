#pragma once
// Turns "--set NAME=VALUE" into a value of the plug-in's parameter.
#include "AUClient.h"

#include <cstdint>
#include <string>

namespace ombrelo_render {

struct ResolvedSetting {
    std::uint32_t id;
    float value; // as the plug-in's SetParameter takes it
};

// VALUE is a number in the parameter's own units or, for a parameter with
// choices, a choice's text (any case) or its whole-number index. Throws
// RenderError for an unknown name, an unreadable value or one out of range.
ResolvedSetting resolveSetting(const AUClient& client, const std::string& name, const std::string& value);

} // namespace ombrelo_render
