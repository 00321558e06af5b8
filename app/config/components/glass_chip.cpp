/*
 * Keeps a chip's glass in step with its hover and checked state. frame() blends the current rest
 * and hover looks into _recipe and asks the layer to redraw; the hover value's callback and the
 * toggled signal both lead there. The layer paints the stored recipe, so the constructor ends with
 * a frame() to fill it.
 */
#include "app/config/components/glass_chip.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_tooltip.h"
#include "app/config/theme/vesk_glass.h"

#include <QHBoxLayout>
#include <QPainter>

namespace vesk {

GlassChip::GlassChip(Params params, QWidget* parent)
    : GlassControl(parent), _params(std::move(params)), _hover([this] { frame(); }) {
    // Checkable comes first, since Qt ignores setChecked(true) on a button that is not checkable.
    setCheckable(_params.checkable || _params.selected);
    setChecked(_params.selected);
    connect(this, &QAbstractButton::toggled, this, [this] { frame(); });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(_params.padding.toMargins());
    layout->setSpacing(0);
    if (_params.child) layout->addWidget(_params.child);
    if (!_params.tooltip.isEmpty()) {
        setToolTip(_params.tooltip);
        GlassTooltips::setDelay(this, GlassTooltips::kControlDelay);
    }
    QMargins room;
    // The look changes with selection but the layer's room is set once, so it takes the largest
    // margins of these looks.
    for (const GlassRecipePtr& look :
         {VeskGlass::button(), VeskGlass::buttonHover(), VeskGlass::chip(), VeskGlass::chipHover()})
        room = room | GlassLayer::roomFor(GlassPainter(look, _params.radius, kEm).reach());
    _glass = new GlassLayer(this, room, [this](QPainter& p, const QRectF& box) {
        GlassPainter(_recipe, _params.radius, kEm).paint(p, box);
    });
    frame();
}

const GlassRecipePtr& GlassChip::restLook() const {
    if (isChecked()) return VeskGlass::button();
    return _params.subtle ? VeskGlass::chipSubtle() : VeskGlass::chip();
}

const GlassRecipePtr& GlassChip::hoverLook() const {
    return isChecked() ? VeskGlass::buttonHover() : VeskGlass::chipHover();
}

void GlassChip::setSelected(bool selected) {
    // Deselecting leaves the chip checkable, so a click can select it again.
    if (selected) setCheckable(true);
    setChecked(selected);
}

QString GlassChip::spokenName() const {
    return _params.tooltip.isEmpty() ? spokenTextOf(_params.child) : _params.tooltip;
}

void GlassChip::frame() {
    _recipe = GlassRecipe::lerp(restLook(), hoverLook(), glassEase(_hover.value()));
    if (_glass) _glass->update();
}

void GlassChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
}

void GlassChip::followPointer() {
    // Qt has cleared the under-mouse flag when leaveEvent() runs, so the chip fades out then,
    // unless a keyboard focus ring keeps it lit.
    const bool lit = testAttribute(Qt::WA_UnderMouse) || showsFocusRing();
    _hover.runTo(lit ? 1 : 0, glassControlStyle().hover);
}

void GlassChip::enterEvent(QEnterEvent* event) {
    GlassControl::enterEvent(event);
    _hover.runTo(1, glassControlStyle().hover);
}

void GlassChip::leaveEvent(QEvent* event) {
    GlassControl::leaveEvent(event);
    followPointer();
}

} // namespace vesk
