/*
 * Paints a sheet of glass from a recipe, a box and a few state numbers. GlassLayers::plan turns
 * these into sizes, offsets and opacities without drawing; GlassLayers::paint calls it and then
 * draws from back to front, so the order of its blocks decides what covers what. GlassModifier
 * adds the shrinking for hover and press, and paints either directly or through a cached picture.
 * outsideExtent has to cover the reach of the layers, because the button's margins and the cached
 * picture are sized by it.
 */
#include "host/glass/glass_layers.h"

#include "engine/colors.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "host/glass/glass_shapes.h"

#include <QDataStream>
#include <QIODevice>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk::host {

namespace {

double lerp(double a, double b, double t) { return a + (b - a) * t; }

QColor faded(const QColor& color, double opacity) { return engine::colors::scaleOpacity(color, opacity); }

QPen strokePen(const QBrush& brush, double width) {
    QPen pen(brush, width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

// A band of an inset, blurred and clipped to the glass.
void paintBand(QPainter& p, const QRectF& box, double radius, const GlassInset& inset, double opacity) {
    // Skipping an invisible band saves a blur; at rest and at full hover one of the two glow bands
    // falls out here.
    if (opacity <= 0) return;
    const engine::PainterStateGuard saved(p);
    p.setOpacity(p.opacity() * opacity);
    GlassPaint::blurred(p, GlassInnerBand::path(box, radius, inset.dy, inset.spread), inset.color, inset.blur / 2,
                        engine::BlurredShape::Keep::InsideClip, GlassShape::path(box, radius));
}

} // namespace

GlassLayers::Plan GlassLayers::plan(const GlassRecipe& recipe, QSizeF size, const State& state) {
    Plan plan;
    const double w = size.width(), h = size.height();
    // The radius is held to half the shorter side: a box 40 wide and 100 high without a given
    // radius asks for 50 and gets 20.
    plan.radius = std::min(std::min(w, h) / 2, state.cornerRadius.value_or(h / 2));
    // One pixel at em 16, growing with em up to 4 at em 64.
    plan.rimWidth = std::clamp(state.em / 16, 1.0, 4.0);
    const double hover = std::clamp(state.hover, 0.0, 1.0);
    if (recipe.drop) {
        const GlassDrop& rest = *recipe.drop;
        const GlassDrop& target = recipe.dropHover.value_or(rest);
        // Both shadows share one blended shape and differ only in colour and opacity. With a rest
        // dy of 4 and a hover dy of 2.4, half hover gives 3.2. The colour stays unset here because
        // the two colours are kept apart below.
        plan.drop = GlassDrop{lerp(rest.dy, target.dy, hover), lerp(rest.blur, target.blur, hover),
                              lerp(rest.spread, target.spread, hover), QColor()};
        plan.restDropOpacity = 1 - hover;
        plan.hoverDropOpacity = hover;
        plan.restDropColor = rest.color;
        plan.hoverDropColor = target.color;
    }
    plan.focusRing = state.focus > 0;
    // The final -90 turns an angle counted from the top into one counted from the right. At rest
    // the sweep starts at -165 degrees; full hover takes it to -215, and full focus adds the same
    // turn again.
    plan.ringStartDegrees = -75 - 50 * hover - 50 * state.focus - 90;
    plan.halo = recipe.haloTop && recipe.haloBottom;
    // The halo rises behind the glass on hover: at em 16 it sits 6 px low at rest and 0 at full
    // hover.
    plan.haloOffset = 0.375 * state.em * (1 - hover);
    plan.haloBlur = std::clamp((0.125 - 0.0625 * hover) * state.em, 2.0, 12.0);
    plan.glow = recipe.glow.has_value();
    // Without a hover glow the rest glow is its own target, so paint can rely on hoverGlow being
    // set whenever glow is.
    if (recipe.glow) plan.hoverGlow = recipe.glowHover.value_or(*recipe.glow);
    plan.sheen = recipe.sheen;
    return plan;
}

double GlassLayers::outsideExtent(const GlassRecipe& recipe, double em) {
    double extent = 4; // the focus ring and the rim
    if (recipe.drop) {
        // Taking the larger of the rest and hover shadows covers each blend between them, so the
        // extent need not change during an animation. Blur counts as three times its half, and a
        // negative spread counts as 0 rather than reducing the reach.
        for (const auto& d : {recipe.drop, recipe.dropHover}) {
            if (!d) continue;
            extent = std::max(extent, std::abs(d->dy) + std::max(0.0, d->spread) + 3 * d->blur / 2 + 1);
        }
    }
    // Uses the halo's rest offset and rest blur, its largest. At em 16 that is 6 + 3 × 2 = 12.
    if (recipe.haloTop && recipe.haloBottom) extent = std::max(extent, 0.375 * em + 3 * std::clamp(em / 8, 2.0, 12.0));
    return std::ceil(extent);
}

void GlassLayers::paint(QPainter& p, const QRectF& box, const GlassRecipe& recipe, const State& state) {
    if (box.isEmpty()) return;
    const Plan pl = plan(recipe, box.size(), state);
    const double R = pl.radius, b = pl.rimWidth, em = state.em;
    const double hover = std::clamp(state.hover, 0.0, 1.0), focus = std::clamp(state.focus, 0.0, 1.0);
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);

    // 1. Halo, below everything.
    if (pl.halo) {
        // The halo is slightly smaller than the glass: at em 16 a box of 100 by 32 gives 96 by 28.
        const QSizeF size(box.width() - em / 4, box.height() - em / 4);
        QRectF halo(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2), size);
        halo.translate(0, pl.haloOffset);
        const double r = std::min(std::min(size.width(), size.height()) / 2, R);
        const double inset = em / 16; // stroked inside its edge
        QLinearGradient gradient(halo.topLeft(), halo.bottomLeft());
        gradient.setColorAt(0, *recipe.haloTop);
        gradient.setColorAt(1, *recipe.haloBottom);
        GlassPaint::blurred(p, GlassPaint::stroke(GlassShape::path(halo, r, inset), em / 8), gradient, pl.haloBlur);
    }

