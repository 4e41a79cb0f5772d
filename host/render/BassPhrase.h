#pragma once
// The phrase rendered when no input file is given: a plucked bass line,
// synthesised, in the band the plug-in tracks at its default settings.
#include <vector>

namespace ombrelo_render {

struct PhraseNote {
    double frequency; // Hz
    double start;     // seconds
    double length;    // seconds
};

const std::vector<PhraseNote>& bassPhraseNotes();

// Mono samples of the whole phrase, peak about 0.5.
std::vector<float> bassPhrase(double sampleRate);

} // namespace ombrelo_render
