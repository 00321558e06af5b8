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

bool isTabStop(const QWidget* widget, const QWidget* within) {
    // Qt counts a widget among its own ancestors.
    return widget != within && within->isAncestorOf(widget) && widget->isVisibleTo(within) && widget->isEnabled()
           && (widget->focusPolicy() & Qt::TabFocus);
}

QWidget* nextTabStop(QWidget* from, bool forward, const QWidget* within, const std::function<bool(const QWidget*)>& skip) {
    for (QWidget* w = forward ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain())
        if (isTabStop(w, within) && !(skip && skip(w))) return w;
    return nullptr;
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
    // Screen readers on AT-SPI speak an alert or notification when it becomes showing, never on a
    // name change alone; Qt passes no Alert event on, so the object is said to show again.
    QAccessibleEvent shown(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace vesk::engine
