/*
 * Draws a mark of three bars that can grow in, shrink with levels, fold into one upright capsule
 * and fly to a target while getting smaller. layout() turns the state into bar rectangles, scale,
 * offset and opacity, all relative to the view's centre. paint() and paintedRect() both start from
 * it, so the area reported follows what is drawn.
 */
#include "host/voice_intro/vesk_mark_view.h"

#include "engine/painter_state_guard.h"
#include "host/voice_intro/intro_palette.h"
#include "host/voice_intro/intro_style.h"

#include <QPainter>

#include <algorithm>

namespace vesk::host {

// Flat at both ends, so motions start and stop gently: 0.25 gives 0.15625, 0.5 gives 0.5. Input
// outside 0 to 1 is held at the ends.
double introSmoothstep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

QPainterPath BarShape::path(const QRectF& rect) const {
    // Half the height lets two corners on one side meet, but a single corner may take the full
    // width. Radii side by side must therefore fit the width together, as those from layout() do.
    // The rectangle must not have a negative size, or the clamps have no valid range.
    const double cap = std::min(rect.height() / 2, rect.width());
    const double tl = std::clamp(radii[0], 0.0, cap), tr = std::clamp(radii[1], 0.0, cap);
    const double br = std::clamp(radii[2], 0.0, cap), bl = std::clamp(radii[3], 0.0, cap);
    const double minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();
    // Qt's angles run counter-clockwise on screen: each corner is a quarter turn clockwise.
    QPainterPath p;
    p.moveTo(minX + tl, minY);
    p.lineTo(maxX - tr, minY);
    p.arcTo(QRectF(maxX - 2 * tr, minY, 2 * tr, 2 * tr), 90, -90);
    p.lineTo(maxX, maxY - br);
    p.arcTo(QRectF(maxX - 2 * br, maxY - 2 * br, 2 * br, 2 * br), 0, -90);
    p.lineTo(minX + bl, maxY);
    p.arcTo(QRectF(minX, maxY - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    p.lineTo(minX, minY + tl);
    p.arcTo(QRectF(minX, minY, 2 * tl, 2 * tl), 180, -90);
    p.closeSubpath();
    return p;
}

MarkLayout VeskMarkView::layout(const MarkState& state, QPointF target) {
    constexpr double U = MarkGeometry::unit;
    const double F = introSmoothstep(state.fold);
    const double t = state.flight;
    MarkLayout out;
    for (int i = 0; i < 3; ++i) {
        const MarkGeometry::Bar& bar = MarkGeometry::bars[size_t(i)];
        const double H = bar.height * U;
        const double T = (bar.y - MarkGeometry::centre.y()) * U;
        const double X = (bar.x + 0.5 - MarkGeometry::centre.x()) * U;
        // The bars start one after another: they grow over draw 0 to 0.68, 0.16 to 0.84 and 0.32
        // to 1.
        const double d = std::clamp((state.draw - 0.16 * i) / 0.68, 0.0, 1.0);
        const double L = state.levels[size_t(i)];
        // A level of 1 takes 42% off the height, leaving 58%.
        const double h = (1 - 0.42 * L) * H * introSmoothstep(d);
        // Bar 0 grows down from its top, bar 1 from its middle, bar 2 up from its bottom.
        const double Y = i == 0 ? T + h / 2 : i == 1 ? T + H / 2 : T + H - h / 2;
        const double folded = i == 1 ? 72 : 39.6;
        // The floor of 0.1 keeps a bar not yet drawn from having an empty rectangle.
        const double w = std::max(0.1, U + (5 - U) * F);
        const double ht = std::max(0.1, h + (folded - h) * F);
        // Fully folded, both radii are 2.5 on a width of 5, which rounds the ends completely.
        const double square = 2.5 * F, round = 0.955 * U * (1 - F) + 2.5 * F;
        // Folding draws all centres to the origin, where the outer bars fade out and the middle
        // one stays.
        const QPointF c = QPointF(X, Y) * (1 - F);
        MarkLayout::Bar& placed = out.bars[size_t(i)];
        placed.rect = QRectF(c.x() - w / 2, c.y() - ht / 2, w, ht);
        placed.shape.radii = {square, round, square, round};
        placed.opacity = i == 1 ? 1 : 1 - F;
    }
    out.scale = 1 - 0.881578947368421 * t;
    // A quadratic curve bent to the right. For a target of (200, 174) the control point is (290,
    // 34), and halfway the mark is at (195, 54).
    const QPointF p0(0, -26), p1(target.x() + 90, 0.3 * (target.y() + 26) - 26), p2 = target;
    out.offset = (1 - t) * (1 - t) * p0 + 2 * (1 - t) * t * p1 + t * t * p2;
    // Fades over the last 8% of the flight: 0.96 gives 0.5. Flight isn't clamped, so the maximum
    // holds the opacity at 0 beyond 1.
    out.opacity = t > 0.92 ? std::max(0.0, (1 - t) / 0.08) : 1;
    return out;
}

QRectF VeskMarkView::paintedRect(QSizeF size, const MarkState& state, QPointF target) {
    const MarkLayout mark = layout(state, target);
    if (!state.visible || mark.opacity <= 0 || mark.scale <= 0) return {};
    QRectF area;
    for (const MarkLayout::Bar& bar : mark.bars) area |= bar.rect;
    // The glow's picture reaches three sigmas out, and a little more where it is made coarse.
    const double glow = 3 * glowSigma + 8;
    // Added before scaling, since the glow shrinks with the mark; the 2 added at the end stays the
    // same at any scale.
    area.adjust(-glow, -glow, glow, glow);
    return QRectF(size.width() / 2 + mark.offset.x() + area.left() * mark.scale,
                  size.height() / 2 + mark.offset.y() + area.top() * mark.scale, area.width() * mark.scale,
                  area.height() * mark.scale)
        .adjusted(-2, -2, 2, 2);
}

void VeskMarkView::paint(QPainter& painter, QSizeF size, const MarkState& state, QPointF target) {
    const MarkLayout mark = layout(state, target);
    if (mark.opacity <= 0 || mark.scale <= 0) return;
    const engine::PainterStateGuard saved(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved before scaling, so the offset isn't shrunk along with the bars.
    painter.translate(size.width() / 2 + mark.offset.x(), size.height() / 2 + mark.offset.y());
    painter.scale(mark.scale, mark.scale);
    // Multiplied, so a fade already set by the caller is kept.
    painter.setOpacity(painter.opacity() * mark.opacity);
    const auto bars = [&mark](QPainter& p, const QColor& color) {
        // Each bar's opacity is taken from this base, so a faded bar doesn't dim the next one.
        const double base = p.opacity();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const MarkLayout::Bar& bar : mark.bars) {
            if (bar.opacity <= 0) continue;
            p.setOpacity(base * bar.opacity);
            p.drawPath(bar.shape.path(bar.rect));
        }
        p.setOpacity(base);
    };
    QRectF area;
    for (const MarkLayout::Bar& bar : mark.bars) area |= bar.rect;
    // The glow goes first, to lie under the bars.
    paintGlow(painter, area, glowSigma, intro_palette::withOpacity(intro_palette::introAccent, glowOpacity),
              [&bars](QPainter& p) { bars(p, Qt::black); });
    bars(painter, intro_palette::introInk);
}

} // namespace vesk::host
