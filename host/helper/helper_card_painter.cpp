#include "host/helper/helper_card_painter.h"

#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"

#include <QConicalGradient>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vesk::host {

using engine::colors::withOpacity;

namespace {

// The card's look. The close button's glass is a small copy of the host's glass recipes
// ("button" in the light appearance, "clear" in the dark one) until the host glass paints it.
struct CardStyle {
    QColor accent{46, 158, 143};
    QColor materialLight{246, 246, 247};
    QColor materialDark{44, 44, 46};
    double margin = 14;
    double rowSpacing = 10;
    double iconSize = 22;
    double closeSize = 22;
    double rowHeight = 46;
    double rowRadius = 10;
    double rowPadding = 12;
    double appIconSize = 28;
};

const CardStyle& style() {
    static const CardStyle s;
    return s;
}

QColor primary(bool dark) { return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217); }
QColor secondary(bool dark) { return dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128); }

QString symbol(const char* name) { return QStringLiteral(":/vesk/helper/") + QLatin1String(name) + QStringLiteral(".svg"); }

engine::TextStyle text(double size, int weight, const QColor& color) {
    engine::TextStyle t;
    t.pixelSize = size;
    t.weight = weight;
    t.color = color;
    return t;
}

// --- the close button's glass ---

struct Band {
    double dy, blur, spread;
    QColor color;
};

struct GlassLook {
    QColor tint[3];
    std::vector<Band> insets;
    Band glow, glowHover;
    Band drop, dropHover;
    QColor ringDark, ringLight, ringTop, ringBottom, ringInner;
    std::optional<std::pair<QColor, QColor>> halo;
};

QColor rgb(int r, int g, int b, double opacity = 1) { return withOpacity(QColor(r, g, b), opacity); }
QColor white(double opacity) { return withOpacity(Qt::white, opacity); }
QColor black(double opacity) { return withOpacity(Qt::black, opacity); }

const GlassLook& buttonLook() {
    static const GlassLook look{
        {QColor::fromRgbF(0.91f, 0.96f, 0.945f, 0.08f), QColor::fromRgbF(0.94f, 0.98f, 0.965f, 0.2f),
         QColor::fromRgbF(0.91f, 0.96f, 0.945f, 0.08f)},
        {{2, 2, 0, black(0.05)}, {-2, 2, 0, white(0.5)}},
        {0, 1.6, 4, rgb(207, 237, 228, 0.25)},
        {0, 0.8, 1.6, white(0.5)},
        {4, 2, -2, black(0.2)},
        {2.4, 0.8, -1.6, black(0.25)},
        rgb(3, 79, 70, 0.5), rgb(158, 217, 204, 0.1), rgb(217, 240, 232, 0.5), rgb(240, 250, 246, 0.5),
        rgb(217, 240, 232, 0.5),
        std::pair{QColor::fromRgbF(0.008f, 0.19f, 0.17f, 0.15f), rgb(3, 79, 70, 0.08)}};
    return look;
}

const GlassLook& clearLook() {
    static const GlassLook look{{white(0.07), white(0.15), white(0.07)},
                                {{2, 2, 0, black(0.18)}, {-2, 2, 0, white(0.22)}},
                                {0, 1.6, 4, rgb(158, 217, 204, 0.1)},
                                {0, 0.8, 1.6, white(0.22)},
                                {4, 2, -2, black(0.25)},
                                {2.4, 0.8, -1.6, black(0.3)},
                                rgb(158, 217, 204, 0.55), white(0.08), white(0.32), white(0.12), white(0.18),
                                std::nullopt};
    return look;
}

// A linear gradient in the CSS angle convention (0 up, 90 right) across `box`.
QLinearGradient cssGradient(double angle, const QRectF& box) {
    const double theta = angle * std::numbers::pi / 180;
    const double length = std::abs(box.height() * std::cos(theta)) + std::abs(box.width() * std::sin(theta));
    const QPointF delta(length * std::sin(theta) / 2, -std::cos(theta) * length / 2);
    return QLinearGradient(box.center() - delta, box.center() + delta);
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.width() <= 0 || rect.height() <= 0) return path;
    const double r = std::max(0.0, std::min(std::min(rect.width(), rect.height()) / 2, radius));
    path.addRoundedRect(rect, r, r);
    return path;
}

