/*
 * Scrolls a row of controls sideways inside a scroll area whose own bars are switched off, and
 * paints fades and a thin bar on an overlay above it. The hidden horizontal scroll bar still holds
 * the position: drags, wheel, arrows and focus changes all move it, and its signals repaint the
 * overlay. Mouse and key events are caught by an event filter installed on the viewport and the
 * widgets below it, so a drag can begin on a control. Press, move and release share the drag
 * state, which also keeps the bar showing and holds back scrolling to a newly focused control.
 */
#include "app/config/components/sideways_scroll_area.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vesk {

// The fades and the bar, over the viewport; it takes no input.
class SidewaysScrollArea::Edges : public QWidget {
public:
    // A child of the area and not of the scrolled content, so it stays in place while the row
    // moves beneath it.
    Edges(SidewaysScrollArea* area, QColor fade) : QWidget(area), _area(area), _fade(fade) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The same colour at zero alpha, so the gradient changes in opacity and not in hue.
        QColor clear = _fade;
        clear.setAlpha(0);
        // Capped at half the width so that the two fades can't overlap: a row 50 wide gets 25 on
        // each side.
        const double w = std::min<double>(kFade, width() / 2.0);
        if (_area->fadesLeft()) {
            QLinearGradient g(0, 0, w, 0);
            g.setColorAt(0, _fade);
            g.setColorAt(1, clear);
            p.fillRect(QRectF(0, 0, w, height()), g);
        }
        if (_area->fadesRight()) {
            QLinearGradient g(width() - w, 0, width(), 0);
            g.setColorAt(0, clear);
            g.setColorAt(1, _fade);
            p.fillRect(QRectF(width() - w, 0, w, height()), g);
        }
        if (_area->showsBar()) {
            const double content = double(_area->widget()->width());
            const double track = width() - 16;
            // The thumb takes the visible share of the track, but at least 24. At width 316 with
            // content 600 the track is 300 and the thumb 158; at the greatest offset it starts at
            // 8 + 142 = 150 and ends at 308, 8 short of the edge.
            const double thumb = std::max(24.0, track * width() / content);
            const double x = 8 + (track - thumb) * _area->offset() / std::max(1, _area->maxOffset());
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 46));
            p.drawRoundedRect(QRectF(x, height() - 6, thumb, 4), 2, 2);
        }
    }

private:
    SidewaysScrollArea* _area;
    QColor _fade;
};

SidewaysScrollArea::SidewaysScrollArea(QHBoxLayout** row, int height, QColor fade, QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The content grows to fill a wider viewport but doesn't shrink below its minimum size, and
    // that excess is what scrolls.
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its own bar and fades say that it scrolls; Qt's bar would take room and look foreign.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedHeight(height);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    *row = new QHBoxLayout(content);
    // Room for the glass beyond the controls.
    (*row)->setContentsMargins(4, 4, 4, 4);
    (*row)->setSpacing(0);
    setWidget(content);
    _edges = new Edges(this, fade);
    watch(viewport());
    watch(content);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, _edges, [this] { _edges->update(); });
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, _edges, [this] { _edges->update(); });
    // However the focus arrives on a control in the row (Tab, a tab switch that chose it), the
    // row brings it into view past the fades.
    connect(qApp, &QApplication::focusChanged, this, [this, content](QWidget*, QWidget* now) {
        // During a drag the pointer decides the offset, so a focus change must not move the row as
        // well.
        if (!now || !content->isAncestorOf(now) || _dragging) return;
        // Climbs to the content's direct child, so that a control with focusable parts comes into
        // view as a whole.
        QWidget* control = now;
        while (control->parentWidget() != content && control->parentWidget()) control = control->parentWidget();
        ensureWidgetVisible(control, kFade + 4, 0);
    });
}

int SidewaysScrollArea::offset() const { return horizontalScrollBar()->value(); }
int SidewaysScrollArea::maxOffset() const { return horizontalScrollBar()->maximum(); }
void SidewaysScrollArea::scrollTo(int value) { horizontalScrollBar()->setValue(value); }
bool SidewaysScrollArea::showsBar() const { return (_hovered || _dragging) && maxOffset() > 0; }

