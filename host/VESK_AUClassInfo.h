#pragma once
// The class-info dictionary: what a host saves in its project for an instance.
#include "VESK_AUHost.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace VESK {

struct AUIdentity {
    std::uint32_t type;
    std::uint32_t subType;
    std::uint32_t manufacturer;
};

// A dictionary the library hands out; the host gives it back to be freed.
struct OwnedAUClassInfo : VESK_AUClassInfo {
    std::vector<std::string> keys;
    std::vector<std::vector<std::uint8_t>> values;
    std::vector<VESK_AUClassInfoEntry> storage;
};

// version 0, the identity, and the state block when it is not empty.
OwnedAUClassInfo* makeAUClassInfo(const AUIdentity& identity, const void* state, std::size_t stateSize);
void releaseAUClassInfo(VESK_AUClassInfo* info);

// Checks the dictionary is a version 0 one of this component and finds the state
// block in it (state null when there is none).
VESK_AUStatus readAUClassInfo(const VESK_AUClassInfo& info, const AUIdentity& identity, const void*& state,
                              std::size_t& stateSize);

} // namespace VESK
