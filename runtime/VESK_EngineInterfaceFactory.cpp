// Parameter interfaces that the engine hands out.
#include "VESK_Engine.h"
#include "VESK_EngineCore.h"
#include "VESK_ParameterInterfaceAsync.h"
#include "VESK_ParameterInterfaceSync.h"

namespace VESK {

// Trigger gets the trigger interface; every other type, including the thread-safe ones, gets a
// synchronous interface bound to this core.
ParameterEventInterfaceUniquePtr EngineCore::createParameterInterface(ParameterEventInterface::Type type,
                                                                      EventHandler* handler)
{
    if (type == ParameterEventInterface::Trigger) {
        return ParameterEventInterfaceUniquePtr(new ParameterInterfaceTrigger(*this, handler));
    }
    return ParameterEventInterfaceUniquePtr(new ParameterInterfaceSync(*this, handler));
}

// Engine keeps the core's choice for NotThreadSafe and Trigger and gives every other type an
// asynchronous interface that is told the requested type.
ParameterEventInterfaceUniquePtr Engine::createParameterInterface(ParameterEventInterface::Type type,
                                                                  EventHandler* handler)
{
    if (type == ParameterEventInterface::NotThreadSafe || type == ParameterEventInterface::Trigger) {
        return EngineCore::createParameterInterface(type, handler);
    }
    return ParameterEventInterfaceUniquePtr(new ParameterInterfaceAsync(*this, handler, type));
}

} // namespace VESK
