#pragma once

#include "app/config/components/glass_input_border.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"

#include <QMargins>
#include <QWidget>

#include <optional>

namespace vesk {

class BackdropBlur;
class GlassLayer;

// A recipe painted behind one child, nothing else. The glass lies in the kit's outer layer, so its
// shadows reach beyond the surface without taking room in it; a surface that is a window paints
// its glass itself.
class GlassSurface : public QWidget {
    Q_OBJECT
public:
    GlassSurface(QWidget* child, GlassRecipePtr recipe, double radius, double em, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const { return _child; }
    [[nodiscard]] const GlassPainter& painter() const { return _painter; }
    void setRecipe(GlassRecipePtr recipe);
    // The opaque colour the surface lies on, with nothing else beneath its glass (see
    // GlassPainter::setGround); none by default.
    void setGround(std::optional<QColor> ground);
    [[nodiscard]] GlassLayer* glassLayer() const { return _glass; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void setPadding(const QMargins& padding);
    // What lies under the glass, painted first.
    virtual void paintUnderGlass(QPainter&, const QRectF&) const {}
    // What lies under the glass and the glass as one, where the surface can; false to paint them
    // apart.
    virtual bool paintComposed(QPainter&, const QRectF&) const { return false; }
    // Grows whenever the glass's look changes.
    [[nodiscard]] int glassGeneration() const { return _glassGeneration; }

private:
    QWidget* _child;
    GlassPainter _painter;
    GlassLayer* _glass;
    int _glassGeneration = 0;
};

// A card of glass (em 15) around its child, inset by `padding` (none when absent).
class GlassPanel : public GlassSurface {
    Q_OBJECT
public:
    static constexpr double kEm = 15;

    GlassPanel(QWidget* child, double radius, std::optional<QMargins> padding, GlassRecipePtr recipe,
               QWidget* parent = nullptr);
    ~GlassPanel() override;

    // The backdrop blur's sigma: what our window painted beneath the panel's rounded rectangle
    // shows blurred under the glass. 0, the default, for none.
    void setBlur(double sigma);
    [[nodiscard]] double blur() const;
    [[nodiscard]] const BackdropBlur* backdrop() const { return _backdrop; }

protected:
    void paintUnderGlass(QPainter& painter, const QRectF& box) const override;
    bool paintComposed(QPainter& painter, const QRectF& box) const override;

private:
    void setLayerOpaque(bool opaque) const;

    BackdropBlur* _backdrop = nullptr;
};

// A box that looks like a text field (search boxes, text areas, selectable cards): the field's
// glass, blending into the focused look over 220 ms and back; an error or disabled look shows at
// once. Em 14.
class GlassFieldSurface : public GlassSurface {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFocus{220};

    GlassFieldSurface(QWidget* child, GlassFieldState state, double radius, QWidget* parent = nullptr);

    void setState(GlassFieldState state);
    // The look of `state` at once, for a surface not yet on screen.
    void showState(GlassFieldState state);
    [[nodiscard]] GlassFieldState state() const { return _state; }
    // 0 at rest, 1 focused.
    [[nodiscard]] double focusValue() const { return _t.value(); }

private:
    void frame();

    GlassFieldState _state;
    GlassValue _t;
};

} // namespace vesk
