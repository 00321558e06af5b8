#include "host/pill/window_levels.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace vesk::host {

namespace {

struct Leveled {
    QPointer<QWidget> window;
    int level = WindowLevel::normal;
    qint64 order = 0; // among equal levels, the one set last lies on top
};

std::vector<Leveled>& leveled() {
    static std::vector<Leveled> windows;
    return windows;
}

qint64 nextOrder = 0;

std::function<void(QWidget*)>& raiser() {
    static std::function<void(QWidget*)> raise = [](QWidget* w) { w->raise(); };
    return raise;
}

void prune() {
    auto& list = leveled();
    list.erase(std::remove_if(list.begin(), list.end(), [](const Leveled& l) { return l.window.isNull(); }),
               list.end());
}

} // namespace

void WindowLevels::apply(QWidget* window, int level) {
    if (!window) return;
    prune();
    auto& list = leveled();
    auto it = std::find_if(list.begin(), list.end(), [window](const Leveled& l) { return l.window == window; });
    if (it == list.end()) it = list.insert(list.end(), Leveled{window, level, 0});
    it->level = level;
    it->order = nextOrder++;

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
    for (QWidget* w : stackingOrder()) raiser()(w);
}

int WindowLevels::levelOf(const QWidget* window) {
    for (const Leveled& l : leveled())
        if (l.window == window) return l.level;
    return WindowLevel::normal;
}

QList<QWidget*> WindowLevels::stackingOrder() {
    prune();
    std::vector<Leveled> sorted = leveled();
    std::sort(sorted.begin(), sorted.end(), [](const Leveled& a, const Leveled& b) {
        return a.level != b.level ? a.level < b.level : a.order < b.order;
    });
    QList<QWidget*> order;
    for (const Leveled& l : sorted)
        if (l.window->isVisible()) order.append(l.window);
    return order;
}

void WindowLevels::setRaiser(std::function<void(QWidget*)> raise) {
    raiser() = raise ? std::move(raise) : [](QWidget* w) { w->raise(); };
}

} // namespace vesk::host