    // 2. Drop shadows and the focus ring, outside the glass only.
    if (pl.drop) {
        // The third argument is an inset, so a positive spread is negated to grow the shape and a
        // spread of -2 shrinks it by 2.
        const QPainterPath shape = GlassShape::path(box, R, -pl.drop->spread).translated(0, pl.drop->dy);
        // The shadow is kept outside this outline; otherwise it would show through the translucent
        // tint.
        const QPainterPath glass = GlassShape::path(box, R);
        for (const auto& [color, opacity] :
             {std::pair{pl.restDropColor, pl.restDropOpacity}, std::pair{pl.hoverDropColor, pl.hoverDropOpacity}})
            if (opacity > 0)
                GlassPaint::blurred(p, shape, faded(color, opacity), pl.drop->blur / 2,
                                    engine::BlurredShape::Keep::OutsideClip, glass);
    }
    if (pl.focusRing) {
        const engine::PainterStateGuard clipped(p);
        // The fill below is the whole shape grown by 3 px, and this clip leaves only the band
        // around the glass. Intersecting keeps a clip the caller has set.
        p.setClipPath(GlassOutside::path(box, R), Qt::IntersectClip);
        p.fillPath(GlassShape::path(box, R, -3), faded(GlassRecipe::focusRing(), focus));
    }

    // 3. Tint, from the lower right towards the upper left.
    const QPainterPath body = GlassShape::path(box, R);
    {
        // The points come back as fractions of the box, so they are scaled by its width and height
        // before use.
        const auto pts = CSSGradient::points(-75, QRectF(QPointF(0, 0), box.size()), box.size());
        QLinearGradient gradient(box.topLeft() + QPointF(pts.start.x() * box.width(), pts.start.y() * box.height()),
                                 box.topLeft() + QPointF(pts.end.x() * box.width(), pts.end.y() * box.height()));
        gradient.setStops(GlassPaint::stops(recipe.tint, recipe.tintStops));
        p.fillPath(body, gradient);
    }

    // 4. Glow, fading from the rest band to the hover band.
    if (pl.glow) {
        // The two bands cross-fade: at hover 0.25 the rest band has opacity 0.75 and the hover
        // band 0.25.
        paintBand(p, box, R, *recipe.glow, 1 - hover);
        paintBand(p, box, R, *pl.hoverGlow, hover);
    }

    // 5. Inner shadows, the first entry on top.
    for (auto it = recipe.insets.crbegin(); it != recipe.insets.crend(); ++it) paintBand(p, box, R, *it, 1);

