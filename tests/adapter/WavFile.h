#pragma once
// Writes 32-bit float WAV, so that the decoded samples are the written ones exactly.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace ombrelo_test {

inline void writeWav(const juce::File& file, double rate, const std::vector<std::vector<float>>& channels)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    ASSERT_NE(stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned int>(channels.size()), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    (void)stream.release(); // the writer owns it now
    const int frames = static_cast<int>(channels.front().size());
    std::vector<const float*> pointers;
    for (const auto& c : channels) {
        pointers.push_back(c.data());
    }
    ASSERT_TRUE(writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()), frames));
}

} // namespace ombrelo_test
