/*
 * Draws one line of text as a clickable control, measured and painted in the same style so that
 * its fixed size fits.
 */
#include "app/config/components/text_link.h"

#include <QPainter>

#include <cmath>

namespace vesk {

TextLink::TextLink(QString text, engine::TextStyle style, bool underline, QWidget* parent)
    : GlassControl(parent), _style(std::move(style)), _underline(underline) {
    setText(text);
    drawFocusRingAround(4);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// An inactive link is also disabled, so it takes no clicks or focus, and it loses its underline.
void TextLink::setActive(bool active) {
    _active = active;
    setEnabled(active);
}

QSize TextLink::sizeHint() const {
    const QSizeF s = engine::TextLayout::measure(text(), _style);
    // Rounded up, with a spare pixel of width: 80.2 becomes 82.
    return {int(std::ceil(s.width())) + 1, int(std::ceil(s.height()))};
}

void TextLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font = engine::TextLayout::font(_style, this);
    font.setUnderline(_underline && _active);
    const std::vector<engine::TextLine> lines = engine::TextLayout::lines(text(), font, 0, 1);
    engine::TextLayout::paint(p, QRectF(rect()), lines, font, _style);
}

} // namespace vesk
