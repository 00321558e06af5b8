/*
 * Turns the light or dark look into concrete colours and builds the pill's text styles. The inks
 * come from two bases, white for dark and near-black for light, varied by opacity; wave and tint
 * choose among brand and fixed notice colours. Nothing is cached, so a caller has to ask again
 * with the new flag when the look changes.
 */
#include "host/pill/pill_palette.h"

namespace vesk::host {

namespace {

QColor paletteWhite(double opacity) {
    QColor c(255, 255, 255);
    c.setAlphaF(float(opacity));
    return c;
}

// 0.16 per channel is about 41 of 255: a dark grey, softer than the pure black of shade().
QColor paletteInk(double opacity) {
    QColor c = QColor::fromRgbF(0.16f, 0.16f, 0.16f);
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

QColor PillColors::veskPrimary() { return QColor(3, 79, 70); }
QColor PillColors::veskGreenMid() { return QColor(46, 158, 143); }
QColor PillColors::veskGreenLight() { return QColor(230, 240, 238); }
QColor PillColors::veskMint() { return QColor(158, 217, 204); }

QColor PillColors::primaryInk(bool dark) { return dark ? paletteWhite(0.94) : paletteInk(1); }
QColor PillColors::secondaryInk(bool dark) { return dark ? paletteWhite(0.5) : paletteInk(0.55); }
QColor PillColors::markInk(bool dark) { return dark ? paletteWhite(0.92) : paletteInk(0.9); }

QColor PillColors::buttonInk(bool dark) { return dark ? paper() : paletteInk(1); }
QColor PillColors::paper() { return paletteWhite(1); }
QColor PillColors::shade() { return QColor(0, 0, 0); }
QColor PillColors::prominentTop() { return QColor::fromRgbF(0.26f, 0.27f, 0.29f); }
QColor PillColors::prominentBottom() { return QColor::fromRgbF(0.13f, 0.14f, 0.15f); }

// veskGreenMid serves both looks: the lower colour on dark, the upper one on light.
QList<QColor> PillPalette::wave(bool dark) {
    if (dark) return {PillColors::veskGreenMid(), PillColors::veskGreenLight()};
    return {PillColors::veskPrimary(), PillColors::veskGreenMid()};
}

QColor PillPalette::tint(NoticeKind kind, bool dark) {
    switch (kind) {
    case NoticeKind::Error: return dark ? QColor(255, 105, 97) : QColor(214, 48, 49);
    case NoticeKind::Warning: return dark ? QColor(255, 171, 64) : QColor(214, 110, 0);
    case NoticeKind::Success: return dark ? QColor(74, 217, 120) : QColor(30, 150, 80);
    // Info and Vesk share the brand tint returned after the switch, which also catches a value
    // outside the enum.
    case NoticeKind::Info:
    case NoticeKind::Vesk: break;
    }
    return dark ? PillColors::veskMint() : PillColors::veskGreenMid();
}

engine::TextStyle PillFonts::text(double size, int weight, const QColor& color) {
    engine::TextStyle style;
    style.family = QString::fromLatin1(family);
    style.pixelSize = size;
    style.weight = weight;
    style.color = color;
    return style;
}

engine::TextStyle PillFonts::monospaced(double size, int weight, const QColor& color) {
    // Only the family differs, so a change to text() reaches both faces.
    engine::TextStyle style = text(size, weight, color);
    style.family = QString::fromLatin1(monospacedFamily);
    return style;
}

} // namespace vesk::host
