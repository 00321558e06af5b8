/*
 * Declares the window-manager interface of the library as implemented on the main window, with a
 * weak hold on that window and plain references to the services it uses.
 */
#pragma once

#include "engine/plugins/window_manager.h"

#include <QPointer>

namespace vesk::engine {
class Scheduler;
}
namespace vesk::platform {
class WindowSystem;
}

namespace vesk::host {

class MainWindow;

// The library's hold on the main window: size, centre, show, focus, opacity, resizable.
class WindowManagerPlugin final : public engine::WindowManager {
public:
    // `windows` and `scheduler` are kept by reference and must outlive this object; `window` need
    // not.
    WindowManagerPlugin(MainWindow& window, platform::WindowSystem& windows, engine::Scheduler& scheduler);

    void ensureInitialized() override;
    void waitUntilReadyToShow(const engine::WindowOptions& options, std::function<void()> ready) override;
    void setSize(QSize size) override;
    [[nodiscard]] QSize size() const override;
    [[nodiscard]] QSize screenSize() const override;
    void center() override;
    void setResizable(bool resizable) override;
    [[nodiscard]] bool isResizable() const override;
    void setOpacity(double opacity) override;
    [[nodiscard]] double opacity() const override;
    void show() override;
    void focus() override;
    [[nodiscard]] bool isVisible() const override;
    void startDragging() override;

private:
    // Becomes null by itself when the window is destroyed, which is what the methods test for.
    QPointer<MainWindow> _window;
    platform::WindowSystem& _windows;
    engine::Scheduler& _scheduler;
    // Set by setResizable() even when the window is gone, and read by setSize() to choose between
    // resizing and fixing the size.
    bool _resizable = true;
};

} // namespace vesk::host
