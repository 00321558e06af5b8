#pragma once

#include "host/glass/glass_recipe.h"

#include <QByteArray>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace vesk::host {

// The host's glass at a size, in a fixed stack of layers: halo, drop shadows and focus ring,
// tint, glow, inner shadows, rim, sheen. Painting outside the box (shadows, halo, ring) is the
// caller's room to give.
class GlassLayers {
public:
    struct State {
        std::optional<double> cornerRadius; // none: half the height (a capsule)
        double em = 16;
        double hover = 0; // 0…1
        double focus = 0; // 0…1
    };

    // What the layers draw for a size, worked out before painting.
    struct Plan {
        double radius = 0;             // R
        double rimWidth = 1;           // b
        std::optional<GlassDrop> drop; // the hover-blended geometry
        double restDropOpacity = 0, hoverDropOpacity = 0;
        QColor restDropColor, hoverDropColor;
        bool focusRing = false;
        double ringStartDegrees = 0; // clockwise, 0 pointing right
        bool halo = false;
        double haloOffset = 0, haloBlur = 0;
        bool glow = false;
        std::optional<GlassInset> hoverGlow; // the band drawn at opacity `hover`
        bool sheen = false;
    };

    [[nodiscard]] static Plan plan(const GlassRecipe& recipe, QSizeF size, const State& state);
    static void paint(QPainter& painter, const QRectF& box, const GlassRecipe& recipe, const State& state);
    // How far the layers reach outside the box.
    [[nodiscard]] static double outsideExtent(const GlassRecipe& recipe, double em);
};

// The glass behind content, both scaled together around the centre by
// 1 − 0.025 × hover − 0.03 × pressed.
class GlassModifier {
public:
    struct State {
        std::optional<double> cornerRadius;
        double em = 16;
        double hover = 0;
        double pressed = 0;
        double focus = 0;
    };
    [[nodiscard]] static double scale(const State& state);
    // Paints the glass in `box` and then `content` in the same scaled coordinates.
    static void paint(QPainter& painter, const QRectF& box, const GlassRecipe& recipe, const State& state,
                      const std::function<void(QPainter&, const QRectF&)>& content = {});
    // The glass alone, kept as a picture while it is painted unchanged (`recipeKey`: the
    // recipe's key()); the painter's opacity applies to it as a whole.
    static void paintCached(QPainter& painter, const QRectF& box, const GlassRecipe& recipe, const QByteArray& recipeKey,
                            const State& state);
};

} // namespace vesk::host
