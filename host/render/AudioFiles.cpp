#include "AudioFiles.h"

#include "AUClient.h"
#include "OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace ombrelo_render {

namespace {

constexpr std::size_t kReadBuffer = 1 << 16;
// Told as the length of a file, more than any header promises past the file's end: libsndfile
// then takes the lengths a header gives as they are, instead of cutting them to the file's.
constexpr sf_count_t kPastAnyHeader = sf_count_t(1) << 40;

constexpr int kChannels = 2;
constexpr int kBits = 32;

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

// The input's descriptor as libsndfile reads it: by read(2), through a buffer, at a position
// of its own, and never past the size the file had when it was opened. The first read that
// fails is kept with its cause, and so is one that ends before that size (the file was cut
// short meanwhile); nothing is read after it, so that no decoder goes on trying.
class AudioFileReader::Source {
public:
    Source(Descriptor file, sf_count_t size) : _file(std::move(file)), _size(size), _buffer(kReadBuffer) {}

    sf_count_t size() const { return _size; }
    // Why the file cannot be read to its end; empty while nothing says so.
    const std::string& failure() const { return _failure; }

    // libsndfile is told the file is this long; it reads the file's bytes only.
    void tellLength(sf_count_t length) { _told = length; }
    // The four bytes at `at` read as `value` (little-endian), whatever the file holds there.
    void overlay(sf_count_t at, std::uint32_t value)
    {
        _overlayAt = at;
        _overlay = value;
    }

    sf_count_t seek(sf_count_t offset, int whence)
    {
        const sf_count_t from = whence == SEEK_CUR ? _position : whence == SEEK_END ? _told : 0;
        if (offset < -from) return -1;
        _position = from + offset;
        return _position;
    }
    sf_count_t tell() const { return _position; }
    sf_count_t read(void* data, sf_count_t n)
    {
        char* const bytes = static_cast<char*>(data);
        sf_count_t done = 0;
        while (done < n && (inBuffer(_position + done) || fill(_position + done))) {
            const sf_count_t at = _position + done;
            const sf_count_t k = std::min(n - done, _bufferAt + _buffered - at);
            std::memcpy(bytes + done, _buffer.data() + (at - _bufferAt), std::size_t(k));
            done += k;
        }
        for (sf_count_t b = 0; b < 4; ++b) {
            const sf_count_t at = _overlayAt + b - _position;
            if (_overlayAt >= 0 && at >= 0 && at < done) bytes[at] = char(_overlay >> (8 * b) & 0xff);
        }
        _position += done;
        return done;
    }

