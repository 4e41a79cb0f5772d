#include "DisplayConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ombrelo_test {

namespace {

// JUCE looks up these atoms without creating them, as a window manager would have; on a bare
// server it would set properties with a null atom and die of the X error. Made before main
// and JUCE's start, on a connection kept open so the server does not reset and forget them.
Display* volatile atomsConnection = nullptr; // kept for the life of the program, still reachable
const bool windowManagerAtoms = [] {
    Display* display = atomsConnection = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                             "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                             "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_FULLSCREEN",
                             "_NET_WM_ICON", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "XdndAware"}) {
        XInternAtom(display, name, False);
    }
    XSync(display, False);
    return true;
}();

} // namespace

DisplayConnection::DisplayConnection() : _display(XOpenDisplay(nullptr))
{
    int event = 0, error = 0, major = 0, minor = 0;
    _usable = _display != nullptr && XTestQueryExtension(_display, &event, &error, &major, &minor);
}

DisplayConnection::~DisplayConnection()
{
    if (_display != nullptr) {
        XCloseDisplay(_display);
    }
}

const char* DisplayConnection::name() const { return _display != nullptr ? DisplayString(_display) : ""; }

void DisplayConnection::movePointerTo(juce::Point<int> screen)
{
    XTestFakeMotionEvent(_display, -1, screen.x, screen.y, CurrentTime);
    XSync(_display, False);
}

void DisplayConnection::pressButton()
{
    XTestFakeButtonEvent(_display, Button1, True, CurrentTime);
    XSync(_display, False);
}

void DisplayConnection::releaseButton()
{
    XTestFakeButtonEvent(_display, Button1, False, CurrentTime);
    XSync(_display, False);
}

juce::Rectangle<int> DisplayConnection::windowArea(void* nativeWindow) const
{
    const auto window = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(_display, window, &attributes) == 0) {
        return {};
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(_display, window, attributes.root, 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

bool DisplayConnection::isViewable(void* nativeWindow) const
{
    const auto window = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    XWindowAttributes attributes{};
    return XGetWindowAttributes(_display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

} // namespace ombrelo_test
