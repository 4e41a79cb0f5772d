#pragma once
// The test's own connection to the X server that shows the editor: real pointer input
// through the XTEST extension, and the window as the server knows it. Kept apart from the
// JUCE code because the X headers define names that clash with JUCE's.
#include <juce_graphics/juce_graphics.h>

struct _XDisplay; // Xlib's Display

namespace ombrelo_test {

class DisplayConnection {
public:
    DisplayConnection(); // the display named by DISPLAY
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // Connected, with the XTEST extension to send input.
    bool isUsable() const { return _usable; }
    const char* name() const;

    // Pointer input at a position on the screen, in physical pixels; each call returns once
    // the server has taken the request.
    void movePointerTo(juce::Point<int> screen);
    void pressButton();
    void releaseButton();

    // The window's area on the screen, and whether the server shows it.
    juce::Rectangle<int> windowArea(void* nativeWindow) const;
    bool isViewable(void* nativeWindow) const;

private:
    ::_XDisplay* _display = nullptr;
    bool _usable = false;
};

} // namespace ombrelo_test
