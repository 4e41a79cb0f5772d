/*
 * Resolves one --set against the plug-in's own descriptions. It finds the parameter by name,
 * listing every name when none matches. For a parameter with more than one step, it first tries
 * each step's shown text and then, when the choices are words, a whole-number index. Any other
 * value must be a number in the parameter's units, checked against its shown ends. The match or
 * the given text is then handed to the client's valueForText.
 */
#include "ParameterSettings.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace ombrelo_render {

namespace {

// Stricter than strtod alone, which would skip leading spaces: " 3", "3x", "1e999" (infinite) and
// "nan" all give no number.
std::optional<double> parseNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Compares byte by byte through tolower, so "full" matches "Full"; texts of different lengths
// never match.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string parameterNames(const AUClient& client) {
    std::string names;
    for (const auto& p : client.parameters()) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

} // namespace

ResolvedSetting resolveSetting(const AUClient& client, const std::string& name, const std::string& value) {
    const ParameterDescription* p = client.findParameter(name);
    if (p == nullptr)
        throw RenderError("unknown parameter '" + name + "'; the parameters are " + parameterNames(client));
    const float lo = p->info.minValue, hi = p->info.maxValue;
    const std::optional<double> number = parseNumber(value);

    // Step k is lo + (hi - lo) * k / (numSteps - 1), so lo 0, hi 2 and 3 steps give 0, 1 and 2.
    // The first step whose text matches wins at once.
    if (p->info.numSteps > 1) {
        std::vector<std::string> choices;
        for (std::uint32_t k = 0; k < p->info.numSteps; ++k) {
            const float v = lo + (hi - lo) * float(k) / float(p->info.numSteps - 1);
            choices.push_back(client.textForValue(p->id, v));
            if (sameText(value, choices.back())) return {p->id, v};
        }
        // Choices named by text take their whole-number index too.
        if (!parseNumber(choices.front())) {
            // Reached only when the first step's text is not a number. A numeric first text falls
            // through to the range check below.
            std::string list;
            for (const auto& c : choices) list += (list.empty() ? "" : ", ") + c;
            const double last = double(p->info.numSteps - 1);
            // With 3 steps, "0" to "2" pass, while "1.5", "-1" and "3" are refused with the list
            // of choices.
            if (!number || *number != std::floor(*number) || *number < 0 || *number > last)
                throw RenderError("value '" + value + "' is out of range for " + name + ": it takes " + list +
                                  " (or 0 to " + std::to_string(p->info.numSteps - 1) + ")");
            return {p->id, client.valueForText(p->id, value)};
        }
    }

    // A number in the parameter's own units, within what its ends show.
    const std::string loText = client.textForValue(p->id, lo), hiText = client.textForValue(p->id, hi);
    // Either end showing something other than a number leaves the value unchecked against the
    // range.
    const std::optional<double> first = parseNumber(loText), last = parseNumber(hiText);
    if (!number) throw RenderError(name + " wants a number from " + loText + " to " + hiText + ", not '" + value + "'");
    if (first && last) {
        // min and max allow for ends shown in falling order.
        const double low = std::min(*first, *last), high = std::max(*first, *last);
        // The ends are shown rounded to two decimals.
        const double slack = 0.005;
        // Ends shown as "0.00" and "1.00" take 1.004 but refuse 1.006.
        if (*number < low - slack || *number > high + slack)
            throw RenderError("value " + value + " is out of range for " + name + ": it takes " + loText + " to " +
                              hiText);
    }
    return {p->id, client.valueForText(p->id, value)};
}

} // namespace ombrelo_render
