/*
 * Composes the texts of the helper card and draws it with the caller's QPainter, keeping no card
 * state between calls. helperCardContent() settles the wording for one card; paint() then draws
 * the material, the round icon and the sentence, and leaves the framed lower row to paintRow().
 * The close button is not drawn here: its rectangle, style and symbol are only supplied to the
 * caller. Its rectangle still steers paint(), which aligns the icon and sentence to it.
 */
#include "host/helper/helper_card_painter.h"

#include "engine/colors.h"
#include "engine/painter_state_guard.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"
#include "host/glass/glass_shapes.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vesk::host {

using engine::colors::withOpacity;

namespace {

// The card's look.
struct CardStyle {
    QColor accent{46, 158, 143};
    QColor materialLight{246, 246, 247};
    QColor materialDark{44, 44, 46};
    // The vertical sizes share the card's height. At 112, two margins of 14, the spacing of 10 and
    // the row of 46 leave 28 for the first row, which must hold the icon and the close button,
    // both 22 high.
    double margin = 14;
    double rowSpacing = 10;
    double iconSize = 22;
    double closeSize = 22;
    double rowHeight = 46;
    double rowRadius = 10;
    double rowPadding = 12;
    double appIconSize = 28;
};

// Built on the first call and read-only afterwards, so painting and geometry use the same sizes.
const CardStyle& style() {
    static const CardStyle s;
    return s;
}

// The alpha of 217 is about 85% opacity; the secondary ink has 140 (55%) on dark and 128 (50%) on
// light.
QColor primary(bool dark) { return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217); }
QColor secondary(bool dark) { return dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128); }

QString symbol(const char* name) {
    return QStringLiteral(":/vesk/helper/") + QLatin1String(name) + QStringLiteral(".svg");
}

engine::TextStyle text(double size, int weight, const QColor& color) {
    engine::TextStyle t;
    t.pixelSize = size;
    t.weight = weight;
    t.color = color;
    return t;
}

// --- the card ---

void paintDeviceIcon(QPainter& p, const QRectF& rect, bool dark) {
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(primary(dark), 0.1));
    p.drawEllipse(rect);
    engine::SvgIcon::paint(p, rect.adjusted(6, 6, -6, -6), symbol("mic"), primary(dark));
}

// Draws the "on" position only. A 26 × 15 rectangle gives a knob of 11 that starts 13 from the
// left, leaving a gap of 2 above, below and to the right.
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
    // A pen of width 1 is centred on its path, so the half-pixel inset keeps the whole dashed line
    // inside the row and on whole pixels at scale 1.
    const QRectF outline = row.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(primary(dark), 0.07));
    p.drawRoundedRect(outline, s.rowRadius, s.rowRadius);
    QPen dashes(withOpacity(s.accent, 0.55), 1);
    // Dash lengths are multiples of the pen width; with width 1 that is 4 drawn, 3 left open.
    dashes.setDashPattern({4, 3});
    p.setPen(dashes);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, s.rowRadius, s.rowRadius);

    const double left = row.left() + s.rowPadding;
    // The right end of the space still free: 426 on a 452 wide card at x = 0. Each branch below
    // moves it left past what it drew, and the name gets the rest.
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
        // On the same card the switch spans 400 to 426 and the hint ends at 394, so a longer hint
        // grows towards the name and never under the switch.
        const QRectF toggle(right - 26, row.center().y() - 7.5, 26, 15);
        paintSwitch(p, toggle);
        const QRectF hint(toggle.left() - 6 - hintWidth, row.top(), hintWidth, row.height());
        engine::TextLayout::paint(p, hint, content.hint, hintStyle, Qt::AlignRight | Qt::AlignVCenter, 1);
        right = hint.left();
    }

    const engine::TextStyle nameStyle = text(13.5, QFont::DemiBold, primary(dark));
    const double nameLeft = icon.right() + 10;
    // A long hint can leave less than nothing for the name; the lower bound of 0 keeps a negative
    // width out of the rectangle and out of elide().
    const QRectF name(nameLeft, row.top(), std::max(0.0, right - 8 - nameLeft), row.height());
    engine::TextLayout::paint(p, name, engine::TextLayout::elide(content.rowName, nameStyle, name.width()), nameStyle,
                              Qt::AlignLeft | Qt::AlignVCenter, 1);
}

} // namespace

