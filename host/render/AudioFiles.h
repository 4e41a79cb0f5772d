#pragma once
// Reading any audio file JUCE's readers accept, writing 32-bit float WAV.
#include <string>
#include <vector>

namespace ombrelo_render {

struct Audio {
    double sampleRate = 0;
    std::vector<std::vector<float>> channels; // planar
    std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Throws RenderError for a missing file or one no reader accepts.
Audio readAudioFile(const std::string& path);
void writeFloatWav(const std::string& path, const Audio& audio);

} // namespace ombrelo_render
