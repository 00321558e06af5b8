#pragma once

#include "app/config/theme/vesk_glass.h"

#include <QAbstractButton>
#include <QColor>

#include <chrono>

class QPainter;

namespace vesk {

class GlassLayer;

// The look and timing every glass control shares.
struct GlassControlStyle {
    std::chrono::milliseconds hover{450};
    std::chrono::milliseconds pressDown{90};
    std::chrono::milliseconds pressUp{260};
    double hoverShrink = 0.025;                     // share of the size lost under the pointer
    double pressShrink = 0.03;                      // and further while pressed
    double disabledInk = 0.4;                       // opacity of a disabled control's content
    QColor focusRing = VeskColors::focusRing();     // teal at 45 %
    double focusGap = 2;                            // the ring lies 2 .. 4 px outside the control
    double focusWidth = 2;
    double iconGap = 8;
};
[[nodiscard]] const GlassControlStyle& glassControlStyle();
// The size a control is drawn at for its hover and press values (0 .. 1 each).
[[nodiscard]] double glassControlScale(double hover, double press);

// The keyboard-focus ring: a band from `gap` to `gap + width` outside `box`, its inner corners
// `innerRadius` and its outer ones `outerRadius`.
void paintFocusRing(QPainter& painter, const QRectF& box, double innerRadius, double outerRadius);
// Whether a focus change comes from the keyboard, the only focus that shows a ring.
[[nodiscard]] bool isKeyboardFocus(Qt::FocusReason reason);

// What the kit's buttons, chips and toggles share on Qt's button: Space as Qt's buttons take it
// and Enter as well (on the press, auto-repeat ignored), the whole rectangle as the hit area, a
// hand pointer and a place in the focus chain only while the control takes input, a focus ring
// only for focus that came from the keyboard, and the accessible interface a screen reader finds
// and presses (its press acts at once, as Enter does).
class GlassControl : public QAbstractButton {
    Q_OBJECT
public:
    // Enabled and not busy (a loading button shows its spinner and takes nothing).
    [[nodiscard]] bool takesInput() const { return isEnabled() && !_busy; }
    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] bool showsFocusRing() const { return _focusRing; }
    // What a screen reader calls the control when no accessible name is set.
    [[nodiscard]] virtual QString spokenName() const { return text(); }
    // Clicks as the keyboard does: at once, with the control's key press feedback.
    void activate();
    // The control pressed last (by pointer, key or screen reader), while it exists: what opened
    // a dialog or menu, to give the focus back to when it closes.
    [[nodiscard]] static GlassControl* lastPressed();

protected:
    explicit GlassControl(QWidget* parent);

    void setBusy(bool busy);
    // The button went down or came back up (pointer or Space).
    virtual void downChanged(bool down) { (void)down; }
    // A key or a screen reader clicked it; a button plays its press dip.
    virtual void playKeyPress() {}
    virtual void focusRingChanged() {}
    // For a control with no glass of its own (a link, a flat text button): its focus ring is
    // drawn in a layer around it, with corners of `radius`.
    void drawFocusRingAround(double radius);
    // Enabled or busy changed.
    virtual void inputChanged() {}

    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    void syncDown();
    void syncInput();
    void setFocusRing(bool shown);

    bool _busy = false;
    bool _down = false;
    bool _focusRing = false;
    GlassLayer* _ringLayer = nullptr;
    double _ringRadius = 0;
};

} // namespace vesk
