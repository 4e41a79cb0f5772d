#pragma once
// Runs a signal through a hosted instance the way a host's audio callback would.
#include "HostedOmbrelo.h"

#include <cstddef>
#include <functional>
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

// Blocks of silence, delivering messages after each: what a host does before playing.
void silence(HostedOmbrelo& plugin, int blocks);

// Enough silence for parameters and state set before it to reach the signal graph and come
// back to the host: at least a few blocks, then more until `done` holds or about 30 seconds
// of them have passed (a format may deliver its messages on a thread of its own). Returns
// the number of blocks.
int settle(HostedOmbrelo& plugin, const std::function<bool()>& done = [] { return true; });

struct Difference {
    float maximum = 0.0f;
    std::size_t firstFrame = 0; // where `maximum` was first reached
};

Difference compare(const StereoSignal& a, const StereoSignal& b);
float rms(const std::vector<float>& signal);
// Amplitude of one frequency over frames [from, to) (a single-bin DFT).
double levelAt(const std::vector<float>& signal, std::size_t from, std::size_t to, double frequency);
bool allFinite(const StereoSignal& signal);

} // namespace ombrelo_e2e
