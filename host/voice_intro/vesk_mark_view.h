#pragma once

#include "host/voice_intro/voice_intro_model.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <array>

class QPainter;

namespace vesk::host {

// s(x) = x² (3 − 2x) on x clamped to 0…1: the intro's hand-made easing.
[[nodiscard]] double introSmoothstep(double x);

// The brand mark's three bars in mark units; the tallest bar is exactly 76 points.
struct MarkGeometry {
    static constexpr double unit = 76.0 / 3.866;
    struct Bar {
        double x, y, height;
    };
    static constexpr std::array<Bar, 3> bars{{{0.0, 0.0, 2.902}, {1.2857, 0.0, 3.866}, {2.5714, 0.839, 3.026}}};
    static constexpr double width = 3.571, height = 3.866;
    static constexpr QPointF centre{1.7855, 1.933};
};

// A bar's outline: four corner radii, top-left, top-right, bottom-right, bottom-left, each
// capped at min(half the height, the width).
struct BarShape {
    std::array<double, 4> radii{};
    [[nodiscard]] QPainterPath path(const QRectF& rect) const;
};

// Where the mark's parts stand for a state: each bar relative to the mark's centre, then the
// group's scale, offset from the window's centre (y downwards) and opacity.
struct MarkLayout {
    struct Bar {
        QRectF rect;
        BarShape shape;
        double opacity = 1;
    };
    std::array<Bar, 3> bars;
    double scale = 1;
    QPointF offset;
    double opacity = 1;
};

// The mark drawn in, speaking, folded into the wordmark's cursor or flying into the pill at
// `target` (the pill's centre from the window's centre).
class VeskMarkView {
public:
    static constexpr double glowOpacity = 0.35;
    static constexpr double glowSigma = 22;

    [[nodiscard]] static MarkLayout layout(const MarkState& state, QPointF target);
    // What paint() covers in a window of `size`, glow included; empty when nothing shows.
    [[nodiscard]] static QRectF paintedRect(QSizeF size, const MarkState& state, QPointF target);
    // Paints the mark in a window of `size`.
    static void paint(QPainter& painter, QSizeF size, const MarkState& state, QPointF target);
};

} // namespace vesk::host
