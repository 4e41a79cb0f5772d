#include "AudioFiles.h"

#include "AUClient.h"
#include "OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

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

// Audio files are read by position: each format's reader tries the start of the file, the
// frames are read where they lie, and where they end is found by mapping the file. A pipe or
// a device gives its bytes once, in order, and has no end to map.
void refuseWhatIsNotAFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    const char* what = specialFileKind(st.st_mode);
    if (what == nullptr) return;
    throw RenderError("the input is " + std::string(what) + ", not a file: " + path +
                      "; this tool reads an audio file by position (its header, its frames, where it ends), "
                      "which a pipe or a device cannot give; save the audio to a file and render that");
}

// The input as JUCE's readers take it, which fill whatever they could not read with silence:
// the first read that fails, or that ends before the end the file had when it was opened
// (cut short meanwhile), is kept for the tool to report instead.
class CheckedInput final : public juce::InputStream {
public:
    CheckedInput(const juce::File& file, std::string& failure)
        : _file(file), _size(file.getSize()), _failure(failure)
    {
    }
    bool openedOk() const { return _file.openedOk(); }
    std::string status() const { return _file.getStatus().getErrorMessage().toStdString(); }

    juce::int64 getTotalLength() override { return _file.getTotalLength(); }
    bool isExhausted() override { return _file.isExhausted(); }
    juce::int64 getPosition() override { return _file.getPosition(); }
    bool setPosition(juce::int64 position) override { return _file.setPosition(position); }
    int read(void* data, int size) override
    {
        const int n = _file.read(data, size);
        if (n < size && _file.getPosition() < _size && _failure.empty()) {
            _failure = _file.getStatus().failed()
                           ? status()
                           : "it was cut short while being read: it ends at byte " +
                                 std::to_string(_file.getPosition()) + " of the " + std::to_string(_size) +
                                 " it had";
        }
        return n;
    }

private:
    juce::FileInputStream _file;
    const juce::int64 _size;
    std::string& _failure;
};

constexpr int kChannels = 2;
constexpr int kBits = 32;
constexpr int kReadBuffer = 1 << 16;

// Takes the header that JUCE's WAV writer writes for a given length, when it goes back to
// the start on closing; the samples go nowhere.
class HeaderCapture final : public juce::OutputStream {
public:
    explicit HeaderCapture(std::string& header) : _header(header) {}
    void flush() override {}
    juce::int64 getPosition() override { return _position; }
    bool setPosition(juce::int64 position) override
    {
        _position = position;
        return true;
    }
    bool write(const void* data, size_t size) override
    {
        if (_position < juce::int64(_header.size())) {
            const auto n = std::min(size, _header.size() - std::size_t(_position));
            std::copy_n(static_cast<const char*>(data), n, _header.begin() + std::ptrdiff_t(_position));
        }
        _position += juce::int64(size);
        return true;
    }

private:
    std::string& _header;
    juce::int64 _position = 0;
};

// The header of a float stereo WAV holding `frames` frames, as JUCE writes it.
std::string wavHeader(double sampleRate, std::uint64_t frames)
{
    std::string header(4096, '\0');
    auto capture = std::make_unique<HeaderCapture>(header);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(capture.get(), sampleRate, kChannels, kBits, {}, 0));
    if (writer == nullptr) {
        return {};
    }
    const auto length = std::size_t(capture.release()->getPosition()); // the writer owns it now
    const std::vector<float> silence(1 << 16);
    const float* channels[kChannels] = {silence.data(), silence.data()};
    for (std::uint64_t done = 0; done < frames; done += silence.size())
        writer->writeFromFloatArrays(channels, kChannels, int(std::min<std::uint64_t>(silence.size(), frames - done)));
    writer.reset();
    header.resize(length);
    return header;
}

} // namespace

// Hands what JUCE's writer writes to the file in order, with the header for the whole length
// in place of the one the writer starts with, which has no length yet. The writer's own
// rewrite of its header on closing, which would seek back, is left out: so a pipe or a device
// gets the same file, written front to back.
class FloatWavWriter::Sink final : public juce::OutputStream {
public:
    Sink(OutputFile& file, std::string header) : _file(file), _header(std::move(header)) {}
    // What the writer writes from now on is not part of the file.
    void close() { _closed = true; }

    void flush() override {}
    juce::int64 getPosition() override { return _position; }
    bool setPosition(juce::int64 position) override { return _closed || position == _position; }
    bool write(const void* data, size_t size) override
    {
        if (_closed) return true;
        std::size_t fromHeader = 0;
        if (_position < juce::int64(_header.size())) {
            fromHeader = std::min(size, _header.size() - std::size_t(_position));
            if (!_file.write(_header.data() + _position, fromHeader)) return false;
        }
        if (size > fromHeader && !_file.write(static_cast<const char*>(data) + fromHeader, size - fromHeader))
            return false;
        _position += juce::int64(size);
        return true;
    }

private:
    OutputFile& _file;
    const std::string _header;
    juce::int64 _position = 0;
    bool _closed = false;
};

AudioFileReader::AudioFileReader(const std::string& path)
    : _formats(std::make_unique<juce::AudioFormatManager>()), _path(path)
{
    const juce::File file = fileAt(path);
    refuseWhatIsNotAFile(path);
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
            auto stream = std::make_unique<CheckedInput>(file, _failure);
            if (!stream->openedOk()) {
                throw RenderError("cannot read " + path + ": " + stream->status());
            }
            // Readers ask for a block's bytes at a time, which unbuffered is a system call for
            // each block. The reader owns the stream, or deletes it when it refuses the file.
            _reader.reset(format->createReaderFor(new juce::BufferedInputStream(stream.release(), kReadBuffer, true),
                                                  true));
        }
    }
    check();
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
    check();
}

void AudioFileReader::check() const
{
    if (!_failure.empty()) throw RenderError("cannot read " + _path + ": " + _failure);
}

FloatWavWriter::FloatWavWriter(OutputFile& file, double sampleRate, std::uint64_t frames)
    : _file(file), _path(file.path()), _frames(frames)
{
    std::string header = wavHeader(sampleRate, frames);
    if (header.empty()) {
        throw RenderError("cannot write a WAV file at this sample rate: " + _path);
    }
    const std::size_t headerSize = header.size();
    auto sink = std::make_unique<Sink>(_file, std::move(header));
    juce::WavAudioFormat wav;
    _writer.reset(wav.createWriterFor(sink.get(), sampleRate, kChannels, kBits, {}, 0));
    if (_writer == nullptr) {
        throw RenderError("cannot write a WAV file at this sample rate: " + _path);
    }
    // The writer owns it now, and writes its header through it once more as it goes.
    _sink = sink.release();
    if (_sink->getPosition() != juce::int64(headerSize)) {
        _sink->close();
        _file.check();
        throw RenderError("cannot write a WAV file at this sample rate: " + _path);
    }
}

FloatWavWriter::~FloatWavWriter()
{
    if (_sink != nullptr) {
        _sink->close();
    }
}

void FloatWavWriter::write(const float* const* stereo, std::uint32_t n)
{
    if (!_writer->writeFromFloatArrays(stereo, kChannels, static_cast<int>(n))) {
        _file.check();
        throw RenderError("cannot write " + _path);
    }
    _written += n;
}

void FloatWavWriter::finish()
{
    if (_written != _frames) {
        throw RenderError("cannot write " + _path + ": " + std::to_string(_written) + " of " +
                          std::to_string(_frames) + " frames rendered");
    }
    _sink->close();
    _writer.reset();
    _sink = nullptr;
    _file.finish();
}

} // namespace ombrelo_render
