#pragma once
// Interface creation and deletion notices, applied by the engine at the start of a block.
#include <cstdint>

namespace VESK {

class ParameterEventInterfaceImpl;

struct ServiceNotification {
    enum Type : std::int32_t { ParameterInterfaceCreated = 1, ParameterInterfaceDeleted = 2 };
    Type type = static_cast<Type>(0);
    ParameterEventInterfaceImpl* impl = nullptr;
    // Created: the published values' sequence its values were read at; later changes are
    // sent to it when it joins.
    std::uint64_t publishedSequence = 0;
};

} // namespace VESK
