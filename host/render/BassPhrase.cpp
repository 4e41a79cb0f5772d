/*
 * Builds a fixed note list once and synthesises it into a mono buffer: bassPhraseNotes lays the
 * notes end to end in seconds, and bassPhrase renders each as a decaying sum of eight harmonics at
 * the given sample rate.
 */
#include "BassPhrase.h"

#include <algorithm>
#include <cmath>

namespace ombrelo_render {

const std::vector<PhraseNote>& bassPhraseNotes() {
    // E2, F#2 and G2 at 100 beats per minute, then a short silence.
    static const std::vector<PhraseNote> notes = [] {
        const double e2 = 82.41, fs2 = 92.50, g2 = 98.00, beat = 0.6;
        // Each pair is a frequency in Hz and a length in beats; at 0.6 s a beat the eight notes
        // take 8 beats, 4.8 s in all.
        const double line[][2] = {{e2, 1}, {e2, 0.5}, {g2, 0.5}, {e2, 1}, {fs2, 1}, {g2, 1}, {fs2, 1}, {e2, 2}};
        std::vector<PhraseNote> n;
        double t = 0;
        for (const auto& l : line) {
            n.push_back({l[0], t, l[1] * beat});
            t += l[1] * beat;
        }
        return n;
    }();
    return notes;
}

std::vector<float> bassPhrase(double sampleRate) {
    const auto& notes = bassPhraseNotes();
    // The buffer runs 0.4 s past the last note's end, about 5.2 s, so about 229320 samples at
    // 44100 Hz.
    const double end = notes.back().start + notes.back().length + 0.4;
    std::vector<float> out(static_cast<std::size_t>(end * sampleRate), 0.0f);
    const double pi = std::acos(-1.0);
    for (const PhraseNote& note : notes) {
        const std::size_t first = static_cast<std::size_t>(note.start * sampleRate);
        const std::size_t count = static_cast<std::size_t>(note.length * sampleRate);
        for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
            const double t = double(i) / sampleRate;
            // A pluck: fast attack, upper harmonics dying sooner, a short release.
            const double attack = std::min(1.0, t / 0.004);
            // Ramps to zero over the last 20 ms of the note; the max below keeps rounding near the
            // last sample from turning it negative.
            const double release = std::min(1.0, (note.length - t) / 0.02);
            double x = 0;
            for (int h = 1; h <= 8; ++h)
                x += std::sin(2 * pi * note.frequency * h * t) / h * std::exp(-t * (1.2 + 0.8 * h));
            out[first + i] += static_cast<float>(0.32 * attack * std::max(0.0, release) * x);
        }
    }
    return out;
}

} // namespace ombrelo_render
