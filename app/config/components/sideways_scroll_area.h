#pragma once

#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QScrollArea>

class QHBoxLayout;

namespace vesk {

// A row that scrolls sideways when it is wider than its place, and shows that it can: the page
// colour fades in over an edge with more beyond it, and a thin bar shows while the pointer is
// over it. Dragging the row, Shift with the wheel, a sideways wheel and the arrow keys (while it
// or a control in it has the focus) scroll it; a plain wheel is left to the page around it. A
// drag never ends in a click on the control it started on.
class SidewaysScrollArea : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kFade = 32;     // the width of an edge's fade
    static constexpr int kArrowStep = 96; // what one arrow key scrolls

    // `row` gets the content's layout; `fade` is the colour of the page it lies on.
    SidewaysScrollArea(QHBoxLayout** row, int height, QColor fade, QWidget* parent = nullptr);

    [[nodiscard]] int offset() const;
    [[nodiscard]] int maxOffset() const;
    void scrollTo(int offset);
    // Whether an edge fades because there is more of the row beyond it.
    [[nodiscard]] bool fadesLeft() const { return offset() > 0; }
    [[nodiscard]] bool fadesRight() const { return offset() < maxOffset(); }
    [[nodiscard]] bool showsBar() const;
    [[nodiscard]] bool isDragging() const { return _dragging; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    class Edges;
    void watch(QWidget* widget);
    bool handleArrow(QKeyEvent* event);

    Edges* _edges;
    bool _hovered = false;
    bool _pressed = false;
    bool _dragging = false;
    QPoint _pressAt;
    int _pressOffset = 0;
    QPointer<QWidget> _pressedOn;
};

} // namespace vesk
