/*
 * Holds the glass looks of the controls as shared recipes, plus a few named colours. Base looks
 * are written out with makeRecipe(); variants such as hover, focus and error take another token
 * and replace some of its fields through copyWith(), so a change to a base reaches its variants
 * wherever they do not override it. Each token is a static inside its own function, so a variant
 * builds its base on demand and the order of definitions does not matter. The colours at the end
 * are partly fixed values and partly read from the theme or a recipe on each call.
 */
#include "app/config/theme/vesk_glass.h"

#include "app/config/theme/vesk_theme.h"
#include "engine/colors.h"

namespace vesk {

// One token, built on first use and shared from then on.
#define VESK_GLASS_TOKEN(name, ...)                                                                                    \
    const GlassRecipePtr& VeskGlass::name() {                                                                          \
        static const GlassRecipePtr token = __VA_ARGS__;                                                               \
        return token;                                                                                                  \
    }

namespace {

// Alpha comes first in these numbers: 0x33F0FAF6 has alpha 0x33, which is 51 of 255 or 20 %. A
// value starting with 00 is fully transparent, whatever digits follow.
QColor c(uint32_t argb) { return engine::colors::argb(argb); }

QColor white() { return c(0xFFFFFFFF); }

// The clear button's layers under a deeper fill, with white ink.
GlassRecipePtr refill(const GlassRecipePtr& base, uint32_t edge, uint32_t middle) {
    // Replaces the tint, its stops and the ink, and leaves the insets, drops, ring, halo and sheen
    // of the base as they are. The three colours need three stops; 0.55 puts the middle colour
    // just past the centre. The ink shadow is switched off with a transparent colour. solid and
    // solidHover pass the same two colours, as do dark and darkHover, so hovering changes the
    // layers taken from buttonHover but not the fill.
    return base->copyWith({.tint = std::vector<QColor>{c(edge), c(middle), c(edge)},
                           .tintStops = std::vector<double>{0, 0.55, 1},
                           .ink = white(),
                           .inkShadow = c(0x00000000)});
}

} // namespace

// The macro takes the recipe as variable arguments because the commas inside its braces would
// otherwise split it into several. In variants, a list given to copyWith() replaces the whole
// list, so each entry to be kept has to be repeated. A variant that adjusts ring or halo reads it
// from its base, so that base must set one; button, field and knob set a ring, and button a halo.
// The field tokens all keep two drops: the first is transparent at rest and becomes the coloured
// outline, spread 3, when focused or in error.
VESK_GLASS_TOKEN(
    button, makeRecipe({
                .tint = {c(0x14E8F5F1), c(0x33F0FAF6), c(0x14E8F5F1)},
                .insets = {{0, 2, 2, 0, c(0x0D000000)}, {0, -2, 2, 0, c(0x80FFFFFF)}, {0, 0, 1.6, 4, c(0x40CFEDE4)}},
                .drops = {{0, 4, 2, -2, c(0x33000000)}},
                .ring = GlassRing{c(brandTeal(0x80)), c(0x1A9ED9CC), c(0x80D9F0E8), c(0x80F0FAF6), c(0x80D9F0E8), -75},
                .halo = GlassHalo{c(0x2602302B), c(brandTeal(0x14)), 0.5, 0.125},
                .sheen = true,
            }))

VESK_GLASS_TOKEN(buttonHover, button()->copyWith({
                                  .insets = std::vector<GlassInset>{{0, 2, 2, 0, c(0x0D000000)},
                                                                    {0, -2, 2, 0, c(0x80FFFFFF)},
                                                                    {0, 0, 0.8, 1.6, c(0x80FFFFFF)}},
                                  .drops = std::vector<GlassDrop>{{0, 2.4, 0.8, -1.6, c(0x40000000)}},
                                  .ring = button()->ring->copyWith({}, {}, -125),
                                  .halo = button()->halo->copyWith(0.125, 0.0625),
                                  .sheenAngle = 135,
                                  .sheenX = 0.3,
                                  .sheenY = 0.3,
                              }))

VESK_GLASS_TOKEN(solid, refill(button(), 0xFF0E5C52, 0xFF033F38))
VESK_GLASS_TOKEN(solidHover, refill(buttonHover(), 0xFF0E5C52, 0xFF033F38))
VESK_GLASS_TOKEN(dark, refill(button(), 0xFF23252E, 0xFF14161D))
VESK_GLASS_TOKEN(darkHover, refill(buttonHover(), 0xFF23252E, 0xFF14161D))

VESK_GLASS_TOKEN(field,
                 makeRecipe({
                     .tint = {c(0xA6FFFFFF), c(0xD9FFFFFF), c(0xA6FFFFFF)},
                     .insets = {{0, 2, 3, 0, c(0x12000000)}, {0, -2, 2, 0, c(0xB3FFFFFF)}, {0, 0, 2, 3, c(0x4DCFEDE4)}},
                     .drops = {{0, 0, 0, 0, c(0x00000000)}, {0, 1, 2, 0, c(0x0A000000)}},
                     .ring = GlassRing{c(brandTeal(0x4D)), c(0x149ED9CC), c(0x99E3F1EC), c(0x99F4FAF7), c(0x80FFFFFF), -75},
                 }))

VESK_GLASS_TOKEN(fieldFocused,
                 field()->copyWith({
                     .drops = std::vector<GlassDrop>{{0, 0, 0, 3, c(brandTeal(0x24))}, {0, 1, 2, 0, c(0x0A000000)}},
                     .ring = field()->ring->copyWith(c(brandTeal(0xB3)), c(0x339ED9CC), -125),
                 }))

VESK_GLASS_TOKEN(fieldError,
                 field()->copyWith({
                     .drops = std::vector<GlassDrop>{{0, 0, 0, 3, c(0x1FE53935)}, {0, 1, 2, 0, c(0x0A000000)}},
                     .ring = field()->ring->copyWith(c(0xB3E53935), c(0x26E53935)),
                 }))

VESK_GLASS_TOKEN(fieldDisabled,
                 field()->copyWith({
                     .tint = std::vector<QColor>{c(0x66FFFFFF), c(0x80FFFFFF), c(0x66FFFFFF)},
                     .drops = std::vector<GlassDrop>{{0, 0, 0, 0, c(0x00000000)}, {0, 0, 0, 0, c(0x00000000)}},
                     .ring = field()->ring->copyWith(c(brandTeal(0x26))),
                 }))

VESK_GLASS_TOKEN(panel,
                 makeRecipe({
                     .tint = {c(0xE6FFFFFF), c(0xB8FFFFFF), c(0xD6FFFFFF)},
                     .tintAngle = 135,
                     .insets = {{0, 1, 1, 0, c(0xB3FFFFFF)}, {0, -1, 1, 0, c(0x66FFFFFF)}, {0, 0, 0, 1, c(0x80D6EAE3)}},
                     .drops = {{0, 4, 6, 0, c(0x08000000)}, {0, 12, 32, -6, c(0x0F000000)}},
                     .cap = true,
                 }))

VESK_GLASS_TOKEN(dialog,
                 makeRecipe({
                     .tint = {c(0xF2FFFFFF), c(0xDBFFFFFF), c(0xEBFFFFFF)},
                     .tintAngle = 135,
                     .insets = {{0, 1, 1, 0, c(0xCCFFFFFF)}, {0, -1, 1, 0, c(0x80FFFFFF)}, {0, 0, 0, 1, c(0x99D6EAE3)}},
                     .drops = {{0, 4, 12, 0, c(0x0F000000)}, {0, 28, 64, -12, c(0x33000000)}},
                     .cap = true,
                 }))

VESK_GLASS_TOKEN(chip,
                 makeRecipe({
                     .tint = {c(0x33FFFFFF), c(0x73FFFFFF), c(0x33FFFFFF)},
                     .insets = {{0, 2, 2, 0, c(0x0D000000)}, {0, -2, 2, 0, c(0x99FFFFFF)}, {0, 0, 2, 3, c(0x66CFEDE4)}},
                     .drops = {{0, 4, 8, -2, c(0x14000000)}},
                 }))

VESK_GLASS_TOKEN(chipSubtle,
                 makeRecipe({
                     .tint = {c(0x00FFFFFF), c(0x00FFFFFF), c(0x00FFFFFF)},
                     .insets = {{0, 2, 2, 0, c(0x00000000)}, {0, -2, 2, 0, c(0x00FFFFFF)}, {0, 0, 2, 3, c(0x00CFEDE4)}},
                     .drops = {{0, 4, 8, -2, c(0x00000000)}},
                 }))

VESK_GLASS_TOKEN(
    chipHover, makeRecipe({
                   .tint = {c(0x4DFFFFFF), c(0x99FFFFFF), c(0x4DFFFFFF)},
                   .insets = {{0, 2, 2, 0, c(0x0D000000)}, {0, -2, 2, 0, c(0xB3FFFFFF)}, {0, 0, 1.2, 2, c(0x99FFFFFF)}},
                   .drops = {{0, 3, 5, -2, c(0x1A000000)}},
               }))

VESK_GLASS_TOKEN(
    keyLit, makeRecipe({
                .tint = {c(0xF22E9E8F), c(0xFF34A595), c(0xF22E9E8F)},
                .insets = {{0, 2, 2, 0, c(0x1A000000)}, {0, -2, 2, 0, c(0x59FFFFFF)}, {0, 0, 1.6, 4, c(0x4D9ED9CC)}},
                .drops = {{0, 0, 22, 0, c(0x732E9E8F)}},
                .ring = GlassRing{c(brandTeal(0x99)), c(0x409ED9CC), c(0x99BFE8DE), c(0x66E6F5F1), c(0x66FFFFFF), -75},
                .sheen = true,
                .ink = white(),
                .inkShadow = c(0x1A000000),
            }))

VESK_GLASS_TOKEN(
    toggleOn,
    makeRecipe({
        .tint = {c(0xF22E9E8F), c(0xFF34A595), c(0xF22E9E8F)},
        .insets = {{0, 1.5, 2, 0, c(0x29000000)}, {0, -1.5, 2, 0, c(0x4DFFFFFF)}, {0, 0, 1.6, 3, c(0x339ED9CC)}},
        .drops = {{0, 0, 0, 0, c(0x00000000)}, {0, 1, 2, 0, c(0x0A000000)}},
        .ring = GlassRing{c(brandTeal(0x99)), c(0x409ED9CC), c(0x99BFE8DE), c(0x66E6F5F1), c(0x4DFFFFFF), -75},
    }))

VESK_GLASS_TOKEN(knob,
                 makeRecipe({
                     .tint = {white(), c(0xFFF7FAF9), white()},
                     .insets = {{0, -1.5, 2, 0, c(0x14000000)}, {0, 1, 1, 0, white()}},
                     .drops = {{0, 1.5, 3, 0, c(0x33000000)}, {0, 0, 1, 0, c(0x14000000)}},
                     .ring = GlassRing{c(brandTeal(0x26)), c(0x0D9ED9CC), c(0x80FFFFFF), c(0x40E3EEEA), c(0x80FFFFFF), -75},
                 }))

VESK_GLASS_TOKEN(knobHover,
                 knob()->copyWith({
                     .drops = std::vector<GlassDrop>{{0, 2, 5, 0, c(0x40000000)}, {0, 0, 1, 0, c(0x1A000000)}},
                     .ring = knob()->ring->copyWith(c(brandTeal(0x40)), c(0x1A9ED9CC)),
                 }))

VESK_GLASS_TOKEN(progressTrack, makeRecipe({
                                    .tint = {c(0xFFECEDEA), c(0xFFF1F2EF), c(0xFFECEDEA)},
                                    .insets = {{0, 1, 1.5, 0, c(0x24000000)}, {0, -1, 1, 0, c(0xB3FFFFFF)}},
                                }))

VESK_GLASS_TOKEN(tooltip,
                 makeRecipe({
                     .tint = {c(0xF22B302E), c(0xF71D2120), c(0xF22B302E)},
                     .insets = {{0, 1, 1, 0, c(0x1FFFFFFF)}, {0, -1, 1, 0, c(0x4D000000)}},
                     .drops = {{0, 4, 10, -2, c(0x40000000)}},
                     .ring = GlassRing{c(0x599ED9CC), c(0x0FFFFFFF), c(0x2EFFFFFF), c(0x0FFFFFFF), c(0x14FFFFFF), -75},
                     .ink = white(),
                     .inkShadow = c(0x00000000),
                 }))

#undef VESK_GLASS_TOKEN

// --- VeskColors

namespace {
// Copies the theme's primary colour before changing its alpha, so the theme itself is untouched.
// Alpha runs from 0 to 255: the 0x14 of listDivider() is 20, about 8 %, and the 0x73 of
// focusRing() is 115, about 45 %. Both follow the theme when its primary colour changes.
QColor primaryAt(int alpha) {
    QColor teal = VeskTheme::lightTheme().colorScheme.primary;
    teal.setAlpha(alpha);
    return teal;
}
} // namespace

// button() names no ink of its own, so this is the ink makeRecipe() leaves in a recipe that does
// not set one. The refilled buttons use white instead.
QColor VeskColors::glassInk() { return VeskGlass::button()->ink; }
// Taken from the text style of the theme's dialog content, so changing that style also recolours
// headings that use this ink.
QColor VeskColors::headingInk() { return VeskTheme::lightTheme().controls.dialog.content.color; }
QColor VeskColors::mutedInk() { return c(0xFF5B6360); }
// Has the same red, green and blue as the tint edges of keyLit and toggleOn, but is written out
// separately. It follows neither those recipes nor the theme's primary colour, so a change of
// shade has to be made in each place.
QColor VeskColors::successGreen() { return c(0xFF2E9E8F); }
QColor VeskColors::toastInk() { return c(0xFF26302D); }
// Opaque, like the shine below, which is slightly lighter: red goes from 0xED, 237, to 0xF7, 247.
QColor VeskColors::skeletonBase() { return c(0xFFEDEDE9); }
QColor VeskColors::skeletonShine() { return c(0xFFF7F7F4); }
QColor VeskColors::listDivider() { return primaryAt(0x14); }
QColor VeskColors::focusRing() { return primaryAt(0x73); }

} // namespace vesk
