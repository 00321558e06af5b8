/*
 * Opens an X display on first use, turns its errors into a flag and feeds its events to the Qt
 * event loop. Queries such as longsIfPresent and windowExists are round trips that can move events
 * from the socket into Xlib's queue, where the socket notifier no longer sees them; each of them
 * therefore posts a drain. Callers send requests and then ask syncWithoutErrors whether they went
 * through. The functions in x11 work on a bare Display and leave the draining to their caller.
 */
#include "platform/x11/x11_connection.h"

#include <QSocketNotifier>

#include <algorithm>

// Xlib's macros (None, Bool, Status) clash with Qt names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vesk::platform {

namespace {

struct OwnDisplay {
    Display* display;
    bool* errorSeen;
};
// Xlib has one error handler for the whole process, so it finds the connection an error belongs to
// in this shared list.
std::vector<OwnDisplay>& ownDisplays() {
    static std::vector<OwnDisplay> displays;
    return displays;
}
int (*previousHandler)(Display*, XErrorEvent*) = nullptr;
bool handlerInstalled = false;

// Xlib's default handler ends the process; on our connections an error is an answer, noted
// for the connection it came on.
int onXError(Display* dpy, XErrorEvent* event) {
    for (const OwnDisplay& own : ownDisplays()) {
        if (own.display != dpy) continue;
        *own.errorSeen = true;
        return 0;
    }
    // Errors on displays opened by others, such as Qt's own, go to the handler that was there
    // before.
    return previousHandler ? previousHandler(dpy, event) : 0;
}

} // namespace

X11Connection::X11Connection(bool watchRoot) : _watchRoot(watchRoot) {}

X11Connection::~X11Connection() {
    // The notifier goes before the display, whose closing also closes the descriptor it watches.
    delete _notifier;
    if (_display) {
        auto& own = ownDisplays();
        // The entry points at _errorSeen, so it must not outlive this object.
        own.erase(std::remove_if(own.begin(), own.end(), [this](const OwnDisplay& d) { return d.display == _display; }),
                  own.end());
        XCloseDisplay(_display);
    }
}

Display* X11Connection::display() {
    if (_opened) return _display;
    // Set before the attempt: a failed open is not tried again, and later calls return null at
    // once.
    _opened = true;
    _display = XOpenDisplay(nullptr);
    if (!_display) return nullptr;
    // Installed once for all connections. A second installation would store onXError as its own
    // predecessor, and an error on a foreign display would then recurse without end.
    if (!handlerInstalled) {
        previousHandler = XSetErrorHandler(onXError);
        handlerInstalled = true;
    }
    ownDisplays().push_back({_display, &_errorSeen});
    if (_watchRoot) XSelectInput(_display, DefaultRootWindow(_display), PropertyChangeMask);
    // Sends the event selection now; the notifier only watches for input and would not push out a
    // buffered request.
    XFlush(_display);
    _notifier = new QSocketNotifier(ConnectionNumber(_display), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &X11Connection::drain);
    return _display;
}

unsigned long X11Connection::atom(const char* name) {
    Display* dpy = display();
    return dpy ? XInternAtom(dpy, name, False) : 0;
}

unsigned long X11Connection::root() {
    Display* dpy = display();
    return dpy ? DefaultRootWindow(dpy) : 0;
}

// A missing property and an empty one look alike here; longsIfPresent tells them apart.
std::vector<unsigned long> X11Connection::longs(unsigned long window, const char* property, unsigned long type,
                                                long maxItems) {
    return longsIfPresent(window, property, type, maxItems).value_or(std::vector<unsigned long>());
}

std::optional<std::vector<unsigned long>> X11Connection::longsIfPresent(unsigned long window, const char* property,
                                                                        unsigned long type, long maxItems) {
    Display* dpy = display();
    if (!dpy || !window) return std::nullopt;
    auto out = x11::longsIfPresent(dpy, window, atom(property), type, maxItems);
    drainSoon();
    return out;
}

bool X11Connection::windowExists(unsigned long window) {
    Display* dpy = display();
    if (!dpy || !window) return false;
    XWindowAttributes attributes;
    // A window that is gone makes this fail with an X error, which our handler merely notes in
    // _errorSeen.
    const bool exists = XGetWindowAttributes(dpy, window, &attributes) != 0;
    drainSoon();
    return exists;
}

// Tells whether an error came in since the previous call, not just for the last request; a failed
// query such as windowExists counts too. Calling it once beforehand clears the flag for the
// requests to be checked.
bool X11Connection::syncWithoutErrors() {
    Display* dpy = display();
    if (!dpy) return false;
    // Waits until the server has handled everything sent, so that late errors are in before the
    // flag is read. False keeps the queued events for drain.
    XSync(dpy, False);
    const bool clean = !_errorSeen;
    _errorSeen = false;
    drainSoon();
    return clean;
}

void X11Connection::drain() {
    // Cleared first, so that a query made by a handler below can post the next drain.
    _drainPosted = false;
    if (!_display) return;
    // Copies: a handler may close the connection, and then nothing of it is touched again.
    const QPointer<X11Connection> self(this);
    const EventHandler handler = _handler;
    while (XPending(_display) > 0) {
        XEvent event;
        XNextEvent(_display, &event);
        if (event.type == PropertyNotify && event.xproperty.window == DefaultRootWindow(_display))
            emit rootPropertyChanged(event.xproperty.atom);
        // A slot of rootPropertyChanged may already have deleted the connection, hence the check
        // before the handler as well as after it.
        if (handler && self) handler(event);
        if (!self) return;
    }
}

// Several queries in a row share one posted drain. It is queued rather than run here, so that
// event handlers do not run in the middle of a query.
void X11Connection::drainSoon() {
    if (_drainPosted) return;
    _drainPosted = true;
    QMetaObject::invokeMethod(this, &X11Connection::drain, Qt::QueuedConnection);
}

namespace x11 {

std::vector<unsigned long> longs(Display* dpy, unsigned long window, unsigned long property, unsigned long type,
                                 long maxItems) {
    return longsIfPresent(dpy, window, property, type, maxItems).value_or(std::vector<unsigned long>());
}

std::optional<std::vector<unsigned long>> longsIfPresent(Display* dpy, unsigned long window, unsigned long property,
                                                         unsigned long type, long maxItems) {
    std::optional<std::vector<unsigned long>> out;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy, window, property, 0, maxItems, False, type, &actualType, &format, &count,
                                          &after, &data);
    // A property of another type also returns Success, with its real type and no items; without
    // the type check it would pass for an empty property. A missing one has format 0 and stays
    // nullopt.
    if (status == Success && data && format == 32 && (type == AnyPropertyType || actualType == type)) {
        // Xlib hands 32-bit items over as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        // At most maxItems are read: 10 items with a limit of 4 give the first 4, without a sign
        // that more exist.
        out.emplace(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// Sends a client message about the window to the root, with the event masks a window manager
// listens on. The fifth data item stays 0. XSendEvent only buffers it; it leaves with the next
// flush or round trip.
void sendToRoot(Display* dpy, unsigned long window, unsigned long type, long l0, long l1, long l2, long l3) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace x11

} // namespace vesk::platform
