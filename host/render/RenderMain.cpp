// ombrelo-render: renders audio through the Ombrelo plug-in as an Audio Unit host
// would, loading the stand-in library that sits beside this program.
#include "AUClient.h"
#include "AudioFiles.h"
#include "BassPhrase.h"
#include "Interruption.h"
#include "OutputFile.h"
#include "ParameterSettings.h"
#include "Progress.h"
#include "RenderOptions.h"
#include "StandardStreams.h"
#include "Targets.h"
#include "TerminalText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using namespace ombrelo_render;

namespace {

constexpr double kPhraseSampleRate = 48000.0;
constexpr int kBlocksPerIdle = 16;

std::string libraryBesideProgram()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw RenderError("cannot find where this program lies");
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.find_last_of('/') + 1) + "libOmbreloAU.so";
}

// Read through the descriptor opened as it was decided. A pipe is read too (a state handed over
// by the shell, a named pipe once its writer came), up to the limit.
std::vector<std::uint8_t> readStateFile(const Target& state)
{
    const std::string& path = state.path;
    const std::string limit = std::to_string(kMostStateBytes >> 20) + " MiB";
    const std::string unread = "cannot read the state file " + path + ": ";
    if (state.kind == Target::Kind::kNothing) {
        if (state.error == ENOENT || state.error == ENOTDIR) throw RenderError("no such state file: " + path);
        throw RenderError(unread + std::strerror(state.error));
    }
    const struct stat& st = state.file;
    if (S_ISDIR(st.st_mode)) throw RenderError("the state file is a directory: " + path);
    if (const char* kind = S_ISFIFO(st.st_mode) ? nullptr : specialFileKind(st.st_mode))
        throw RenderError("the state file is " + std::string(kind) + ", not a file: " + path +
                          "; a state is a small file that --save-state wrote");
    if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMostStateBytes)
        throw RenderError("the state file is larger than " + limit + ", too large for a state: " + path);
    if (!state.opened.valid()) throw RenderError(unread + std::strerror(state.error));
    const int fd = state.opened.get();
    // One byte past the limit tells a file that grew, or a pipe that goes on.
    std::vector<std::uint8_t> bytes(kMostStateBytes + 1);
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n > 0) {
            size += std::size_t(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw RenderError(unread + std::strerror(errno));
        }
    }
    if (size > kMostStateBytes)
        throw RenderError("the state file is larger than " + limit + ", too large for a state: " + path);
    if (size == 0) throw RenderError("the state file is empty: " + path);
    bytes.resize(size);
    return bytes;
}

void noteOtherLinks(const std::string& path, std::uint64_t links)
{
    if (links == 0) return;
    std::fprintf(stderr, "note: %s is replaced under this name only; its %llu other hard link%s keep%s the old file\n",
                 path.c_str(), static_cast<unsigned long long>(links), links == 1 ? "" : "s", links == 1 ? "s" : "");
}

struct Levels {
    float peak = 0;
    double sumOfSquares = 0;
    std::uint64_t samples = 0;

    void add(const std::vector<std::vector<float>>& channels, std::uint32_t n)
    {
        for (const auto& ch : channels)
            for (std::uint32_t i = 0; i < n; ++i) {
                peak = std::max(peak, std::fabs(ch[i]));
                sumOfSquares += double(ch[i]) * ch[i];
            }
        samples += channels.size() * n;
    }
    static std::string dB(double linear)
    {
        if (linear <= 0) return "-inf dBFS";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(linear));
        return text;
    }
    std::string text() const
    {
        return "peak " + dB(peak) + ", RMS " + dB(samples == 0 ? 0.0 : std::sqrt(sumOfSquares / double(samples)));
    }
};

// What is rendered, as two channels read a block at a time: the built-in phrase, or a file.
struct Input {
    std::string name;
    double sampleRate = 0;
    std::uint64_t frames = 0;
    std::function<void(float* const* stereo, std::uint64_t start, std::uint32_t n)> read;
};

Input phraseInput()
{
    auto phrase = std::make_shared<const std::vector<float>>(bassPhrase(kPhraseSampleRate));
    Input input;
    input.name = "built-in bass phrase";
    input.sampleRate = kPhraseSampleRate;
    input.frames = phrase->size();
    input.read = [phrase](float* const* stereo, std::uint64_t start, std::uint32_t n) {
        for (int ch = 0; ch < 2; ++ch) std::copy_n(phrase->begin() + std::ptrdiff_t(start), n, stereo[ch]);
    };
    return input;
}