// Covers the widgets that exist now; those added later come in through ChildAdded in the filter.
// Watching a widget twice is harmless, as Qt keeps one installation of the same filter.
void SidewaysScrollArea::watch(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) watch(child);
}

// Returns false when the row fits, which leaves the key to its usual handling. At either end the
// key still counts as handled, though the scroll bar clamps the value.
bool SidewaysScrollArea::handleArrow(QKeyEvent* event) {
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) return false;
    if (maxOffset() <= 0) return false;
    scrollTo(offset() + (event->key() == Qt::Key_Left ? -kArrowStep : kArrowStep));
    return true;
}

bool SidewaysScrollArea::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded: {
        // Announced from inside the child's constructor: only its QWidget part is sure to exist.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) watch(static_cast<QWidget*>(child));
        break;
    }
    // The press is noted but passed on, so the control still reacts to it. One that a child
    // ignores travels up to its watched parents and is noted again there, while a button that
    // accepts it remains the widget noted.
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        _pressed = true;
        _dragging = false;
        // Global coordinates, because the widget under the pointer moves as the row scrolls and
        // local ones would shift with it.
        _pressAt = e->globalPosition().toPoint();
        _pressOffset = offset();
        _pressedOn = qobject_cast<QWidget*>(watched);
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!_pressed || !(e->buttons() & Qt::LeftButton) || maxOffset() <= 0) break;
        // Measured from the press and not from the last move: pressed at 300 with offset 50, a
        // pointer at 260 gives -40 and scrolls to 90. Shorter moves than Qt's drag distance stay
        // with the control.
        const int dx = e->globalPosition().toPoint().x() - _pressAt.x();
        if (!_dragging && std::abs(dx) < QApplication::startDragDistance()) break;
        if (!_dragging) {
            _dragging = true;
            // The control it started on lets go: the drag is no press of it.
            if (auto* button = qobject_cast<QAbstractButton*>(_pressedOn.data())) button->setDown(false);
            _edges->update();
        }
        scrollTo(_pressOffset - dx);
        // Kept from the control, since a button that saw the move would go down again under the
        // pointer.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        const bool dragged = _dragging;
        _pressed = false;
        _dragging = false;
        if (dragged) {
            _edges->update();
            // A button let go when the drag began, so the release clicks nothing; it still
            // hears of it, to end its press.
            if (qobject_cast<QAbstractButton*>(watched)) break;
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        if (handleArrow(static_cast<QKeyEvent*>(event))) return true;
        break;
    default: break;
    }
    // The base has to see what isn't consumed: it follows the content's resizes here to update the
    // scroll range.
    return QScrollArea::eventFilter(watched, event);
}

// A sideways delta wins when it is at least as large as the vertical one; otherwise Shift turns
// the vertical one sideways. Positive deltas lead back to the start: 120 at offset 200 scrolls to
// 104.
void SidewaysScrollArea::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    int step = 0;
    if (delta.x() != 0 && std::abs(delta.x()) >= std::abs(delta.y())) step = delta.x();
    else if (event->modifiers() & Qt::ShiftModifier) step = delta.y();
    if (step == 0 || maxOffset() <= 0) {
        event->ignore(); // the page around it scrolls
        return;
    }
    // One notch (120) scrolls as far as three lines of a list would.
    scrollTo(offset() - step * kArrowStep / 120);
    event->accept();
}

void SidewaysScrollArea::keyPressEvent(QKeyEvent* event) {
    if (handleArrow(event)) return event->accept();
    QScrollArea::keyPressEvent(event);
}

void SidewaysScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Both are children of the area, so the viewport's geometry fits the overlay unchanged;
    // raising it keeps the fades above the row.
    _edges->setGeometry(viewport()->geometry());
    _edges->raise();
}

void SidewaysScrollArea::enterEvent(QEnterEvent* event) {
    QScrollArea::enterEvent(event);
    _hovered = true;
    _edges->update();
}

void SidewaysScrollArea::leaveEvent(QEvent* event) {
    QScrollArea::leaveEvent(event);
    _hovered = false;
    _edges->update();
}

} // namespace vesk
