#include "engine/outer_layer.h"

#include <QEvent>
#include <QPainter>

namespace vesk::engine {

OuterLayer* OuterLayer::attach(QWidget* control, QMargins margins, PaintFunction paint, Placement placement) {
    if (!control || !control->parentWidget()) return nullptr; // a window has nothing around it to paint on
    return new OuterLayer(control, margins, std::move(paint), placement);
}

OuterLayer::OuterLayer(QWidget* control, QMargins margins, PaintFunction paint, Placement placement)
    : QWidget(control->parentWidget()), _control(control), _margins(margins), _paint(std::move(paint)),
      _placement(placement) {
    setObjectName(QStringLiteral("outerLayer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    control->installEventFilter(this);
    // Deleted with the control, not later with the parent.
    connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

void OuterLayer::setMargins(QMargins margins) {
    _margins = margins;
    follow();
}

QRectF OuterLayer::controlRect() const {
    if (!_control) return {};
    return QRectF(QPointF(_margins.left(), _margins.top()), QSizeF(_control->size()));
}

void OuterLayer::follow() {
    if (!_control) return;
    if (!_control->parentWidget()) {
        hide(); // the control became a window: nothing around it to paint on, and no window of our own
        return;
    }
    if (_control->parentWidget() != parentWidget()) setParent(_control->parentWidget());
    setGeometry(_control->geometry().marginsAdded(_margins));
    if (_placement == Placement::Behind) stackUnder(_control);
    else raise();
    setVisible(_control->isVisibleTo(parentWidget()));
    update();
}

bool OuterLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _control) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
        case QEvent::ParentChange: follow(); break;
        default: break; // not on Paint: repainting the layer repaints the control above it
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OuterLayer::paintEvent(QPaintEvent*) {
    if (!_paint || !_control) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    _paint(p, controlRect());
}

} // namespace vesk::engine
