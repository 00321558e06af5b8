/*
 * Draws a glass recipe as a stack of translucent layers and keeps the result as a cached picture.
 * A paint call measures the spill with reach(), builds a key from everything that shapes the look,
 * and hands paintLayers() to the cache as the way to make the picture. Very tall boxes are put
 * together from slices of one shorter glass instead. What paintLayers() draws, what reach()
 * measures and what cacheKey() writes have to change together, or pictures come out cut off or out
 * of date.
 */
#include "app/config/components/glass_painter.h"

#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/motion_preference.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"

#include <QDataStream>
#include <QHashFunctions>
#include <QIODevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk {

using engine::colors::argb;

double glassEase(double t) { return engine::curves::cubicBezier(0.25, 1.0, 0.5, 1.0, t); }

bool reduceMotion() { return engine::MotionPreference::instance().reduceMotion(); }

QLinearGradient cssLinearGradient(const QRectF& box, const std::vector<QColor>& colors,
                                  const std::vector<double>& stops, double angleDegrees) {
    const double theta = angleDegrees * std::numbers::pi / 180;
    const QPointF d(std::sin(theta), -std::cos(theta)); // screen y grows downward
    // Half the length of CSS's gradient line, which lets the end colours land exactly on the
    // corners at a slanted angle. A 100 by 50 box gives 50 at 90 degrees and 25 at 0.
    const double half = (std::abs(box.width() * std::sin(theta)) + std::abs(box.height() * std::cos(theta))) / 2;
    const QPointF centre = box.center();
    QLinearGradient g(centre - d * half, centre + d * half);
    const bool even = stops.size() != colors.size();
    for (size_t i = 0; i < colors.size(); ++i) {
        // Three colours without matching stops land at 0, 0.5 and 1; a single colour goes to 0,
        // which avoids dividing by zero.
        const double at = even ? (colors.size() > 1 ? double(i) / double(colors.size() - 1) : 0) : stops[i];
        g.setColorAt(std::clamp(at, 0.0, 1.0), colors[i]);
    }
    return g;
}

QConicalGradient clockwiseSweep(const QPointF& centre, double startDegrees, const QGradientStops& stops) {
    // Qt measures counter-clockwise from 3 o'clock: straight up is 90, and the stops run backwards.
    QConicalGradient g(centre, 90 - startDegrees);
    QGradientStops reversed;
    // Mirroring each position turns the direction round: a stop at 0.25, a quarter turn clockwise,
    // becomes 0.75 of Qt's counter-clockwise turn. Walking the list backwards keeps the mirrored
    // positions ascending.
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) reversed.append({1 - it->first, it->second});
    g.setStops(reversed);
    return g;
}

namespace {

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath p;
    // An empty rectangle gives an empty path, so band() with an inner shape shrunk to nothing
    // fills the whole outer one. Radii reduced below zero become square corners.
    if (r.width() > 0 && r.height() > 0) p.addRoundedRect(r, std::max(0.0, radius), std::max(0.0, radius));
    return p;
}

// The area between two nested shapes.
QPainterPath band(const QPainterPath& outer, const QPainterPath& inner) {
    QPainterPath p = outer;
    p.addPath(inner);
    p.setFillRule(Qt::OddEvenFill);
    return p;
}

QLinearGradient vertical(double top, double bottom, const QGradientStops& stops) {
    QLinearGradient g(0, top, 0, bottom);
    g.setStops(stops);
    return g;
}

engine::ShadowPainter::Shadow boxShadow(double dx, double dy, double blur, double spread, const QColor& color,
                                        bool inset) {
    // CSS gives a blur as twice the Gaussian's standard deviation, hence the half: a blur of 8
    // becomes 4.
    return {color, std::max(0.0, blur) / 2, QPointF(dx, dy), spread, inset};
}

// Shared by paintHalo() and reach(), so the room kept for the halo matches the blur painted. At em
// 14 a blur of 0.5 gives 7; the limits hold small and large glasses between 2 and 12.
double haloSigma(const GlassHalo& halo, double em) { return std::clamp(em * halo.blur, 2.0, 12.0); }

} // namespace

GlassPainter::GlassPainter(GlassRecipePtr recipe, double radius, double em)
    : _recipe(std::move(recipe)), _radius(radius), _em(em) {}

double GlassPainter::border() const { return std::clamp(_em / 16, 1.0, 4.0); }

bool GlassPainter::shouldRepaint(const GlassPainter& old) const {
    // An equal recipe held in a new object counts as a change here, though cacheKey(), which goes
    // by values, still leads to the same picture.
    return _recipe != old._recipe || _radius != old._radius || _em != old._em || _ground != old._ground;
}

