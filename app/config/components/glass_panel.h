#pragma once

#include "app/config/theme/vesk_glass.h"

#include <QMargins>
#include <QWidget>

#include <optional>

class QPainter;

namespace vesk {

// A panel painted with a glass recipe behind its one child. Its shadows need room: the
// widget keeps shadowMargin() free around the glass.
class GlassPanel : public QWidget {
    Q_OBJECT
public:
    GlassPanel(QWidget* child, double radius, std::optional<QMargins> padding, GlassRecipe recipe, double blur = 0,
               QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const { return _child; }
    [[nodiscard]] QSize sizeHint() const override;
    // Room the shadows of a recipe take around the glass.
    [[nodiscard]] static int shadowMargin(const GlassRecipe& recipe);

    // Paints the glass shape in `rect`; the radius is clamped to half the shorter side.
    static void paint(QPainter& painter, const QRectF& rect, double radius, const GlassRecipe& recipe);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QRect glassRect() const;

    QWidget* _child;
    double _radius;
    QMargins _padding;
    GlassRecipe _recipe;
    // Backdrop blur is not drawn: Linux windows get no blur behind them, and the tints that
    // use it are nearly opaque.
    double _blur;
};

} // namespace vesk
