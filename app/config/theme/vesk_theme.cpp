/*
 * Builds the one light theme and hands it to widgets. The small text helpers make styles from a
 * family, size and weight; build() combines them with a handful of shared colours into the scheme,
 * the text roles and the looks of each control. lightTheme() keeps that result for the life of the
 * process, and palette() and the font methods translate parts of it into Qt's own types. applyTo()
 * puts these on a widget and marks it with a property, which isThemed() later looks for up the
 * parent chain.
 */
#include "app/config/theme/vesk_theme.h"

#include "app/config/components/glass_tooltip.h"
#include "app/config/theme/vesk_style.h"
#include "engine/colors.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace vesk {

namespace {

using engine::colors::argb;

const QString kDisplayFamily = QStringLiteral("Plus Jakarta Sans");
const QString kBodyFamily = QStringLiteral("Inter");
// Written by applyTo() and read by isThemed(); both must use the same name, since Qt looks dynamic
// properties up by string.
constexpr const char* kThemedProperty = "veskThemed";

// Takes line height before letter spacing, the reverse of interStyle() and jakartaStyle(). Both
// are doubles, so a swapped pair compiles without a word.
engine::TextStyle style(const QString& family, double size, int weight, double lineHeight, double letterSpacing,
                        QColor color) {
    engine::TextStyle s;
    s.family = family;
    s.pixelSize = size;
    s.weight = weight;
    s.lineHeight = lineHeight;
    s.letterSpacing = letterSpacing;
    s.color = color;
    return s;
}

} // namespace

engine::TextStyle interStyle(double size, int weight, QColor color, double letterSpacing, double lineHeight) {
    return style(kBodyFamily, size, weight, lineHeight, letterSpacing, color);
}

engine::TextStyle jakartaStyle(double size, int weight, QColor color, double letterSpacing, double lineHeight) {
    return style(kDisplayFamily, size, weight, lineHeight, letterSpacing, color);
}

// The style arrives by value, so the theme's role it was taken from stays as it was.
engine::TextStyle withColor(engine::TextStyle style, const QColor& color) {
    style.color = color;
    return style;
}

// Without a weight the role's own is kept. Line height is a multiple and so follows the new size:
// bodyMedium at 20 px gets 20 x 1.65 = 33 px instead of 14 x 1.65 = 23.1. Letter spacing is
// carried over unscaled.
engine::TextStyle withSize(engine::TextStyle style, double pixelSize, std::optional<int> weight) {
    style.pixelSize = pixelSize;
    if (weight) style.weight = *weight;
    return style;
}

engine::TextStyle VeskTheme::_display(int weight, double size, double lineHeight, double letterSpacing) {
    return style(kDisplayFamily, size, weight, lineHeight, letterSpacing, Qt::black);
}

// No colour means black; the small body and label roles pass grey instead.
engine::TextStyle VeskTheme::_body(int weight, double size, double lineHeight, std::optional<QColor> color, double ls) {
    return style(kBodyFamily, size, weight, lineHeight, ls, color.value_or(Qt::black));
}

VeskTextTheme VeskTheme::_textTheme() {
    const QColor grey = argb(0xFF757575);
    // Filled by position, so the rows must keep the order of VeskTextTheme's fields. All share one
    // type, and a moved row would give a role the wrong style without a compile error.
    return VeskTextTheme{
        _display(800, 57, 1.05, -2),
        _display(800, 45, 1.1, -1.5),
        _display(700, 36, 1.15, -1),
        _display(700, 32, 1.2, -0.8),
        _display(700, 26, 1.25, -0.5),
        _display(600, 22, 1.3, -0.3),
        _display(700, 18, 1.4, -0.2),
        _display(600, 16, 1.4, -0.1),
        _display(600, 14, 1.4, 0),
        _body(400, 16, 1.7),
        _body(400, 14, 1.65),
        _body(400, 12, 1.5, grey),
        _body(700, 14, 1.4, std::nullopt, 0.3),
        _body(600, 12, 1.4, std::nullopt, 0.4),
        _body(500, 10, 1.4, grey, 0.6),
    };
}

