/*
 * Carries out the library's window calls on one main window, which may be destroyed before this
 * object. Each call therefore checks the pointer: changes are then dropped, and queries return an
 * empty size, false or zero, except that the screen size falls back to the primary screen. Whether
 * the window is resizable is remembered here, because it decides how a new size has to be applied.
 */
#include "host/window_manager_plugin.h"

#include "engine/scheduler.h"
#include "host/main_window.h"
#include "platform/window_system.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QStyle>

namespace vesk::host {

namespace {

QScreen* screenOf(const QWidget* window) {
    QScreen* screen = window ? window->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

WindowManagerPlugin::WindowManagerPlugin(MainWindow& window, platform::WindowSystem& windows,
                                         engine::Scheduler& scheduler)
    : _window(&window), _windows(windows), _scheduler(scheduler) {}

void WindowManagerPlugin::ensureInitialized() {}

void WindowManagerPlugin::waitUntilReadyToShow(const engine::WindowOptions& options, std::function<void()> ready) {
    // The window is ready once the set-up that created it has returned to the event loop.
    _scheduler.post([this, options, ready = std::move(ready), window = _window] {
        // The window may have been destroyed between posting and running; `ready` is then not
        // called.
        if (!window) return;
        // The window manager keeps its own title bar; the title text stays for the task bar.
        window->setWindowState(window->windowState()
                               & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
        // Size comes before centring, since center() works from the window's current size. An
        // empty size keeps the present one, and `ready` runs last so that it finds everything
        // applied.
        if (!options.size.isEmpty()) setSize(options.size);
        if (options.center) center();
        if (options.skipTaskbar) _windows.setSkipTaskbar(window, true);
        if (ready) ready();
    });
}

void WindowManagerPlugin::setSize(QSize size) {
    if (!_window || size.isEmpty()) return;
    // A locked window has equal minimum and maximum sizes, which would clamp a plain resize();
    // setFixedSize() moves both limits along with the size.
    if (_resizable) _window->resize(size);
    else _window->setFixedSize(size);
}

QSize WindowManagerPlugin::size() const { return _window ? _window->size() : QSize(); }

QSize WindowManagerPlugin::screenSize() const {
    QScreen* screen = screenOf(_window);
    return screen ? screen->size() : QSize();
}

void WindowManagerPlugin::center() {
    QScreen* screen = screenOf(_window);
    if (!_window || !screen) return;
    // The available area leaves out space reserved by panels, unlike screenSize(). An 800x600
    // window in a 1920x1040 area at the origin lands at 560,220.
    const QRect area = screen->availableGeometry();
    _window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, _window->size(), area).topLeft());
}

void WindowManagerPlugin::setResizable(bool resizable) {
    _resizable = resizable;
    if (!_window) return;
    if (resizable) {
        // Lifts both limits that setFixedSize() set; the current size stays.
        _window->setMinimumSize(0, 0);
        _window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        _window->setFixedSize(_window->size());
    }
}

bool WindowManagerPlugin::isResizable() const { return _resizable; }

void WindowManagerPlugin::setOpacity(double opacity) {
    if (_window) _window->setAlpha(opacity);
}

double WindowManagerPlugin::opacity() const { return _window ? _window->alpha() : 0.0; }

void WindowManagerPlugin::show() {
    if (!_window) return;
    _window->orderFront();
    _window->makeKey();
}

void WindowManagerPlugin::focus() {
    if (_window) _window->makeKey();
}

bool WindowManagerPlugin::isVisible() const { return _window && _window->isVisible(); }

void WindowManagerPlugin::startDragging() {
    if (!_window) return;
    // The native handle exists only once the window has been created on the platform; before that
    // a drag does nothing.
    if (QWindow* handle = _window->windowHandle()) handle->startSystemMove();
}

} // namespace vesk::host
