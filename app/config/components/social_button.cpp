/*
 * Builds a sign-in button by filling a glass button's parameters with a label and a leading
 * picture chosen by that label. The conversion is static and runs before the base is constructed,
 * so the picture is created first and handed over in the parameters. While loading, animated dots
 * take the picture's place. The Google and Apple widgets look for their image file at their first
 * paint and remember the outcome, falling back to a drawn form when it can't be read.
 */
#include "app/config/components/social_button.h"

#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vesk {

namespace {

// The whole label has to match, in any case: "APPLE" does, a longer phrase containing it doesn't.
bool isApple(const QString& label) { return label.compare(QLatin1String("apple"), Qt::CaseInsensitive) == 0; }
bool isGoogle(const QString& label) { return label.compare(QLatin1String("google"), Qt::CaseInsensitive) == 0; }

// A file that exists but holds no image Qt can read counts as absent, so the fallback is drawn.
bool readable(const QString& file) { return QFileInfo(file).isFile() && QImageReader(file).canRead(); }

// The providers' pictures are looked up when first painted: a button is built before it joins the
// root view that knows the asset folder.

// The Google picture where one is shipped, else a white tile with a "G".
class LetterTile final : public QWidget {
public:
    // The widget is rounded up to whole pixels while the drawing keeps the exact size: 22.5 gives
    // a widget of 23.
    explicit LetterTile(double size) : _size(size) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Unset means not looked up yet, a null image means looked up and not found. Either result
        // is kept, so later paints don't go back to the disk.
        if (!_picture) {
            const QString file = VeskAssets::of(this).path(QStringLiteral("icons/google_logo.png"));
            _picture = readable(file) ? QImage(file) : QImage();
        }
        if (!_picture->isNull()) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Fits the picture inside the square without distorting it: 200 by 100 at size 24
            // becomes 24 by 12, centred with 6 above and below.
            QRectF target(QPointF(), QSizeF(_picture->size()).scaled(QSizeF(_size, _size), Qt::KeepAspectRatio));
            target.moveCenter(QRectF(0, 0, _size, _size).center());
            p.drawImage(target, *_picture);
            return;
        }
        QPainterPath tile;
        // Inset by half a pixel so that the outline, one wide and centred on its path, stays
        // inside the tile.
        const QRectF box(0.5, 0.5, _size - 1, _size - 1);
        tile.addRoundedRect(box, 4, 4);
        p.fillPath(tile, Qt::white);
        p.setPen(QPen(VeskTheme::lightTheme().colorScheme.outline, 1));
        p.drawPath(tile);
        engine::TextStyle style = VeskTheme::lightTheme().textTheme.titleMedium;
        style.color = Qt::black;
        style.pixelSize = 0.7 * _size;
        style.weight = 700;
        style.letterSpacing = 0;
        style.lineHeight = 0;
        engine::TextLayout::paint(p, QRectF(0, 0, _size, _size), QStringLiteral("G"), style, Qt::AlignCenter);
    }

private:
    double _size;
    std::optional<QImage> _picture;
};

// The Apple picture where one is shipped, else the drawn mark.
class AppleMark final : public VeskIcon {
public:
    AppleMark(double size, std::optional<QColor> color) : VeskIcon(QStringLiteral("icons/apple.svg"), size, color) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!_looked) {
            // Set before the lookup, so it happens once whether or not the picture is found. The
            // path changes before the base paints, and without a picture the one from the
            // constructor stays.
            _looked = true;
            const QString picture = QStringLiteral("icons/apple_logo.png");
            if (readable(VeskAssets::of(this).path(picture))) setPath(picture);
        }
        VeskIcon::paintEvent(event);
    }

private:
    bool _looked = false;
};

} // namespace

QWidget* SocialButton::_buildFallbackIcon(const Params& params) {
    if (isGoogle(params.label)) return new LetterTile(params.iconSize);
    if (isApple(params.label)) return new AppleMark(params.iconSize, params.color);
    return new VeskIcon(QStringLiteral("icons/login.svg"), params.iconSize, params.color);
}

QWidget* SocialButton::_buildIcon(const Params& params) {
    QWidget* logo = nullptr;
    if (params.loading) {
        logo = new VeskDots(params.color, 4);
    } else {
        logo = _buildFallbackIcon(params);
    }
    // This overrides the colour given in the parameters. Both casts are tried because the logo may
    // be the mark or the loading dots; the one that doesn't fit yields null.
    if (isApple(params.label)) {
        // Whatever stands for the Apple logo is drawn in the glass's dark ink.
        if (auto* icon = qobject_cast<VeskIcon*>(logo)) icon->setColor(VeskColors::glassInk());
        if (auto* dots = qobject_cast<VeskDots*>(logo)) dots->setColor(VeskColors::glassInk());
    }
    // The logo's square, whatever its picture measures.
    auto* square = new QWidget;
    square->setAttribute(Qt::WA_TranslucentBackground);
    const int side = int(std::ceil(params.iconSize));
    // The height gives way to a taller logo, the width doesn't. With side 24, a logo 16 high sits
    // at y 4, while one 30 high makes the square 24 by 30 and sits at y 0.
    square->setFixedSize(side, std::max(side, logo->height()));
    logo->setParent(square);
    logo->move((side - logo->width()) / 2, (square->height() - logo->height()) / 2);
    return square;
}

GlassButton::Params SocialButton::glassParams(Params params) {
    GlassButton::Params g;
    // A missing height counts as 0 and gives medium, which is the smallest size used here.
    g.size = params.height.value_or(0) >= 46 ? GlassSize::large : GlassSize::medium;
    g.tone = GlassTone::clear;
    g.radius = 999;
    g.height = params.height;
    g.label = params.label;
    g.loading = params.loading;
    g.leading = _buildIcon(params);
    return g;
}

SocialButton::SocialButton(Params params, QWidget* parent) : GlassButton(glassParams(std::move(params)), parent) {}

} // namespace vesk