void insetBand(QPainter& p, const QRectF& rect, double radius, const Band& band, double opacity) {
    if (opacity <= 0) return;
    engine::ShadowPainter::Shadow shadow{withOpacity(band.color, band.color.alphaF() * opacity), band.blur / 2,
                                         QPointF(0, band.dy), band.spread, true};
    engine::ShadowPainter::paint(p, rect, radius, shadow);
}

// A capsule of glass: halo, drop, tint, glow, inner shadows, rim and sheen.
void paintGlass(QPainter& p, const QRectF& rect, const GlassLook& look, double em, double hover, double pressed) {
    const double w = rect.width(), h = rect.height();
    const double radius = std::min(w, h) / 2;
    const double rim = std::clamp(em / 16, 1.0, 4.0);
    p.save();
    const double scale = 1 - 0.025 * hover - 0.03 * pressed;
    p.translate(rect.center());
    p.scale(scale, scale);
    p.translate(-rect.center());

    if (look.halo) {
        const QRectF haloRect = QRectF(0, 0, w - em / 4, h - em / 4).translated(rect.center() - QPointF((w - em / 4) / 2, (h - em / 4) / 2))
                                    .translated(0, 0.375 * em * (1 - hover));
        QPainterPathStroker stroker;
        stroker.setWidth(em / 8);
        const QPainterPath ring = stroker.createStroke(roundedRect(haloRect.adjusted(em / 16, em / 16, -em / 16, -em / 16), radius));
        QLinearGradient gradient(haloRect.topLeft(), haloRect.bottomLeft());
        gradient.setColorAt(0, look.halo->first);
        gradient.setColorAt(1, look.halo->second);
        engine::ShadowPainter::paint(p, engine::BlurredShape{ring, gradient, std::clamp((0.125 - 0.0625 * hover) * em, 2.0, 12.0)});
    }

    const auto mix = [hover](double a, double b) { return a + (b - a) * hover; };
    const Band& rest = look.drop;
    const Band& hovered = look.dropHover;
    const double dy = mix(rest.dy, hovered.dy), blur = mix(rest.blur, hovered.blur), spread = mix(rest.spread, hovered.spread);
    for (const auto& [color, opacity] : {std::pair{rest.color, 1 - hover}, std::pair{hovered.color, hover}}) {
        if (opacity <= 0) continue;
        engine::ShadowPainter::paint(p, rect, radius,
                                     {withOpacity(color, color.alphaF() * opacity), blur / 2, QPointF(0, dy), spread, false});
    }

    const QPainterPath body = roundedRect(rect, radius);
    QLinearGradient tint = cssGradient(-75, rect);
    tint.setColorAt(0, look.tint[0]);
    tint.setColorAt(0.5, look.tint[1]);
    tint.setColorAt(1, look.tint[2]);
    p.fillPath(body, tint);

    insetBand(p, rect, radius, look.glow, 1 - hover);
    insetBand(p, rect, radius, look.glowHover, hover);
    for (auto it = look.insets.rbegin(); it != look.insets.rend(); ++it) insetBand(p, rect, radius, *it, 1);

    QLinearGradient vertical(rect.topLeft(), rect.bottomLeft());
    vertical.setColorAt(0, look.ringTop);
    vertical.setColorAt(1, look.ringBottom);
    QPen pen(QBrush(vertical), rim);
    pen.setMiterLimit(10);
    p.strokePath(body, pen);
    // Qt turns counter-clockwise where the design's angle turns clockwise; the stops are symmetric.
    QConicalGradient sweep(rect.center(), 75 + 50 * hover + 90);
    for (const auto& [at, color] : {std::pair{0.0, look.ringDark}, {0.05, look.ringLight}, {0.4, look.ringLight},
                                    {0.5, look.ringDark}, {0.6, look.ringLight}, {0.95, look.ringLight}, {1.0, look.ringDark}})
        sweep.setColorAt(at, color);
    pen.setBrush(sweep);
    p.strokePath(body, pen);
    QPen hairline(look.ringInner, rim / 2);
    hairline.setMiterLimit(10);
    p.strokePath(roundedRect(rect.adjusted(-rim / 4, -rim / 4, rim / 4, rim / 4), radius + rim / 2), hairline);

    const double innerW = w - rim, innerH = h - rim;
    const QRectF sheen(rect.center().x() - innerW / 2, rect.center().y() - innerH / 2, innerW, innerH);
    const QRectF box(sheen.x() - 0.3 * hover * innerW, sheen.y() - (0.5 - 0.2 * hover) * innerH, 2 * innerW, 2 * innerH);
    QLinearGradient light = cssGradient(180 * hover - 45, box);
    light.setColorAt(0, white(0));
    light.setColorAt(0.4, white(0.5));
    light.setColorAt(0.5, white(0.5));
    light.setColorAt(0.55, white(0));
    p.fillPath(roundedRect(sheen, std::max(0.0, radius - rim / 2)), light);
    p.restore();
}

