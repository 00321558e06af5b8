#pragma once

#include <QList>
#include <QPointer>

#include <functional>
#include <vector>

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

// The levels of one process's windows: the host application keeps one and hands it to the
// pill, the helper's card and the voice intro.
class WindowLevels {
public:
    using Raiser = std::function<void(QWidget*)>;

    // How a window is raised; null: QWidget::raise (tests record the order).
    explicit WindowLevels(Raiser raise = {});

    // Gives `window` the level and restacks every window that has one, lowest level first,
    // without activating any. A window keeps its level until it is destroyed.
    void apply(QWidget* window, int level);
    // Restacks after a window with a level was shown.
    void restack();
    [[nodiscard]] int levelOf(const QWidget* window) const;
    // The visible windows with a level, in the order they are raised (lowest first).
    [[nodiscard]] QList<QWidget*> stackingOrder();

private:
    struct Leveled {
        QPointer<QWidget> window;
        int level = WindowLevel::normal;
        qint64 order = 0; // among equal levels, the one set last lies on top
    };
    void prune();

    Raiser _raise;
    std::vector<Leveled> _windows;
    qint64 _nextOrder = 0;
};

} // namespace vesk::host
