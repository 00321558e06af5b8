#include "app/config/components/glass_chip.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_tooltip.h"
#include "app/config/theme/vesk_glass.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace vesk {

GlassChip::GlassChip(Params params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _hover([this] { frame(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(_params.padding.toMargins());
    layout->setSpacing(0);
    if (_params.child) layout->addWidget(_params.child);
    if (!_params.tooltip.isEmpty()) {
        setToolTip(_params.tooltip);
        GlassTooltips::setDelay(this, GlassTooltips::kControlDelay);
    }
    QMargins room;
    for (const GlassRecipePtr& look :
         {VeskGlass::button(), VeskGlass::buttonHover(), VeskGlass::chip(), VeskGlass::chipHover()})
        room = room | GlassLayer::roomFor(GlassPainter(look, _params.radius, kEm).reach());
    _glass = new GlassLayer(this, room, [this](QPainter& p, const QRectF& box) {
        GlassPainter(_recipe, _params.radius, kEm).paint(p, box);
    });
    frame();
}

const GlassRecipePtr& GlassChip::restLook() const {
    if (_params.selected) return VeskGlass::button();
    return _params.subtle ? VeskGlass::chipSubtle() : VeskGlass::chip();
}

const GlassRecipePtr& GlassChip::hoverLook() const {
    return _params.selected ? VeskGlass::buttonHover() : VeskGlass::chipHover();
}

void GlassChip::setSelected(bool selected) {
    if (selected == _params.selected) return;
    _params.selected = selected;
    frame();
}

void GlassChip::setOnTap(std::function<void()> onTap) { _params.onTap = std::move(onTap); }

void GlassChip::frame() {
    _recipe = GlassRecipe::lerp(restLook(), hoverLook(), glassEase(_hover.value()));
    if (_glass) _glass->update();
}

void GlassChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
}

void GlassChip::enterEvent(QEnterEvent* event) {
    _hover.runTo(1, glassControlStyle().hover);
    QWidget::enterEvent(event);
}

void GlassChip::leaveEvent(QEvent* event) {
    _hover.runTo(0, glassControlStyle().hover);
    QWidget::leaveEvent(event);
}

void GlassChip::mousePressEvent(QMouseEvent* event) { _tap.press(event); }

void GlassChip::mouseReleaseEvent(QMouseEvent* event) {
    if (_tap.release(event, this) && _params.onTap) {
        auto action = _params.onTap;
        action();
    }
}

} // namespace vesk
