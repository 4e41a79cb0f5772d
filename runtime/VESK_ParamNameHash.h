#pragma once
// Parameter id text -> index of the installed patcher.
#include <map>
#include <string>

#include "VESK_Types.h"

namespace VESK {

class ParamNameHash {
public:
    // The stored index, or all bits set when the id is unknown.
    ParameterIndex get(const char* id) const
    {
        if (!id) {
            return INVALID_INDEX;
        }
        auto it = _map.find(std::string(id));
        return it == _map.end() ? INVALID_INDEX : it->second;
    }
    // Keeps an existing entry: of several parameters with one id the first inserted wins.
    void insert(const char* id, ParameterIndex index) { _map.emplace(std::string(id ? id : ""), index); }
    void clear() { _map.clear(); }
    std::size_t size() const { return _map.size(); }

private:
    std::map<std::string, ParameterIndex> _map;
};

} // namespace VESK
