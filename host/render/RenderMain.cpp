// ombrelo-render: renders audio through the Ombrelo plug-in as an Audio Unit host
// would, loading the stand-in library that sits beside this program.
#include "AUClient.h"
#include "AudioFiles.h"
#include "BassPhrase.h"
#include "ParameterSettings.h"
#include "Progress.h"
#include "RenderOptions.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

using namespace ombrelo_render;

namespace {

constexpr double kPhraseSampleRate = 48000.0;
constexpr int kBlocksPerIdle = 16;

std::string libraryBesideProgram() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw RenderError("cannot find where this program lies");
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.find_last_of('/') + 1) + "libOmbreloAU.so";
}

std::vector<std::uint8_t> readStateFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RenderError("no such state file: " + path);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw RenderError("the state file is empty: " + path);
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw RenderError("the state file is too large: " + path);
    return bytes;
}

void writeStateFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw RenderError("cannot write the state file " + path);
}

struct Levels {
    float peak = 0;
    double sumOfSquares = 0;
    std::size_t samples = 0;
    void add(const std::vector<std::vector<float>>& channels) {
        for (const auto& ch : channels)
            for (float x : ch) {
                peak = std::max(peak, std::fabs(x));
                sumOfSquares += double(x) * x;
            }
        samples += channels.empty() ? 0 : channels.size() * channels.front().size();
    }
    static std::string dB(double linear) {
        if (linear <= 0) return "-inf dBFS";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(linear));
        return text;
    }
    std::string text() const {
        return "peak " + dB(peak) + ", RMS " + dB(samples == 0 ? 0.0 : std::sqrt(sumOfSquares / double(samples)));
    }
};

// The plug-in takes two channels: a mono file feeds both, extra channels are left out.
Audio toStereo(Audio audio) {
    if (audio.channels.size() == 1) audio.channels.push_back(audio.channels.front());
    if (audio.channels.size() > 2) {
        std::fprintf(stderr, "note: using the first two of %zu channels\n", audio.channels.size());
        audio.channels.resize(2);
    }
    return audio;
}

int run(const RenderOptions& options) {
    Audio input;
    if (options.input.empty()) {
        input.sampleRate = kPhraseSampleRate;
        input.channels.assign(2, bassPhrase(kPhraseSampleRate));
    } else {
        input = toStereo(readAudioFile(options.input));
    }
    // Everything the user named is checked before the render starts.
    const std::vector<std::uint8_t> savedState =
        options.loadState.empty() ? std::vector<std::uint8_t>{} : readStateFile(options.loadState);

    AUClient plugin(libraryBesideProgram());
    std::vector<ResolvedSetting> settings;
    for (const auto& [name, value] : options.settings) settings.push_back(resolveSetting(plugin, name, value));

    plugin.initialize(input.sampleRate, options.blockSize);
    if (!savedState.empty()) plugin.restoreState(savedState);
    for (const ResolvedSetting& s : settings) plugin.setParameter(s.id, s.value);

    Audio output;
    output.sampleRate = input.sampleRate;
    output.channels.assign(2, std::vector<float>(input.frames()));
    const std::size_t frames = input.frames();
    Progress progress(frames);
    for (std::size_t start = 0, block = 0; start < frames; start += options.blockSize, ++block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(options.blockSize, frames - start));
        const float* in[2] = {input.channels[0].data() + start, input.channels[1].data() + start};
        float* out[2] = {output.channels[0].data() + start, output.channels[1].data() + start};
        VESK_AURenderBlock b{};
        b.numFrames = n;
        b.numInputChannels = 2;
        b.inputs = in;
        b.numOutputChannels = 2;
        b.outputs = out;
        plugin.render(b);
        if (block % kBlocksPerIdle == 0) plugin.idle();
        progress.update(start + n);
    }
    plugin.idle();
    progress.finish();

    writeFloatWav(options.output, output);
    if (!options.saveState.empty()) writeStateFile(options.saveState, plugin.state());

    Levels in, out;
    in.add(input.channels);
    out.add(output.channels);
    std::printf("%s: %.2f s at %.0f Hz rendered to %s; in %s; out %s\n",
                options.input.empty() ? "built-in bass phrase" : options.input.c_str(),
                double(frames) / input.sampleRate, input.sampleRate, options.output.c_str(),
                in.text().c_str(), out.text().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "ombrelo-render";
    try {
        const RenderOptions options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(usage(program).c_str(), stdout);
            return 0;
        }
        return run(options);
    } catch (const RenderError& e) {
        std::fprintf(stderr, "ombrelo-render: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ombrelo-render: unexpected failure: %s\n", e.what());
        return 2;
    }
}
