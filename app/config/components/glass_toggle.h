#pragma once

#include "app/config/components/glass_control.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"

#include <QWidget>

namespace vesk {

class GlassLayer;

// The kit's on/off switch, 42 x 24: a track blending from the field's glass to teal and a white
// glass knob sliding across over 280 ms. Its value is its checked state, but it never changes it
// itself: a click, Space or Enter emits `changeRequested` with the opposite, and the caller sets
// the value it takes (`toggled` follows once it does).
class GlassToggle : public GlassControl {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSlide{280};

    explicit GlassToggle(bool value, QWidget* parent = nullptr);

    void setValue(bool value) { setChecked(value); }
    [[nodiscard]] bool value() const { return isChecked(); }
    // 0 off .. 1 on, as painted.
    [[nodiscard]] double position() const { return _t.value(); }
    [[nodiscard]] bool isHovered() const { return _hovered; }
    [[nodiscard]] GlassRecipePtr trackRecipe() const;
    [[nodiscard]] const GlassRecipePtr& knobRecipe() const;
    // The knob's box in the toggle's coordinates.
    [[nodiscard]] QRectF knobRect() const;
    [[nodiscard]] QSize sizeHint() const override { return {42, 24}; }
    [[nodiscard]] QString spokenName() const override { return QStringLiteral("Toggle"); }

signals:
    void changeRequested(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void nextCheckState() override;
    void focusRingChanged() override;

private:
    void slide(bool value);
    void paintGlass(QPainter& painter, const QRectF& box) const;

    GlassValue _t;
    bool _hovered = false;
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
