#pragma once
// Embedded binary files by key. The plug-in embeds none, so its store answers no for every key.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace VESK {

struct BinaryDataEntry {
    std::int32_t kind = 0;
    std::string name;
    const char* data = nullptr;
    std::uint64_t size = 0;
    std::int64_t reserved1 = 0;
    std::int64_t reserved2 = 0;
};

class BinaryData {
public:
    // True, with entry overwritten by a copy of the stored one, when key is present;
    // false, with entry untouched, otherwise.
    virtual bool get(const std::string& key, BinaryDataEntry& entry) const = 0;

protected:
    // Never deleted through this interface.
    ~BinaryData() = default;
};

class BinaryDataImpl final : public BinaryData {
public:
    using Table = std::unordered_map<std::string, BinaryDataEntry>;

    // Refers to the table; its creator keeps it alive.
    explicit BinaryDataImpl(const Table& table) : _table(table) {}

    bool get(const std::string& key, BinaryDataEntry& entry) const override;

private:
    const Table& _table;
};

} // namespace VESK
