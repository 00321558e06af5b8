/*
 * Sets window-manager properties, focus hints and input shapes on Qt widgets with Xlib calls over
 * Qt's own display connection, and watches for a compositor on a second one. A call takes the
 * widget's native window through winId(), writes a property or sends a message to the root window,
 * then flushes, since Xlib would otherwise hold the request back. Window states are written as a
 * property while the window is unmapped and requested by message once it is visible, so the
 * prepare calls belong before the window is shown. The shell at the end turns its activation
 * policy into the main window's task-bar state.
 */
#include "platform/x11/x11_platform.h"

#include "platform/x11/x11_connection.h"

#include <QGuiApplication>
#include <QRegion>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <cmath>
#include <string>

// Xlib's macros (None, Bool, Status) clash with Qt names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace vesk::platform {

namespace {

// Null before the application object exists or when Qt runs on a platform other than X11; callers
// test for it and give up.
Display* display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// The window manager only reads _NET_WM_STATE when a window is mapped; before that the
// property is ours to write.
void setUnmappedState(Display* dpy, Window window, Atom state, bool on) {
    const Atom wmState = atom(dpy, "_NET_WM_STATE");
    QList<Atom> atoms;
    // The list is read back and rewritten without the state, so other states survive and none is
    // listed twice: STICKY and SKIP_TASKBAR with SKIP_TASKBAR turned off leaves STICKY.
    for (const unsigned long item : x11::longs(dpy, window, wmState, XA_ATOM, 64))
        if (item != state) atoms.append(item);
    if (on) atoms.append(state);
    // Format 32 means an array of C longs to Xlib, even where a long has 64 bits. Atom is an
    // unsigned long, so the list can be passed as it is.
    XChangeProperty(dpy, window, wmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.constData()), static_cast<int>(atoms.size()));
}

} // namespace

X11WindowSystem::X11WindowSystem() = default;
X11WindowSystem::~X11WindowSystem() = default;

void X11WindowSystem::onCompositorChanged(std::function<void()> changed) {
    // Stored before the watch is tried: if the watch cannot be set up the listener stays
    // registered, and the next call tries again.
    _compositorListeners.push_back(std::move(changed));
    if (_compositorWatch) return;
    auto watch = std::make_unique<X11Connection>(false);
    Display* dpy = watch->display();
    int eventBase = 0, errorBase = 0;
    if (!dpy || !XFixesQueryExtension(dpy, &eventBase, &errorBase)) return;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    // The last two masks report an owner whose window or connection went away, which covers a
    // compositor that exits or crashes without a successor.
    XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name.c_str(), False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                                   | XFixesSelectionClientCloseNotifyMask);
    XFlush(dpy);
    // The state later events are compared with. Listeners hear only of a flip between present and
    // absent, not of the state at registration.
    _compositorSeen = hasCompositor();
    watch->setEventHandler([this, eventBase](XEvent& event) {
        if (event.type != eventBase + XFixesSelectionNotify) return;
        const bool now = hasCompositor();
        if (now == _compositorSeen) return;
        _compositorSeen = now;
        const auto listeners = _compositorListeners; // a listener may add another
        for (const auto& listener : listeners) listener();
    });
    // Kept only once the watch is complete, because a non-null pointer makes later calls return
    // early.
    _compositorWatch = std::move(watch);
}

bool X11WindowSystem::hasCompositor() const {
    Display* dpy = display();
    if (!dpy) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, atom(dpy, name.c_str())) != 0;
}

void X11WindowSystem::setSkipTaskbar(QWidget* window, bool skip) {
    Display* dpy = display();
    if (!dpy || !window) return;
    const Window id = static_cast<Window>(window->winId());
    const Atom state = atom(dpy, "_NET_WM_STATE_SKIP_TASKBAR");
    if (window->isVisible()) {
        // In this message 1 adds the state and 0 removes it; the final 1 names a normal
        // application as the source.
        x11::sendToRoot(dpy, id, atom(dpy, "_NET_WM_STATE"), skip ? 1 : 0, static_cast<long>(state), 0, 1);
    } else {
        setUnmappedState(dpy, id, state, skip);
    }
    XFlush(dpy);
}

void X11WindowSystem::raise(QWidget* window) {
    if (window) window->raise();
}

