#pragma once

#include "host/helper/helper_card_painter.h"

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;

namespace vesk::host {

// The helper's floating card: a frameless window of 452 × 112 that never takes the keyboard
// focus (no focus on map, no input hint), so the settings window keeps it. Its close button, a
// host GlassButton, runs `onClose`; on the accessibility card, dragging the application's row
// drags the application itself.
class AccessibilityHelperCard final : public QWidget {
    Q_OBJECT
public:
    // `translucent`: a compositor draws the rounded corners; without one the window is shaped.
    AccessibilityHelperCard(HelperCardContent content, std::function<void()> onClose, bool translucent);

    [[nodiscard]] const HelperCardContent& content() const { return _content; }
    [[nodiscard]] QRect closeButtonRect() const;
    [[nodiscard]] GlassButton* closeButton() const { return _close; }
    [[nodiscard]] QRect rowRect() const;
    // What dragging the row carries: the application's desktop entry (else its program) as a
    // file link, with its icon at 44 × 44 under the pointer. Null on the microphone card.
    [[nodiscard]] QDrag* makeDrag();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    HelperCardContent _content;
    std::function<void()> _onClose;
    GlassButton* _close;
    std::optional<QPoint> _dragStart;
};

} // namespace vesk::host