VeskTheme VeskTheme::build() {
    const QColor teal = argb(brandTeal()), white = Qt::white, black = Qt::black, grey = argb(0xFF757575);
    const QColor line = argb(0xFFE8E8E8), page = argb(0xFFFAF9F6), mint = argb(0xFFE6F0EE);
    // The plain doubles in the theme start out indeterminate, so a number added to VeskTheme or
    // VeskControlLooks needs a value here. onSurfaceVariant is left unset on purpose of its
    // fallback, which yields onSurface, here black.
    VeskTheme t;
    VeskColorScheme& c = t.colorScheme;
    c.primary = teal;
    c.onPrimary = white;
    c.primaryContainer = black;
    c.onPrimaryContainer = white;
    c.secondary = black;
    c.onSecondary = white;
    c.secondaryContainer = mint;
    c.onSecondaryContainer = teal;
    c.tertiary = grey;
    c.onTertiary = white;
    c.tertiaryContainer = page;
    c.onTertiaryContainer = black;
    c.error = argb(0xFFE53935);
    c.onError = white;
    c.surface = white;
    c.onSurface = black;
    c.surfaceContainerHighest = line;
    c.outline = line;
    c.outlineVariant = page;
    c.shadow = c.scrim = c.inverseSurface = black;
    c.onInverseSurface = white;
    c.inversePrimary = white;
    c.background = white;
    c.onBackground = black;

    t.scaffoldBackground = page;
    t.hover = argb(0xFFF5F5F5);
    t.focus = line;
    // The top byte is alpha: 0x0F is 15/255, about 6% black, and the splash's 0x0A is 10/255,
    // about 4%.
    t.highlight = argb(0x0F000000);
    t.splash = argb(0x0A000000);
    t.disabled = grey;
    t.divider = line;
    t.unselected = grey;
    t.iconSize = 24;
    t.iconColor = black;
    t.textTheme = _textTheme();
    t.displayFamily = kDisplayFamily;
    t.bodyFamily = kBodyFamily;

    const QColor teal12 = engine::colors::withOpacity(teal, 0.12);
    // Each look below is a positional list in the order its struct declares. Inserting or
    // reordering a field there means changing the matching line here.
    VeskControlLooks& k = t.controls;
    k.appBar = {page, black, 24, jakartaStyle(19, 700, black, -0.3)};
    k.textButton = {black, QMargins(16, 10, 16, 10), 8, interStyle(14, 600, black, 0.1)};
    k.floatingActionButton = {black, white, 2};
    k.inputDecoration = {interStyle(14, 400, grey),
                         interStyle(12, 600, teal),
                         interStyle(14, 400, grey),
                         QMargins(16, 14, 16, 14),
                         grey,
                         14};
    k.card = {white, engine::colors::withOpacity(black, 0.06), 0, 16, 1, line};
    k.chip = {
        mint, line, teal, line, QMargins(12, 6, 12, 6), 20, interStyle(13, 600, teal), interStyle(13, 500, white)};
    k.dialog = {white, engine::colors::withOpacity(black, 0.12), 8,
                20,    jakartaStyle(20, 700, black, -0.3),       interStyle(15, 400, argb(0xFF1A1A1A), 0, 1.6)};
    k.bottomSheet = {white, 8, 16, 24};
    k.navigationBar = {64, white, teal12, interStyle(11, 700, teal), interStyle(11, 400, grey), 22, teal, grey};
    k.navigationRail = {page, teal12, interStyle(12, 700, teal), interStyle(12, 400, grey), 22, teal, grey};
    k.tabBar = {teal, 2, jakartaStyle(14, 700, teal, 0.1), jakartaStyle(14, 400, grey)};
    k.divider = {line, 1, 1};
    k.listTile = {12, black, white, mint, QMargins(20, 4, 20, 4)};
    k.expansionTile = {white, black, QMargins(20, 6, 20, 6), QMargins(20, 0, 20, 20)};
    k.switchLook = {white, grey, teal, line};
    k.checkbox = {teal, white, teal, 4, 1.5};
    k.radio = {teal, grey};
    k.slider = {teal, line, teal, argb(0x1A000000), teal, 13};
    k.progress = {teal, line};
    // Read from the glass tooltip's own style and delay, so the two cannot drift apart.
    k.tooltip = {glassTooltipStyle().radius, glassTooltipStyle().padding, glassTooltipStyle().text,
                 GlassTooltips::kDelay};
    k.scrollbar = {6, 9, 8, 2, 4, engine::colors::withOpacity(black, 0.22), engine::colors::withOpacity(black, 0.38)};
    k.snackBar = {black, white, interStyle(14, 500, white), 4, 12};
    k.bottomNavigationBar = {white, black, grey, interStyle(11, 700, black), interStyle(11, 400, grey)};
    k.popupMenu = {argb(0xF7FFFFFF),          argb(0x99D6EAE3), engine::colors::withOpacity(black, 0.22), 14, 1, 10,
                   interStyle(14, 500, black)};
    k.searchBar = {white, line, 1.5, 12, interStyle(14, 400, black), interStyle(14, 400, grey)};
    return t;
}

