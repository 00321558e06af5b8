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

bool isApple(const QString& label) { return label.compare(QLatin1String("apple"), Qt::CaseInsensitive) == 0; }
bool isGoogle(const QString& label) { return label.compare(QLatin1String("google"), Qt::CaseInsensitive) == 0; }

// A white tile with a "G", for when the provider's picture is missing.
class LetterTile final : public QWidget {
public:
    explicit LetterTile(double size) : _size(size) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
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
};

bool readable(const QString& path) {
    const QString file = VeskAssets::path(path);
    return QFileInfo(file).isFile() && QImageReader(file).canRead();
}

} // namespace

QWidget* SocialButton::_buildFallbackIcon(const Params& params) {
    if (isGoogle(params.label)) return new LetterTile(params.iconSize);
    if (isApple(params.label)) return new VeskIcon(QStringLiteral("icons/apple.svg"), params.iconSize, params.color);
    return new VeskIcon(QStringLiteral("icons/login.svg"), params.iconSize, params.color);
}

QWidget* SocialButton::_buildIcon(const Params& params) {
    QWidget* logo = nullptr;
    if (params.loading) {
        logo = new VeskDots(params.color, 4);
    } else if (isGoogle(params.label) && readable(QStringLiteral("icons/google_logo.png"))) {
        logo = new VeskImage(QStringLiteral("icons/google_logo.png"), QSizeF(params.iconSize, params.iconSize));
    } else if (isApple(params.label) && readable(QStringLiteral("icons/apple_logo.png"))) {
        logo = new VeskIcon(QStringLiteral("icons/apple_logo.png"), params.iconSize);
    } else {
        logo = _buildFallbackIcon(params);
    }
    if (isApple(params.label)) {
        // Whatever stands for the Apple logo is drawn in the glass's dark ink.
        if (auto* icon = qobject_cast<VeskIcon*>(logo)) icon->setColor(VeskColors::glassInk());
        if (auto* dots = qobject_cast<VeskDots*>(logo)) dots->setColor(VeskColors::glassInk());
    }
    // The logo's square, whatever its picture measures.
    auto* square = new QWidget;
    square->setAttribute(Qt::WA_TranslucentBackground);
    const int side = int(std::ceil(params.iconSize));
    square->setFixedSize(side, std::max(side, logo->height()));
    logo->setParent(square);
    logo->move((side - logo->width()) / 2, (square->height() - logo->height()) / 2);
    return square;
}

GlassButton::Params SocialButton::glassParams(Params params) {
    GlassButton::Params g;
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
