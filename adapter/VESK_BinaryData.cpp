/*
 * Looks the key up in the referenced table and copies the matching entry out.
 */
#include "VESK_BinaryData.h"

namespace VESK {

bool BinaryDataImpl::get(const std::string& key, BinaryDataEntry& entry) const
{
    const auto it = _table.find(key);
    if (it == _table.end()) {
        return false;
    }
    entry = it->second;
    return true;
}

} // namespace VESK