void GlassPainter::paint(QPainter& canvas, const QSizeF& size) const { paint(canvas, QRectF(QPointF(0, 0), size)); }

void GlassPainter::paint(QPainter& canvas, const QRectF& box) const {
    // cacheKey() and paintLayers() use the recipe without checking it, so a null one has to stop
    // here.
    if (box.width() <= 0 || box.height() <= 0 || !_recipe) return;
    const QMarginsF reach = this->reach();
    // Whole pixels around the box, one more for anti-aliased edges.
    const QMarginsF room(std::ceil(reach.left()) + 1, std::ceil(reach.top()) + 1, std::ceil(reach.right()) + 1,
                         std::ceil(reach.bottom()) + 1);
    // The limit is 1024: a box of exactly that height is still painted whole.
    if (box.height() > 4 * kTallBand) {
        paintTall(canvas, box, room);
        return;
    }
    const QRectF area = box.marginsAdded(room);
    const auto layers = [&](QPainter& p) {
        // The picture starts at the corner of the area, which includes the room, so the box itself
        // begins that far in.
        p.translate(room.left(), room.top());
        paintLayers(p, box.size());
    };
    if (!_ground) {
        engine::PictureCache::paint(canvas, cacheKey(box.size()), area, layers);
        return;
    }
    // The glass's own picture over the ground, composed as the canvas would compose it there, to
    // the same bits; that one, seen once, is not kept.
    engine::PictureCache::paintOver(canvas, cacheKey(box.size()), area, *_ground, [&](QPainter& p) {
        engine::PictureCache::paint(p, cacheKey(box.size()), QRectF(QPointF(0, 0), area.size()), layers);
    });
}

void GlassPainter::forgetPicture(const QSizeF& size) const {
    // These are the cases where paint() makes no picture of this size. The key comes from the
    // present recipe, radius and em, so call this before changing them if the old look's picture
    // is the one to drop.
    if (size.width() <= 0 || size.height() <= 0 || size.height() > 4 * kTallBand || !_recipe) return;
    engine::PictureCache::forget(cacheKey(size));
}

void GlassPainter::paintTall(QPainter& canvas, const QRectF& box, const QMarginsF& room) const {
    // A glass three bands high, painted (and cached) once: its top band at the top, its bottom
    // band at the bottom and its middle band again and again between, where the look of a tall
    // box no longer changes. Only the bands in sight are drawn.
    const double band = kTallBand;
    // At 768 high this stays under the limit in paint(), so painting it from put() does not lead
    // back here.
    const QRectF short_(QPointF(0, 0), QSizeF(box.width(), 3 * band));
    QRectF sight = box.marginsAdded(room);
    if (const QPaintEngine* engine = canvas.paintEngine(); engine && !engine->systemClip().isEmpty())
        sight &= canvas.deviceTransform().inverted().mapRect(QRectF(engine->systemClip().boundingRect()));
    if (canvas.hasClipping()) sight &= canvas.clipBoundingRect();
    const double left = box.left() - room.left(), width = box.width() + room.left() + room.right();
    auto put = [&](double top, double bottom, double shortTop) {
        const QRectF slot(left, top, width, bottom - top);
        if (!slot.intersects(sight)) return;
        canvas.save();
        // Each slot paints the whole short glass and shows one slice of it. Intersecting keeps the
        // clip the caller had set.
        canvas.setClipRect(slot, Qt::IntersectClip);
        // Shifts the short glass so that its height shortTop falls on the slot's top.
        paint(canvas, short_.translated(box.left(), top - shortTop));
        canvas.restore();
    };
    put(box.top() - room.top(), box.top() + band, -room.top());
    // The last slot is cut to what remains: a box 1100 high has middle slots at 256 to 512, 512 to
    // 768 and 768 to 844, then the bottom band up to 1100.
    for (double y = box.top() + band; y < box.bottom() - band; y += band)
        put(y, std::min(y + band, box.bottom() - band), band);
    put(box.bottom() - band, box.bottom() + room.bottom(), 2 * band);
}

