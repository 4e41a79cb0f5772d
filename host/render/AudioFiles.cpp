#include "AudioFiles.h"

#include "AUClient.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <system_error>

namespace ombrelo_render {

namespace {

juce::File fileAt(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
}

// JUCE's readers fill whatever lies beyond the end of a file with silence, so a file cut short
// (a recorder that stopped, a copy that broke off) reads as if whole. Where the format lays its
// frames out plainly, a mapping of the frames the header promises ends where the file does.
std::uint64_t framesPresent(juce::AudioFormat& format, const juce::File& file, std::uint64_t promised)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped(format.createMemoryMappedReader(file));
    if (mapped == nullptr || promised == 0) {
        return promised;
    }
    if (mapped->mapEntireFile()) {
        return static_cast<std::uint64_t>(mapped->getMappedSection().getEnd());
    }
    // No frame could be mapped: none is there, unless this file cannot be mapped at all.
    const juce::MemoryMappedFile whole(file, juce::MemoryMappedFile::readOnly);
    return whole.getData() != nullptr ? 0 : promised;
}

} // namespace

AudioFileReader::AudioFileReader(const std::string& path)
    : _formats(std::make_unique<juce::AudioFormatManager>()), _path(path)
{
    const juce::File file = fileAt(path);
    if (file.isDirectory()) {
        throw RenderError("the input is a directory, not an audio file: " + path);
    }
    if (!file.existsAsFile()) {
        throw RenderError("no such file: " + path);
    }
    _formats->registerBasicFormats();
    juce::AudioFormat* format = nullptr;
    for (int i = 0; i < _formats->getNumKnownFormats() && _reader == nullptr; ++i) {
        format = _formats->getKnownFormat(i);
        if (format->canHandleFile(file)) {
            // The reader owns the stream, or deletes it when it refuses the file.
            _reader.reset(format->createReaderFor(file.createInputStream().release(), true));
        }
    }
    if (_reader == nullptr) {
        throw RenderError("not an audio file this tool can read: " + path);
    }
    if (_reader->numChannels == 0 || _reader->sampleRate <= 0 || _reader->lengthInSamples < 0) {
        throw RenderError("the audio file has no usable audio: " + path);
    }
    _frames = framesPresent(*format, file, framesInHeader());
}

AudioFileReader::~AudioFileReader() = default;

double AudioFileReader::sampleRate() const { return _reader->sampleRate; }

unsigned int AudioFileReader::channels() const { return _reader->numChannels; }

std::uint64_t AudioFileReader::framesInHeader() const { return static_cast<std::uint64_t>(_reader->lengthInSamples); }

void AudioFileReader::read(float* const* stereo, std::uint64_t start, std::uint32_t n)
{
    juce::AudioBuffer<float> view(stereo, 2, static_cast<int>(n));
    if (!_reader->read(&view, 0, static_cast<int>(n), static_cast<juce::int64>(start), true, true)) {
        throw RenderError("cannot read the audio in " + _path);
    }
}

FloatWavWriter::FloatWavWriter(const std::string& path, double sampleRate)
    : _temporary(std::make_unique<juce::TemporaryFile>(fileAt(path))), _path(path)
{
    std::unique_ptr<juce::OutputStream> stream = _temporary->getFile().createOutputStream();
    if (stream == nullptr) {
        throw RenderError("cannot write " + path);
    }
    juce::WavAudioFormat wav;
    _writer.reset(wav.createWriterFor(stream.get(), sampleRate, 2, 32, {}, 0));
    if (_writer == nullptr) {
        throw RenderError("cannot write a WAV file at this sample rate: " + path);
    }
    stream.release(); // the writer owns it now
}

FloatWavWriter::~FloatWavWriter() = default;

void FloatWavWriter::write(const float* const* stereo, std::uint32_t n)
{
    if (!_writer->writeFromFloatArrays(stereo, 2, static_cast<int>(n))) {
        throw RenderError("cannot write " + _path);
    }
}

void FloatWavWriter::finish()
{
    _writer.reset(); // completes the header
    if (!_temporary->overwriteTargetFileWithTemporary()) {
        throw RenderError("cannot write " + _path);
    }
}

void checkOutputPath(const std::string& output, const std::string& input)
{
    std::error_code error;
    if (std::filesystem::is_directory(output, error)) {
        throw RenderError("the output is a directory: " + output + "; name a file with -o");
    }
    if (!input.empty() && std::filesystem::equivalent(output, input, error)) {
        throw RenderError("the output would overwrite the input " + input + "; name another file with -o");
    }
}

} // namespace ombrelo_render
