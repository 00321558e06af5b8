#pragma once

#include "app/config/theme/vesk_theme.h"
#include "engine/text_layout.h"

#include <QColor>
#include <QString>

class QLayout;
class QWidget;

namespace vesk {

class RoundButton;
class VeskIcon;
class VeskText;

// The looks both settings pages share.
struct SettingsLook {
    QColor teal = QColor::fromRgba(brandTeal());
    QColor grey = QColor::fromRgba(0xFF757575);
    QColor green = QColor::fromRgba(0xFF34C759);
    QColor orange = QColor::fromRgba(0xFFFF9800);
    QColor line = QColor::fromRgba(0xFFE8E8E8);
    double lineOpacity = 0.8;
    double buttonWidth = 160;
    double buttonFont = 12;
    double iconSize = 14;
};
[[nodiscard]] const SettingsLook& settingsLook();
// The red of destructive controls.
[[nodiscard]] QColor settingsRed();

// The 1 px divider between rows.
[[nodiscard]] QWidget* settingsDivider();
// A row: the title over its description on the left, 24 px, the control on the right, 20 px
// above and below. With `controlShare` the two sides split the width 4 : controlShare; without
// it the texts take what the control leaves.
[[nodiscard]] QLayout* settingsRow(const QString& title, const QString& description, QWidget* control,
                                   int controlShare = 0, VeskText** descriptionText = nullptr);

// The pages' buttons: a clear pill 160 wide in `color`, a 14 px icon (or a flag) and a small
// bold label in that colour. `leading` replaces the icon.
struct SettingsButton {
    RoundButton* button = nullptr;
    VeskIcon* icon = nullptr;
    VeskText* leading = nullptr;
    VeskText* label = nullptr;

    // Colours the label and icon and the button's ink.
    void setColor(const QColor& color) const;
};
[[nodiscard]] SettingsButton makeSettingsButton(const QString& icon, const QString& label, const QColor& color,
                                                double height = 38, const QString& leadingText = {});

} // namespace vesk
