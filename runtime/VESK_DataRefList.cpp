/*
 * Parses the JSON text once, at construction, into three parallel vectors that always grow
 * together, so one index names an item's id, location and kind; the getters only read them.
 */
#include "VESK_DataRefList.h"

#include <nlohmann/json.hpp>

namespace VESK {

// A null pointer becomes the empty text, which the JSON parser rejects with its parse error.
DataRefList::DataRefList(const char* json) : DataRefList(std::string(json != nullptr ? json : "")) {}

DataRefList::DataRefList(const std::string& json)
{
    const nlohmann::json root = nlohmann::json::parse(json);
    auto take = [this](const nlohmann::json& item) {
        if (!item.is_object() || !item.contains("id")) {
            return;
        }
        const bool hasFile = item.contains("file");
        if (!hasFile && !item.contains("url")) {
            return;
        }
        // Both values are read before anything is pushed: a non-string value throws here, so the
        // vectors never fall out of step.
        std::string id = item.at("id").get<std::string>();
        std::string location = item.at(hasFile ? "file" : "url").get<std::string>();
        _ids.push_back(std::move(id));
        _locations.push_back(std::move(location));
        _types.push_back(hasFile ? File : Url);
    };
    if (root.is_array() || root.is_object()) {
        for (const auto& item : root) {
            take(item);
        }
    } else if (!root.is_null()) {
        take(root);
    }
}

std::string DataRefList::datarefIdAtIndex(std::size_t index) const
{
    return index < _ids.size() ? _ids[index] : std::string();
}

std::string DataRefList::datarefLocationAtIndex(std::size_t index) const
{
    return index < _locations.size() ? _locations[index] : std::string();
}

DataRefList::LocationType DataRefList::datarefTypeAtIndex(std::size_t index) const
{
    return index < _types.size() ? _types[index] : File;
}

} // namespace VESK
