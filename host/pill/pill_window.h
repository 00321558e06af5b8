#pragma once

#include "host/pill/pill_panel.h"

#include <QRegion>
#include <QWidget>

namespace vesk::engine {
class AnimationTicker;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
class Appearance;
class WindowSystem;
} // namespace vesk::platform

namespace vesk::host {

class PillHUDView;
class WindowLevels;

// The pill's panel on the desktop: a frameless tool window above ordinary windows that never
// takes the focus and lets clicks through everywhere but the drawn pill (an input shape that
// follows it). With a compositor the window is translucent and the pill casts its shadows;
// without one the window is cut to the pill's shape and drawn opaque; a compositor started
// or stopped later switches between the two.
class PillWindow final : public QWidget, public PillPanel {
    Q_OBJECT
public:
    struct Desktop {
        platform::WindowSystem& windows;
        platform::Appearance& appearance;
        QString symbolFolder;
        engine::Scheduler& scheduler;
        WindowLevels& levels;
        engine::AnimationTicker* ticker = nullptr;
    };

    PillWindow(DictationOverlayController& controller, Desktop desktop);
    ~PillWindow() override;

    [[nodiscard]] PillHUDView& view() const { return *_view; }
    [[nodiscard]] bool ignoresMouseEvents() const { return _ignoresMouse; }
    // The input shape last given to the desktop, in the window's coordinates.
    [[nodiscard]] const QRegion& inputRegion() const { return _inputRegion; }

    [[nodiscard]] QRect frame() const override { return geometry(); }
    void setFrame(const QRect& frame) override;
    [[nodiscard]] bool isVisible() const override { return QWidget::isVisible(); }
    void orderFront() override;
    void setLevel(int level) override;
    // With a compositor the window's opacity; without one the window is cut to nothing
    // while it is transparent.
    void setAlpha(double alpha) override;
    [[nodiscard]] double alpha() const override { return _alpha; }
    void setIgnoresMouseEvents(bool ignores) override;

private:
    void applyInputRegion();
    void applyOpaqueMask();
    void followAppearance();
    // A compositor started or stopped after the window was made.
    void followCompositor();

    platform::WindowSystem& _windows;
    WindowLevels& _levels;
    platform::Appearance* _appearance;
    PillHUDView* _view;
    bool _translucent;
    bool _prepared = false;
    bool _ignoresMouse = true;
    double _alpha = 1;
    QRegion _inputRegion;
    bool _inputApplied = false;
};

} // namespace vesk::host