// --- the card ---

void paintDeviceIcon(QPainter& p, const QRectF& rect, bool dark) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(primary(dark), 0.1));
    p.drawEllipse(rect);
    engine::SvgIcon::paint(p, rect.adjusted(6, 6, -6, -6), symbol("mic"), primary(dark));
}

void paintSwitch(QPainter& p, const QRectF& rect) {
    p.setPen(Qt::NoPen);
    p.setBrush(style().accent);
    p.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    const double knob = rect.height() - 4;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(rect.right() - 2 - knob, rect.top() + 2, knob, knob));
}

void paintRow(QPainter& p, const QRectF& row, const HelperCardContent& content) {
    const CardStyle& s = style();
    const bool dark = content.dark;
    const QRectF outline = row.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(primary(dark), 0.07));
    p.drawRoundedRect(outline, s.rowRadius, s.rowRadius);
    QPen dashes(withOpacity(s.accent, 0.55), 1);
    dashes.setDashPattern({4, 3});
    p.setPen(dashes);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, s.rowRadius, s.rowRadius);

    const double left = row.left() + s.rowPadding;
    double right = row.right() - s.rowPadding;
    const QRectF icon(left, row.center().y() - s.appIconSize / 2, s.appIconSize, s.appIconSize);
    if (content.kind == HelperKind::Accessibility) HelperCardPainter::paintAppIcon(p, icon, content);
    else paintDeviceIcon(p, icon, dark);

    // The trailing hint, laid out from the right.
    const engine::TextStyle hintStyle = text(11.5, QFont::Medium, secondary(dark));
    const double hintWidth = engine::TextLayout::measure(content.hint, hintStyle).width();
    if (content.kind == HelperKind::Accessibility) {
        const QRectF hint(right - hintWidth, row.top(), hintWidth, row.height());
        engine::TextLayout::paint(p, hint, content.hint, hintStyle, Qt::AlignRight | Qt::AlignVCenter, 1);
        const QRectF hand(hint.left() - 5 - 13, row.center().y() - 6.5, 13, 13);
        engine::SvgIcon::paint(p, hand, symbol("hand_draw"), secondary(dark));
        right = hand.left();
    } else {
        const QRectF toggle(right - 26, row.center().y() - 7.5, 26, 15);
        paintSwitch(p, toggle);
        const QRectF hint(toggle.left() - 6 - hintWidth, row.top(), hintWidth, row.height());
        engine::TextLayout::paint(p, hint, content.hint, hintStyle, Qt::AlignRight | Qt::AlignVCenter, 1);
        right = hint.left();
    }

    const engine::TextStyle nameStyle = text(13.5, QFont::DemiBold, primary(dark));
    const double nameLeft = icon.right() + 10;
    const QRectF name(nameLeft, row.top(), std::max(0.0, right - 8 - nameLeft), row.height());
    engine::TextLayout::paint(p, name, engine::TextLayout::elide(content.rowName, nameStyle, name.width()), nameStyle,
                              Qt::AlignLeft | Qt::AlignVCenter, 1);
}

} // namespace

QString helperAppName() {
    for (const QString& name : {QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName()})
        if (!name.isEmpty()) return name;
    return QStringLiteral("Vesk");
}