// Two glasses with the same key share a picture, so whatever paintLayers() reads from the recipe
// has to be written here. The rim's width needs no entry, as it follows from em.
QByteArray GlassPainter::cacheKey(const QSizeF& size) const {
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    // Sixteen bits a channel keep apart the close colours of neighbouring steps in a blend.
    auto colour = [&](const QColor& c) { out << quint64(c.rgba64()); };
    const GlassRecipe& g = *_recipe;
    out << QByteArrayLiteral("glass") << _radius << _em << size;
    // Counts go ahead of the lists, and flags ahead of the optional parts, so that values of one
    // part cannot be read as those of the next.
    out << quint32(g.tint.size());
    for (const QColor& c : g.tint) colour(c);
    out << quint32(g.tintStops.size());
    for (double s : g.tintStops) out << s;
    out << g.tintAngle << quint32(g.insets.size()) << quint32(g.drops.size());
    for (const GlassInset& i : g.insets) {
        out << i.dx << i.dy << i.blur << i.spread;
        colour(i.color);
    }
    for (const GlassDrop& d : g.drops) {
        out << d.dx << d.dy << d.blur << d.spread;
        colour(d.color);
    }
    out << g.ring.has_value();
    if (g.ring) {
        for (const QColor& c : {g.ring->dark, g.ring->light, g.ring->top, g.ring->bottom, g.ring->outer}) colour(c);
        out << g.ring->angle;
    }
    out << g.halo.has_value();
    if (g.halo) {
        colour(g.halo->top);
        colour(g.halo->bottom);
        out << g.halo->offset << g.halo->blur;
    }
    out << g.sheen << g.sheenAngle << g.sheenX << g.sheenY << g.cap; // ink is not painted here
    return key;
}

void GlassPainter::paintLayers(QPainter& canvas, const QSizeF& size) const {
    const double w = size.width(), h = size.height();
    const GlassRecipe& g = *_recipe;
    // A radius of 999 on a 200 by 40 box becomes 20, the pill's. The layers below share this
    // capped value, so their corners line up.
    const double r = std::min(_radius, std::min(w, h) / 2);
    const QRectF box(0, 0, w, h);

    const engine::PainterStateGuard saved(canvas);
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::NoPen);
    if (g.halo) paintHalo(canvas, w, h, r);
    // Painted from last to first, because in CSS the first shadow of a list lies on top; the
    // insets below follow the same order.
    for (auto it = g.drops.rbegin(); it != g.drops.rend(); ++it)
        engine::ShadowPainter::paint(canvas, box, r, boxShadow(it->dx, it->dy, it->blur, it->spread, it->color, false));
    canvas.fillPath(rounded(box, r), cssLinearGradient(box, g.tint, g.tintStops, g.tintAngle));
    for (auto it = g.insets.rbegin(); it != g.insets.rend(); ++it)
        engine::ShadowPainter::paint(canvas, box, r, boxShadow(it->dx, it->dy, it->blur, it->spread, it->color, true));
    if (g.ring) paintRing(canvas, w, h, r);
    if (g.cap) paintCap(canvas, w, h, r);
    if (g.sheen) paintSheen(canvas, w, h, r);
}

void GlassPainter::paintHalo(QPainter& canvas, double w, double h, double r) const {
    const GlassHalo& halo = *_recipe->halo;
    const QRectF b(_em / 8, halo.offset * _em, w - _em / 4, h - _em / 4);
    if (b.width() <= 0 || b.height() <= 0) return;
    const double rb = std::min(r, std::min(b.width(), b.height()) / 2);
    const double inset = _em / 8;
    engine::BlurredShape shape;
    // The halo is a blurred ring em / 8 thick rather than a filled shape, which leaves less colour
    // showing through the middle of the glass.
    shape.shape = band(rounded(b, rb), rounded(b.adjusted(inset, inset, -inset, -inset), rb - inset));
    shape.brush = vertical(b.top(), b.bottom(), {{0, halo.top}, {1, halo.bottom}});
    shape.sigma = haloSigma(halo, _em);
    engine::ShadowPainter::paint(canvas, shape);
}

void GlassPainter::paintRing(QPainter& canvas, double w, double h, double r) const {
    const GlassRing& ring = *_recipe->ring;
    const double k = border();
    const QRectF box(0, 0, w, h);
    const QRectF grown = box.adjusted(-k / 2, -k / 2, k / 2, k / 2);
    const QPainterPath outer = rounded(grown, r + k / 2);
    // The rim straddles the box's edge, half its width outside and half inside. Changing the radii
    // by the same half keeps its corners concentric.
    const QPainterPath rim = band(outer, rounded(box.adjusted(k / 2, k / 2, -k / 2, -k / 2), r - k / 2));
    canvas.fillPath(rim, vertical(grown.top(), grown.bottom(), {{0, ring.top}, {1, ring.bottom}}));
    // Laid over the vertical gradient. The sweep begins and ends on the dark colour, so no seam
    // shows where the turn closes.
    canvas.fillPath(rim, clockwiseSweep(grown.center(), ring.angle,
                                        {{0, ring.dark},
                                         {0.05, ring.light},
                                         {0.4, ring.light},
                                         {0.5, ring.dark},
                                         {0.6, ring.light},
                                         {0.95, ring.light},
                                         {1, ring.dark}}));
    // Tints just the half of the rim that lies outside the box.
    canvas.fillPath(band(outer, rounded(box, r)), ring.outer);
}

