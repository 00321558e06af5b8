#pragma once

#include <QSize>

#include <memory>

class QWidget;

namespace vesk {

namespace engine {
class WindowManager;
}

// The main window's geometry.
class AppWindow {
public:
    // The size for a display of the given logical size; an empty size means no display.
    [[nodiscard]] static QSize sizeFor(QSize display);
    // The size for the first display the engine reports.
    [[nodiscard]] static QSize size();
    // Sizes and centres the window once; a failure leaves it to a later call.
    static void apply(engine::WindowManager* windows);
    [[nodiscard]] static bool isApplied();

    // The host's window plug-in that drag areas move the window through (null: none).
    static void setWindowManager(std::shared_ptr<engine::WindowManager> windows);
    // Lets the desktop move the window with the pointer held now; nothing without a plug-in.
    static void startDragging();
};

// Scale of the sign-in panels for a view of the given logical width.
[[nodiscard]] double responsiveScaleForWidth(double width);
// Scale for the view that holds `context`.
[[nodiscard]] double responsiveScale(const QWidget* context);

} // namespace vesk
