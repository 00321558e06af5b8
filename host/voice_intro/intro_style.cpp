/*
 * Looks up the intro's fonts and draws its glows and labels, keeping pictures of what is costly to
 * repeat. A font name leads to a face in the table, the face to a text style, and the style to a
 * QFont. A glow starts as a mask painted by the caller's shape, which is then blurred and tinted;
 * paintGlow() draws that result at once, while paintPicture() takes a glow rendered earlier and
 * goes through the picture cache. Labels use the same cache, so their keys have to tell different
 * looks apart.
 */
#include "host/voice_intro/intro_style.h"

#include "engine/blur.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"

#include <QDataStream>
#include <QFontDatabase>
#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <QSet>

#include <cmath>
#include <iterator>

namespace vesk::host {

namespace {

// Caps the mask's resolution. With sigma 20 the cap is 5 / 20 = 0.25 mask pixels a point, so an
// area 400 points wide needs 100 mask pixels besides its margins.
constexpr double kGlowPixelsPerSigma = 5;

constexpr IntroFontFace kFaces[] = {
    {"PlusJakartaSans-Regular", "Plus Jakarta Sans", QFont::Normal, false},
    {"PlusJakartaSans-SemiBold", "Plus Jakarta Sans", QFont::DemiBold, false},
    {"PlusJakartaSans-ExtraBold", "Plus Jakarta Sans", QFont::ExtraBold, false},
    {"InstrumentSerif-Italic", "Instrument Serif", QFont::Normal, true},
    {"Inter-Regular", "Inter", QFont::Normal, false},
    {"Inter-Medium", "Inter", QFont::Medium, false},
    {"Inter-SemiBold", "Inter", QFont::DemiBold, false},
};

} // namespace

IntroFontFace introFontFace(const QString& postScriptName) {
    for (const IntroFontFace& face : kFaces)
        if (postScriptName == QLatin1String(face.postScriptName)) return face;
    // The empty family makes introTextStyle() leave the style's default family in place.
    return {"", "", QFont::Normal, false};
}

namespace {

// Asking fontconfig costs more than laying the text out: a family found once stays found, since
// fonts are registered before the intro opens and never removed.
bool hasFamily(const QString& family) {
    static QSet<QString> found;
    if (found.contains(family)) return true;
    // A miss is not remembered, so a family registered later is still found on the next call.
    if (!QFontDatabase::hasFamily(family)) return false;
    found.insert(family);
    return true;
}

} // namespace

engine::TextStyle introTextStyle(const QString& postScriptName, double size, const QColor& color, double tracking) {
    const IntroFontFace face = introFontFace(postScriptName);
    engine::TextStyle style;
    const QString family = QString::fromLatin1(face.family);
    if (!family.isEmpty() && hasFamily(family)) style.family = family;
    style.pixelSize = size;
    style.weight = face.weight;
    style.italic = face.italic;
    style.letterSpacing = tracking;
    style.color = color;
    return style;
}

QFont introFont(const QString& postScriptName, double size, double tracking) {
    return engine::TextLayout::font(introTextStyle(postScriptName, size, Qt::black, tracking));
}

GlowPicture renderGlow(const QRectF& area, double sigma, const QColor& color, double pixels,
                       const std::function<void(QPainter&)>& shape) {
    if (color.alpha() == 0 || area.isEmpty()) return {};
    // A wide glow has no detail finer than its sigma: a few mask pixels per sigma hold it, drawn
    // scaled up smoothly, and a frame's glow costs a small blur instead of one at full size.
    pixels = std::clamp(pixels, 0.05, std::max(0.05, kGlowPixelsPerSigma / sigma));
    // The margin is in mask pixels, so it uses the sigma scaled to the mask. It gives the blur
    // room to spread past the area on all four sides.
    const int margin = engine::blurMargin(sigma * pixels);
    const QSize size(int(std::ceil(area.width() * pixels)) + 2 * margin, int(std::ceil(area.height() * pixels)) + 2 * margin);
    // Too large a mask gives a null picture, for which paintGlow() and paintPicture() draw
    // nothing.
    if (size.width() > 8192 || size.height() > 8192) return {};
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        // Points pass through these steps from the last to the first: the area's corner goes to
        // the origin, is scaled to mask pixels, then moves in by the margin. The shape can
        // therefore paint in the caller's own coordinates.
        mp.translate(margin, margin);
        mp.scale(pixels, pixels);
        mp.translate(-area.topLeft());
        shape(mp);
    }
    // Turns the margin back into points. The rectangle comes from the mask's rounded-up size
    // rather than from the area, so one mask pixel covers exactly 1 / pixels points and the glow
    // is not stretched.
    const double m = margin / pixels;
    return {engine::tintMask(engine::blurAlphaMask(mask, sigma * pixels), color),
            QRectF(area.topLeft() - QPointF(m, m), QSizeF(size) / pixels)};
}

