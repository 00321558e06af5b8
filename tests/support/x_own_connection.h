#pragma once

// Include last: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include <X11/Xlib.h>

namespace vesk::test {

// A connection of the test's own to the X server of $DISPLAY, as another program has one:
// what it sends or selects cannot mix with the toolkit's connection.
class XOwnConnection {
public:
    XOwnConnection() : _display(XOpenDisplay(nullptr)) {}
    ~XOwnConnection() {
        if (_display) XCloseDisplay(_display);
    }
    XOwnConnection(const XOwnConnection&) = delete;
    XOwnConnection& operator=(const XOwnConnection&) = delete;

    // Null without a reachable server.
    [[nodiscard]] Display* display() const { return _display; }

private:
    Display* _display;
};

} // namespace vesk::test
