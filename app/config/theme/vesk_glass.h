#pragma once

#include <QColor>
#include <QPointF>

#include <vector>

namespace vesk {

// A soft drop shadow under a glass shape.
struct GlassShadow {
    QColor color;
    QPointF offset;
    double blur = 0; // Gaussian sigma in px
};

// One glass look: a tint gradient, a rim and drop shadows, and the ink drawn on it.
struct GlassRecipe {
    struct Stop {
        double at;
        QColor color;
    };
    std::vector<Stop> tint;   // along the tint angle
    double tintAngle = 135;   // degrees; 135 runs from the top-left to the bottom-right corner
    QColor rim;               // hairline along the edge
    double rimWidth = 1;
    std::vector<GlassShadow> shadows;
    QColor ink;               // text and marks on the glass
};

// The named glass recipes.
struct VeskGlass {
    // Dialogs and toasts: near-opaque white.
    [[nodiscard]] static const GlassRecipe& dialog();
};

} // namespace vesk
