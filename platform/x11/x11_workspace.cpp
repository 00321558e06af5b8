/*
 * Finds and describes other programs' windows from the properties that the window manager and the
 * clients publish, and asks the window manager to bring one forward. Window lists run from bottom
 * to top, so searches for the topmost window walk them backwards. Details are read anew for each
 * question, apart from class names, which are kept from the last full listing. Activation is only
 * a request: its outcome shows later as a change of _NET_ACTIVE_WINDOW, which
 * onRootPropertyChanged() turns into applicationActivated. A property that is absent reads as 0,
 * an empty string or no value.
 */
#include "platform/x11/x11_workspace.h"

#include "platform/x11/x11_connection.h"

#include <algorithm>
#include <cerrno>
#include <tuple>

#include <signal.h>

// Xlib's macros (None, Bool, Status) clash with Qt names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::platform {

X11Workspace::X11Workspace(X11Connection& connection, QObject* parent) : Workspace(parent), _x(connection) {
    connect(&_x, &X11Connection::rootPropertyChanged, this, &X11Workspace::onRootPropertyChanged);
    // The starting point for onRootPropertyChanged(): a notice that names the window already
    // active at construction emits nothing.
    _lastActive = activeWindow();
}

unsigned long X11Workspace::activeWindow() {
    const auto active = _x.longs(_x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    return active.empty() ? 0 : active.front();
}

// Clients set this property themselves and some do not. The result is then 0, and callers fall
// back on the window id.
qint64 X11Workspace::processOf(unsigned long window) {
    const auto pid = _x.longs(window, "_NET_WM_PID", XA_CARDINAL, 1);
    return pid.empty() ? 0 : qint64(pid.front());
}

std::pair<QString, QString> X11Workspace::classOf(unsigned long window) {
    std::pair<QString, QString> names;
    XClassHint hint{};
    if (Display* dpy = _x.display(); dpy && XGetClassHint(dpy, window, &hint)) {
        names = {QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
        // Xlib allocates the two strings separately, and the caller has to free both.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return names;
}

RunningApplication X11Workspace::describe(unsigned long window) {
    RunningApplication app;
    app.window = window;
    app.processId = processOf(window);
    std::tie(app.instanceName, app.windowClass) = classOf(window);
    app.name = !app.windowClass.isEmpty() ? app.windowClass : app.instanceName;
    return app;
}

QString X11Workspace::titleOf(unsigned long window) {
    Display* dpy = _x.display();
    if (!dpy) return {};
    QString title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length of 1024 counts units of 32 bits, so at most 4096 bytes of the title are read. A
    // property of another type delivers no data, and the older WM_NAME below is tried.
    if (XGetWindowProperty(dpy, window, _x.atom("_NET_WM_NAME"), 0, 1024, False, _x.atom("UTF8_STRING"), &type, &format,
                           &count, &after, &data)
            == Success
        && data && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    if (data) XFree(data);
    if (title.isEmpty()) {
        char* name = nullptr;
        if (XFetchName(dpy, window, &name) && name) title = QString::fromLocal8Bit(name);
        if (name) XFree(name);
    }
    return title;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    const unsigned long active = activeWindow();
    if (!active) return std::nullopt;
    return describe(active);
}

bool X11Workspace::isTerminated(const RunningApplication& app) {
    // Signal 0 delivers nothing and only tests for the process. A failure with EPERM means it
    // exists under another user, so only ESRCH counts as terminated.
    if (app.processId > 0) return ::kill(pid_t(app.processId), 0) != 0 && errno == ESRCH;
    return !_x.windowExists(app.window);
}

std::optional<std::vector<unsigned long>> X11Workspace::clientsInStackingOrder() {
    auto clients = _x.longsIfPresent(_x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // An empty stacking list is also given a second chance. _NET_CLIENT_LIST is in mapping order,
    // so with it the last entry is the newest window, not necessarily the topmost. No value comes
    // back only when neither property could be read.
    if (!clients || clients->empty()) {
        auto plain = _x.longsIfPresent(_x.root(), "_NET_CLIENT_LIST", XA_WINDOW);
        if (plain) clients = std::move(plain);
    }
    return clients;
}

// The remembered window while it is still a window of the application, else the
// application's topmost one.
unsigned long X11Workspace::windowToActivate(const RunningApplication& app) {
    const auto clients = clientsInStackingOrder().value_or(std::vector<unsigned long>());
    const bool remembered = app.window && std::find(clients.begin(), clients.end(), app.window) != clients.end();
    // A window id can be reused after its window closes, so being listed is not enough when the
    // process is known: the process must match too. Without a process id, the listing alone
    // decides.
    if (remembered && (app.processId <= 0 || processOf(app.window) == app.processId)) return app.window;
    if (app.processId <= 0) return 0;
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
        if (processOf(*it) == app.processId) return *it;
    return 0;
}

ActivationRequest X11Workspace::activate(const RunningApplication& app) {
    if (const auto front = frontmostApplication(); front && isSameApplication(*front, app))
        return ActivationRequest::AlreadyActive;
    Display* dpy = _x.display();
    const unsigned long window = dpy ? windowToActivate(app) : 0;
    if (!window) return ActivationRequest::NoWindow;
    // Source 2 (a pager): the user's own dictation asks for the window, so the window
    // manager's focus-stealing prevention should not hold it back.
    x11::sendToRoot(dpy, window, _x.atom("_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0, 0);
    XFlush(dpy);
    // Says that the message was sent, not that the window manager followed it.
    return ActivationRequest::Requested;
}

std::optional<ScreenWindow> X11Workspace::describeOnScreen(unsigned long window,
                                                           const std::pair<QString, QString>& names) {
    Display* dpy = _x.display();
    XWindowAttributes attributes;
    // IsViewable requires the window and its ancestors to be mapped, so minimized windows drop out
    // here. The call also fails for a window closed since the list was read.
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    const auto types = _x.longs(window, "_NET_WM_WINDOW_TYPE", XA_ATOM, 16);
    const auto typed = [&types](unsigned long type) {
        return std::find(types.begin(), types.end(), type) != types.end();
    };
    if (typed(_x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")) || typed(_x.atom("_NET_WM_WINDOW_TYPE_DOCK")))
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The x and y in the attributes are relative to the parent, which is often the window
    // manager's frame. Translating the window's own origin gives its place on the root.
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    ScreenWindow out;
    out.window = window;
    out.processId = processOf(window);
    out.bounds = QRect(x, y, attributes.width, attributes.height);
    // Left, right, top, bottom.
    const auto extents = _x.longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    // With bounds of 800 by 600 at (100, 130) and extents 2, 2, 30, 2, the frame is 804 by 632 at
    // (98, 100). Without four values the frame equals the bounds.
    out.frame = extents.size() == 4
                    ? out.bounds.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]))
                    : out.bounds;
    out.instanceName = names.first;
    out.windowClass = names.second;
    out.title = titleOf(window);
    // Without a type a window is normal unless it is transient for another (a dialog).
    Window owner = 0;
    out.normal =
        types.empty() ? !XGetTransientForHint(dpy, window, &owner) : typed(_x.atom("_NET_WM_WINDOW_TYPE_NORMAL"));
    return out;
}

// The result runs from topmost to bottom. No value means the window list could not be read; an
// empty list means that no window qualified.
std::optional<QList<ScreenWindow>> X11Workspace::onScreenWindows(const ClassFilter& wanted) {
    QList<ScreenWindow> out;
    if (!_x.display()) return std::nullopt;
    const auto listed = clientsInStackingOrder();
    if (!listed) return std::nullopt;
    const std::vector<unsigned long>& clients = *listed;
    std::map<unsigned long, std::pair<QString, QString>> classes;
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        const auto known = _classes.find(*it);
        // Names are stored before the filter runs, so rejected windows also cost no class request
        // at the next listing. The filter in turn spares them the several server requests of
        // describeOnScreen().
        const auto& names = classes.emplace(*it, known != _classes.end() ? known->second : classOf(*it)).first->second;
        if (wanted && !wanted(names.first, names.second)) continue;
        if (auto window = describeOnScreen(*it, names)) out.append(std::move(*window));
    }
    // Only the windows there now: a closed window's id may come back for another.
    _classes = std::move(classes);
    return out;
}

std::optional<ScreenWindow> X11Workspace::onScreenWindow(quint64 window) {
    if (!_x.display() || window == 0) return std::nullopt;
    const auto listed = clientsInStackingOrder();
    // An id the window manager does not list is refused, even if such a window exists.
    if (!listed || std::find(listed->begin(), listed->end(), window) == listed->end()) return std::nullopt;
    const auto known = _classes.find(window);
    // Uses the names kept by the last full listing but adds none, so the cache changes only in
    // onScreenWindows().
    return describeOnScreen(window, known != _classes.end() ? known->second : classOf(window));
}

QImage X11Workspace::icon(const RunningApplication& app, int size) {
    unsigned long window = app.window && _x.windowExists(app.window) ? app.window : 0;
    if (!window) window = windowToActivate(app);
    const auto data = _x.longs(window, "_NET_WM_ICON", XA_CARDINAL);
    // Entries of width, height and ARGB pixels: the smallest one at least `size` wide, else
    // the largest.
    size_t best = data.size();
    // For a size of 48 and widths 16, 32, 64 and 128: 32 beats 16 as the larger of two that are
    // too small, 64 beats 32 by being wide enough, and 128 loses to 64.
    auto better = [&](unsigned long w, unsigned long than) {
        const auto wanted = static_cast<unsigned long>(size);
        if (w >= wanted) return than < wanted || w < than;
        return than < wanted && w > than;
    };
    for (size_t i = 0; i + 2 <= data.size();) {
        const unsigned long w = data[i], h = data[i + 1];
        // A malformed or truncated entry ends the scan, and the entries before it still count. The
        // limit of 4096 per side is tested before w * h is formed, which keeps the product at 2^24
        // or less.
        if (w == 0 || h == 0 || w > 4096 || h > 4096 || i + 2 + w * h > data.size()) break;
        if (best == data.size() || better(w, data[best])) best = i;
        i += 2 + w * h;
    }
    if (best == data.size()) return {};
    const int w = int(data[best]), h = int(data[best + 1]);
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Xlib delivers each 32-bit pixel in a long of its own; the mask drops whatever the upper
        // half of a 64-bit long holds.
        for (int x = 0; x < w; ++x) line[x] = QRgb(data[best + 2 + size_t(y) * w + x] & 0xffffffffu);
    }
    // Only the width is compared, and scaling keeps the proportions, so an icon that is not square
    // does not come out as size by size.
    return w == size ? image : image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void X11Workspace::onRootPropertyChanged(unsigned long atom) {
    if (atom != _x.atom("_NET_ACTIVE_WINDOW")) return;
    const unsigned long active = activeWindow();
    // The property may be written again with the same window, which is not a new activation.
    if (active == _lastActive) return;
    // No active window is recorded as 0 but not announced. Going from window 5 to 0 and back to 5
    // therefore announces 5 again.
    _lastActive = active;
    if (active) emit applicationActivated(describe(active));
}

} // namespace vesk::platform
