#pragma once

#include "app/config/components/glass_painter.h"

#include <QMargins>
#include <QWidget>

#include <optional>

namespace vesk {

class GlassLayer;

// A panel painted with a glass recipe (em 15) behind its one child, inset by `padding`. The glass
// lies in the kit's outer layer, so its shadows reach beyond the panel without taking room in it.
class GlassPanel : public QWidget {
    Q_OBJECT
public:
    GlassPanel(QWidget* child, double radius, std::optional<QMargins> padding, GlassRecipePtr recipe, double blur = 0,
               QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const { return _child; }
    [[nodiscard]] const GlassPainter& painter() const { return _painter; }
    void setRecipe(GlassRecipePtr recipe);
    [[nodiscard]] GlassLayer* glassLayer() const { return _glass; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _child;
    GlassPainter _painter;
    GlassLayer* _glass;
    // Backdrop blur is not drawn: the window content behind a panel is not ours to grab each
    // frame, and the tints that ask for it are nearly opaque.
    double _blur;
};

} // namespace vesk
