// The X11 backend against a real server and window manager (Xvfb with openbox).
#include "platform/x11/x11_platform.h"

#include "support/wait_for.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using vesk::test::waitFor;

Display* dpy() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

bool hasState(QWidget& w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    XSync(dpy(), False);
    if (XGetWindowProperty(dpy(), w.winId(), XInternAtom(dpy(), "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success && data) {
        const Atom wanted = XInternAtom(dpy(), name, False);
        for (unsigned long i = 0; i < count; ++i) found |= reinterpret_cast<Atom*>(data)[i] == wanted;
        XFree(data);
    }
    return found;
}

Window activeWindow() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    XSync(dpy(), False);
    if (XGetWindowProperty(dpy(), DefaultRootWindow(dpy()), XInternAtom(dpy(), "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success && data && count == 1)
        active = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return active;
}

} // namespace

TEST(X11WindowSystem, TaskbarStateAndActivationReachTheWindowManager) {
    vesk::platform::X11WindowSystem windows;
    QWidget main, other;
    main.resize(300, 200);
    other.resize(300, 200);

    windows.setSkipTaskbar(&main, true);
    main.show();
    ASSERT_TRUE(waitFor([&] { return main.isVisible() && hasState(main, "_NET_WM_STATE_SKIP_TASKBAR"); }))
        << "the state set before mapping survives the map";
    windows.setSkipTaskbar(&main, false);
    EXPECT_TRUE(waitFor([&] { return !hasState(main, "_NET_WM_STATE_SKIP_TASKBAR"); }));

    other.show();
    // Qt defers its own activation of a window until it is exposed; a deferred one landing
    // after the next request would take the focus back.
    ASSERT_TRUE(waitFor([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }));
    windows.raiseAndFocus(&other);
    ASSERT_TRUE(waitFor([&] { return activeWindow() == other.winId(); }));
    windows.raiseAndFocus(&main);
    EXPECT_TRUE(waitFor([&] { return activeWindow() == main.winId(); }));
    EXPECT_FALSE(windows.hasCompositor()) << "plain openbox composites nothing";
}
