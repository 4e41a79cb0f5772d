#include "AudioFiles.h"

#include "AUClient.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

namespace ombrelo_render {

Audio readAudioFile(const std::string& path) {
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    if (!file.existsAsFile()) throw RenderError("no such file: " + path);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr) throw RenderError("not an audio file this tool can read: " + path);
    if (reader->numChannels == 0 || reader->sampleRate <= 0 || reader->lengthInSamples < 0)
        throw RenderError("the audio file has no usable audio: " + path);
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        throw RenderError("the audio file is too long: " + path);

    const int frames = static_cast<int>(reader->lengthInSamples);
    const int channels = static_cast<int>(reader->numChannels);
    juce::AudioBuffer<float> buffer(channels, frames);
    if (!reader->read(&buffer, 0, frames, 0, true, true)) throw RenderError("cannot read the audio in " + path);

    Audio audio;
    audio.sampleRate = reader->sampleRate;
    for (int ch = 0; ch < channels; ++ch)
        audio.channels.emplace_back(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + frames);
    return audio;
}

void writeFloatWav(const std::string& path, const Audio& audio) {
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    // Write beside the target and move into place, so a failed render leaves no half file.
    const juce::TemporaryFile temporary(file);
    {
        std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream();
        if (stream == nullptr) throw RenderError("cannot write " + path);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), audio.sampleRate, static_cast<unsigned int>(audio.channels.size()), 32,
                                {}, 0));
        if (writer == nullptr) throw RenderError("cannot write a WAV file at this sample rate: " + path);
        stream.release(); // the writer owns it now
        std::vector<const float*> pointers;
        for (const auto& ch : audio.channels) pointers.push_back(ch.data());
        if (!writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                          static_cast<int>(audio.frames())))
            throw RenderError("cannot write " + path);
    }
    if (!temporary.overwriteTargetFileWithTemporary()) throw RenderError("cannot write " + path);
}

} // namespace ombrelo_render
