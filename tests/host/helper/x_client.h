#pragma once

// Include last: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include "support/x_own_connection.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace vesk::test {

// Another application's windows, on a connection of the test's own: a class, a title and a
// size, placed where the test asks.
class XClient : public XOwnConnection {
public:
    // Mapped; `transientFor` makes it a dialog of that window.
    Window window(const char* instance, const char* windowClass, const char* title, int x, int y, int width, int height,
                  Window transientFor = 0) {
        const Window w = XCreateSimpleWindow(display(), DefaultRootWindow(display()), x, y, unsigned(width),
                                             unsigned(height), 0, 0, 0xffffff);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(windowClass)};
        XSetClassHint(display(), w, &hint);
        XStoreName(display(), w, title);
        XChangeProperty(display(), w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
        // The window manager keeps a position the user asked for.
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = x;
        size.y = y;
        size.width = width;
        size.height = height;
        XSetWMNormalHints(display(), w, &size);
        if (transientFor) XSetTransientForHint(display(), w, transientFor);
        XMapWindow(display(), w);
        XSync(display(), False);
        return w;
    }
    void move(Window w, int x, int y) {
        XMoveWindow(display(), w, x, y);
        XSync(display(), False);
    }
    void unmap(Window w) {
        XUnmapWindow(display(), w);
        XSync(display(), False);
    }
    // Through the window manager, as a pager asks.
    void activate(Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        XSendEvent(display(), DefaultRootWindow(display()), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XSync(display(), False);
    }
    [[nodiscard]] Window activeWindow() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window active = 0;
        if (XGetWindowProperty(display(), DefaultRootWindow(display()), atom("_NET_ACTIVE_WINDOW"), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data)
                == Success
            && data && count == 1)
            active = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return active;
    }
    // Whether the window asks the window manager never to give it the keyboard.
    [[nodiscard]] bool refusesInput(Window w) {
        XWMHints* hints = XGetWMHints(display(), w);
        const bool refuses = hints && (hints->flags & InputHint) && !hints->input;
        if (hints) XFree(hints);
        return refuses;
    }
    // Where the window is on the root, in pixels.
    [[nodiscard]] std::pair<int, int> rootPosition(Window w) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display(), w, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
        return {x, y};
    }

private:
    Atom atom(const char* name) { return XInternAtom(display(), name, False); }
};

} // namespace vesk::test
