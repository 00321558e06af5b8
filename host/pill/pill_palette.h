#pragma once

#include "engine/text_layout.h"
#include "host/pill/status_hud_model.h"

#include <QColor>
#include <QList>

namespace vesk::host {

// The brand's four colours, the pill's three inks and its fonts.
struct PillColors {
    static QColor veskPrimary();    // deep teal: first level-bar colour, light
    static QColor veskGreenMid();   // level bars, glows, fills and info notices, light
    static QColor veskGreenLight(); // second level-bar colour, dark
    static QColor veskMint();       // glows, fills and info notices, dark

    static QColor primaryInk(bool dark);
    static QColor secondaryInk(bool dark);
    static QColor markInk(bool dark);

    // The pill's buttons: symbols and hover circles, the white and black of the capsules, and
    // the light pill's prominent capsule from its top to its bottom.
    static QColor buttonInk(bool dark);
    static QColor paper();
    static QColor shade();
    static QColor prominentTop();
    static QColor prominentBottom();
};

struct PillPalette {
    // The level bars' colours, bottom to top.
    [[nodiscard]] static QList<QColor> wave(bool dark);
    // A notice kind's colour.
    [[nodiscard]] static QColor tint(NoticeKind kind, bool dark);
};

// The pill's text faces. Inter stands for the system font; numbers that must not jiggle use
// a monospaced face.
struct PillFonts {
    static constexpr const char* family = "Inter";
    static constexpr const char* monospacedFamily = "DejaVu Sans Mono";

    [[nodiscard]] static engine::TextStyle text(double size, int weight, const QColor& color);
    [[nodiscard]] static engine::TextStyle monospaced(double size, int weight, const QColor& color);
};

} // namespace vesk::host
