#pragma once

#include <QRect>

#include <functional>
#include <memory>

namespace vesk::host {

class DictationOverlayController;

// The floating window the pill lives in. It never takes the keyboard focus.
class PillPanel {
public:
    virtual ~PillPanel() = default;
    // In desktop coordinates (y downward).
    [[nodiscard]] virtual QRect frame() const = 0;
    virtual void setFrame(const QRect& frame) = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    // Shows the panel above ordinary windows without activating it.
    virtual void orderFront() = 0;
    // One of WindowLevel's levels.
    virtual void setLevel(int level) = 0;
    // 0 makes the panel invisible without ordering it out, 1 fully visible.
    virtual void setAlpha(double alpha) = 0;
    [[nodiscard]] virtual double alpha() const = 0;
    // While set, every click falls through to the windows below; otherwise clicks on the
    // drawn pill (and only there) reach it.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
};

// Makes the panel for a controller, or nothing where no pill is shown (headless).
using PillPanelFactory = std::function<std::unique_ptr<PillPanel>(DictationOverlayController&)>;

} // namespace vesk::host
