/*
 * Draws a push button in two places: the glass goes into a layer behind the widget, while
 * paintEvent draws only the symbol or text. Both read the same hover and press animations and
 * shrink by GlassModifier::scale, so each animation step has to update the widget and the layer
 * together or the label would drift from its glass. Pointer and press events start those
 * animations; focus events flip the ring, which only the layer shows. The layer needs a parent, so
 * it is attached in the constructor or at a later parent change.
 */
#include "host/glass/glass_button.h"

#include "engine/curves.h"
#include "engine/focus.h"
#include "engine/outer_layer.h"
#include "engine/picture_cache.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"
#include "host/glass/glass_layers.h"

#include <QDataStream>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QIODevice>
#include <QPainter>

#include <cmath>

namespace vesk::host {

namespace {

engine::TextStyle labelStyle(const GlassButtonStyle& style) {
    if (style.label) {
        engine::TextStyle text = *style.label;
        text.color = style.recipe.ink;
        return text;
    }
    engine::TextStyle text;
    // The floor keeps small labels readable: em 16 gives 13 px, while em 10 would give 8.125 and
    // gets 9.
    text.pixelSize = std::max(9.0, style.em * 0.8125);
    text.weight = QFont::DemiBold;
    text.color = style.recipe.ink;
    return text;
}

} // namespace

// Both control points sit at height 1, so the value rises fast, settles slowly and does not pass
// its target.
double GlassButton::hoverCurve(double t) { return engine::curves::cubicBezier(0.25, 1.0, 0.5, 1.0, t); }

// The key is read from _style because the parameter has already been moved from; this relies on
// _style being declared before _recipeKey.
GlassButton::GlassButton(GlassButtonStyle style, QWidget* parent, engine::AnimationTicker* ticker)
    : QAbstractButton(parent), _style(std::move(style)), _recipeKey(_style.recipe.key()), _hover(ticker), _pressed(ticker) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::pressed, this, [this] { animatePressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePressed(false); });
    attachLayer();
}

void GlassButton::setStyle(GlassButtonStyle style) {
    _style = std::move(style);
    // The key stands for the recipe in cached pictures, so it must change with it or the old glass
    // would go on being painted.
    _recipeKey = _style.recipe.key();
    if (_layer) _layer->setMargins(QMargins() + int(GlassLayers::outsideExtent(_style.recipe, _style.em)));
    update();
}

void GlassButton::setSymbolPath(const QString& path, QSizeF size) {
    _symbolPath = path;
    _symbolSize = size;
    update();
}

QSize GlassButton::sizeHint() const {
    // A symbol gets half an em of room on each side; text, padding and fixed height are then
    // ignored.
    if (!_symbolPath.isEmpty()) return (_symbolSize + QSizeF(_style.em, _style.em)).toSize();
    const QSizeF text = engine::TextLayout::measure(this->text(), labelStyle(_style));
    // With em 16, no padding and no fixed height, a text of 40 by 15 gives 40 + 24 = 64 wide and
    // max(15, 16) + 16 = 32 high.
    const double width = text.width() + (_style.padding ? 2 * *_style.padding : 1.5 * _style.em);
    const double height = _style.height ? *_style.height : std::max(text.height(), _style.em) + _style.em;
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void GlassButton::attachLayer() {
    // Once a layer exists further calls do nothing, so a later parent change does not attach a
    // second one.
    if (_layer || !parentWidget()) return;
    const int margin = int(GlassLayers::outsideExtent(_style.recipe, _style.em));
    _layer = engine::OuterLayer::attach(
        this, QMargins(margin, margin, margin, margin), [this](QPainter& p, const QRectF& rect) {
            // A disabled button loses its hover look at once, even while the animation is still
            // running back to 0.
            const double hover = isEnabled() ? _hover.value() : 0;
            if (_opacity <= 0) return;
            p.setOpacity(p.opacity() * _opacity);
            // The last 0 switches off the focus effect of the glass itself; the button draws its
            // own ring below, outside the cached picture.
            GlassModifier::paintCached(p, rect, _style.recipe, _recipeKey,
                                       {_style.cornerRadius, _style.em, hover, _pressed.value(), 0});
            if (_focusRing) paintFocusRing(p, rect);
        });
}

void GlassButton::paintFocusRing(QPainter& p, const QRectF& box) const {
    // As the main window's controls show it: a teal band 2 .. 4 px outside the button.
    constexpr double gap = 2, width = 2;
    // The ring follows the button's corners: a capsule 32 px high has radius 16, so the ring's
    // inner and outer radii are 18 and 20.
    const double radius = _style.cornerRadius ? *_style.cornerRadius : box.height() / 2;
    engine::paintFocusRing(p, box, radius + gap, radius + gap + width, gap, width, QColor(0x03, 0x4F, 0x46, 0x73));
}

void GlassButton::setKeyboardFocusable(bool focusable) {
    setFocusPolicy(focusable ? Qt::TabFocus : Qt::NoFocus);
    // Changing the policy does not take away a focus the button already holds.
    if (!focusable && hasFocus()) clearFocus();
}

void GlassButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // Repeats of a held key are accepted without a click, so one press gives one click and the
        // repeats do not travel on to the parent.
        if (!event->isAutoRepeat() && isEnabled()) click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void GlassButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    _focusRing = engine::isKeyboardFocus(event->reason());
    if (_layer) _layer->update();
}

void GlassButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    _focusRing = false;
    if (_layer) _layer->update();
}

void GlassButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) attachLayer();
    if (event->type() == QEvent::EnabledChange && !isEnabled()) setHovered(false);
    QAbstractButton::changeEvent(event);
}

void GlassButton::setOpacity(double opacity) {
    if (opacity == _opacity) return;
    _opacity = opacity;
    update();
    if (_layer) _layer->update();
}

void GlassButton::paintEvent(QPaintEvent*) {
    if (_opacity <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The label's opacity switches at once with the hovered flag, while its size follows the
    // animated value.
    p.setOpacity(_opacity * (_hovered ? _style.hoverLabelOpacity : _style.labelOpacity));
    const QRectF box = rect();
    const double s =
        GlassModifier::scale({_style.cornerRadius, _style.em, isEnabled() ? _hover.value() : 0, _pressed.value(), 0});
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    if (!_symbolPath.isEmpty()) {
        const QPixmap symbol =
            engine::SvgIcon::tinted(_symbolPath, _symbolSize.toSize(), _style.recipe.ink, devicePixelRatioF());
        const QSizeF size = _symbolSize;
        p.drawPixmap(QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size), symbol,
                     QRectF(symbol.rect()));
        return;
    }
    // The label is shaped once and kept as a picture while the button only fades or moves.
    const engine::TextStyle label = labelStyle(_style);
    // Room on every side for glyphs that reach past the box: 13 px text gets ceil(6.5) = 7. The
    // picture starts at the corner of the enlarged rectangle, hence the same shift before the text
    // is drawn.
    const double room = std::ceil(label.pixelSize / 2);
    // Whatever changes the shaped label has to be in the key. Opacity and scale are left out
    // because they are set on the painter, so a fade or a press reuses one picture.
    QByteArray key = "glass label ";
    {
        QDataStream out(&key, QIODevice::Append);
        out << text() << engine::TextLayout::font(label).key() << label.color << box.size();
    }
    engine::PictureCache::paint(p, key, box.adjusted(-room, -room, room, room), [&](QPainter& q) {
        q.translate(room, room);
        engine::TextLayout::paint(q, QRectF(QPointF(0, 0), box.size()), text(), label, Qt::AlignCenter, 1);
    });
}

void GlassButton::enterEvent(QEnterEvent* event) {
    setHovered(isEnabled());
    QAbstractButton::enterEvent(event);
}

void GlassButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void GlassButton::setHovered(bool hovered) {
    if (hovered == _hovered) return;
    _hovered = hovered;
    update();
    // Starting from the current value lets a pointer that leaves halfway reverse the movement
    // without a jump.
    _hover.start(
        _hover.value(), hovered ? 1 : 0, hoverDuration,
        [this](double) {
            update();
            if (_layer) _layer->update();
        },
        hoverCurve);
}

void GlassButton::animatePressed(bool down) {
    // Starts from the current value too, so a quick release turns back from wherever the press had
    // got to.
    _pressed.start(
        _pressed.value(), down ? 1 : 0, down ? pressDuration : releaseDuration,
        [this](double) {
            update();
            if (_layer) _layer->update();
        },
        engine::curves::easeOut);
}

} // namespace vesk::host
