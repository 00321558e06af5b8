#pragma once

#include <QColor>
#include <QRectF>
#include <Qt>

#include <functional>

class QPainter;
class QWidget;

namespace vesk::engine {

// What the main window's kit and the host's own controls share about keyboard focus.

// Whether a focus change comes from the keyboard, the only focus that shows a ring.
[[nodiscard]] bool isKeyboardFocus(Qt::FocusReason reason);

// A control Tab stops at inside `within` (not `within` itself): shown there, enabled and taking Tab.
[[nodiscard]] bool isTabStop(const QWidget* widget, const QWidget* within);
// The next Tab stop (the previous one unless `forward`) inside `within` along the focus chain
// from `from`, passing over those `skip` names; none once the chain comes round to `from`.
[[nodiscard]] QWidget* nextTabStop(QWidget* from, bool forward, const QWidget* within,
                                   const std::function<bool(const QWidget*)>& skip = {});

// The keyboard-focus ring: a band from `gap` to `gap + width` outside `box`, its inner corners
// `innerRadius` and its outer ones `outerRadius`.
void paintFocusRing(QPainter& painter, const QRectF& box, double innerRadius, double outerRadius, double gap,
                    double width, const QColor& color);

// Tells a screen reader to read `widget` out now (its name changed and it is an alert or a
// notification): it becomes showing anew, which is what AT-SPI readers speak; nothing while no
// assistive technology listens.
void announce(QWidget* widget);

} // namespace vesk::engine
