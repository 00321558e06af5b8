#pragma once

class QWidget;

namespace vesk::platform {

// What the desktop does with top-level windows beyond what Qt offers everywhere.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // True when a compositor draws windows, so partial opacity is visible.
    [[nodiscard]] virtual bool hasCompositor() const = 0;
    // Keeps the window out of (or puts it back in) the task bar.
    virtual void setSkipTaskbar(QWidget* window, bool skip) = 0;
    // Puts the window above the others without focusing it.
    virtual void raise(QWidget* window) = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void raiseAndFocus(QWidget* window) = 0;
};

} // namespace vesk::platform
