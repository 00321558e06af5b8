#pragma once

#include <QList>

#include <functional>

class QWidget;

namespace vesk::host {

// Window levels of the host's floating windows. X11 has no levels: a window with a level
// stays on top of ordinary windows, and among those, higher levels are raised after lower ones.
struct WindowLevel {
    static constexpr int normal = 0;
    // Floating panels beside other applications' windows (the permission helper's card).
    static constexpr int floating = 3;
    // The level the bottom bar of the desktop would have; the pill rests just below it.
    static constexpr int dock = 20;
    static constexpr int resting = dock - 1;
    static constexpr int introWindow = dock + 1;
    static constexpr int intro = dock + 3;
};

class WindowLevels {
public:
    // Gives `window` the level and restacks every window that has one, lowest level first,
    // without activating any. A window keeps its level until it is destroyed.
    static void apply(QWidget* window, int level);
    // Restacks after a window with a level was shown.
    static void restack();
    [[nodiscard]] static int levelOf(const QWidget* window);
    // The visible windows with a level, in the order they are raised (lowest first).
    [[nodiscard]] static QList<QWidget*> stackingOrder();
    // How a window is raised; QWidget::raise by default (tests record the order).
    static void setRaiser(std::function<void(QWidget*)> raise);
};

} // namespace vesk::host
