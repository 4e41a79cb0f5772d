#pragma once
// Audio files as the render tool streams them: any file libsndfile reads, read block by block
// as two channels, and 32-bit float WAV written block by block.
#include "Descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace juce {
class AudioFormatWriter;
} // namespace juce

namespace ombrelo_render {

class OutputFile;

// Throws RenderError for a directory, or anything else that is not a regular file (a pipe, a
// device, a socket), named `name`.
void refuseWhatIsNotAFile(mode_t mode, const std::string& name);

class AudioFileReader {
public:
    // Reads the file open on `file`, which `name` names in messages. Throws RenderError for a
    // directory, anything that is not a regular file (a pipe or a device), a file no reader
    // accepts, or a read that fails.
    AudioFileReader(Descriptor file, const std::string& name);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    double sampleRate() const { return _sampleRate; }
    unsigned int channels() const { return _channels; }
    // The frames the file holds, as decoded: fewer than its header promises when it was cut
    // short.
    std::uint64_t frames() const { return _frames; }
    // The frames its header promises; frames() where it says nothing to trust (see below).
    std::uint64_t framesInHeader() const { return _framesInHeader; }
    // Whether the file does not say how long it is, as a recording not yet stopped (a WAV
    // whose header gives its length as 0 or as a stream's) or a stream cut short (an Ogg file
    // without its end) does: frames() are those it was found to hold.
    bool lengthUntold() const { return _lengthUntold; }

    // Frames [start, start + n) of the first two channels; a mono file fills both. Throws
    // RenderError when the file cannot be read, or was cut short since it was opened.
    void read(float* const* stereo, std::uint64_t start, std::uint32_t n);

private:
    class Source;
    class Decoder;

    void readWavLength();
    // Throws RenderError for the first read of the file that failed.
    void check() const;

    std::unique_ptr<Source> _source;
    std::unique_ptr<Decoder> _decoder;
    std::string _name;
    double _sampleRate = 0;
    unsigned int _channels = 0;
    std::uint64_t _frames = 0;
    std::uint64_t _framesInHeader = 0;
    bool _lengthUntold = false;
    std::uint64_t _position = 0; // the next frame the decoder gives
    std::vector<float> _interleaved;
};

// Writes a 32-bit float stereo WAV of a length known from the start, front to back, to an
// OutputFile (see there for what happens to an existing file, a device or a pipe).
class FloatWavWriter {
public:
    // Throws RenderError when no WAV can be written at this sample rate.
    FloatWavWriter(OutputFile& file, double sampleRate, std::uint64_t frames);
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    // Throws RenderError when the write fails.
    void write(const float* const* stereo, std::uint32_t n);
    // Completes the file once every frame is written; throws RenderError when any of it,
    // its last buffered bytes and its close included, did not reach the file.
    void finish();
private:
    class Sink;
    OutputFile& _file;
    Sink* _sink = nullptr; // owned by the writer
    std::unique_ptr<juce::AudioFormatWriter> _writer; // goes before the file
    std::string _path;
    std::uint64_t _frames = 0;
    std::uint64_t _written = 0;
};

} // namespace ombrelo_render
