#include "app/config/components/glass_panel.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cmath>

namespace vesk {

namespace {

// Three box blurs approach a Gaussian; applied to the alpha of a premultiplied image.
void blurAlpha(QImage& image, double sigma) {
    if (sigma <= 0) return;
    const int box = std::max(1, int(std::lround(sigma * std::sqrt(12.0 / 3.0 + 1.0) / 2.0)));
    const int w = image.width(), h = image.height();
    std::vector<int> line(size_t(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int horizontal = 1; horizontal >= 0; --horizontal) {
            const int n = horizontal ? w : h, lines = horizontal ? h : w;
            for (int l = 0; l < lines; ++l) {
                auto px = [&](int i) -> QRgb& {
                    return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                                      : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
                };
                for (int i = 0; i < n; ++i) line[size_t(i)] = qAlpha(px(i));
                int sum = 0;
                for (int i = -box; i <= box; ++i) sum += line[size_t(std::clamp(i, 0, n - 1))];
                for (int i = 0; i < n; ++i) {
                    const int a = sum / (2 * box + 1);
                    px(i) = qRgba(0, 0, 0, a);
                    sum += line[size_t(std::clamp(i + box + 1, 0, n - 1))] - line[size_t(std::clamp(i - box, 0, n - 1))];
                }
            }
        }
    }
}

// The blurred alpha of a rounded rectangle, cached by what it depends on.
QImage shadowMask(QSize size, double radius, double sigma) {
    static QCache<QString, QImage> cache(32);
    const QString key = QStringLiteral("%1x%2/%3/%4").arg(size.width()).arg(size.height()).arg(radius).arg(sigma);
    if (auto* hit = cache.object(key)) return *hit;
    const int pad = int(std::ceil(sigma * 3));
    QImage image(size + QSize(2 * pad, 2 * pad), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, size.width(), size.height()), radius, radius);
    }
    blurAlpha(image, sigma);
    cache.insert(key, new QImage(image));
    return image;
}

} // namespace

GlassPanel::GlassPanel(QWidget* child, double radius, std::optional<QMargins> padding, GlassRecipe recipe, double blur,
                       QWidget* parent)
    : QWidget(parent), _child(child), _radius(radius), _padding(padding.value_or(QMargins())), _recipe(std::move(recipe)),
      _blur(blur) {
    setAttribute(Qt::WA_TranslucentBackground);
    if (_child) _child->setParent(this);
}

int GlassPanel::shadowMargin(const GlassRecipe& recipe) {
    double margin = 0;
    for (const auto& s : recipe.shadows)
        margin = std::max(margin, s.blur * 3 + std::max(std::abs(s.offset.x()), std::abs(s.offset.y())));
    return int(std::ceil(margin));
}

QRect GlassPanel::glassRect() const {
    const int m = shadowMargin(_recipe);
    return rect().adjusted(m, m, -m, -m);
}

QSize GlassPanel::sizeHint() const {
    const int m = shadowMargin(_recipe);
    const QSize inner = _child ? _child->sizeHint() : QSize();
    return inner.grownBy(_padding) + QSize(2 * m, 2 * m);
}

void GlassPanel::resizeEvent(QResizeEvent*) {
    if (_child) _child->setGeometry(glassRect().marginsRemoved(_padding));
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, glassRect(), _radius, _recipe);
}

void GlassPanel::paint(QPainter& painter, const QRectF& rect, double radius, const GlassRecipe& recipe) {
    if (rect.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    for (const auto& shadow : recipe.shadows) {
        QImage mask = shadowMask(rect.size().toSize(), r, shadow.blur);
        // Colour the mask: keep its alpha, take the shadow's colour.
        QPainter tint(&mask);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(mask.rect(), shadow.color);
        tint.end();
        const double pad = (mask.width() - rect.width()) / 2;
        painter.drawImage(rect.topLeft() + shadow.offset - QPointF(pad, pad), mask);
    }
    QPainterPath shape;
    shape.addRoundedRect(rect, r, r);
    const double a = qDegreesToRadians(recipe.tintAngle - 90);
    const QPointF c = rect.center();
    const QPointF d(std::cos(a) * rect.width() / 2, std::sin(a) * rect.height() / 2);
    QLinearGradient gradient(c - d, c + d);
    for (const auto& stop : recipe.tint) gradient.setColorAt(stop.at, stop.color);
    painter.fillPath(shape, gradient);
    if (recipe.rimWidth > 0 && recipe.rim.alpha() > 0) {
        painter.setPen(QPen(recipe.rim, recipe.rimWidth));
        painter.setBrush(Qt::NoBrush);
        const double inset = recipe.rimWidth / 2;
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, r - inset), std::max(0.0, r - inset));
    }
    painter.restore();
}

} // namespace vesk
