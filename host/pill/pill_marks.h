#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

class QIcon;
class QPainter;

namespace vesk::host {

// The three-bar brand mark, kept in proportion and centred in the rectangle.
struct VeskMarkShape {
    static constexpr double widthUnits = 3.571;
    static constexpr double heightUnits = 3.866;
    [[nodiscard]] static QPainterPath path(const QRectF& rect);
};

// The brand mark `size` high and size × 3.571 / 3.866 wide, in one colour; `glow` adds a
// soft shadow without offset of radius 6 in that colour.
struct VeskGlyph {
    [[nodiscard]] static QSizeF frame(double size);
    static void paint(QPainter& painter, QPointF center, double size, const QColor& color, double scale = 1,
                      const std::optional<QColor>& glow = std::nullopt);
};

// One bar per level (0…1), 3 points wide and 4 + 12 × level high, centred in a 16-point row,
// filled bottom to top with the colours.
struct RecordingPulse {
    static constexpr double barWidth = 3;
    static constexpr double spacing = 2.5;
    static constexpr double rowHeight = 16;
    [[nodiscard]] static double barHeight(double level);
    [[nodiscard]] static QSizeF size(int bars);
    static void paint(QPainter& painter, const QRectF& row, const std::vector<double>& levels,
                      const QList<QColor>& colors);
};

// Three dots bouncing in a wave, each 0.15 s after its left neighbour, forever.
struct ProcessingDots {
    static constexpr double dot = 5;
    static constexpr double spacing = 3.5;
    static constexpr std::chrono::milliseconds swing{450};
    static constexpr std::chrono::milliseconds stagger{150};
    [[nodiscard]] static QSizeF size();
    // How far up (0: resting 1.5 points low at 55 %, 1: 2.5 points high and opaque) dot
    // `index` is, `shownFor` after the row appeared.
    [[nodiscard]] static double lift(int index, std::chrono::milliseconds shownFor);
    static void paint(QPainter& painter, const QRectF& row, const QColor& color, std::chrono::milliseconds shownFor);
};

// A key's label on a small rounded cap.
struct KeyCap {
    [[nodiscard]] static QSizeF size(const QString& key);
    static void paint(QPainter& painter, const QRectF& rect, const QString& key, bool dark);
};

// The stand-in for an application that has no icon of its own (xterm): a plain window on a grey
// tile, readable on a dark and a light pill alike.
struct NeutralAppIcon {
    static void paint(QPainter& painter, const QRectF& rect);
    // Drawn once, at the pill's sizes and their double.
    [[nodiscard]] static const QIcon& icon();
};

} // namespace vesk::host
