// Parameter interfaces that the engine hands out.
#include "VESK_Engine.h"
#include "VESK_ParameterInterfaceAsync.h"

namespace VESK {

ParameterEventInterfaceUniquePtr Engine::createParameterInterface(ParameterEventInterface::Type type,
                                                                  EventHandler* handler)
{
    if (type == ParameterEventInterface::NotThreadSafe || type == ParameterEventInterface::Trigger) {
        return EngineCore::createParameterInterface(type, handler);
    }
    return ParameterEventInterfaceUniquePtr(new ParameterInterfaceAsync(*this, handler, type));
}

} // namespace VESK
