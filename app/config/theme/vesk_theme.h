#pragma once

#include <QColor>
#include <QString>

class QFont;
class QPalette;
class QWidget;

namespace vesk {

// The application's one light theme.
struct VeskTheme {
    QColor primary;    // brand colour of actions and marks
    QColor background; // page background
    QColor error;      // failures
    QColor onPrimary;  // text on the brand colour
    QColor onSurface;  // body text
    QString bodyFontFamily;    // running text
    QString displayFontFamily; // headings

    [[nodiscard]] static const VeskTheme& lightTheme();

    [[nodiscard]] QPalette palette() const;
    [[nodiscard]] QFont bodyFont(double pixelSize) const;
    [[nodiscard]] QFont displayFont(double pixelSize, int weight = 700) const;
    // Gives the widget and its children the theme's palette and body font.
    void applyTo(QWidget* widget) const;
};

} // namespace vesk
