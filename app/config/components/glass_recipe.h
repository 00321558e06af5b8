#pragma once

#include <QColor>

#include <memory>
#include <optional>
#include <vector>

namespace vesk {

// An inner box shadow, as in CSS. A fully transparent entry draws nothing.
struct GlassInset {
    double dx = 0;
    double dy = 0;     // positive is down
    double blur = 0;   // CSS blur radius: the Gaussian's sigma is blur / 2; 0 is a hard edge
    double spread = 0; // shrinks the hole
    QColor color;

    [[nodiscard]] static GlassInset lerp(const GlassInset& a, const GlassInset& b, double t);
    bool operator==(const GlassInset&) const = default;
};

// An outer box shadow, as in CSS.
struct GlassDrop {
    double dx = 0;
    double dy = 0;
    double blur = 0;
    double spread = 0; // grows the shape
    QColor color;

    [[nodiscard]] static GlassDrop lerp(const GlassDrop& a, const GlassDrop& b, double t);
    bool operator==(const GlassDrop&) const = default;
};

// The rim: a vertical gradient and a conic sweep over a band along the edge.
struct GlassRing {
    QColor dark;  // the sweep at `angle` and opposite it
    QColor light; // the sweep between the dark points
    QColor top;   // the vertical gradient
    QColor bottom;
    QColor outer;     // the outer half of the band
    double angle = 0; // degrees, 0 at the top, clockwise

    [[nodiscard]] static GlassRing lerp(const GlassRing& a, const GlassRing& b, double t);
    [[nodiscard]] GlassRing copyWith(std::optional<QColor> dark, std::optional<QColor> light = {},
                                     std::optional<double> angle = {}) const;
    bool operator==(const GlassRing&) const = default;
};

// A blurred band under the shape; lengths in em.
struct GlassHalo {
    QColor top;
    QColor bottom;
    double offset = 0; // downward
    double blur = 0;

    [[nodiscard]] static GlassHalo lerp(const GlassHalo& a, const GlassHalo& b, double t);
    [[nodiscard]] GlassHalo copyWith(std::optional<double> offset, std::optional<double> blur = {}) const;
    bool operator==(const GlassHalo&) const = default;
};

struct GlassRecipe;
// Recipes are shared, immutable objects and are compared by identity: a resting control keeps
// the same object and so never repaints, a blend is a new object.
using GlassRecipePtr = std::shared_ptr<const GlassRecipe>;

// One glass look in the terms of layered CSS styling.
struct GlassRecipe {
    std::vector<QColor> tint; // the base fill's colours
    std::vector<double> tintStops{0, 0.5, 1};
    double tintAngle = -75;         // CSS degrees: 0 points up, 90 right
    std::vector<GlassInset> insets; // the first entry is the topmost
    std::vector<GlassDrop> drops;   // the first entry is the topmost
    std::optional<GlassRing> ring;
    std::optional<GlassHalo> halo;
    bool sheen = false;
    double sheenAngle = -45;
    double sheenX = 0;                               // the sheen box moves left by this share of the width
    double sheenY = 0.5;                             // and up by this share of the height
    QColor ink = QColor::fromRgba(0xFF323232);       // text and icons on this glass
    QColor inkShadow = QColor::fromRgba(0x0D000000); // a soft shadow under them
    bool cap = false;

    // What copyWith may replace; the angle of the tint, the sheen and the cap stay.
    struct Changes {
        std::optional<std::vector<QColor>> tint;
        std::optional<std::vector<double>> tintStops;
        std::optional<std::vector<GlassInset>> insets;
        std::optional<std::vector<GlassDrop>> drops;
        std::optional<std::optional<GlassRing>> ring;
        std::optional<std::optional<GlassHalo>> halo;
        std::optional<double> sheenAngle;
        std::optional<double> sheenX;
        std::optional<double> sheenY;
        std::optional<QColor> ink;
        std::optional<QColor> inkShadow;
    };
    [[nodiscard]] GlassRecipePtr copyWith(const Changes& changes) const;

    // `a` itself at t <= 0 and `b` itself at t >= 1; lists of unequal length, and a ring or halo
    // that only one side has, switch at t = 0.5.
    [[nodiscard]] static GlassRecipePtr lerp(const GlassRecipePtr& a, const GlassRecipePtr& b, double t);

    bool operator==(const GlassRecipe&) const = default;
};

[[nodiscard]] GlassRecipePtr makeRecipe(GlassRecipe recipe);

} // namespace vesk
