/*
 * Mixes a handful of tones into a fixed set of glass looks and turns a look into bytes that can
 * identify it. Each look is built on the first call of its accessor and then shared as a constant
 * that lives until the program ends, so callers may keep the reference or copy it and change the
 * copy. A recipe holds only colours and measures; blending between its rest and hover values
 * happens when it is painted. GlassRecipe::key writes the values in a fixed order, and cached
 * pictures are looked up by the result.
 */
#include "host/glass/glass_recipe.h"

#include <QDataStream>
#include <QIODevice>

namespace vesk::host {

namespace {

QColor rgb(int r, int g, int b, double opacity = 1) {
    QColor c(r, g, b);
    c.setAlphaF(float(opacity));
    return c;
}
QColor rgbF(double r, double g, double b, double opacity = 1) {
    QColor c = QColor::fromRgbF(float(r), float(g), float(b));
    c.setAlphaF(float(opacity));
    return c;
}
QColor white(double opacity) { return rgb(255, 255, 255, opacity); }
QColor black(double opacity) { return rgb(0, 0, 0, opacity); }
QColor grey(double level) { return rgbF(level, level, level); }
// Replaces the base's opacity instead of multiplying it, so the result is exactly the given value
// whatever the base had.
QColor with(const QColor& base, double opacity) {
    QColor c = base;
    c.setAlphaF(float(opacity));
    return c;
}

// The brand's tones the recipes are mixed from.
QColor green() { return rgb(3, 79, 70); }
QColor mint() { return rgb(158, 217, 204); }
QColor mintLight() { return rgb(207, 237, 228); }
QColor ringBase() { return rgb(217, 240, 232); }
QColor ringFoot() { return rgb(240, 250, 246); }

// One position for each of the three tint colours; a recipe with another number of tints needs a
// list of that length.
QList<double> threeStops() { return {0, 0.5, 1}; }

GlassRecipe makeButton() {
    GlassRecipe r;
    // The middle stop is the densest, so the glass is clearer towards both ends of the gradient.
    r.tint = {rgbF(0.91, 0.96, 0.945, 0.08), rgbF(0.94, 0.98, 0.965, 0.2), rgbF(0.91, 0.96, 0.945, 0.08)};
    r.tintStops = threeStops();
    r.insets = {{2, 2, 0, black(0.05)}, {-2, 2, 0, white(0.5)}};
    r.glow = GlassInset{0, 1.6, 4, with(mintLight(), 0.25)};
    r.glowHover = GlassInset{0, 0.8, 1.6, white(0.5)};
    r.drop = GlassDrop{4, 2, -2, black(0.2)};
    // On hover the shadow moves closer and gets sharper but darker, from 4 px down at opacity 0.2
    // to 2.4 px down at 0.25.
    r.dropHover = GlassDrop{2.4, 0.8, -1.6, black(0.25)};
    r.ringDark = with(green(), 0.5);
    r.ringLight = with(mint(), 0.1);
    r.ringTop = with(ringBase(), 0.5);
    r.ringBottom = with(ringFoot(), 0.5);
    r.ringInner = with(ringBase(), 0.5);
    // The halo is drawn only when both its colours are set, so they have to be given or left out
    // as a pair.
    r.haloTop = rgbF(0.008, 0.19, 0.17, 0.15);
    r.haloBottom = with(green(), 0.08);
    r.sheen = true;
    r.ink = grey(0.196);
    return r;
}

GlassRecipe makeFrosted() {
    GlassRecipe r;
    // Nearly opaque, unlike the button's tint, so little of what lies behind shows through.
    r.tint = {white(0.8), white(0.93), white(0.8)};
    r.tintStops = threeStops();
    r.insets = {{2, 2, 0, black(0.06)}, {-2, 2, 0, white(0.7)}};
    r.glow = GlassInset{0, 1.6, 4, with(mintLight(), 0.4)};
    r.glowHover = GlassInset{0, 0.8, 1.6, white(0.7)};
    r.drop = GlassDrop{4, 2, -2, black(0.3)};
    r.dropHover = GlassDrop{2.4, 0.8, -1.6, black(0.35)};
    r.ringDark = with(green(), 0.55);
    r.ringLight = with(mint(), 0.18);
    r.ringTop = white(0.75);
    r.ringBottom = with(ringFoot(), 0.6);
    r.ringInner = white(0.6);
    r.haloTop = black(0.32);
    r.haloBottom = with(green(), 0.22);
    r.sheen = true;
    r.ink = grey(0.16);
    return r;
}

GlassRecipe makeField() {
    GlassRecipe r;
    r.tint = {white(0.88), white(0.96), white(0.88)};
    r.tintStops = threeStops();
    r.insets = {{2, 3, 0, black(0.09)}, {-2, 2, 0, white(0.7)}};
    r.glow = GlassInset{0, 2, 3, with(mintLight(), 0.3)};
    // No hover shadow, hover glow or halo is set, so the rest shadow and glow serve as their own
    // hover targets. The reach outside the box is then 1 + 3 + 1 = 5 at every em.
    r.drop = GlassDrop{1, 2, 0, black(0.12)};
    r.ringDark = with(green(), 0.35);
    r.ringLight = with(mint(), 0.1);
    r.ringTop = white(0.8);
    r.ringBottom = with(ringFoot(), 0.6);
    r.ringInner = white(0.5);
    r.sheen = false;
    r.ink = black(1);
    return r;
}

GlassRecipe makeClear() {
    GlassRecipe r;
    r.tint = {white(0.07), white(0.15), white(0.07)};
    r.tintStops = threeStops();
    r.insets = {{2, 2, 0, black(0.18)}, {-2, 2, 0, white(0.22)}};
    r.glow = GlassInset{0, 1.6, 4, with(mint(), 0.1)};
    r.glowHover = GlassInset{0, 0.8, 1.6, white(0.22)};
    // Without a halo this shadow sets the reach outside the box: 4 + 3 + 1 = 8, whatever the em.
    r.drop = GlassDrop{4, 2, -2, black(0.25)};
    r.dropHover = GlassDrop{2.4, 0.8, -1.6, black(0.3)};
    r.ringDark = with(mint(), 0.55);
    r.ringLight = white(0.08);
    r.ringTop = white(0.32);
    r.ringBottom = white(0.12);
    r.ringInner = white(0.18);
    r.sheen = true;
    // Near-white ink, where the other looks built here use dark ink.
    r.ink = white(0.92);
    return r;
}

} // namespace

const GlassRecipe& GlassRecipe::button() {
    // A local static is initialised once, even when several threads make the first call together.
    static const GlassRecipe recipe = makeButton();
    return recipe;
}

const GlassRecipe& GlassRecipe::frosted() {
    static const GlassRecipe recipe = makeFrosted();
    return recipe;
}

const GlassRecipe& GlassRecipe::field() {
    static const GlassRecipe recipe = makeField();
    return recipe;
}

const GlassRecipe& GlassRecipe::clear() {
    static const GlassRecipe recipe = makeClear();
    return recipe;
}

const GlassRecipe& GlassRecipe::clearField() {
    static const GlassRecipe recipe = [] {
        // Built from the clear look, so a change to makeClear applies here too; only the moving
        // light band is dropped.
        GlassRecipe r = makeClear();
        r.sheen = false;
        return r;
    }();
    return recipe;
}

// The full-strength colour; painting scales it by the focus value, so it fades in with the focus.
QColor GlassRecipe::focusRing() { return rgb(46, 158, 143, 0.35); }

QColor GlassRecipe::focusBorder() { return mint(); }

namespace {

QDataStream& operator<<(QDataStream& out, const GlassInset& inset) {
    return out << inset.dy << inset.blur << inset.spread << inset.color;
}

template <typename T>
void putOptional(QDataStream& out, const std::optional<T>& value) {
    // The flag keeps neighbouring optionals apart. Without it, a glow with no hover glow would
    // give the same bytes as a hover glow with no glow.
    out << value.has_value();
    if (value) out << *value;
}

} // namespace

QByteArray GlassRecipe::key() const {
    QByteArray key("glass");
    // Append makes the stream write after the prefix instead of over it.
    QDataStream out(&key, QIODevice::Append);
    // The number of insets goes in front of them, so that lists of different lengths cannot run
    // into the fields that follow. A field added to the recipe that affects painting must be
    // written here too, or two different looks would share a picture.
    out << tint << tintStops << qint32(insets.size());
    for (const GlassInset& inset : insets) out << inset;
    putOptional(out, glow);
    putOptional(out, glowHover);
    putOptional(out, drop);
    putOptional(out, dropHover);
    out << ringDark << ringLight << ringTop << ringBottom << ringInner;
    putOptional(out, haloTop);
    putOptional(out, haloBottom);
    out << sheen << ink;
    return key;
}

} // namespace vesk::host
