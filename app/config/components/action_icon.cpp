/*
 * Paints a small icon over a glass disc whose opacity follows the pointer. Enter and leave events
 * both go through setHovered, which switches the icon's colour at once and animates `_disc`; the
 * layer's paint callback reads that value. The layer is made on the first hover and kept.
 */
#include "app/config/components/action_icon.h"

#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/curves.h"
#include "engine/painter_state_guard.h"
#include "engine/svg_icon.h"

#include <QPainter>

namespace vesk {

namespace {
const QColor kInk = QColor::fromRgba(0xFF757575); // grey
} // namespace

ActionIcon::ActionIcon(QString icon, QString tooltip, QWidget* parent) : GlassControl(parent), _icon(std::move(icon)) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(sizeHint());
    drawFocusRingAround(16);
}

void ActionIcon::setHovered(bool hovered) {
    if (hovered == _hovered) return;
    _hovered = hovered;
    update();
    // The disc's layer comes with the first hover: a long history has two icons a row.
    if (!_glass) {
        // Built just to ask how far the glass reaches past its box; its arguments must match the
        // painter in the callback, or the layer's room would not fit what is drawn.
        const GlassPainter disc(VeskGlass::button(), 999, 14);
        _glass = new GlassLayer(this, GlassLayer::roomFor(disc.reach()), [this](QPainter& p, const QRectF& box) {
            if (_disc <= 0) return;
            const engine::PainterStateGuard saved(p);
            p.setOpacity(p.opacity() * _disc);
            GlassPainter(VeskGlass::button(), 999, 14).paint(p, box);
        });
    }
    if (reduceMotion()) {
        // A fade still running would go on overwriting `_disc`.
        _fade.stop();
        _disc = hovered ? 1 : 0;
        _glass->update();
        return;
    }
    // Starts from the current opacity, so leaving at 0.4 fades from 0.4 to 0 without a jump.
    _fade.start(
        _disc, hovered ? 1 : 0, kFade,
        [this](double v) {
            _disc = v;
            _glass->update();
        },
        engine::curves::easeInOut);
}

void ActionIcon::enterEvent(QEnterEvent* event) {
    setHovered(true);
    GlassControl::enterEvent(event);
}

void ActionIcon::leaveEvent(QEvent* event) {
    setHovered(false);
    GlassControl::leaveEvent(event);
}

void ActionIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18);
    engine::SvgIcon::paint(p, box, VeskAssets::of(this).path(_icon), _hovered ? QColor::fromRgba(brandTeal()) : kInk);
}

} // namespace vesk
