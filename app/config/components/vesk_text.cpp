/*
 * Paints the kit's passive pieces, which are text, tinted icons and pictures, and turns asset
 * names into file paths. Setters store the new value and ask for a repaint; those of VeskText that
 * can change its size go through changed(), which asks for a new layout as well. Colours without
 * an override and the asset folder are looked up while painting, so a widget picks them up from
 * whatever parent it has by then.
 */
#include "app/config/components/vesk_text.h"

#include "app/config/components/vesk_accessible.h"
#include "engine/svg_icon.h"

#include <QDir>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vesk {

VeskAssets::VeskAssets(QString folder) : _root(std::move(folder)) {
    if (!_root.isEmpty()) return;
    // A variable that is set but empty counts as not set.
    const QString fromEnv = qEnvironmentVariable("VESK_ASSET_DIR");
    _root = fromEnv.isEmpty() ? QStringLiteral(VESK_SOURCE_ASSET_DIR) : fromEnv;
}

QString VeskAssets::path(const QString& relative) const {
    // An empty name stays empty instead of turning into the path of the folder itself.
    if (relative.isEmpty() || QDir::isAbsolutePath(relative)) return relative;
    QString rel = relative;
    // The prefix is 7 characters long, so "assets/icons/eye.svg" and "icons/eye.svg" lead to the
    // same file.
    if (rel.startsWith(QLatin1String("assets/"))) rel.remove(0, 7);
    return _root + QLatin1Char('/') + rel;
}

VeskAssets VeskAssets::of(const QWidget* widget) {
    // Starts at the widget itself and goes up; the nearest root wins.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (const auto* root = qobject_cast<const VeskAssetsRoot*>(w)) return root->assets();
    return VeskAssets();
}

VeskAssetsRoot::VeskAssetsRoot(VeskAssets assets, QWidget* parent) : QWidget(parent), _assets(std::move(assets)) {}

// --- VeskText

VeskText* VeskText::heading(QString text, engine::TextStyle style, int level, QWidget* parent) {
    auto* title = new VeskText(std::move(text), std::move(style), parent);
    title->setHeadingLevel(level);
    return title;
}

VeskText::VeskText(QString text, engine::TextStyle style, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _style(std::move(style)) {
    installKitAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    // Fits _maxLines starting at 1. setMaxLines() replaces the policy when that changes.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VeskText::setText(const QString& text) {
    // An unchanged text costs no layout and sends no event to a screen reader.
    if (text == _text) return;
    _text = text;
    changed();
    if (QAccessible::isActive()) {
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
}

void VeskText::setTextStyle(const engine::TextStyle& style) {
    _style = style; // a text without a colour of its own keeps taking the palette's
    changed();
}

void VeskText::setColor(std::optional<QColor> color) {
    // Without a colour, the old one stays in _style but color() no longer reads it. A colour does
    // not affect the size, so a repaint is enough.
    _ownColor = color.has_value();
    if (color) _style.color = *color;
    update();
}

QColor VeskText::color() const { return _ownColor ? _style.color : palette().color(QPalette::WindowText); }

void VeskText::setMaxLines(int maxLines) {
    // Negative values become 0, which means no limit.
    _maxLines = std::max(0, maxLines);
    QSizePolicy policy(QSizePolicy::Preferred, _maxLines == 1 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    // Has to agree with hasHeightForWidth(), which tests the same condition.
    policy.setHeightForWidth(_maxLines != 1);
    setSizePolicy(policy);
    changed();
}

void VeskText::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

// Returns a copy with the colour filled in, so the palette's colour does not end up in _style and
// outlive a palette change.
engine::TextStyle VeskText::painted() const {
    engine::TextStyle s = _style;
    s.color = color();
    return s;
}

void VeskText::changed() {
    updateGeometry();
    update();
}

QSize VeskText::sizeHint() const {
    // Measured with width 0 for the natural size, then rounded up: a text 50.2 wide asks for 51,
    // as 50 would cut it with an ellipsis.
    const QSizeF natural = engine::TextLayout::measure(_text, _style, 0, _maxLines == 1 ? 1 : _maxLines);
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(natural.width())) + m.left() + m.right(),
                 int(std::ceil(natural.height())) + m.top() + m.bottom());
}

QSize VeskText::minimumSizeHint() const {
    // One line shrinks with an ellipsis; wrapped text takes its height from its width.
    return QSize(0, _maxLines == 1 ? sizeHint().height() : 0);
}

int VeskText::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // At least 1, because 0 is what sizeHint() passes for the natural size; a very narrow widget
    // would otherwise be measured as if it did not wrap.
    const int inner = std::max(1, width - m.left() - m.right());
    return int(std::ceil(engine::TextLayout::measure(_text, _style, inner, _maxLines).height())) + m.top() + m.bottom();
}

void VeskText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    engine::TextLayout::paint(p, QRectF(contentsRect()), _text, painted(), _alignment, _maxLines);
}

void VeskText::changeEvent(QEvent* event) {
    // A text with its own colour looks the same under the new palette and needs no repaint.
    if (event->type() == QEvent::PaletteChange && !_ownColor) update();
    QWidget::changeEvent(event);
}

// --- VeskIcon

VeskIcon::VeskIcon(QString path, double size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), _path(std::move(path)), _size(size), _color(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

void VeskIcon::setPath(const QString& path) {
    // The widget's size was fixed in the constructor and does not depend on the file, so no new
    // layout is needed.
    _path = path;
    update();
}

void VeskIcon::setColor(std::optional<QColor> color) {
    _color = color;
    update();
}

QColor VeskIcon::color() const { return _color.value_or(palette().color(QPalette::WindowText)); }

QSize VeskIcon::sizeHint() const { return QSize(int(std::ceil(_size)), int(std::ceil(_size))); }

void VeskIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    engine::SvgIcon::paint(p, QRectF(0, 0, _size, _size), VeskAssets::of(this).path(_path), color());
}

void VeskIcon::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && !_color) update();
    QWidget::changeEvent(event);
}

// --- VeskImage

VeskImage::VeskImage(QImage image, QSizeF size, Fit fit, double radius, QWidget* parent)
    : QWidget(parent), _image(std::move(image)), _size(size), _fit(fit), _radius(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize VeskImage::sizeHint() const { return QSize(int(std::ceil(_size.width())), int(std::ceil(_size.height()))); }

void VeskImage::paintEvent(QPaintEvent*) {
    // A null image paints nothing, but the widget still takes up its box.
    if (_image.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(QPointF(0, 0), _size);
    // A 200 x 100 image in a 50 x 50 box becomes 100 x 50 for cover and 50 x 25 for contain.
    // Centred, the cover picture runs from x = -25 to 75, and the clip below cuts it to the box.
    QSizeF drawn =
        QSizeF(_image.size()).scaled(_size, _fit == Fit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), drawn);
    target.moveCenter(box.center());
    // A contained picture without rounding already lies inside the box and needs no clip.
    if (_radius > 0 || _fit == Fit::cover) {
        QPainterPath clip;
        clip.addRoundedRect(box, _radius, _radius);
        p.setClipPath(clip);
    }
    p.drawImage(target, _image);
}

} // namespace vesk