Input fileInput(Target& decided)
{
    const std::string& path = decided.path;
    // Read through the descriptor it was decided by, and by no other.
    if (!decided.opened.valid()) {
        if (decided.kind != Target::Kind::kNothing) refuseWhatIsNotAFile(decided.file.st_mode, path);
        if (decided.error == ENOENT || decided.error == ENOTDIR) throw RenderError("no such file: " + path);
        throw RenderError("cannot read " + path + ": " + std::strerror(decided.error));
    }
    auto file = std::make_shared<AudioFileReader>(std::move(decided.opened), path);
    // The plug-in takes two channels: a mono file feeds both, extra channels are left out.
    if (file->channels() > 2) std::fprintf(stderr, "note: using the first two of %u channels\n", file->channels());
    if (file->lengthUntold())
        std::fprintf(stderr,
                     "warning: %s does not say how long it is, as a recording not stopped or a stream cut short "
                     "does; rendering the %llu frames it holds\n",
                     path.c_str(), static_cast<unsigned long long>(file->frames()));
    else if (file->frames() < file->framesInHeader())
        std::fprintf(stderr,
                     "warning: %s is cut short: its header promises %llu frames, the file holds %llu; "
                     "rendering those\n",
                     path.c_str(), static_cast<unsigned long long>(file->framesInHeader()),
                     static_cast<unsigned long long>(file->frames()));
    Input input;
    input.name = path;
    input.sampleRate = file->sampleRate();
    input.frames = file->frames();
    input.read = [file](float* const* stereo, std::uint64_t start, std::uint32_t n) { file->read(stereo, start, n); };
    return input;
}

int run(const RenderOptions& options)
{
    // Everything the user named is decided and checked before the render starts.
    RunTargets targets = decideTargets(options);
    const Input input = options.input.empty() ? phraseInput() : fileInput(targets.input);
    OutputFile& outputFile = *targets.output;
    noteOtherLinks(outputFile.path(), outputFile.otherLinks());
    if (targets.state) noteOtherLinks(targets.state->path(), targets.state->otherLinks());
    // Where standard output is where a file goes, the summary goes with the messages instead.
    FILE* summary = targets.summaryToStandardError ? stderr : stdout;
    const std::vector<std::uint8_t> savedState =
        options.loadState.empty() ? std::vector<std::uint8_t>{} : readStateFile(targets.loaded);

    AUClient plugin(libraryBesideProgram());
    std::vector<ResolvedSetting> settings;
    for (const auto& [name, value] : options.settings) settings.push_back(resolveSetting(plugin, name, value));

    plugin.initialize(input.sampleRate, options.blockSize);
    if (!savedState.empty()) {
        // The plug-in says why it refuses a state, quoting the file's bytes.
        EscapedStandardError escaped;
        try {
            plugin.restoreState(savedState);
        } catch (const RenderError& e) {
            throw RenderError("cannot load the state file " + options.loadState + ": " + e.what());
        }
    }
    for (const ResolvedSetting& s : settings) plugin.setParameter(s.id, s.value);

    // Read, render and write one block at a time: memory stays the same for any length.
    FloatWavWriter output(outputFile, input.sampleRate, input.frames);
    std::vector<std::vector<float>> in(2, std::vector<float>(options.blockSize));
    std::vector<std::vector<float>> out(2, std::vector<float>(options.blockSize));
    const float* inputs[2] = {in[0].data(), in[1].data()};
    float* inputsToFill[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    Levels inLevels, outLevels;
    Progress progress(input.frames);
    for (std::uint64_t start = 0, block = 0; start < input.frames; start += options.blockSize, ++block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(options.blockSize, input.frames - start));
        input.read(inputsToFill, start, n);
        VESK_AURenderBlock b{};
        b.numFrames = n;
        b.numInputChannels = 2;
        b.inputs = inputs;
        b.numOutputChannels = 2;
        b.outputs = outputs;
        plugin.render(b);
        output.write(outputs, n);
        inLevels.add(in, n);
        outLevels.add(out, n);
        if (block % kBlocksPerIdle == 0) plugin.idle();
        progress.update(start + n);
    }
    plugin.idle();
    progress.finish();

    // Both files are whole before either replaces anything.
    output.finish();
    OutputFile* stateFile = targets.state.get();
    if (stateFile != nullptr) {
        const std::vector<std::uint8_t> state = plugin.state();
        stateFile->write(state.data(), state.size());
        stateFile->finish(); // reports a failed write too
    }
    {
        // A signal stops the run before both are in place or after, never between.
        HeldInterruptions held;
        try {
            if (outputFile.commit()) held.putInPlace(outputFile.path());
            if (stateFile != nullptr && stateFile->commit()) held.putInPlace(stateFile->path());
        } catch (const RenderError& e) {
            // Said first: a signal held meanwhile stops the run as `held` ends.
            std::fprintf(stderr, "ombrelo-render: %s; %s\n", e.what(), held.placed().c_str());
            return 1;
        }
    }

    std::fprintf(summary, "%s: %.2f s at %.0f Hz rendered to %s; in %s; out %s\n", input.name.c_str(),
                 double(input.frames) / input.sampleRate, input.sampleRate, options.output.c_str(),
                 inLevels.text().c_str(), outLevels.text().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!openClosedStandardStreams()) {
        std::fprintf(stderr, "ombrelo-render: cannot open /dev/null in place of a closed standard stream\n");
        return 1;
    }
    const std::string program = argc > 0 ? argv[0] : "ombrelo-render";
    handleInterruptions(); // copies standard error: after the above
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
