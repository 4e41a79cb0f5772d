/*
 * Builds JUCE's position for the current block from the host's transport, filling only the fields
 * whose flag is set.
 */
#include "VESK_AUPlayHead.h"

namespace VESK {

juce::Optional<juce::AudioPlayHead::PositionInfo> AUPlayHead::getPosition() const {
    if (_transport == nullptr) return {};
    const VESK_AUTransport& t = *_transport;
    PositionInfo info;
    if (t.flags & kVESK_AUTransport_HasTempo) info.setBpm(t.tempo);
    if (t.flags & kVESK_AUTransport_HasTimeSignature)
        info.setTimeSignature(TimeSignature{t.timeSigNumerator, t.timeSigDenominator});
    if (t.flags & kVESK_AUTransport_HasBeatPosition) info.setPpqPosition(t.beatPosition);
    // The playing state has no flag and is always copied.
    info.setIsPlaying(t.isPlaying != 0);
    return info;
}

} // namespace VESK
