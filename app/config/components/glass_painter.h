#pragma once

#include "app/config/components/glass_recipe.h"

#include <QColor>
#include <QConicalGradient>
#include <QLinearGradient>
#include <QMarginsF>
#include <QRectF>

#include <cstddef>
#include <optional>

class QPainter;

namespace vesk {

// The kit's easing: the cubic Bézier (0.25, 1) (0.5, 1), a fast start that settles softly.
[[nodiscard]] double glassEase(double t);
// Whether the desktop asks controls to jump to their end state instead of animating.
[[nodiscard]] bool reduceMotion();

// A CSS linear-gradient over `box`: the angle in degrees points up at 0 and right at 90, and the
// gradient line is as long as CSS makes it for that angle. Stops that do not match the colours
// are spread evenly.
[[nodiscard]] QLinearGradient cssLinearGradient(const QRectF& box, const std::vector<QColor>& colors,
                                                const std::vector<double>& stops, double angleDegrees);
// A full-turn sweep whose stops run clockwise from `startDegrees` clockwise from straight up
// (QConicalGradient itself starts at 3 o'clock and runs the other way).
[[nodiscard]] QConicalGradient clockwiseSweep(const QPointF& centre, double startDegrees, const QGradientStops& stops);

// Paints a recipe into a rounded rectangle: halo, outer shadows, fill, inner shadows, rim, top cap,
// sheen. The halo, the outer shadows and the rim reach beyond the rectangle by reach(). A glass
// painted again unchanged comes from the engine's picture cache.
class GlassPainter {
public:
    // A radius of 999 makes a pill; `em` sizes the halo and the rim.
    GlassPainter(GlassRecipePtr recipe, double radius, double em);

    void paint(QPainter& canvas, const QSizeF& size) const;
    void paint(QPainter& canvas, const QRectF& box) const;
    // Drops the cached picture of a box of `size`, which the caller will not paint again (a
    // tall box's bands are shared by every height and stay).
    void forgetPicture(const QSizeF& size) const;
    // The one opaque colour the glass lies on, if it lies on nothing else: its pictures are then
    // painted over that colour, opaque, which the canvas copies instead of blending.
    void setGround(std::optional<QColor> ground) { _ground = ground; }
    [[nodiscard]] const std::optional<QColor>& ground() const { return _ground; }
    // True when the recipe is another object, or the radius, em or ground differ.
    [[nodiscard]] bool shouldRepaint(const GlassPainter& old) const;

    [[nodiscard]] const GlassRecipePtr& recipe() const { return _recipe; }
    [[nodiscard]] double radius() const { return _radius; }
    [[nodiscard]] double em() const { return _em; }
    // The rim's width, clamp(em / 16, 1, 4).
    [[nodiscard]] double border() const;
    // How far the glass reaches beyond its rectangle on each side.
    [[nodiscard]] QMarginsF reach() const;

    // Above four bands high a box is painted in bands of this height.
    static constexpr double kTallBand = 256;

private:
    void paintLayers(QPainter& canvas, const QSizeF& size) const;
    void paintTall(QPainter& canvas, const QRectF& box, const QMarginsF& room) const;
    [[nodiscard]] QByteArray cacheKey(const QSizeF& size) const;
    void paintHalo(QPainter& canvas, double w, double h, double r) const;
    void paintRing(QPainter& canvas, double w, double h, double r) const;
    void paintCap(QPainter& canvas, double w, double h, double r) const;
    void paintSheen(QPainter& canvas, double w, double h, double r) const;

    GlassRecipePtr _recipe;
    double _radius;
    double _em;
    std::optional<QColor> _ground;
};

// A box decoration painting a recipe behind a box, with em 13.
struct GlassDecoration {
    GlassRecipePtr recipe;
    double radius = 0;

    // Nothing when the size is empty.
    void paint(QPainter& canvas, const QPointF& offset, const QSizeF& size) const;
    bool operator==(const GlassDecoration& other) const { return recipe == other.recipe && radius == other.radius; }
};

[[nodiscard]] size_t qHash(const GlassDecoration& decoration, size_t seed = 0);

} // namespace vesk
