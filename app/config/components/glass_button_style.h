#pragma once

#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"
#include "app/config/theme/vesk_glass.h"
#include "engine/text_layout.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QSize>

class QAbstractButton;
class QPainter;

namespace vesk {

class GlassLayer;

// How the theme draws standard push buttons: a clear glass pill that follows the button's hover
// and press, with the label and icon in the clear glass's ink.
struct GlassButtonStyle {
    QSize minimumSize{64, 40};
    QMargins padding{22, 0, 22, 0};
    int iconSize = 16;
    engine::TextStyle label;
    QColor content = VeskColors::glassInk();
    double disabledOpacity = 0.4;
    double radius = 999;
    double em = 14;
    GlassButtonStyle();
};
[[nodiscard]] const GlassButtonStyle& glassButtonStyle();

// How the theme draws standard icon buttons: the icon alone, and a clear glass circle that blooms
// in under the pointer, on press or with focus.
struct GlassIconButtonStyle {
    QColor content = VeskColors::glassInk();
    double disabledOpacity = 0.35;
    std::chrono::milliseconds in{220};
    std::chrono::milliseconds out{300};
    double em = 14;
};
[[nodiscard]] const GlassIconButtonStyle& glassIconButtonStyle();

// What the glass behind a standard button shares: it follows the button's hover, press, focus and
// enabled state, and paints in the kit's outer layer behind the button.
class StandardButtonGlass : public QObject {
    Q_OBJECT
public:
    // Removes whichever glass the button has.
    static void detach(QAbstractButton* button);

protected:
    StandardButtonGlass(QAbstractButton* button, QMargins room);
    [[nodiscard]] static StandardButtonGlass* glassOf(const QWidget* button);
    // The button's states changed.
    virtual void follow() = 0;
    virtual void paint(QPainter& painter, const QRectF& box) const = 0;
    // Takes the button's states once it is built.
    void start();
    void repaint();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QAbstractButton> _button;
    bool _hovered = false;

private:
    GlassLayer* _layer;
};

// The glass behind a standard push button: hover (450 ms) and press (90 ms down, 260 ms back)
// follow the button's states; glass and content shrink together by 1 - 0.025 x hover - 0.03 x press.
class GlassButtonBackground : public StandardButtonGlass {
    Q_OBJECT
public:
    static GlassButtonBackground* attach(QAbstractButton* button);
    [[nodiscard]] static GlassButtonBackground* of(const QWidget* button) {
        return qobject_cast<GlassButtonBackground*>(glassOf(button));
    }

    [[nodiscard]] double hoverValue() const { return _hover.value(); }
    [[nodiscard]] double pressValue() const { return _press.value(); }
    [[nodiscard]] double scale() const;
    [[nodiscard]] GlassRecipePtr recipe() const;

private:
    explicit GlassButtonBackground(QAbstractButton* button);
    void follow() override;
    void paint(QPainter& painter, const QRectF& box) const override;

    GlassValue _hover;
    GlassValue _press;
    bool _pressed = false;
};

// The glass circle behind a standard icon button, scaled 0.85 + 0.15 x value at opacity value.
class GlassIconBackground : public StandardButtonGlass {
    Q_OBJECT
public:
    static GlassIconBackground* attach(QAbstractButton* button);
    [[nodiscard]] static GlassIconBackground* of(const QWidget* button) {
        return qobject_cast<GlassIconBackground*>(glassOf(button));
    }

    [[nodiscard]] double value() const { return _value.value(); }

private:
    explicit GlassIconBackground(QAbstractButton* button);
    void follow() override;
    void paint(QPainter& painter, const QRectF& box) const override;

    GlassValue _value;
};

} // namespace vesk
