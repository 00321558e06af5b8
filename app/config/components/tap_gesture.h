#pragma once

#include <QMouseEvent>
#include <QWidget>

namespace vesk {

// A tap as the kit's controls take it: a left press, then a left release inside the control. A
// press dragged off the control is cancelled. Other buttons are ignored and go to the parent.
class TapGesture {
public:
    // True when the press starts a tap.
    bool press(QMouseEvent* event) {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return false;
        }
        event->accept();
        _down = true;
        return true;
    }
    // True when the move takes a started tap off the control, which cancels it.
    bool move(QMouseEvent* event, const QWidget* control) {
        event->accept();
        if (!_down || control->rect().contains(event->position().toPoint())) return false;
        _down = false;
        return true;
    }
    // True when the release ends a tap inside the control. `ended` says whether a press ended.
    bool release(QMouseEvent* event, const QWidget* control, bool* ended = nullptr) {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return false;
        }
        event->accept();
        if (ended) *ended = _down;
        const bool tap = _down && control->rect().contains(event->position().toPoint());
        _down = false;
        return tap;
    }
    void cancel() { _down = false; }
    [[nodiscard]] bool isDown() const { return _down; }

private:
    bool _down = false;
};

} // namespace vesk
