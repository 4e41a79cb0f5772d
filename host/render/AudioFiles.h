#pragma once
// Audio files as the render tool streams them: any file JUCE's readers accept, read block by
// block as two channels, and 32-bit float WAV written block by block.
#include <cstdint>
#include <memory>
#include <string>

namespace juce {
class AudioFormatManager;
class AudioFormatReader;
class AudioFormatWriter;
} // namespace juce

namespace ombrelo_render {

class OutputFile;

class AudioFileReader {
public:
    // Throws RenderError for a missing file, a directory, anything that is not a regular file
    // (a pipe or a device), or a file no reader accepts.
    explicit AudioFileReader(const std::string& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    double sampleRate() const;
    unsigned int channels() const;
    // The frames the file holds; fewer than its header promises when it was cut short.
    std::uint64_t frames() const { return _frames; }
    std::uint64_t framesInHeader() const;

    // Frames [start, start + n) of the first two channels; a mono file fills both. Throws
    // RenderError when the file cannot be read, or was cut short since it was opened.
    void read(float* const* stereo, std::uint64_t start, std::uint32_t n);

private:
    // Throws RenderError for the first read of the file that failed.
    void check() const;

    std::string _failure; // the cause, once a read failed
    std::unique_ptr<juce::AudioFormatManager> _formats;
    std::unique_ptr<juce::AudioFormatReader> _reader;
    std::uint64_t _frames = 0;
    std::string _path;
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
