#pragma once

#include "app/config/components/glass_recipe.h"

namespace vesk {

// The named glass looks of the library. Each is one shared object for the run, so a control at
// rest keeps the same recipe and does not repaint; controls blend two of them with GlassRecipe::lerp.
struct VeskGlass {
    // Clear glass: rest look of clear buttons and of selected chips.
    [[nodiscard]] static const GlassRecipePtr& button();
    [[nodiscard]] static const GlassRecipePtr& buttonHover();
    // Teal and near-black buttons: the clear button's layers with another fill and white ink.
    [[nodiscard]] static const GlassRecipePtr& solid();
    [[nodiscard]] static const GlassRecipePtr& solidHover();
    [[nodiscard]] static const GlassRecipePtr& dark();
    [[nodiscard]] static const GlassRecipePtr& darkHover();
    // Text fields in their four states; all share one layer shape, so every change blends.
    [[nodiscard]] static const GlassRecipePtr& field();
    [[nodiscard]] static const GlassRecipePtr& fieldFocused();
    [[nodiscard]] static const GlassRecipePtr& fieldError();
    [[nodiscard]] static const GlassRecipePtr& fieldDisabled();
    // White panels and cards.
    [[nodiscard]] static const GlassRecipePtr& panel();
    // Dialogs and the toast card.
    [[nodiscard]] static const GlassRecipePtr& dialog();
    // Unselected chips: at rest, invisible at rest (shaped like chip() so the hover fades in), hovered.
    [[nodiscard]] static const GlassRecipePtr& chip();
    [[nodiscard]] static const GlassRecipePtr& chipSubtle();
    [[nodiscard]] static const GlassRecipePtr& chipHover();
    // A pressed, lit key cap.
    [[nodiscard]] static const GlassRecipePtr& keyLit();
    // The track of a toggle that is on, and its knob.
    [[nodiscard]] static const GlassRecipePtr& toggleOn();
    [[nodiscard]] static const GlassRecipePtr& knob();
    [[nodiscard]] static const GlassRecipePtr& knobHover();
    [[nodiscard]] static const GlassRecipePtr& progressTrack();
    // Dark tooltip glass.
    [[nodiscard]] static const GlassRecipePtr& tooltip();
};

// The colours the kit's controls paint besides the theme's scheme, each named once.
struct VeskColors {
    [[nodiscard]] static QColor glassInk();     // dark content on clear glass, the tokens' own ink
    [[nodiscard]] static QColor headingInk();   // near-black headings: the theme's dialog content colour
    [[nodiscard]] static QColor mutedInk();     // grey-green secondary text of dialogs
    [[nodiscard]] static QColor successGreen(); // success toasts; the lit key's green
    [[nodiscard]] static QColor toastInk();     // a toast's message
    [[nodiscard]] static QColor skeletonBase(); // a loading bar, and the light band sweeping it
    [[nodiscard]] static QColor skeletonShine();
    [[nodiscard]] static QColor listDivider(); // the hairline between list rows: primary at 8 %
    [[nodiscard]] static QColor focusRing();   // the keyboard-focus ring: primary at 45 %
};

} // namespace vesk
