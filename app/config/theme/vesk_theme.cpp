#include "app/config/theme/vesk_theme.h"

#include <QFont>
#include <QPalette>
#include <QWidget>

namespace vesk {

const VeskTheme& VeskTheme::lightTheme() {
    static const VeskTheme theme{
        QColor::fromRgba(0xFF034F46), QColor::fromRgba(0xFFFAF9F6), QColor::fromRgba(0xFFE53935),
        QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xFF323232),
        QStringLiteral("Inter"), QStringLiteral("Plus Jakarta Sans"),
    };
    return theme;
}

QPalette VeskTheme::palette() const {
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::Button, primary);
    p.setColor(QPalette::ButtonText, onPrimary);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    return p;
}

QFont VeskTheme::bodyFont(double pixelSize) const {
    QFont f(bodyFontFamily);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    return f;
}

QFont VeskTheme::displayFont(double pixelSize, int weight) const {
    QFont f(displayFontFamily);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

void VeskTheme::applyTo(QWidget* widget) const {
    widget->setPalette(palette());
    widget->setFont(bodyFont(14));
    widget->setAutoFillBackground(true);
}

} // namespace vesk
