#pragma once

#include "support/wait_for.h"

#include <QCursor>
#include <QPoint>

// Include last: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include "support/x_own_connection.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vesk::test {

// Real pointer input through XTest on a connection of the test's own, as a user's mouse
// gives it.
class XPointer : public XOwnConnection {
public:
    // Returns once the toolkit of this process sees the pointer there.
    void moveTo(QPoint at) {
        XTestFakeMotionEvent(display(), -1, at.x(), at.y(), 0);
        XFlush(display());
        waitFor([&] { return QCursor::pos() == at; }, 3000);
    }
    void click(QPoint at) {
        moveTo(at);
        XTestFakeButtonEvent(display(), 1, True, 0);
        XTestFakeButtonEvent(display(), 1, False, 0);
        XFlush(display());
    }
};

} // namespace vesk::test
