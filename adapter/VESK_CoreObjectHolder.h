#pragma once
// Owns the processor's core object. A base of its own so the core object exists before
// juce::AudioProcessor, whose bus layout is computed from it, and is destroyed after it.
#include "VESK_CoreObject.h"

namespace VESK {

class CoreObjectHolder {
public:
    explicit CoreObjectHolder(EventHandler* handler) : _core(handler) {}

protected:
    CoreObject _core;
};

} // namespace VESK
