#include "host/pill/pill_marks.h"

#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/painter_state_guard.h"
#include "engine/text_layout.h"
#include "host/pill/pill_palette.h"

#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace vesk::host {

namespace {

// One bar: square corners except the rounded top right and bottom left.
void addBar(QPainterPath& path, double x, double y, double width, double height, double r) {
    // Runs clockwise from the top left. Qt counts angles counter-clockwise from three o'clock, so
    // 90 with a sweep of -90 turns from the top to the right side, and -90 with -90 from the
    // bottom to the left side. `r` must not exceed the width or height.
    path.moveTo(x, y);
    path.lineTo(x + width - r, y);
    path.arcTo(QRectF(x + width - 2 * r, y, 2 * r, 2 * r), 90, -90);
    path.lineTo(x + width, y + height);
    path.lineTo(x + r, y + height);
    path.arcTo(QRectF(x, y + height - 2 * r, 2 * r, 2 * r), -90, -90);
    path.closeSubpath();
}

engine::TextStyle keyStyle(bool dark) {
    const QColor ink = dark ? QColor(255, 255, 255) : QColor::fromRgbF(0.16f, 0.16f, 0.16f);
    return PillFonts::text(10.5, QFont::DemiBold, engine::colors::withOpacity(ink, 0.85));
}

} // namespace

QPainterPath VeskMarkShape::path(const QRectF& rect) {
    // The largest unit that fits both ways, so the mark keeps its proportions and is centred in a
    // rect of another shape.
    const double u = std::min(rect.width() / widthUnits, rect.height() / heightUnits);
    QPainterPath path;
    // An empty rect gives an empty path, which fills nothing.
    if (u <= 0) return path;
    const double left = rect.center().x() - widthUnits / 2 * u;
    const double top = rect.center().y() - heightUnits / 2 * u;
    // Just under the bar's width of one unit, so each rounded corner takes up nearly the whole end
    // of its bar.
    const double r = 0.955 * u;
    addBar(path, left, top, u, 2.902 * u, r);
    addBar(path, left + 1.2857 * u, top, u, 3.866 * u, r);
    addBar(path, left + 2.5714 * u, top + 0.839 * u, u, 3.026 * u, r);
    return path;
}

QSizeF VeskGlyph::frame(double size) { return {size * VeskMarkShape::widthUnits / VeskMarkShape::heightUnits, size}; }

void VeskGlyph::paint(QPainter& p, QPointF center, double size, const QColor& color, double scale,
                      const std::optional<QColor>& glow) {
    // The scale is applied to the frame and the path rebuilt around `center`, so an enlarged mark
    // grows evenly and is not a stretched picture.
    const QSizeF f = frame(size * scale);
    const QPainterPath mark = VeskMarkShape::path(QRectF(center - QPointF(f.width() / 2, f.height() / 2), f));
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    // A shadow of radius 6: a Gaussian of half that.
    if (glow) engine::ShadowPainter::paint(p, engine::BlurredShape{mark, *glow, 3});
    // Filled after the shadow, so the glow lies behind the mark.
    p.fillPath(mark, color);
}

// From 4 at silence to 16 at full level, with 0.5 giving 10; levels outside 0 to 1 are held at the
// ends.
double RecordingPulse::barHeight(double level) { return 4 + 12 * std::clamp(level, 0.0, 1.0); }

// There is one gap fewer than bars; the maximum keeps zero bars from getting a negative gap.
QSizeF RecordingPulse::size(int bars) { return {bars * barWidth + std::max(0, bars - 1) * spacing, rowHeight}; }

void RecordingPulse::paint(QPainter& p, const QRectF& row, const std::vector<double>& levels,
                           const QList<QColor>& colors) {
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    double x = row.left();
    // The number of bars follows `levels`, not the row's width, so the row has to be sized for the
    // same count.
    for (double level : levels) {
        const double h = barHeight(level);
        const QRectF bar(x, row.center().y() - h / 2, barWidth, h);
        // The gradient spans each bar's own height from the bottom up, so a short bar shows the
        // full range of colours too.
        QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
        // Colours are spread evenly: three sit at 0, 0.5 and 1. A single one is set at 0, which
        // avoids dividing by zero.
        for (qsizetype i = 0; i < colors.size(); ++i)
            gradient.setColorAt(colors.size() == 1 ? 0 : double(i) / double(colors.size() - 1), colors[i]);
        QPainterPath capsule;
        capsule.addRoundedRect(bar, barWidth / 2, barWidth / 2);
        p.fillPath(capsule, gradient);
        x += barWidth + spacing;
    }
}

