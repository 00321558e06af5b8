#pragma once

#include <functional>

class QRegion;
class QWidget;

namespace vesk::platform {

// What the desktop does with top-level windows beyond what Qt offers everywhere.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // True when a compositor draws windows, so partial opacity is visible.
    [[nodiscard]] virtual bool hasCompositor() const = 0;
    // Runs `changed` when a compositor starts or stops drawing windows later, from the event
    // loop; for as long as the window system lives.
    virtual void onCompositorChanged(std::function<void()> changed) = 0;
    // Keeps the window out of (or puts it back in) the task bar.
    virtual void setSkipTaskbar(QWidget* window, bool skip) = 0;
    // Puts the window above the others without focusing it.
    virtual void raise(QWidget* window) = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void raiseAndFocus(QWidget* window) = 0;
    // Makes a frameless window a floating panel before it is first shown: it never takes
    // the keyboard focus, shows on every desktop and stays out of the task bar and pager.
    virtual void prepareFloatingPanel(QWidget* window) = 0;
    // Makes a frameless window that covers a screen ready before it is first shown: it takes
    // the keyboard focus like any window but stays out of the task bar and pager.
    virtual void prepareCoveringWindow(QWidget* window) = 0;
    // Keeps `window` stacked above `owner` (a window of ours covering the screen, which window
    // managers otherwise lift above every other layer while it has the focus); no owner ends it.
    virtual void setOwner(QWidget* window, QWidget* owner) = 0;
    // Clicks inside `region` (the window's logical coordinates) reach the window; all
    // others fall through to the windows below. An empty region lets every click through.
    virtual void setInputRegion(QWidget* window, const QRegion& region) = 0;
};

} // namespace vesk::platform
