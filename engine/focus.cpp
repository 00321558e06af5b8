#include "engine/focus.h"

#include "engine/painter_state_guard.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace vesk::engine {

bool isKeyboardFocus(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

void paintFocusRing(QPainter& painter, const QRectF& box, double innerRadius, double outerRadius, double gap,
                    double width, const QColor& color) {
    QPainterPath ring;
    ring.addRoundedRect(box.adjusted(-gap - width, -gap - width, gap + width, gap + width), outerRadius, outerRadius);
    ring.addRoundedRect(box.adjusted(-gap, -gap, gap, gap), innerRadius, innerRadius);
    ring.setFillRule(Qt::OddEvenFill);
    const PainterStateGuard saved(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ring, color);
}

void announce(QWidget* widget) {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent named(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace vesk::engine