void X11WindowSystem::raiseAndFocus(QWidget* window) {
    if (!window) return;
    window->raise();
    window->activateWindow();
    Display* dpy = display();
    if (!dpy || !window->isVisible()) return;
    // Source 2 (a pager) asks the window manager to skip its focus-stealing prevention,
    // which the user's own request to bring the window forward should not meet.
    x11::sendToRoot(dpy, static_cast<Window>(window->winId()), atom(dpy, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0, 0);
    XFlush(dpy);
}

void X11WindowSystem::prepareFloatingPanel(QWidget* window) {
    if (!window) return;
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Changing a window flag hides the widget and may recreate its native window. The id is
    // therefore taken afterwards, and the states below can be written as for an unmapped window.
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    Display* dpy = display();
    if (!dpy) return;
    const Window id = static_cast<Window>(window->winId());
    // No input hint and no WM_TAKE_FOCUS: a window the window manager never offers the focus
    // to, whatever its focus policy (ICCCM's "no input" model).
    XWMHints* hints = XGetWMHints(dpy, id);
    XWMHints fresh{};
    // Existing hints are edited in place so that the icon, group and other fields survive; the
    // zeroed structure serves only a window without hints. The input field counts only with
    // InputHint set in flags.
    XWMHints* use = hints ? hints : &fresh;
    use->flags |= InputHint;
    use->input = False;
    XSetWMHints(dpy, id, use);
    if (hints) XFree(hints);
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(dpy, id, &protocols, &count)) {
        const Atom takeFocus = atom(dpy, "WM_TAKE_FOCUS");
        QList<Atom> kept;
        // The protocol list is replaced as a whole, so the others, such as WM_DELETE_WINDOW, have
        // to be carried over.
        for (int i = 0; i < count; ++i)
            if (protocols[i] != takeFocus) kept.append(protocols[i]);
        XSetWMProtocols(dpy, id, kept.data(), static_cast<int>(kept.size()));
        XFree(protocols);
    }
    // This value stands for all desktops in _NET_WM_DESKTOP. It is held in a long because format
    // 32 reads longs.
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(dpy, id, atom(dpy, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        setUnmappedState(dpy, id, atom(dpy, state), true);
    XFlush(dpy);
}

// Hides the window from the task bar and pager but, unlike a floating panel, leaves its focus
// hints and desktop alone.
void X11WindowSystem::prepareCoveringWindow(QWidget* window) {
    if (!window) return;
    Display* dpy = display();
    if (!dpy) return;
    const Window id = static_cast<Window>(window->winId());
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        setUnmappedState(dpy, id, atom(dpy, state), true);
    XFlush(dpy);
}

void X11WindowSystem::setOwner(QWidget* window, QWidget* owner) {
    Display* dpy = display();
    if (!dpy || !window) return;
    // A transient window stays above its owner, in the owner's layer (ICCCM WM_TRANSIENT_FOR).
    const Window id = static_cast<Window>(window->winId());
    if (owner) XSetTransientForHint(dpy, id, static_cast<Window>(owner->winId()));
    else XDeleteProperty(dpy, id, XA_WM_TRANSIENT_FOR);
    XFlush(dpy);
}

void X11WindowSystem::setInputRegion(QWidget* window, const QRegion& region) {
    Display* dpy = display();
    if (!dpy || !window) return;
    const double ratio = window->devicePixelRatioF();
    QList<XRectangle> rects;
    for (const QRect& r : region) {
        // The region is in logical pixels and grows outward to whole device pixels. QRect's right
        // edge is inclusive, hence the + 1 and - 1: at ratio 1.5, pixels 1 to 3 become floor(1.5)
        // = 1 to ceil(6) - 1 = 5.
        const QRect device(
            QPoint(int(std::floor(r.left() * ratio)), int(std::floor(r.top() * ratio))),
            QPoint(int(std::ceil((r.right() + 1) * ratio)) - 1, int(std::ceil((r.bottom() + 1) * ratio)) - 1));
        rects.append(XRectangle{static_cast<short>(device.x()), static_cast<short>(device.y()),
                                static_cast<unsigned short>(device.width()),
                                static_cast<unsigned short>(device.height())});
    }
    // ShapeSet replaces the former input shape. An empty region passes no rectangles, which leaves
    // no input area, so clicks go to whatever lies below. Rounded rectangles may overlap, so no
    // ordering is promised.
    XShapeCombineRectangles(dpy, static_cast<Window>(window->winId()), ShapeInput, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, Unsorted);
    XFlush(dpy);
}

void X11Shell::setActivationPolicy(ActivationPolicy policy) {
    _policy = policy;
    if (_mainWindow) _windows.setSkipTaskbar(_mainWindow, policy == ActivationPolicy::Accessory);
}

void X11Shell::activateIgnoringOtherApps() {
    // A hidden main window stays hidden; showing it is up to the caller.
    if (_mainWindow && _mainWindow->isVisible()) _windows.raiseAndFocus(_mainWindow);
}

} // namespace vesk::platform
