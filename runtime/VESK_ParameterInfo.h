#pragma once
// Description records of a patcher's parameters and messages.
#include "VESK_Types.h"

namespace VESK {

enum ParameterType : std::int32_t { ParameterTypeNumber = 0 };

enum IOType : std::int32_t { IOTypeInput = 0, IOTypeOutput = 1, IOTypeUndefined = 2 };

// A default-made record is the one a caller prepares before asking: an implementation
// that does not know the index leaves it invisible.
struct ParameterInfo {
    ParameterType type = ParameterTypeNumber;
    IOType ioType = IOTypeUndefined;
    double minimum = 0.0;
    double maximum = 1.0;
    double initialValue = 0.0;
    double exponent = 1.0;
    std::int32_t steps = 0;
    bool debug = false;
    bool extraFlag1 = false;
    bool extraFlag2 = false;
    bool extraFlag3 = false;
    bool visible = false;
    const char** enumValues = nullptr; // `steps` texts owned by the patcher, or null
    const char* displayName = "";
    const char* unit = "";
    std::int64_t signalIndex = -1;
};

struct MessageInfo {
    const char* text;
    int kind;
};

// The one shared record a patcher without messages hands out.
inline const MessageInfo NullMessageInfo{"", 2};

} // namespace VESK
