#pragma once

#include <QSize>

#include <functional>

namespace vesk::engine {

// How the window should look once it is ready to show.
struct WindowOptions {
    QSize size;                         // logical pixels; empty keeps the current size
    bool center = false;                // centre on the window's screen
    bool transparentBackground = false; // the engine view paints its own background
    bool skipTaskbar = false;           // keep the window out of the task bar
    bool hiddenTitleBar = false;        // title text hidden, window buttons kept
};

// The main window as the library may drive it; the host implements it.
class WindowManager {
public:
    virtual ~WindowManager() = default;
    // Prepares the plug-in; call once before the other methods.
    virtual void ensureInitialized() = 0;
    // Applies `options` once the window can be shown (leaving full screen, maximised and minimised states), then calls
    // `ready` once.
    virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) = 0;
    // Sets the window's size in logical pixels.
    virtual void setSize(QSize size) = 0;
    // The window's size in logical pixels.
    [[nodiscard]] virtual QSize size() const = 0;
    // Logical size of the screen the window is on; empty when there is none.
    [[nodiscard]] virtual QSize screenSize() const = 0;
    // Centres the window on its screen.
    virtual void center() = 0;
    // Lets the user resize the window, or fixes its size.
    virtual void setResizable(bool resizable) = 0;
    // Whether the user may resize the window.
    [[nodiscard]] virtual bool isResizable() const = 0;
    // Sets the window's opacity, 0 (not shown) to 1.
    virtual void setOpacity(double opacity) = 0;
    // The window's opacity.
    [[nodiscard]] virtual double opacity() const = 0;
    // Restores a minimised window, shows it and makes it active.
    virtual void show() = 0;
    // Gives the window the keyboard focus.
    virtual void focus() = 0;
    // Whether the window is shown.
    [[nodiscard]] virtual bool isVisible() const = 0;
    // Lets the desktop move the window with the pointer whose button is held now (a press on
    // a drag area of the window's own).
    virtual void startDragging() = 0;
};

} // namespace vesk::engine
