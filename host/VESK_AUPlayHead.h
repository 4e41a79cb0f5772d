#pragma once
// The host's transport as JUCE's play head, for the block being rendered.
#include "VESK_AUHost.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace VESK {

class AUPlayHead final : public juce::AudioPlayHead {
public:
    // Set by the render call for the length of one block; null means no position.
    void setTransport(const VESK_AUTransport* transport) noexcept { _transport = transport; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    const VESK_AUTransport* _transport = nullptr;
};

} // namespace VESK