void GlassPainter::paintCap(QPainter& canvas, double w, double h, double r) const {
    const double capHeight = 0.44 * h;
    // The straight sides run from 12 above the cap's bottom up to the corner arcs and need some
    // length. A box 100 high has a cap of 44, drawn for radii below 32; a pill rounded by half its
    // height gets none.
    if (capHeight <= r + 12) return;
    // The top corners are the shape's own and the sides are straight down to the cap's bottom, so
    // the cap lies inside the shape and needs no clip.
    const double ry = 12, rx = w / 2;
    QPainterPath cap;
    cap.moveTo(0, capHeight - ry);
    cap.lineTo(0, r);
    cap.arcTo(QRectF(0, 0, 2 * r, 2 * r), 180, -90);
    cap.lineTo(w - r, 0);
    cap.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 90, -90);
    cap.lineTo(w, capHeight - ry);
    // The two quarter ellipses are each half the width wide and meet at the bottom centre, so the
    // cap ends in one shallow curve.
    cap.arcTo(QRectF(w - 2 * rx, capHeight - 2 * ry, 2 * rx, 2 * ry), 0, -90);
    cap.arcTo(QRectF(0, capHeight - 2 * ry, 2 * rx, 2 * ry), 270, -90);
    cap.closeSubpath();
    canvas.fillPath(cap,
                    vertical(0, capHeight, {{0, argb(0x80FFFFFF)}, {0.6, argb(0x14FFFFFF)}, {1, argb(0x00FFFFFF)}}));
}

void GlassPainter::paintSheen(QPainter& canvas, double w, double h, double r) const {
    const GlassRecipe& g = *_recipe;
    const double k = border();
    const QRectF inner(k / 2, k / 2, w - k, h - k);
    if (inner.width() <= 0 || inner.height() <= 0) return;
    // The gradient's box is twice the inner size, and sheenX and sheenY choose which part shows: 0
    // its left or top half, 0.5 the middle, 1 the right or bottom half.
    const QRectF box(inner.left() - g.sheenX * inner.width(), inner.top() - g.sheenY * inner.height(),
                     2 * inner.width(), 2 * inner.height());
    canvas.fillPath(rounded(inner, std::max(r - k / 2, 0.0)),
                    cssLinearGradient(box, {argb(0x00FFFFFF), argb(0x80FFFFFF), argb(0x80FFFFFF), argb(0x00FFFFFF)},
                                      {0, 0.4, 0.5, 0.55}, g.sheenAngle));
}

QMarginsF GlassPainter::reach() const {
    if (!_recipe) return {};
    const GlassRecipe& g = *_recipe;
    double left = 0, top = 0, right = 0, bottom = 0;
    // Each side keeps the largest spill, not the sum, since the layers lie over one another.
    // Insets, cap and sheen stay inside the box and do not count.
    auto take = [&](const QMarginsF& m) {
        left = std::max(left, m.left());
        top = std::max(top, m.top());
        right = std::max(right, m.right());
        bottom = std::max(bottom, m.bottom());
    };
    for (const GlassDrop& d : g.drops)
        take(engine::ShadowPainter::extent(boxShadow(d.dx, d.dy, d.blur, d.spread, d.color, false)));
    if (g.ring) take(QMarginsF(border() / 2, border() / 2, border() / 2, border() / 2));
    if (g.halo) {
        const double spill = std::ceil(3 * haloSigma(*g.halo, _em)); // the blur's reach
        const double side = spill - _em / 8;
        // Follows the rectangle in paintHalo(), which is inset by em / 8 at the sides and moved
        // down by the offset. With em 16, blur 0.5 and offset 0.25 the spill is 24, giving 22 at
        // the sides, 20 above and 24 below.
        take(QMarginsF(side, spill - g.halo->offset * _em, side, spill + g.halo->offset * _em - _em / 4));
    }
    return QMarginsF(std::max(0.0, left), std::max(0.0, top), std::max(0.0, right), std::max(0.0, bottom));
}

void GlassDecoration::paint(QPainter& canvas, const QPointF& offset, const QSizeF& size) const {
    if (size.isEmpty()) return;
    // A painter made afresh for each call still finds its picture, because the key is built from
    // values.
    GlassPainter(recipe, radius, 13).paint(canvas, QRectF(offset, size));
}

size_t qHash(const GlassDecoration& decoration, size_t seed) {
    // Hashes the recipe's address, in step with operator==, which compares the pointers and not
    // the contents.
    return qHashMulti(seed, decoration.recipe.get(), decoration.radius);
}

} // namespace vesk
