#pragma once
// Interface creation and deletion notices, applied by the engine at the start of a block.
#include <cstdint>

namespace VESK {

class ParameterEventInterfaceImpl;

struct ServiceNotification {
    enum Type : std::int32_t { ParameterInterfaceCreated = 1, ParameterInterfaceDeleted = 2 };
    Type type = static_cast<Type>(0);
    ParameterEventInterfaceImpl* impl = nullptr;
};

} // namespace VESK
