/*
 * Drives a HostedOmbrelo in blocks of at most blockSize and measures what comes out. render and
 * silence call idle after every block, so pending messages arrive as they would between a host's
 * blocks. settle builds on silence to wait for a condition. compare, rms, levelAt and allFinite
 * judge the output.
 */
#include "Rendering.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ombrelo_e2e {

void setParameters(HostedOmbrelo& plugin, const ParameterSet& parameters)
{
    for (const auto& [name, value] : parameters) plugin.setParameter(name, value);
}

StereoSignal render(HostedOmbrelo& plugin, const std::vector<float>& input)
{
    // Both channels start as copies of the input and are processed in place; the last block holds
    // whatever frames remain.
    StereoSignal out{input, input};
    for (std::size_t start = 0; start < input.size(); start += blockSize) {
        const int frames = static_cast<int>(std::min<std::size_t>(blockSize, input.size() - start));
        plugin.process(out.left.data() + start, out.right.data() + start, frames);
        plugin.idle();
    }
    return out;
}

void silence(HostedOmbrelo& plugin, int blocks)
{
    std::vector<float> left(blockSize), right(blockSize);
    for (int block = 0; block < blocks; ++block) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        plugin.process(left.data(), right.data(), blockSize);
        plugin.idle();
    }
}

int settle(HostedOmbrelo& plugin, const std::function<bool()>& done)
{
    // At least eight blocks run even when done is already true, then one at a time until done
    // holds or 30 seconds of wall time pass; the count is returned either way.
    constexpr int minimum = 8;
    silence(plugin, minimum);
    int blocks = minimum;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        silence(plugin, 1);
        ++blocks;
    }
    return blocks;
}

Difference compare(const StereoSignal& a, const StereoSignal& b)
{
    Difference d;
    // Only the common frames are compared; a length mismatch then forces the maximum to infinity.
    const std::size_t frames = std::min(a.left.size(), b.left.size());
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = std::max(std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i]));
        // A NaN on one side must not pass as agreement.
        if (!(x <= d.maximum)) {
            d.maximum = std::isnan(x) ? INFINITY : x;
            d.firstFrame = i;
        }
    }
    if (a.left.size() != b.left.size()) d.maximum = INFINITY;
    return d;
}

float rms(const std::vector<float>& signal)
{
    double sum = 0.0;
    // The sum is accumulated in double, so long signals lose little precision.
    for (float x : signal) sum += double(x) * x;
    return signal.empty() ? 0.0f : float(std::sqrt(sum / double(signal.size())));
}

double levelAt(const std::vector<float>& signal, std::size_t from, std::size_t to, double frequency)
{
    // This is a single-frequency Fourier sum with phase taken from the absolute index; the 2/N
    // scaling gives the sine's amplitude, so a sine of 0.5 over whole cycles reads about 0.5.
    const double w = 2.0 * M_PI * frequency / sampleRate;
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        re += signal[i] * std::cos(w * double(i));
        im -= signal[i] * std::sin(w * double(i));
    }
    // to must exceed from; equal bounds divide by zero.
    return 2.0 * std::sqrt(re * re + im * im) / double(to - from);
}

bool allFinite(const StereoSignal& signal)
{
    const auto finite = [](float x) { return std::isfinite(x); };
    return std::all_of(signal.left.begin(), signal.left.end(), finite) &&
           std::all_of(signal.right.begin(), signal.right.end(), finite);
}

} // namespace ombrelo_e2e
