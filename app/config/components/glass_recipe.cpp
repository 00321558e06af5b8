/*
 * Blends two glass looks into one, and copies a look with some fields replaced. GlassRecipe::lerp
 * passes each part down to the helpers above it, which end in a linear mix of numbers or in
 * engine::colors::lerp for colours. A result is built in a local value and then frozen by
 * makeRecipe, so the inputs stay as they were.
 */
#include "app/config/components/glass_recipe.h"

#include "engine/colors.h"

namespace vesk {

namespace {

double mix(double a, double b, double t) { return a + (b - a) * t; }

QColor mix(const QColor& a, const QColor& b, double t) { return engine::colors::lerp(a, b, t); }

// Insets and drops share their five fields.
template <class Shadow>
Shadow mixShadow(const Shadow& a, const Shadow& b, double t) {
    return Shadow{mix(a.dx, b.dx, t), mix(a.dy, b.dy, t), mix(a.blur, b.blur, t), mix(a.spread, b.spread, t),
                  mix(a.color, b.color, t)};
}

// Pair by pair when the lengths match, otherwise one side's list whole.
template <class T, class Mix>
std::vector<T> mixList(const std::vector<T>& a, const std::vector<T>& b, double t, Mix mixOne) {
    // An unmatched entry has no partner to blend with: two entries against three give the two at t
    // = 0.4 and the three at 0.5.
    if (a.size() != b.size()) return t < 0.5 ? a : b;
    std::vector<T> out;
    out.reserve(a.size());
    for (size_t i = 0; i < a.size(); ++i) out.push_back(mixOne(a[i], b[i], t));
    return out;
}

template <class T>
std::optional<T> mixOptional(const std::optional<T>& a, const std::optional<T>& b, double t) {
    if (a && b) return T::lerp(*a, *b, t);
    return t < 0.5 ? a : b;
}

} // namespace

GlassInset GlassInset::lerp(const GlassInset& a, const GlassInset& b, double t) { return mixShadow(a, b, t); }

GlassDrop GlassDrop::lerp(const GlassDrop& a, const GlassDrop& b, double t) { return mixShadow(a, b, t); }

GlassRing GlassRing::lerp(const GlassRing& a, const GlassRing& b, double t) {
    // The angle is mixed as a plain number with no wrap at 360: halfway from 350 to 10 is 180.
    return GlassRing{mix(a.dark, b.dark, t),     mix(a.light, b.light, t), mix(a.top, b.top, t),
                     mix(a.bottom, b.bottom, t), mix(a.outer, b.outer, t), mix(a.angle, b.angle, t)};
}

GlassRing GlassRing::copyWith(std::optional<QColor> dark_, std::optional<QColor> light_,
                              std::optional<double> angle_) const {
    GlassRing r = *this;
    if (dark_) r.dark = *dark_;
    if (light_) r.light = *light_;
    if (angle_) r.angle = *angle_;
    return r;
}

GlassHalo GlassHalo::lerp(const GlassHalo& a, const GlassHalo& b, double t) {
    return GlassHalo{mix(a.top, b.top, t), mix(a.bottom, b.bottom, t), mix(a.offset, b.offset, t),
                     mix(a.blur, b.blur, t)};
}

GlassHalo GlassHalo::copyWith(std::optional<double> offset_, std::optional<double> blur_) const {
    GlassHalo h = *this;
    if (offset_) h.offset = *offset_;
    if (blur_) h.blur = *blur_;
    return h;
}

GlassRecipePtr makeRecipe(GlassRecipe recipe) { return std::make_shared<const GlassRecipe>(std::move(recipe)); }

GlassRecipePtr GlassRecipe::copyWith(const Changes& c) const {
    GlassRecipe r = *this;
    if (c.tint) r.tint = *c.tint;
    if (c.tintStops) r.tintStops = *c.tintStops;
    if (c.insets) r.insets = *c.insets;
    if (c.drops) r.drops = *c.drops;
    // The outer optional says whether to change the ring, the inner one what it becomes, so an
    // outer one holding an empty inner one removes the ring. The halo works alike.
    if (c.ring) r.ring = *c.ring;
    if (c.halo) r.halo = *c.halo;
    if (c.sheenAngle) r.sheenAngle = *c.sheenAngle;
    if (c.sheenX) r.sheenX = *c.sheenX;
    if (c.sheenY) r.sheenY = *c.sheenY;
    if (c.ink) r.ink = *c.ink;
    if (c.inkShadow) r.inkShadow = *c.inkShadow;
    return makeRecipe(std::move(r));
}

GlassRecipePtr GlassRecipe::lerp(const GlassRecipePtr& a, const GlassRecipePtr& b, double t) {
    // The ends return the given pointer rather than an equal copy, which keeps the identity
    // recipes are compared by. Past these two lines neither side is null.
    if (t <= 0 || !b) return a;
    if (t >= 1 || !a) return b;
    GlassRecipe r;
    // Colours and stops switch together: handled apart, three colours from one side could meet two
    // stops from the other.
    if (a->tint.size() == b->tint.size() && a->tintStops.size() == b->tintStops.size()) {
        r.tint = mixList(a->tint, b->tint, t, [](const QColor& x, const QColor& y, double s) { return mix(x, y, s); });
        r.tintStops = mixList(a->tintStops, b->tintStops, t, [](double x, double y, double s) { return mix(x, y, s); });
    } else {
        const GlassRecipe& whole = t < 0.5 ? *a : *b;
        r.tint = whole.tint;
        r.tintStops = whole.tintStops;
    }
    r.insets = mixList(a->insets, b->insets, t, &GlassInset::lerp);
    r.drops = mixList(a->drops, b->drops, t, &GlassDrop::lerp);
    r.ring = mixOptional(a->ring, b->ring, t);
    r.halo = mixOptional(a->halo, b->halo, t);
    r.tintAngle = mix(a->tintAngle, b->tintAngle, t);
    r.sheenAngle = mix(a->sheenAngle, b->sheenAngle, t);
    r.sheenX = mix(a->sheenX, b->sheenX, t);
    r.sheenY = mix(a->sheenY, b->sheenY, t);
    r.ink = mix(a->ink, b->ink, t);
    r.inkShadow = mix(a->inkShadow, b->inkShadow, t);
    // A flag cannot blend, so it is on for the whole way between if either side has it; at the
    // ends the side's own flag counts.
    r.sheen = a->sheen || b->sheen;
    r.cap = a->cap || b->cap;
    return makeRecipe(std::move(r));
}

} // namespace vesk
