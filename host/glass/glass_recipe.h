#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>

#include <optional>

namespace vesk::host {

// An inner shadow band (inset) or an outer shadow (drop). `blur` is halved where it is
// drawn; `spread` is the band's width (inset) or how far the shadow reaches beyond the glass
// outline (drop; negative keeps it inside). `dy` points down.
struct GlassInset {
    double dy = 0;
    double blur = 0;
    double spread = 0;
    QColor color;
};
using GlassDrop = GlassInset;

// One look of the host's glass: a translucent tinted body with inner shadows, a glow, a drop
// shadow that tightens on hover, a two-tone rim, a halo and a sheen. The library's controls
// have a recipe of their own; the two share nothing.
struct GlassRecipe {
    QList<QColor> tint;
    QList<double> tintStops; // paired with tint; the shorter list decides
    QList<GlassInset> insets;
    std::optional<GlassInset> glow;
    std::optional<GlassInset> glowHover;
    std::optional<GlassDrop> drop; // none: no drop shadow at all
    std::optional<GlassDrop> dropHover;
    QColor ringDark, ringLight;    // the rim's sweeping highlight
    QColor ringTop, ringBottom;    // the rim's vertical gradient
    QColor ringInner;              // a fine outer hairline
    std::optional<QColor> haloTop; // the halo is drawn only when both are given
    std::optional<QColor> haloBottom;
    bool sheen = false;
    QColor ink; // text and symbols on this glass

    // The light button, the frosted button, the text field, the clear button and the clear
    // field (the clear button without its sheen).
    static const GlassRecipe& button();
    static const GlassRecipe& frosted();
    static const GlassRecipe& field();
    static const GlassRecipe& clear();
    static const GlassRecipe& clearField();

    // Names the look for picture caches: equal for recipes that paint alike.
    [[nodiscard]] QByteArray key() const;

    // The ring and border a focused glass element shows.
    static QColor focusRing();
    static QColor focusBorder();
};

} // namespace vesk::host