QString helperAppName() {
    // Qt's display name itself falls back to the application name, so the literal below is reached
    // only when both are empty.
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
    // Taken when the content is built, so a later change of the window icon does not reach this
    // card. A null icon is allowed: paintAppIcon() then draws the initial.
    content.appIcon = QGuiApplication::windowIcon();
    if (kind == HelperKind::Accessibility) {
        content.sentence = QStringLiteral("Drag ") + appName
                           + QStringLiteral(" into the Accessibility list, then turn its switch on.");
        content.rowName = appName;
        content.hint = QStringLiteral("Drag me");
    } else if (inputDevice && !inputDevice->isEmpty()) {
        // Reached only with a non-empty device name; a device known by an empty name gets the
        // general microphone text below, not a sentence with a gap.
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
        // QIcon paints into whole pixels, so the rectangle is widened outwards to the nearest
        // integers.
        content.appIcon.paint(&p, rect.toAlignedRect());
        return;
    }
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(style().accent);
    p.drawRoundedRect(rect, rect.width() * 0.225, rect.width() * 0.225);
    // With an empty application name left(1) is empty too, and just the accent square remains.
    engine::TextLayout::paint(p, rect, content.appName.left(1).toUpper(),
                              text(rect.height() * 0.55, QFont::Bold, Qt::white), Qt::AlignCenter, 1);
}

QRectF HelperCardPainter::closeButtonRect(const QRectF& card) {
    const CardStyle& s = style();
    // Height left for the first row: 112 - 28 - 10 - 46 = 28. The 22 high button is centred in it,
    // at y = 17, and its left edge is at 452 - 14 - 22 = 416.
    const double rowOneHeight = card.height() - 2 * s.margin - s.rowSpacing - s.rowHeight;
    return {card.right() - s.margin - s.closeSize, card.top() + s.margin + (rowOneHeight - s.closeSize) / 2,
            s.closeSize, s.closeSize};
}

QRectF HelperCardPainter::rowRect(const QRectF& card) {
    const CardStyle& s = style();
    // Measured up from the bottom edge: 112 - 14 - 46 puts the row at y = 52, with a width of 424.
    return {card.left() + s.margin, card.bottom() - s.margin - s.rowHeight, card.width() - 2 * s.margin, s.rowHeight};
}

GlassButtonStyle HelperCardPainter::closeButtonStyle(bool dark) {
    GlassButtonStyle button;
    button.recipe = dark ? GlassRecipe::clear() : GlassRecipe::button();
    // Must follow the choice of recipe, which would overwrite the ink.
    button.recipe.ink = secondary(dark);
    button.em = style().closeSize / 2;
    return button;
}

QString HelperCardPainter::closeSymbolPath() { return symbol("xmark"); }

void HelperCardPainter::paint(QPainter& p, const QRectF& card, const HelperCardContent& content) {
    const CardStyle& s = style();
    const bool dark = content.dark;
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    const QPainterPath outline = GlassShape::path(card, cornerRadius());
    p.fillPath(outline, dark ? s.materialDark : s.materialLight);
    p.strokePath(GlassShape::path(card, cornerRadius(), 0.5), QPen(withOpacity(primary(dark), 0.12), 1));
    // Set after the border is stroked, so the clip limits only the content that follows.
    p.setClipPath(outline);

    const QRectF close = closeButtonRect(card);
    const double rowOneTop = card.top() + s.margin;
    // This is half of the first row, from its top to the button's centre: 28 - 14 = 14. The
    // sentence's height below doubles it.
    const double rowOneHeight = close.center().y() - rowOneTop;
    const QRectF icon(card.left() + s.margin, close.center().y() - s.iconSize / 2, s.iconSize, s.iconSize);
    p.setPen(Qt::NoPen);
    p.setBrush(s.accent);
    p.drawEllipse(icon);
    engine::SvgIcon::paint(p, QRectF(icon.center() - QPointF(5.5, 5.5), QSizeF(11, 11)),
                           symbol(content.kind == HelperKind::Accessibility ? "arrow_up" : "mic"), Qt::white);

    const double sentenceLeft = icon.right() + 10;
    // The extra 4 above and below give two lines room without moving their centre: y runs from 10
    // to 46, around the button's centre at 28. The width is 416 - 12 - 46 = 358.
    const QRectF sentence(sentenceLeft, rowOneTop - 4, close.left() - 12 - sentenceLeft, 2 * rowOneHeight + 8);
    engine::TextLayout::paint(p, sentence, content.sentence, text(12.5, QFont::Medium, primary(dark)),
                              Qt::AlignLeft | Qt::AlignVCenter, 2);

    paintRow(p, rowRect(card), content);
}

} // namespace vesk::host