    static sf_count_t lengthOf(void* source) { return static_cast<Source*>(source)->_told; }
    static sf_count_t seekIn(sf_count_t offset, int whence, void* source)
    {
        return static_cast<Source*>(source)->seek(offset, whence);
    }
    static sf_count_t readFrom(void* data, sf_count_t n, void* source)
    {
        return static_cast<Source*>(source)->read(data, n);
    }
    static sf_count_t writeTo(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tellIn(void* source) { return static_cast<Source*>(source)->tell(); }

private:
    bool inBuffer(sf_count_t at) const { return at >= _bufferAt && at < _bufferAt + _buffered; }

    // Reads the bytes from `at` into the buffer; false at the end, or once a read failed.
    bool fill(sf_count_t at)
    {
        if (!_failure.empty() || at >= _size) return false;
        if (at != _descriptorAt && ::lseek(_file.get(), at, SEEK_SET) != at) return failed(errno);
        ssize_t got = 0;
        do {
            got = ::read(_file.get(), _buffer.data(), std::size_t(std::min<sf_count_t>(kReadBuffer, _size - at)));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return failed(errno);
        _bufferAt = at;
        _buffered = got;
        _descriptorAt = at + got;
        if (got == 0) {
            struct stat st {};
            const sf_count_t now = ::fstat(_file.get(), &st) == 0 ? sf_count_t(st.st_size) : at;
            _failure = "it was cut short while being read: it ends at byte " + std::to_string(now) + " of the " +
                       std::to_string(_size) + " it had";
        }
        return got > 0;
    }
    bool failed(int error)
    {
        _failure = std::strerror(error);
        _descriptorAt = -1;
        return false;
    }

    Descriptor _file;
    const sf_count_t _size;
    sf_count_t _told = 0;
    sf_count_t _position = 0;
    sf_count_t _descriptorAt = 0; // where the descriptor's own offset is; -1 when unknown
    std::vector<char> _buffer;
    sf_count_t _bufferAt = 0;
    sf_count_t _buffered = 0;
    sf_count_t _overlayAt = -1;
    std::uint32_t _overlay = 0;
    std::string _failure;
};

// libsndfile's decoder of the source, from its start; refused() when no format takes it.
class AudioFileReader::Decoder {
public:
    explicit Decoder(Source& source)
    {
        static SF_VIRTUAL_IO io{&Source::lengthOf, &Source::seekIn, &Source::readFrom, &Source::writeTo,
                                &Source::tellIn};
        source.seek(0, SEEK_SET);
        _file = sf_open_virtual(&io, SFM_READ, &_info, &source);
    }
    ~Decoder()
    {
        if (_file != nullptr) sf_close(_file);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool refused() const { return _file == nullptr; }
    SNDFILE* file() const { return _file; }
    const SF_INFO& info() const { return _info; }
    // The frames it has, where it says.
    std::optional<std::uint64_t> frames() const
    {
        if (_file == nullptr || _info.frames < 0 || _info.frames == SF_COUNT_MAX) return std::nullopt;
        return std::uint64_t(_info.frames);
    }
    bool isWav() const
    {
        const int type = _info.format & SF_FORMAT_TYPEMASK;
        return type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX;
    }
    // Whether its last frame decodes. Where its frames are laid out plainly, libsndfile ends
    // them where the file ends; a compressed file (FLAC) has the length its header gives, which
    // a file cut short does not hold. Leaves it at the start when it does.
    bool endsWhereItSays()
    {
        const std::optional<std::uint64_t> n = frames();
        if (!n || *n == 0) return n.has_value();
        std::vector<float> frame(std::size_t(_info.channels));
        return sf_seek(_file, sf_count_t(*n - 1), SEEK_SET) == sf_count_t(*n - 1) &&
               sf_readf_float(_file, frame.data(), 1) == 1 && sf_seek(_file, 0, SEEK_SET) == 0;
    }
    // The frames it gives, decoded to the end.
    std::uint64_t count()
    {
        std::vector<float> block(std::size_t(4096 * _info.channels));
        std::uint64_t frames = 0;
        for (sf_count_t n; (n = sf_readf_float(_file, block.data(), 4096)) > 0;) frames += std::uint64_t(n);
        return frames;
    }

private:
    SF_INFO _info{};
    SNDFILE* _file = nullptr;
};

void refuseWhatIsNotAFile(mode_t mode, const std::string& name)
{
    if (S_ISDIR(mode)) throw RenderError("the input is a directory, not an audio file: " + name);
    // An audio file is read by position: its header, its frames, and again where they end.
    if (const char* what = specialFileKind(mode))
        throw RenderError("the input is " + std::string(what) + ", not a file: " + name +
                          "; this tool reads an audio file by position (its header, its frames, where it ends), "
                          "which a pipe or a device cannot give; save the audio to a file and render that");
}

AudioFileReader::AudioFileReader(Descriptor file, const std::string& name) : _name(name)
{
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) throw RenderError("cannot read " + name + ": " + std::strerror(errno));
    refuseWhatIsNotAFile(st.st_mode, name);
    _source = std::make_unique<Source>(std::move(file), sf_count_t(st.st_size));
    // What the header promises, read as if the file held it all: told the file is as long as
    // the file is, libsndfile cuts the length of plainly laid out frames to what it holds.
    std::optional<std::uint64_t> promised;
    {
        _source->tellLength(_source->size() + kPastAnyHeader);
        const Decoder header(*_source);
        promised = header.frames();
    }
    _source->tellLength(_source->size());
    _decoder = std::make_unique<Decoder>(*_source);
    check();
    if (_decoder->refused()) throw RenderError("not an audio file this tool can read: " + name);
    const SF_INFO info = _decoder->info();
    if (info.channels <= 0 || info.samplerate <= 0) throw RenderError("the audio file has no usable audio: " + name);
    _sampleRate = info.samplerate;
    _channels = unsigned(info.channels);
    if (_decoder->isWav()) readWavLength();
    // Without a length to trust, the frames are counted as they decode.
    _lengthUntold = _lengthUntold || !_decoder->frames();
    if (!_decoder->endsWhereItSays()) {
        check();
        _decoder = std::make_unique<Decoder>(*_source);
        _frames = _decoder->count();
        check();
        _decoder = std::make_unique<Decoder>(*_source);
        check();
    } else {
        _frames = *_decoder->frames();
    }
    _framesInHeader = _lengthUntold ? _frames : promised.value_or(_frames);
}

// A WAV recorder writes the size of the frames once it stops: until then, or when it crashed,
// it is 0, and libsndfile takes the file to hold none. The file is then read with the size of
// all that follows in its place, which libsndfile takes to the last whole frame. A recorder
// that writes to a stream puts 0xffffffff there instead, which libsndfile cuts to the file.
void AudioFileReader::readWavLength()
{
    sf_seek(_decoder->file(), 0, SEEK_SET);
    const sf_count_t data = _source->tell(); // where the first frame is read
    unsigned char chunk[8] = {};
    const bool found = data >= 8 && _source->seek(data - 8, SEEK_SET) == data - 8 && _source->read(chunk, 8) == 8 &&
                       std::memcmp(chunk, "data", 4) == 0;
    check();
    sf_seek(_decoder->file(), 0, SEEK_SET);
    const std::uint32_t size = std::uint32_t(chunk[4]) | std::uint32_t(chunk[5]) << 8 | std::uint32_t(chunk[6]) << 16 |
                               std::uint32_t(chunk[7]) << 24;
    if (!found || (size != 0 && size != UINT32_MAX) || data >= _source->size()) return;
    _lengthUntold = true;
    if (size == UINT32_MAX) return;
    _source->overlay(data - 4, std::uint32_t(std::min<sf_count_t>(_source->size() - data, UINT32_MAX)));
    _decoder = std::make_unique<Decoder>(*_source);
    check();
    if (_decoder->refused()) throw RenderError("not an audio file this tool can read: " + _name);
}

AudioFileReader::~AudioFileReader() = default;

void AudioFileReader::read(float* const* stereo, std::uint64_t start, std::uint32_t n)
{
    SNDFILE* const file = _decoder->file();
    if (start != _position && sf_seek(file, sf_count_t(start), SEEK_SET) != sf_count_t(start)) {
        check();
        throw RenderError("cannot read the audio in " + _name + ": " + sf_strerror(file));
    }
    _position = start;
    _interleaved.resize(std::size_t(n) * _channels);
    const sf_count_t got = sf_readf_float(file, _interleaved.data(), n);
    check();
    if (got != sf_count_t(n)) {
        throw RenderError("cannot read the audio in " + _name + ": it gives out at frame " +
                          std::to_string(start + std::uint64_t(std::max<sf_count_t>(got, 0))) +
                          (sf_error(file) != SF_ERR_NO_ERROR ? std::string(": ") + sf_strerror(file) : std::string()));
    }
    _position += n;
    // The plug-in takes two channels: a mono file feeds both, extra channels are left out.
    for (unsigned int ch = 0; ch < 2; ++ch) {
        const unsigned int from = std::min(ch, _channels - 1);
        for (std::uint32_t i = 0; i < n; ++i) stereo[ch][i] = _interleaved[std::size_t(i) * _channels + from];
    }
}

void AudioFileReader::check() const
{
    if (!_source->failure().empty()) throw RenderError("cannot read " + _name + ": " + _source->failure());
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
