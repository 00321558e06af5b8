#pragma once

#include "app/config/components/glass_button.h"

namespace vesk {

// A clear glass pill sized by its height: large from 46, medium from 38, small below. A dark
// colour (red, teal, black) colours its content; a light one gives the glass's own dark ink.
class RoundButton : public GlassButton {
    Q_OBJECT
public:
    struct Params {
        QWidget* child = nullptr;
        QString label; // a text content, when there is no child
        std::optional<QColor> color;
        std::optional<QMarginsF> padding; // its horizontal total is split evenly; none above or below
        std::optional<double> width;
        std::optional<double> height;
        double fontSize = 16;
        bool loading = false;
    };

    explicit RoundButton(Params params, QWidget* parent = nullptr);

    [[nodiscard]] static GlassSize sizeFor(std::optional<double> height);
    // Whether `color` is dark enough to colour text on clear glass (relative luminance below 0.6).
    [[nodiscard]] static bool isDark(const QColor& color);

private:
    static GlassButton::Params glassParams(Params params);
};

} // namespace vesk
