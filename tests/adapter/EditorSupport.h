#pragma once
// Helpers of the editor tests: finding the editor's parts, and running JUCE's message loop
// (this thread is its message thread) until something has happened.
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <vector>

namespace ombrelo_test {

template <typename T>
std::vector<T*> findAll(juce::Component& parent)
{
    std::vector<T*> found;
    for (juce::Component* child : parent.getChildren()) {
        if (auto* t = dynamic_cast<T*>(child)) {
            found.push_back(t);
        }
        for (T* t : findAll<T>(*child)) {
            found.push_back(t);
        }
    }
    return found;
}

// Runs the message loop until `done` holds or the time is up; answers `done` then. The bound
// only catches a hang: on a busy machine the message thread may wait long for its turn.
inline bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return done();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

} // namespace ombrelo_test
