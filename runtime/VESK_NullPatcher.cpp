/*
 * Records the sample rate and block size it is prepared with, so the patcher's getters report
 * them, and fills every output channel it is handed with zeros each block.
 */
#include "VESK_NullPatcher.h"

namespace VESK {

void NullPatcher::prepareToProcess(double sampleRate_, Index maxBlockSize_, bool)
{
    sampleRate = sampleRate_;
    maxBlockSize = maxBlockSize_;
}

void NullPatcher::process(const SampleValue* const*, Index, SampleValue* const* outputs, Index numOutputs,
                          Index frames)
{
    if (numOutputs == 0 || frames == 0) {
        return;
    }
    for (Index c = 0; c < numOutputs; ++c) {
        for (Index s = 0; s < frames; ++s) {
            outputs[c][s] = 0.0;
        }
    }
}

} // namespace VESK
