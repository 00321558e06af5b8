#pragma once

// Window properties as the window manager sees them, read on the application's own X
// connection after a sync, for the tests that run against Xvfb and a window manager.
#include <QGuiApplication>
#include <QList>
#include <QtGui/qguiapplication_platform.h>

// Xlib's macros (None, Bool, Status) clash with names of Qt and GoogleTest: those come first.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vesk::test {

inline Display* qtDisplay() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

inline Atom xAtom(const char* name) { return XInternAtom(qtDisplay(), name, False); }

// The 32-bit items of a property (atoms, windows, cardinals); empty when it is not set.
inline QList<unsigned long> windowProperty(Window window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QList<unsigned long> items;
    XSync(qtDisplay(), False);
    if (XGetWindowProperty(qtDisplay(), window, xAtom(property), 0, 64, False, AnyPropertyType, &type, &format, &count,
                           &after, &data)
            == Success
        && data && format == 32)
        for (unsigned long i = 0; i < count; ++i)
            items.append(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFFul);
    if (data) XFree(data);
    return items;
}

inline bool hasWindowState(Window window, const char* state) {
    return windowProperty(window, "_NET_WM_STATE").contains(xAtom(state));
}

inline Window activeWindow() {
    const QList<unsigned long> active = windowProperty(DefaultRootWindow(qtDisplay()), "_NET_ACTIVE_WINDOW");
    return active.isEmpty() ? 0 : Window(active.first());
}

} // namespace vesk::test
