/*
 * Keeps windows in order by raising them one after another, lowest level first. `apply` records a
 * level and a running number for a window, brings its stays-on-top flag into line and then calls
 * `restack`, which raises whatever `stackingOrder` lists. Windows are held through QPointer, so a
 * destroyed one turns null and is pruned before an order is worked out.
 */
#include "host/pill/window_levels.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace vesk::host {

WindowLevels::WindowLevels(Raiser raise)
    : _raise(raise ? std::move(raise) : Raiser([](QWidget* w) { w->raise(); })) {}

void WindowLevels::prune() {
    _windows.erase(std::remove_if(_windows.begin(), _windows.end(), [](const Leveled& l) { return l.window.isNull(); }),
                   _windows.end());
}

void WindowLevels::apply(QWidget* window, int level) {
    if (!window) return;
    prune();
    auto it = std::find_if(_windows.begin(), _windows.end(), [window](const Leveled& l) { return l.window == window; });
    if (it == _windows.end()) it = _windows.insert(_windows.end(), Leveled{window, level, 0});
    it->level = level;
    // A fresh number on each call puts this window last among equals: two windows at 19 hold 0 and
    // 1, and applying the first again gives it 2, above the other.
    it->order = _nextOrder++;

    const bool onTop = level > WindowLevel::normal;
    if (bool(window->windowFlags() & Qt::WindowStaysOnTopHint) != onTop) {
        const bool wasVisible = window->isVisible();
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        // xcb never maps a native window again once its stays-on-top hint changed after it was
        // made: it is made anew at the next show.
        if (QWindow* handle = window->windowHandle(); handle && handle->handle()) handle->destroy();
        if (wasVisible) window->show(); // changing the flags hides a shown window
    }
    restack();
}

void WindowLevels::restack() {
    for (QWidget* w : stackingOrder()) _raise(w);
}

int WindowLevels::levelOf(const QWidget* window) const {
    for (const Leveled& l : _windows)
        if (l.window == window) return l.level;
    return WindowLevel::normal;
}

QList<QWidget*> WindowLevels::stackingOrder() {
    prune();
    std::vector<Leveled> sorted = _windows;
    std::sort(sorted.begin(), sorted.end(), [](const Leveled& a, const Leveled& b) {
        return a.level != b.level ? a.level < b.level : a.order < b.order;
    });
    QList<QWidget*> order;
    // `prune` has just dropped the null entries, so each pointer can be followed here. Hidden
    // windows keep their entry and are only left out of this list.
    for (const Leveled& l : sorted)
        if (l.window->isVisible()) order.append(l.window);
    return order;
}

} // namespace vesk::host
