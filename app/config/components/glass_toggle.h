#pragma once

#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"
#include "app/config/components/tap_gesture.h"

#include <QWidget>

#include <functional>

namespace vesk {

class GlassLayer;

// The kit's on/off switch, 42 x 24: a track blending from the field's glass to teal and a white
// glass knob sliding across over 280 ms. It never changes its own value: a tap, Space or Enter
// asks `onChanged` for the opposite, and the caller sets the value it takes.
class GlassToggle : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSlide{280};

    GlassToggle(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    void setValue(bool value);
    [[nodiscard]] bool value() const { return _value; }
    // 0 off .. 1 on, as painted.
    [[nodiscard]] double position() const { return _t.value(); }
    [[nodiscard]] bool isHovered() const { return _hovered; }
    [[nodiscard]] bool showsFocusRing() const { return _focused; }
    [[nodiscard]] GlassRecipePtr trackRecipe() const;
    [[nodiscard]] const GlassRecipePtr& knobRecipe() const;
    // The knob's box in the toggle's coordinates.
    [[nodiscard]] QRectF knobRect() const;
    [[nodiscard]] QSize sizeHint() const override { return {42, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void toggle();
    void paintGlass(QPainter& painter, const QRectF& box) const;

    bool _value;
    std::function<void(bool)> _onChanged;
    GlassValue _t;
    bool _hovered = false;
    bool _focused = false;
    TapGesture _tap;
    GlassLayer* _glass;
};

// A progress bar: the progress track filling the width at `height`, and a bar of `recipe` that
// grows to `value` (clamped to 0..1) over 900 ms, never narrower than a circle once started.
class GlassProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kGrow{900};

    GlassProgressBar(double value, double height, GlassRecipePtr recipe, QWidget* parent = nullptr);

    void setValue(double value);
    [[nodiscard]] double value() const { return _value; }
    // The filled share as painted now.
    [[nodiscard]] double filled() const { return _f.value(); }
    // The filled bar's box, empty while nothing is filled.
    [[nodiscard]] QRectF barRect() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void runTo(double value);
    void paintGlass(QPainter& painter, const QRectF& box) const;

    double _value;
    double _height;
    GlassRecipePtr _recipe;
    GlassValue _f;
    bool _started = false;
    GlassLayer* _glass;
};

} // namespace vesk
