#pragma once
// Data-reference declarations read from JSON text: an id and a file or URL location each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VESK {

class DataRefList {
public:
    enum LocationType : std::int32_t { File = 0, Url = 1 };

    // The items of a top-level array, or the values of a top-level object in name order;
    // an item counts when it is an object with "id" and "file" or "url" ("file" wins).
    // The JSON library's parse and type errors propagate.
    explicit DataRefList(const std::string& json);
    explicit DataRefList(const char* json);

    std::size_t size() const { return _ids.size(); }
    // Copies; the empty text (or File) for an index not below size().
    std::string datarefIdAtIndex(std::size_t index) const;
    std::string datarefLocationAtIndex(std::size_t index) const;
    LocationType datarefTypeAtIndex(std::size_t index) const;

private:
    std::vector<std::string> _ids;
    std::vector<std::string> _locations;
    std::vector<LocationType> _types;
};

} // namespace VESK
