#pragma once

#include "engine/text_layout.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

#include <chrono>
#include <optional>

class QPalette;
class QWidget;

namespace vesk {

// The brand's deep teal as 0xAARRGGBB, at full or another alpha: the one spelling of it in the
// library, which the scheme's primary, the glass rings and every teal ink take.
[[nodiscard]] constexpr QRgb brandTeal(int alpha = 0xFF) { return (QRgb(alpha) << 24) | 0x034F46u; }

// The colour roles of the light scheme.
struct VeskColorScheme {
    QColor primary, onPrimary;
    QColor primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary;
    QColor secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor tertiaryContainer, onTertiaryContainer;
    QColor error, onError;
    QColor surface, onSurface;
    QColor surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;
    QColor background, onBackground;
    std::optional<QColor> onSurfaceVariant; // not set: controls fall back to onSurface

    [[nodiscard]] QColor onSurfaceVariantOrOnSurface() const { return onSurfaceVariant.value_or(onSurface); }
};

// The fifteen text roles: display, headline and title in Plus Jakarta Sans, body and label in
// Inter. Sizes are logical pixels and may be fractional; line height is a multiple of the size.
struct VeskTextTheme {
    engine::TextStyle displayLarge, displayMedium, displaySmall;
    engine::TextStyle headlineLarge, headlineMedium, headlineSmall;
    engine::TextStyle titleLarge, titleMedium, titleSmall;
    engine::TextStyle bodyLarge, bodyMedium, bodySmall;
    engine::TextStyle labelLarge, labelMedium, labelSmall;
};

// A style of the body family, Inter, or of the display family, Plus Jakarta Sans.
[[nodiscard]] engine::TextStyle interStyle(double size, int weight = 400, QColor color = Qt::black,
                                           double letterSpacing = 0, double lineHeight = 0);
[[nodiscard]] engine::TextStyle jakartaStyle(double size, int weight = 400, QColor color = Qt::black,
                                             double letterSpacing = 0, double lineHeight = 0);
// A text role changed in one or two properties, the way screens derive their styles.
[[nodiscard]] engine::TextStyle withColor(engine::TextStyle style, const QColor& color);
[[nodiscard]] engine::TextStyle withSize(engine::TextStyle style, double pixelSize, std::optional<int> weight = {});

// Looks of the standard controls that have no glass of their own. Buttons, icon buttons and text
// fields take the kit's glass (glassButtonStyle, glassIconButtonStyle, GlassInputBorder).
struct VeskControlLooks {
    struct AppBar {
        QColor background, content;
        double iconSize;
        engine::TextStyle title;
    } appBar;
    struct TextButton {
        QColor content;
        QMargins padding;
        double radius;
        engine::TextStyle label;
    } textButton;
    struct FloatingActionButton {
        QColor background, foreground;
        double elevation;
    } floatingActionButton;
    struct InputDecoration {
        engine::TextStyle label, floatingLabel, hint;
        QMargins contentPadding;
        QColor iconColor;
        double radius;
    } inputDecoration;
    struct Card {
        QColor color, shadow;
        double elevation, radius, borderWidth;
        QColor border;
    } card;
    struct Chip {
        QColor background, disabled, selected, border;
        QMargins padding;
        double radius;
        engine::TextStyle label, selectedLabel;
    } chip;
    struct Dialog {
        QColor background, shadow;
        double elevation, radius;
        engine::TextStyle title, content;
    } dialog;
    struct BottomSheet {
        QColor background;
        double elevation, modalElevation, topRadius;
    } bottomSheet;
    struct NavigationBar {
        double height;
        QColor background, indicator;
        engine::TextStyle selectedLabel, label;
        double iconSize;
        QColor selectedIcon, icon;
    } navigationBar;
    struct NavigationRail {
        QColor background, indicator;
        engine::TextStyle selectedLabel, label;
        double iconSize;
        QColor selectedIcon, icon;
    } navigationRail;
    struct TabBar {
        QColor indicator;
        double indicatorWeight;
        engine::TextStyle selectedLabel, label;
    } tabBar;
    struct Divider {
        QColor color;
        double thickness, space;
    } divider;
    struct ListTile {
        double radius;
        QColor content, tile, selectedTile;
        QMargins padding;
    } listTile;
    struct ExpansionTile {
        QColor background, content;
        QMargins headerPadding, childrenPadding;
    } expansionTile;
    struct Switch {
        QColor thumbOn, thumbOff, trackOn, trackOff;
    } switchLook;
    struct Checkbox {
        QColor fill, check, border;
        double radius, borderWidth;
    } checkbox;
    struct Radio {
        QColor selected, unselected;
    } radio;
    struct Slider {
        QColor active, inactive, thumb, overlay, valueIndicator;
        double valueTextSize;
    } slider;
    struct Progress {
        QColor bar, track;
    } progress;
    struct Tooltip {
        double radius;
        QMargins padding;
        engine::TextStyle text;
        std::chrono::milliseconds wait;
    } tooltip;
    struct Scrollbar {
        double thickness, hoverThickness, radius, sideGap, endGap;
        QColor thumb, activeThumb; // at rest, and under the pointer or while dragged
    } scrollbar;
    struct SnackBar {
        QColor background, action;
        engine::TextStyle text;
        double elevation, radius;
    } snackBar;
    struct BottomNavigationBar {
        QColor background, selected, unselected;
        engine::TextStyle selectedLabel, label;
    } bottomNavigationBar;
    struct PopupMenu {
        QColor background, border, shadow;
        double radius, borderWidth, elevation;
        engine::TextStyle text;
    } popupMenu;
    struct SearchBar {
        QColor background, border;
        double borderWidth, radius;
        engine::TextStyle text, hint;
    } searchBar;
};

// The application's one light theme: deep-teal actions on a warm off-white page.
struct VeskTheme {
    VeskColorScheme colorScheme;
    QColor scaffoldBackground; // the page
    QColor hover, focus, highlight, splash, disabled, divider, unselected;
    double iconSize;
    QColor iconColor;
    VeskTextTheme textTheme;
    VeskControlLooks controls;
    QString displayFamily; // Plus Jakarta Sans
    QString bodyFamily;    // Inter

    [[nodiscard]] static const VeskTheme& lightTheme();

    // The body family at a size, for painting that needs no role.
    [[nodiscard]] QFont bodyFont(double pixelSize, int weight = 400) const;
    [[nodiscard]] QFont displayFont(double pixelSize, int weight = 700) const;
    [[nodiscard]] QPalette palette() const;
    // Installs the theme for a window's content: its palette, the body font, the kit's style for
    // the standard controls inside it, and the glass tooltips.
    void applyTo(QWidget* widget) const;
    // Whether the widget is inside content the theme was applied to.
    [[nodiscard]] static bool isThemed(const QWidget* widget);

private:
    [[nodiscard]] static VeskTextTheme _textTheme();
    [[nodiscard]] static engine::TextStyle _display(int weight, double size, double lineHeight, double letterSpacing);
    [[nodiscard]] static engine::TextStyle _body(int weight, double size, double lineHeight,
                                                 std::optional<QColor> color = {}, double ls = 0);
    [[nodiscard]] static VeskTheme build();
};

} // namespace vesk
