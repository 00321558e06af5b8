#pragma once

#include "support/wait_for.h"

#include <QCursor>
#include <QPoint>

// Include last: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vesk::test {

// Real pointer input through XTest on a connection of the test's own, as a user's mouse
// gives it.
class XPointer {
public:
    XPointer() : _display(XOpenDisplay(nullptr)) {}
    ~XPointer() {
        if (_display) XCloseDisplay(_display);
    }
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    // Returns once the toolkit of this process sees the pointer there.
    void moveTo(QPoint at) {
        XTestFakeMotionEvent(_display, -1, at.x(), at.y(), 0);
        XFlush(_display);
        waitFor([&] { return QCursor::pos() == at; }, 3000);
    }
    void click(QPoint at) {
        moveTo(at);
        XTestFakeButtonEvent(_display, 1, True, 0);
        XTestFakeButtonEvent(_display, 1, False, 0);
        XFlush(_display);
    }

private:
    Display* _display;
};

} // namespace vesk::test
