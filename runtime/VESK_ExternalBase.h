#pragma once

#include "VESK_EventTarget.h"
#include "VESK_ParameterInterface.h"

namespace VESK {

// Base of loadable externals. Unlike its bases it has a virtual destructor:
// a patcher state deletes the externals it holds through this class.
class ExternalBase : public ProcessInterface, public EngineLink, public EventTarget {
public:
    virtual ~ExternalBase() {}
};

} // namespace VESK
