#pragma once
// Runs a signal through a hosted instance the way a host's audio callback would.
#include "HostedOmbrelo.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ombrelo_e2e {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct StereoSignal {
    std::vector<float> left, right;
};

// Parameter names with normalised values.
using ParameterSet = std::vector<std::pair<std::string, float>>;

void setParameters(HostedOmbrelo& plugin, const ParameterSet& parameters);

// `input` on both channels, in blocks of `blockSize`, delivering messages after each block.
StereoSignal render(HostedOmbrelo& plugin, const std::vector<float>& input);

// A few blocks of silence and message delivery: what a host does before playing, and
// enough for parameters and state set before it to reach the signal graph and come back.
void settle(HostedOmbrelo& plugin);

struct Difference {
    float maximum = 0.0f;
    std::size_t firstFrame = 0; // where `maximum` was first reached
};

Difference compare(const StereoSignal& a, const StereoSignal& b);
float rms(const std::vector<float>& signal);
bool allFinite(const StereoSignal& signal);

} // namespace ombrelo_e2e
