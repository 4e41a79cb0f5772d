/*
 * Builds and checks the class-info dictionary. makeAUClassInfo stores a version, the three
 * identity codes as 4-byte big-endian values and an optional state block in an OwnedAUClassInfo
 * whose entries point into its own vectors. readAUClassInfo checks a dictionary from any source
 * against an identity before handing back its state entry. The host gives what makeAUClassInfo
 * returns back to releaseAUClassInfo to be freed.
 */
#include "VESK_AUClassInfo.h"

#include <cstring>

namespace VESK {

namespace {

const char* const kVersionKey = "version";
const char* const kTypeKey = "type";
const char* const kSubTypeKey = "subtype";
const char* const kManufacturerKey = "manufacturer";

// Most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
std::vector<std::uint8_t> bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Returns the first entry with the key, so a later entry with the same key is never seen.
const VESK_AUClassInfoEntry* find(const VESK_AUClassInfo& info, const char* key) {
    for (std::uint32_t i = 0; i < info.numEntries; ++i)
        if (std::strcmp(info.entries[i].key, key) == 0) return &info.entries[i];
    return nullptr;
}

bool holdsNumber(const VESK_AUClassInfo& info, const char* key, std::uint32_t expected) {
    const VESK_AUClassInfoEntry* entry = find(info, key);
    // A value that is not exactly 4 bytes long never matches, whatever it holds.
    if (entry == nullptr || entry->size != 4) return false;
    const auto* b = static_cast<const std::uint8_t*>(entry->data);
    std::uint32_t value = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    return value == expected;
}

} // namespace

OwnedAUClassInfo* makeAUClassInfo(const AUIdentity& identity, const void* state, std::size_t stateSize) {
    auto* info = new OwnedAUClassInfo();
    auto add = [info](const char* key, std::vector<std::uint8_t> value) {
        info->keys.emplace_back(key);
        info->values.push_back(std::move(value));
    };
    add(kVersionKey, bigEndian(0));
    add(kTypeKey, bigEndian(identity.type));
    add(kSubTypeKey, bigEndian(identity.subType));
    add(kManufacturerKey, bigEndian(identity.manufacturer));
    if (stateSize > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(state);
        add(kVESK_AUClassInfoStateKey, std::vector<std::uint8_t>(bytes, bytes + stateSize));
    }
    // Pointers into the strings and vectors are taken once nothing moves any more.
    for (std::size_t i = 0; i < info->keys.size(); ++i)
        info->storage.push_back({info->keys[i].c_str(), info->values[i].data(),
                                 static_cast<std::uint32_t>(info->values[i].size())});
    info->numEntries = static_cast<std::uint32_t>(info->storage.size());
    info->entries = info->storage.data();
    return info;
}

// Deletes through the derived type, so it must only receive dictionaries made by makeAUClassInfo.
void releaseAUClassInfo(VESK_AUClassInfo* info) { delete static_cast<OwnedAUClassInfo*>(info); }

VESK_AUStatus readAUClassInfo(const VESK_AUClassInfo& info, const AUIdentity& identity, const void*& state,
                              std::size_t& stateSize) {
    // Cleared first, so every failure leaves state null and the size 0.
    state = nullptr;
    stateSize = 0;
    // The pointers are checked before any key is compared, so find and holdsNumber can then
    // dereference every key and data pointer.
    if (info.numEntries > 0 && info.entries == nullptr) return kVESK_AUErr_BadArgument;
    for (std::uint32_t i = 0; i < info.numEntries; ++i) {
        const VESK_AUClassInfoEntry& entry = info.entries[i];
        if (entry.key == nullptr || (entry.size > 0 && entry.data == nullptr)) return kVESK_AUErr_BadArgument;
    }
    if (!holdsNumber(info, kVersionKey, 0) || !holdsNumber(info, kTypeKey, identity.type) ||
        !holdsNumber(info, kSubTypeKey, identity.subType) ||
        !holdsNumber(info, kManufacturerKey, identity.manufacturer))
        return kVESK_AUErr_InvalidClassInfo;
    // The state pointer aliases the dictionary's own bytes and lives only as long as info does.
    if (const VESK_AUClassInfoEntry* entry = find(info, kVESK_AUClassInfoStateKey)) {
        state = entry->data;
        stateSize = entry->size;
    }
    return kVESK_AUNoErr;
}

} // namespace VESK