// Built on the first call, once even if threads race for it, and never changed afterwards, so
// callers may keep the reference.
const VeskTheme& VeskTheme::lightTheme() {
    static const VeskTheme theme = build();
    return theme;
}

QFont VeskTheme::bodyFont(double pixelSize, int weight) const {
    // The black is only a filler: a QFont carries no colour, so the painter's pen decides it.
    engine::TextStyle s = interStyle(pixelSize, weight, Qt::black);
    return engine::TextLayout::font(s);
}

QFont VeskTheme::displayFont(double pixelSize, int weight) const {
    return engine::TextLayout::font(jakartaStyle(pixelSize, weight, Qt::black));
}

QPalette VeskTheme::palette() const {
    const VeskColorScheme& c = colorScheme;
    QPalette p;
    // Every role is set for all three groups, so none falls back to Qt's default colours. Only the
    // three text roles differ when disabled: WindowText, for example, goes from black to the
    // theme's grey.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, scaffoldBackground);
        p.setColor(group, QPalette::WindowText, off ? disabled : c.onSurface);
        p.setColor(group, QPalette::Base, c.surface);
        p.setColor(group, QPalette::AlternateBase, scaffoldBackground);
        p.setColor(group, QPalette::Text, off ? disabled : c.onSurface);
        p.setColor(group, QPalette::PlaceholderText, disabled);
        p.setColor(group, QPalette::Button, c.surface);
        p.setColor(group, QPalette::ButtonText,
                   off ? engine::colors::withOpacity(argb(0xFF323232), 0.4) : argb(0xFF323232));
        p.setColor(group, QPalette::BrightText, c.onPrimary);
        // A 20% tint rather than solid teal, which is why selected text keeps the dark onSurface
        // colour.
        p.setColor(group, QPalette::Highlight, engine::colors::withOpacity(c.primary, 0.2));
        p.setColor(group, QPalette::HighlightedText, c.onSurface);
        p.setColor(group, QPalette::Link, c.primary);
        p.setColor(group, QPalette::ToolTipBase, argb(0xF22B302E));
        p.setColor(group, QPalette::ToolTipText, Qt::white);
        p.setColor(group, QPalette::Mid, divider);
        p.setColor(group, QPalette::Shadow, c.shadow);
    }
    return p;
}

void VeskTheme::applyTo(QWidget* widget) const {
    // Set before the style is installed, so isThemed() already answers true for this subtree when
    // install() runs.
    widget->setProperty(kThemedProperty, true);
    widget->setPalette(palette());
    widget->setFont(bodyFont(14));
    // Makes Qt fill the widget with the palette's Window colour, the page colour, before it
    // paints.
    widget->setAutoFillBackground(true);
    VeskStyle::install();
    GlassTooltips::install();
}

// A null widget gives false, and so does a chain where no widget has the property, since an unset
// one reads as an invalid variant. The walk crosses window borders: a dialog whose parent is
// themed counts as themed too.
bool VeskTheme::isThemed(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->property(kThemedProperty).toBool()) return true;
    return false;
}

} // namespace vesk
