/*
 * Works out the window's size from the first screen and applies it to the host window once per
 * process. The applied flag is set only after both sizing and centring went through, so callers
 * may repeat apply() until isApplied() is true. Dragging uses a separately stored plug-in, and the
 * scale functions depend on a view's width alone.
 */
#include "app/view_model/services/app_window.h"

#include "engine/plugins/window_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vesk {

namespace {
bool applied = false;
std::shared_ptr<engine::WindowManager>& windowManager() {
    static std::shared_ptr<engine::WindowManager> windows;
    return windows;
}
} // namespace

QSize AppWindow::sizeFor(QSize display) {
    if (display.isEmpty()) return {1120, 760};
    // The lower bounds win over the margins: 1024 x 768 gives 944 x 658, while 800 x 600 gives 900
    // x 650.
    return {std::max(900, std::min(1120, display.width() - 80)), std::max(650, std::min(760, display.height() - 110))};
}

QSize AppWindow::size() {
    const auto screens = QGuiApplication::screens();
    // QScreen sizes are already logical pixels.
    return sizeFor(screens.isEmpty() ? QSize() : screens.first()->size());
}

void AppWindow::apply(engine::WindowManager* windows) {
    if (applied || windows == nullptr) return;
    try {
        windows->setSize(size());
        windows->center();
        applied = true;
    } catch (...) {
        // A window that could not be sized keeps its size; the next call tries again.
    }
}

bool AppWindow::isApplied() { return applied; }

void AppWindow::setWindowManager(std::shared_ptr<engine::WindowManager> windows) {
    windowManager() = std::move(windows);
}

void AppWindow::startDragging() {
    if (const auto& windows = windowManager()) windows->startDragging();
}

double responsiveScaleForWidth(double width) { return std::clamp(width / 1200.0, 0.65, 1.0); }

double responsiveScale(const QWidget* context) {
    // Width 0 clamps to the smallest scale, 0.65.
    if (context == nullptr) return responsiveScaleForWidth(0);
    const QWidget* view = context->window();
    return responsiveScaleForWidth(view->width());
}

} // namespace vesk