double deviceScale(const QPainter& painter) {
    const double scale = painter.deviceTransform().m11();
    // A quarter turn or a mirrored x axis makes this entry zero or negative; the device's own
    // ratio is used then.
    if (scale > 0) return scale;
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

QPoint devicePoint(const QPainter& painter, QPointF point) {
    const QPointF at = painter.deviceTransform().map(point);
    return QPoint(int(std::lround(at.x())), int(std::lround(at.y())));
}

void paintPicture(QPainter& painter, const QByteArray& key, const GlowPicture& picture) {
    if (picture.image.isNull()) return;
    // The picture's size joins the key, so the same glow rendered at another resolution does not
    // take the earlier one's place.
    const QByteArray full = key + ' ' + QByteArray::number(picture.image.width()) + 'x'
                            + QByteArray::number(picture.image.height());
    engine::PictureCache::paint(painter, full, picture.rect, [&picture](QPainter& q) {
        q.setRenderHint(QPainter::SmoothPixmapTransform);
        q.drawImage(QRectF(QPointF(0, 0), picture.rect.size()), picture.image);
    });
}

void paintTextPicture(QPainter& painter, const QRectF& rect, const QString& text, const engine::TextStyle& style,
                      Qt::Alignment alignment, int maxLines) {
    if (text.isEmpty() || rect.isEmpty()) return;
    // The key below records nothing about a shadow, so shadowed text is laid out directly each
    // time.
    if (style.shadow) {
        engine::TextLayout::paint(painter, rect, text, style, alignment, maxLines);
        return;
    }
    // Room for glyphs that overhang the box.
    const double room = std::ceil(style.pixelSize / 2);
    const QRectF area = rect.adjusted(-room, -room, room, room);
    QByteArray key = "intro text ";
    {
        QDataStream out(&key, QIODevice::Append);
        // The size goes into the key but the position does not, which lets a moving label keep its
        // picture.
        out << text << engine::TextLayout::font(style).key() << style.color << style.lineHeight << rect.size()
            << qint32(alignment) << qint32(maxLines);
    }
    engine::PictureCache::paint(painter, key, area, [&](QPainter& q) {
        // The picture begins `room` points outside the box, so the text's own box starts at (room,
        // room).
        q.translate(room, room);
        engine::TextLayout::paint(q, QRectF(QPointF(0, 0), rect.size()), text, style, alignment, maxLines);
    });
}

void paintGlow(QPainter& painter, const QRectF& area, double sigma, const QColor& color,
               const std::function<void(QPainter&)>& shape) {
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The painter's own scale (a shrinking mark) is kept in the mask's resolution.
    const double scale = std::sqrt(std::abs(painter.transform().determinant()));
    const GlowPicture glow = renderGlow(area, sigma, color, dpr * scale, shape);
    if (glow.image.isNull()) return;
    const engine::PainterStateGuard saved(painter);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(glow.rect, glow.image);
}

} // namespace vesk::host