// The height is one dot plus the 4 points it travels in paint, from 1.5 below to 2.5 above.
QSizeF ProcessingDots::size() { return {3 * dot + 2 * spacing, dot + 4}; }

double ProcessingDots::lift(int index, std::chrono::milliseconds shownFor) {
    // Each dot starts one `stagger` after the one before and rests at 0 until then.
    const double t = double((shownFor - index * stagger).count());
    if (t <= 0) return 0;
    const double period = double(swing.count());
    const double phase = std::fmod(t, 2 * period);
    // Rises for one swing and falls for the next. With a swing of 400 ms, 500 ms in gives (800 -
    // 500) / 400 = 0.75 before easing.
    const double progress = phase < period ? phase / period : (2 * period - phase) / period;
    return engine::curves::easeInOut(progress);
}

void ProcessingDots::paint(QPainter& p, const QRectF& row, const QColor& color, std::chrono::milliseconds shownFor) {
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Read once before the loop, so a fade already set on the painter is multiplied in and not
    // overwritten by a dot's own opacity.
    const double opacity = p.opacity();
    double x = row.left();
    for (int i = 0; i < 3; ++i) {
        const double up = lift(i, shownFor);
        const double offset = 1.5 + (-2.5 - 1.5) * up;
        p.setOpacity(opacity * (0.55 + 0.45 * up));
        p.setBrush(color);
        p.drawEllipse(QRectF(x, row.center().y() - dot / 2 + offset, dot, dot));
        x += dot + spacing;
    }
}

QSizeF KeyCap::size(const QString& key) {
    // The light style serves for both appearances, since only the ink differs between them.
    const QSizeF text = engine::TextLayout::measure(key, keyStyle(false));
    // Never narrower than high: a letter 6 wide gets 18, a word 20 wide gets 30.
    return {std::max(18.0, text.width() + 10), 18};
}

void KeyCap::paint(QPainter& p, const QRectF& rect, const QString& key, bool dark) {
    const QColor ink = dark ? QColor(255, 255, 255) : QColor::fromRgbF(0.16f, 0.16f, 0.16f);
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cap;
    cap.addRoundedRect(rect, 5, 5);
    p.fillPath(cap, engine::colors::withOpacity(ink, 0.08));
    QPainterPath border;
    // Inset by half the pen's width of 0.5, so the line stays inside the rect; the radius shrinks
    // by the same amount to follow the fill's corner.
    border.addRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), 4.75, 4.75);
    p.strokePath(border, QPen(engine::colors::withOpacity(ink, 0.16), 0.5));
    engine::TextLayout::paint(p, rect, key, keyStyle(dark), Qt::AlignCenter, 1);
}

void NeutralAppIcon::paint(QPainter& painter, const QRectF& rect) {
    const engine::PainterStateGuard guard(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    // Works on a centred square and takes its measures as fractions of the side, so the same
    // drawing serves each pixel size.
    const double side = std::min(rect.width(), rect.height());
    const QRectF tile(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(142, 148, 158));
    fill.setColorAt(1, QColor(104, 110, 120));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, side * 0.22, side * 0.22);
    // A window: its title bar and its body.
    const QRectF window = tile.adjusted(side * 0.2, side * 0.24, -side * 0.2, -side * 0.24);
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawRoundedRect(window, side * 0.07, side * 0.07);
    painter.setBrush(QColor(104, 110, 120));
    painter.drawRect(QRectF(window.left(), window.top() + window.height() * 0.28, window.width(), side * 0.05));
}

const QIcon& NeutralAppIcon::icon() {
    // Built on the first call and kept until the program ends. QPixmap needs a running
    // QGuiApplication, so this must not be called before there is one.
    static const QIcon icon = [] {
        QIcon made;
        // 16 and 18 are the icon sizes that the transcript card and the compact pill lay out; 32
        // and 36 are twice those.
        for (const int px : {16, 18, 32, 36}) {
            QPixmap pixmap(px, px);
            // A new pixmap has undefined content, and the corners outside the rounded tile are
            // never painted.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            paint(painter, QRectF(0, 0, px, px));
            // Painting must be finished before the pixmap is handed to the icon.
            painter.end();
            made.addPixmap(pixmap);
        }
        return made;
    }();
    return icon;
}

} // namespace vesk::host
