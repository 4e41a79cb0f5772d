// Parameter interfaces that the engine hands out.
#include "VESK_Engine.h"

#if __has_include("VESK_ParameterInterfaceAsync.h")
#include "VESK_ParameterInterfaceAsync.h"
#define VESK_HAS_ASYNC_INTERFACE 1
#endif

namespace VESK {

ParameterEventInterfaceUniquePtr Engine::createParameterInterface(ParameterEventInterface::Type type,
                                                                  EventHandler* handler)
{
    if (type == ParameterEventInterface::NotThreadSafe || type == ParameterEventInterface::Trigger) {
        return EngineCore::createParameterInterface(type, handler);
    }
#ifdef VESK_HAS_ASYNC_INTERFACE
    return ParameterEventInterfaceUniquePtr(new ParameterInterfaceAsync(*this, handler, type));
#else
    return nullptr;
#endif
}

} // namespace VESK