    // 6. Rim.
    {
        QLinearGradient vertical(box.topLeft(), box.bottomLeft());
        vertical.setColorAt(0, recipe.ringTop);
        vertical.setColorAt(1, recipe.ringBottom);
        p.strokePath(body, strokePen(vertical, b));
        // The dark tone lies at 0 and 0.5, two opposite places on the rim. Positions 0 and 1 share
        // a colour so that the sweep closes without a seam.
        const QGradientStops sweep{{0, recipe.ringDark},   {0.05, recipe.ringLight}, {0.4, recipe.ringLight},
                                   {0.5, recipe.ringDark}, {0.6, recipe.ringLight},  {0.95, recipe.ringLight},
                                   {1, recipe.ringDark}};
        p.strokePath(body, strokePen(GlassPaint::clockwiseAngular(box.center(), pl.ringStartDegrees, sweep), b));
        if (pl.focusRing) p.strokePath(body, strokePen(faded(GlassRecipe::focusBorder(), focus), b));
        // Growing the path by b / 4 and stroking it b / 2 wide covers the strip from the box edge
        // to b / 2 outside, the outer half of the rim stroke.
        p.strokePath(GlassShape::path(box, R + b / 4, -b / 4), strokePen(recipe.ringInner, b / 2));
    }

    // 7. Sheen: a light band that sweeps across on hover.
    if (pl.sheen) {
        const double iw = box.width() - b, ih = box.height() - b;
        // A box no larger than the rim leaves no inner area to light.
        if (iw > 0 && ih > 0) {
            const QRectF inner(box.center().x() - iw / 2, box.center().y() - ih / 2, iw, ih);
            // The gradient box is twice the inner size and is given relative to it. From rest to
            // full hover it moves from (0, -0.5) to (-0.3, -0.3) of that size while the angle
            // turns from -45 to 135 degrees, which carries the band across.
            const QRectF gradientBox(-0.3 * hover * iw, -(0.5 - 0.2 * hover) * ih, 2 * iw, 2 * ih);
            const auto pts = CSSGradient::points(180 * hover - 45, gradientBox, QSizeF(iw, ih));
            QLinearGradient gradient(inner.topLeft() + QPointF(pts.start.x() * iw, pts.start.y() * ih),
                                     inner.topLeft() + QPointF(pts.end.x() * iw, pts.end.y() * ih));
            gradient.setStops({{0, QColor(255, 255, 255, 0)},
                               {0.4, QColor(255, 255, 255, 128)},
                               {0.5, QColor(255, 255, 255, 128)},
                               {0.55, QColor(255, 255, 255, 0)},
                               {1, QColor(255, 255, 255, 0)}});
            QPainterPath sheen;
            // The corner shrinks by the half of the rim that lies inside the box, so the sheen
            // follows the rim's inner edge.
            const double r = std::max(0.0, R - b / 2);
            sheen.addRoundedRect(inner, std::min(r, std::min(iw, ih) / 2), std::min(r, std::min(iw, ih) / 2));
            p.fillPath(sheen, gradient);
        }
    }
}

// Kept apart from painting so that a caller can shrink its own content to match. Full hover and
// full press together give 1 - 0.025 - 0.03 = 0.945.
double GlassModifier::scale(const State& state) {
    return 1 - 0.025 * std::clamp(state.hover, 0.0, 1.0) - 0.03 * std::clamp(state.pressed, 0.0, 1.0);
}

void GlassModifier::paint(QPainter& p, const QRectF& box, const GlassRecipe& recipe, const State& state,
                          const std::function<void(QPainter&, const QRectF&)>& content) {
    const engine::PainterStateGuard saved(p);
    const double s = scale(state);
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    // Press is not passed on: it acts through the scale alone and changes no layer.
    GlassLayers::paint(p, box, recipe, {state.cornerRadius, state.em, state.hover, state.focus});
    if (content) content(p, box);
}

void GlassModifier::paintCached(QPainter& p, const QRectF& box, const GlassRecipe& recipe, const QByteArray& recipeKey,
                                const State& state) {
    if (box.isEmpty()) return;
    const engine::PainterStateGuard saved(p);
    const double s = scale(state);
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    const double room = GlassLayers::outsideExtent(recipe, state.em) + 1;
    // The recipe's bytes are not worked out again here, so recipeKey must belong to the recipe
    // passed beside it, or a picture of another look may be reused.
    QByteArray key = recipeKey;
    {
        QDataStream out(&key, QIODevice::Append);
        // A missing radius and a radius of 0 look different, so the flag is written beside the
        // value. Press and position are left out, as they only move or scale the finished picture;
        // each new hover value makes a new one.
        out << box.size() << state.cornerRadius.has_value() << state.cornerRadius.value_or(0) << state.em
            << std::clamp(state.hover, 0.0, 1.0) << std::clamp(state.focus, 0.0, 1.0);
    }
    engine::PictureCache::paint(p, key, box.adjusted(-room, -room, room, room), [&](QPainter& q) {
        GlassLayers::paint(q, QRectF(QPointF(room, room), box.size()), recipe,
                           {state.cornerRadius, state.em, state.hover, state.focus});
    });
}

} // namespace vesk::host
