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
class TemporaryFile;
} // namespace juce

namespace ombrelo_render {

class AudioFileReader {
public:
    // Throws RenderError for a missing file, a directory, or one no reader accepts.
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
    // RenderError when the file cannot be read.
    void read(float* const* stereo, std::uint64_t start, std::uint32_t n);

private:
    std::unique_ptr<juce::AudioFormatManager> _formats;
    std::unique_ptr<juce::AudioFormatReader> _reader;
    std::uint64_t _frames = 0;
    std::string _path;
};

// Writes beside the target under a temporary name and moves it into place on finish, so a
// render that stops early leaves no half file and the target is never read from.
class FloatWavWriter {
public:
    // Throws RenderError when the file cannot be made.
    FloatWavWriter(const std::string& path, double sampleRate);
    // Removes the temporary file unless finish() moved it into place.
    ~FloatWavWriter();
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    void write(const float* const* stereo, std::uint32_t n);
    void finish();

private:
    std::unique_ptr<juce::TemporaryFile> _temporary;
    std::unique_ptr<juce::AudioFormatWriter> _writer; // closed before the temporary file goes
    std::string _path;
};

// Refuses an output path that names a directory or the input file itself (by any path or link).
void checkOutputPath(const std::string& output, const std::string& input);

} // namespace ombrelo_render
