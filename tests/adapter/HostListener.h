/*
 * Records, as a JUCE processor listener, what a host would hear from a processor's parameters:
 * each value change as an index and value, and each gesture begin or end both in a per-kind list
 * of indices and in one combined list kept in arrival order. The callbacks append under the mutex;
 * heard, clear and gesturesBalancedOn read or reset the lists without taking it, and contains is a
 * plain search over any index list such as gestureBegins or gestureEnds.
 */
#pragma once
// Records what the host hears from a processor's parameters: value changes and gestures.
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace ombrelo_test {

class HostListener : public juce::AudioProcessorListener {
public:
    struct Change {
        int index;
        float value;
    };
    struct Gesture {
        bool begins;
        int index;
    };
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back({index, value});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        gestureBegins.push_back(index);
        gestures.push_back({true, index});
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        gestureEnds.push_back(index);
        gestures.push_back({false, index});
    }
    bool heard(int index, float value) const
    {
        for (const Change& c : changes) {
            // Matches within 1e-6 rather than exactly, so a value that went through float
            // conversion still counts, and any earlier change of that index matches, not only the
            // latest.
            if (c.index == index && std::abs(c.value - value) < 1e-6f) {
                return true;
            }
        }
        return false;
    }
    static bool contains(const std::vector<int>& v, int index)
    {
        return std::find(v.begin(), v.end(), index) != v.end();
    }
    void clear()
    {
        changes.clear();
        gestureBegins.clear();
        gestureEnds.clear();
        gestures.clear();
    }
    // Every gesture begun is ended before the next begins, all of them on this parameter.
    bool gesturesBalancedOn(int index) const
    {
        for (std::size_t i = 0; i < gestures.size(); ++i) {
            // Even positions must be begins and odd positions ends, so begin 3, end 3, begin 3
            // passes this loop but fails the even-size check below.
            if (gestures[i].index != index || gestures[i].begins != (i % 2 == 0)) {
                return false;
            }
        }
        return gestures.size() % 2 == 0;
    }

    std::mutex mutex;
    std::vector<Change> changes;
    std::vector<int> gestureBegins;
    std::vector<int> gestureEnds;
    std::vector<Gesture> gestures; // begins and ends in the order heard
};

} // namespace ombrelo_test
