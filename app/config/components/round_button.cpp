/*
 * Converts a pill's few parameters into those of the glass button it derives from. The conversion
 * is static because it runs before the base is constructed. The content is the given child, else a
 * text widget when the font size differs from 16, else the plain label.
 */
#include "app/config/components/round_button.h"

#include "app/config/components/vesk_text.h"
#include "engine/colors.h"

namespace vesk {

GlassSize RoundButton::sizeFor(std::optional<double> height) {
    const double h = height.value_or(0);
    if (h >= 46) return GlassSize::large;
    if (h >= 38) return GlassSize::medium;
    return GlassSize::small;
}

bool RoundButton::isDark(const QColor& color) { return engine::colors::relativeLuminance(color) < 0.6; }

GlassButton::Params RoundButton::glassParams(Params params) {
    GlassButton::Params g;
    g.size = sizeFor(params.height);
    g.tone = GlassTone::clear;
    g.width = params.width;
    g.height = params.height;
    g.radius = 999;
    g.loading = params.loading;
    if (params.color && isDark(*params.color)) g.ink = params.color;
    if (params.padding) {
        // The base gets one value for both sides, so left 10 and right 20 become 15 and 15.
        const double side = (params.padding->left() + params.padding->right()) / 2;
        g.padding = QMarginsF(side, 0, side, 0);
    }
    g.child = params.child;
    if (!g.child && params.fontSize != 16) {
        // A text at its own size instead of the size's.
        engine::TextStyle style = GlassButton::labelStyle(params.fontSize);
        auto* text = new VeskText(params.label, style);
        text->setColor(std::nullopt);
        g.child = text;
    } else if (!g.child) {
        g.label = params.label;
    } else if (auto* text = qobject_cast<VeskText*>(g.child); text && params.fontSize != 16) {
        // A text child keeps the rest of its style; a font size of 16 leaves its own size alone.
        engine::TextStyle style = text->textStyle();
        style.pixelSize = params.fontSize;
        text->setTextStyle(style);
    }
    return g;
}

RoundButton::RoundButton(Params params, QWidget* parent) : GlassButton(glassParams(std::move(params)), parent) {}

} // namespace vesk