HelperCardContent helperCardContent(HelperKind kind, const QString& appName, const std::optional<QString>& inputDevice,
                                    bool dark) {
    HelperCardContent content;
    content.kind = kind;
    content.appName = appName;
    content.dark = dark;
    content.appIcon = QGuiApplication::windowIcon();
    if (kind == HelperKind::Accessibility) {
        content.sentence = QStringLiteral("Drag ") + appName + QStringLiteral(" into the Accessibility list, then turn its switch on.");
        content.rowName = appName;
        content.hint = QStringLiteral("Drag me");
    } else if (inputDevice && !inputDevice->isEmpty()) {
        content.sentence = QStringLiteral("Choose ") + *inputDevice
                           + QStringLiteral(" as the input device in this list, and check that it is not muted.");
        content.rowName = *inputDevice;
        content.hint = QStringLiteral("Set as default");
    } else {
        content.sentence = QStringLiteral("Connect a microphone, or turn on your sound card's input in this list.");
        content.rowName = QStringLiteral("Your microphone");
        content.hint = QStringLiteral("Switch it on");
    }
    return content;
}

void HelperCardPainter::paintAppIcon(QPainter& p, const QRectF& rect, const HelperCardContent& content) {
    if (!content.appIcon.isNull()) {
        content.appIcon.paint(&p, rect.toAlignedRect());
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style().accent);
    p.drawRoundedRect(rect, rect.width() * 0.225, rect.width() * 0.225);
    engine::TextLayout::paint(p, rect, content.appName.left(1).toUpper(), text(rect.height() * 0.55, QFont::Bold, Qt::white),
                              Qt::AlignCenter, 1);
    p.restore();
}

QRectF HelperCardPainter::closeButtonRect(const QRectF& card) {
    const CardStyle& s = style();
    const double rowOneHeight = card.height() - 2 * s.margin - s.rowSpacing - s.rowHeight;
    return {card.right() - s.margin - s.closeSize, card.top() + s.margin + (rowOneHeight - s.closeSize) / 2, s.closeSize,
            s.closeSize};
}

QRectF HelperCardPainter::rowRect(const QRectF& card) {
    const CardStyle& s = style();
    return {card.left() + s.margin, card.bottom() - s.margin - s.rowHeight, card.width() - 2 * s.margin, s.rowHeight};
}

void HelperCardPainter::paint(QPainter& p, const QRectF& card, const HelperCardContent& content, double closeHover,
                              double closePressed) {
    const CardStyle& s = style();
    const bool dark = content.dark;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    const QPainterPath outline = roundedRect(card, cornerRadius());
    p.fillPath(outline, dark ? s.materialDark : s.materialLight);
    p.strokePath(roundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius() - 0.5), QPen(withOpacity(primary(dark), 0.12), 1));
    p.setClipPath(outline);

    const QRectF close = closeButtonRect(card);
    const double rowOneTop = card.top() + s.margin;
    const double rowOneHeight = close.center().y() - rowOneTop;
    const QRectF icon(card.left() + s.margin, close.center().y() - s.iconSize / 2, s.iconSize, s.iconSize);
    p.setPen(Qt::NoPen);
    p.setBrush(s.accent);
    p.drawEllipse(icon);
    engine::SvgIcon::paint(p, QRectF(icon.center() - QPointF(5.5, 5.5), QSizeF(11, 11)),
                           symbol(content.kind == HelperKind::Accessibility ? "arrow_up" : "mic"), Qt::white);

    const double sentenceLeft = icon.right() + 10;
    const QRectF sentence(sentenceLeft, rowOneTop - 4, close.left() - 12 - sentenceLeft, 2 * rowOneHeight + 8);
    engine::TextLayout::paint(p, sentence, content.sentence, text(12.5, QFont::Medium, primary(dark)),
                              Qt::AlignLeft | Qt::AlignVCenter, 2);

    paintGlass(p, close, dark ? clearLook() : buttonLook(), 11, closeHover, closePressed);
    engine::SvgIcon::paint(p, QRectF(close.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), symbol("xmark"), secondary(dark));

    paintRow(p, rowRect(card), content);
    p.restore();
}

} // namespace vesk::host
