#include "app/config/components/glass_panel.h"

#include "app/config/components/glass_layer.h"

#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {
constexpr double kPanelEm = 15;
} // namespace

GlassPanel::GlassPanel(QWidget* child, double radius, std::optional<QMargins> padding, GlassRecipePtr recipe, double blur,
                       QWidget* parent)
    : QWidget(parent), _child(child), _painter(std::move(recipe), radius, kPanelEm), _blur(blur) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding.value_or(QMargins()));
    layout->setSpacing(0);
    if (_child) layout->addWidget(_child);
    _glass = new GlassLayer(this, GlassLayer::roomFor(_painter.reach()),
                            [this](QPainter& p, const QRectF& box) { _painter.paint(p, box); });
}

void GlassPanel::setRecipe(GlassRecipePtr recipe) {
    GlassPainter next(std::move(recipe), _painter.radius(), _painter.em());
    if (!next.shouldRepaint(_painter)) return;
    _painter = std::move(next);
    _glass->setReach(GlassLayer::roomFor(_painter.reach()));
    _glass->update();
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
}

} // namespace vesk
