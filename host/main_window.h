#pragma once

#include "engine/scheduler.h"

#include <QColor>
#include <QSize>
#include <QWidget>

#include <chrono>
#include <functional>

namespace vesk::platform {
class ApplicationShell;
class WindowSystem;
} // namespace vesk::platform

namespace vesk::host {

struct MainWindowStyle {
    QSize initialSize{1120, 760};
    QColor surface{236, 236, 241}; // the sidebar tint; no blur behind windows here
};
[[nodiscard]] const MainWindowStyle& defaultMainWindow();

// Lets screen readers meet the main window and the intro's window as windows (once per process;
// the main window, made first, installs it).
void installWindowAccessibility();

// The one document window. It has no zoom button and no full screen, starts at alpha 0
// (not on screen) and is only hidden when the user closes it.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    MainWindow(platform::ApplicationShell& shell, platform::WindowSystem& windows,
               const MainWindowStyle& style = defaultMainWindow());
    ~MainWindow() override;

    // Puts the engine's view inside, filling the window.
    void setEngineView(QWidget* view);
    [[nodiscard]] QWidget* engineView() const { return _engineView; }

    // 0 keeps the window off screen even while ordered in; without a compositor any other
    // value shows it opaque.
    void setAlpha(double alpha);
    [[nodiscard]] double alpha() const { return _alpha; }
    void orderFront();
    void orderOut();
    [[nodiscard]] bool isOrderedIn() const { return _orderedIn; }
    // Raises the window and gives it the keyboard focus.
    void makeKey();

    // After `delay`, reveals the window unless its alpha has left 0 or `introOpen()` holds.
    void scheduleRevealFallback(engine::Scheduler& scheduler, std::chrono::milliseconds delay,
                                std::function<bool()> introOpen);

signals:
    // A close request has hidden the window.
    void onClosedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void syncVisibility();

    platform::ApplicationShell& _shell;
    platform::WindowSystem& _windows;
    QWidget* _engineView = nullptr;
    double _alpha = 1.0;
    bool _orderedIn = false;
    engine::TaskHandle _revealFallback;
};

} // namespace vesk::host
