/*
 * Plays a looping slide show of mock app windows that tilt in, have text typed into them and tilt
 * out, above a small animated pill and a dock of logos. frame() turns an area and a time into a
 * ShowcaseFrame, and paint(), changed() and bounds() all start from that frame, so what is drawn
 * and what is reported as changed follow the same geometry. The animation keeps no running state:
 * everything comes from the time passed since _startedAt. What is kept are pictures: the window
 * layer inside the carousel, the rendered logos in a static hash, and the pill body and resting
 * dock in PictureCache. The layer is reused only while app, scale and sub-pixel phase match, and
 * repainted in part while text is typed.
 */
#include "app/view/auth/widgets/right_panel/components/app_showcase_carousel.h"

#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/blur.h"
#include "engine/curves.h"
#include "engine/device_pixels.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "engine/text_layout.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

using engine::PainterStateGuard;
using engine::TextLayout;
using engine::TextStyle;

// Goes through fromRgba because QColor's constructor from a QRgb ignores the alpha byte. The
// constants therefore need their leading FF to be opaque.
QColor argb(QRgb v) { return QColor::fromRgba(v); }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Times are milliseconds within one slide. kEnterMs is the length of the exit as well, so a window
// is gone at 4180 + 420 = 4600 ms; a kCycle shorter than that would cut the exit off.
constexpr double kEnterMs = 420;
constexpr double kExitStartMs = 4180;
// Typing ends at 1000 + 1900 = 2900 ms, which is also kListenEndMs, so the pill's bars start to
// fade when the last letter appears. Change these values together or the two drift apart.
constexpr double kTypeStartMs = 1000;
constexpr double kTypeMs = 1900;
// Equal to kEnterMs: the bars begin to show once the window has stopped moving.
constexpr double kListenStartMs = 420;
constexpr double kListenEndMs = 2900;
constexpr double kPillFadeMs = 220;
constexpr double kDockMs = 320;
constexpr double kTravel = 230;
// In radians, about -3.15 degrees. It is used with the same sign for entering and leaving, while
// the sideways travel goes from +230 to -230.
constexpr double kTilt = -0.055;

constexpr double kLogo = 34;
constexpr double kLogoGap = 5;
constexpr double kDotSize = 4;
constexpr double kDotGap = 4;
// Together with the logo and dot sizes these give the dock a height of 9 + 34 + 4 + 4 + 6 = 57,
// and a width of 12 + 6 * 44 + 12 = 288 for six apps.
constexpr double kDockPadLeft = 12, kDockPadTop = 9, kDockPadRight = 12, kDockPadBottom = 6;
constexpr double kColumnGap = 14;
constexpr QSizeF kCompactPill{74, 26};
constexpr QSizeF kFullPill{118, 42};

TextStyle windowText(double size = 11.5, QRgb color = 0xFF3A3A3A, int weight = 400, double lineHeight = 1.5) {
    return interStyle(size, weight, argb(color), 0, lineHeight);
}

// codeWindow() repeats the 11 and 1.45 to place its rows 15.95 apart, so a change to the size or
// line height here has to be made there too.
TextStyle mono(QRgb color) {
    TextStyle s;
    s.family = QStringLiteral("DejaVu Sans Mono");
    s.pixelSize = 11;
    s.lineHeight = 1.45;
    s.color = argb(color);
    return s;
}

void text(QPainter& p, const QRectF& r, const QString& s, const TextStyle& style,
          Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    TextLayout::paint(p, r, s, style, align);
}

double textWidth(const QString& s, const TextStyle& style) { return TextLayout::measure(s, style).width(); }

// The dictated text with its caret, or the placeholder at 38 % while nothing is typed.
QRectF dictatedText(QPainter& p, const QRectF& r, const QString& s, bool typing, const QString& placeholder,
                    const TextStyle& style) {
    // In the first moments of typing the count of visible letters can still round to zero. The
    // placeholder then stays, without a caret, even though typing is already true.
    if (s.isEmpty()) {
        QColor c = style.color.isValid() ? style.color : argb(0xFFA0A0A0);
        // Multiplies the alpha the colour already has, so a translucent style becomes fainter
        // still instead of jumping to a fixed 38 %.
        c.setAlphaF(c.alphaF() * 0.38);
        TextLayout::paint(p, r, placeholder, withColor(style, c));
        return r;
    }
    // The caret is part of the laid-out string, so it follows the last letter through line wraps
    // without being positioned separately.
    TextLayout::paint(p, r, typing ? s + QLatin1Char('|') : s, style);
    return r;
}

void rule(QPainter& p, double x0, double x1, double y, QRgb color) {
    // The line covers the unit above y, so passing a header's bottom edge draws it inside the
    // header and leaves the content below untouched.
    p.fillRect(QRectF(x0, y - 1, x1 - x0, 1), argb(color));
}

void roundBox(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void outlineBox(QPainter& p, const QRectF& r, double radius, const QColor& color, double width = 1.2) {
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, radius, radius);
}

// Small line glyphs standing for toolbar icons: centred on `c`, `size` across.
enum class Glyph { square, circle, lines, grid, check, plus, smiley, send, minus, cross, dots, undo, bold };

// Sets the painter's pen and brush and leaves them that way, like roundBox() and outlineBox().
// Code that draws shapes afterwards has to set its own.
void glyph(QPainter& p, QPointF c, double size, Glyph g, const QColor& color) {
    const double h = size / 2;
    const QRectF box(c.x() - h, c.y() - h, size, size);
    QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (g) {
    case Glyph::square: p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2); break;
    case Glyph::circle: p.drawEllipse(box.adjusted(1, 1, -1, -1)); break;
    case Glyph::lines:
        // The third line is shorter by half the size, like the end of a paragraph. At size 12 the
        // rows sit 2, 6.8 and 11.6 below the top, and the last one stops 6 earlier.
        for (int i = 0; i < 3; ++i) p.drawLine(QPointF(box.left() + 1, box.top() + 2 + i * h * 0.8),
                                               QPointF(box.right() - 1 - (i == 2 ? h : 0), box.top() + 2 + i * h * 0.8));
        break;
    case Glyph::grid:
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) p.drawRect(QRectF(box.left() + 1 + i * h, box.top() + 1 + j * h, h - 2, h - 2));
        break;
    case Glyph::check:
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(c.x() - h * 0.45, c.y()), QPointF(c.x() - h * 0.1, c.y() + h * 0.35),
                                  QPointF(c.x() + h * 0.5, c.y() - h * 0.35)}));
        break;
    case Glyph::plus:
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        p.drawLine(QPointF(c.x() - h * 0.45, c.y()), QPointF(c.x() + h * 0.45, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - h * 0.45), QPointF(c.x(), c.y() + h * 0.45));
        break;
    case Glyph::smiley:
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // From 200 over a span of 140 degrees the arc passes 270, the bottom, which makes the
        // smile.
        p.drawArc(QRectF(c.x() - h * 0.45, c.y() - h * 0.3, h * 0.9, h * 0.8), 200 * 16, 140 * 16);
        break;
    case Glyph::send:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The fourth point lies inside the left edge and cuts the notch that makes the triangle a
        // paper plane.
        p.drawPolygon(QPolygonF({QPointF(box.left() + 1, box.top() + 1), QPointF(box.right(), c.y()),
                                 QPointF(box.left() + 1, box.bottom() - 1), QPointF(box.left() + h * 0.5, c.y())}));
        break;
    case Glyph::minus: p.drawLine(QPointF(box.left() + 1, c.y()), QPointF(box.right() - 1, c.y())); break;
    case Glyph::cross:
        p.drawLine(box.topLeft() + QPointF(1.5, 1.5), box.bottomRight() - QPointF(1.5, 1.5));
        p.drawLine(box.topRight() + QPointF(-1.5, 1.5), box.bottomLeft() + QPointF(1.5, -1.5));
        break;
    case Glyph::dots:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(c.x() + i * h * 0.7, c.y()), 1.2, 1.2);
        break;
    case Glyph::undo:
        p.drawArc(box.adjusted(1, 2, -1, 0), 30 * 16, 150 * 16);
        break;
    case Glyph::bold: {
        // Only the font is taken from this style. The letter is drawn in the pen's colour set
        // above, so the 0 given as colour has no effect.
        QFont f = TextLayout::font(windowText(size, 0, 800));
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("B"));
        break;
    }
    }
}

// --- the six mock windows

QRectF chatWindow(QPainter& p, const QRectF& r, const QString& s, bool typing) {
    const QString contact = QString::fromLatin1(showcase_names::kChatContact);
    const QRectF side(r.left(), r.top(), 34, r.height());
    p.fillRect(side, argb(0xFF3F0E40));
    const Glyph icons[] = {Glyph::square, Glyph::lines, Glyph::circle, Glyph::check};
    for (int i = 0; i < 4; ++i) {
        QColor c = Qt::white;
        if (i > 0) c.setAlphaF(0.54);
        glyph(p, QPointF(side.center().x(), side.top() + 20 + i * 28), 13, icons[i], c);
    }
    const double left = side.right();
    const QRectF header(left + 14, r.top(), r.right() - left - 14, 36);
    text(p, header, contact, windowText(12.5, 0xFF1D1C1D, 700, 0));
    rule(p, left, r.right(), r.top() + 36, 0xFFEDEDED);

    const QRectF avatar(left + 14, r.top() + 36 + 14, 26, 26);
    roundBox(p, avatar, 6, argb(0xFF5B8DEF));
    text(p, avatar, contact.left(1), interStyle(12, 700, Qt::white), Qt::AlignCenter);
    text(p, QRectF(avatar.right() + 10, avatar.top(), r.right() - avatar.right() - 24, 26),
         QStringLiteral("This conversation is just between @") + contact + QStringLiteral(" and you."),
         windowText(10.5, 0xFF616061, 400, 0));

    const QRectF composer(left + 12, r.bottom() - 12 - 62, r.right() - left - 24, 62);
    outlineBox(p, composer, 7, argb(0xFFDDDDDD), 1);
    // The composer is 62 high; taking 7 off the top and 22 off the bottom leaves 33, two lines of
    // 11 * 1.5 = 16.5 each. The 22 keeps the text clear of the button row.
    const QRectF typed = dictatedText(p, composer.adjusted(10, 7, -10, -22), s, typing,
                                      QStringLiteral("Message ") + contact, windowText(11));
    const double rowY = composer.bottom() - 12;
    glyph(p, QPointF(composer.left() + 16, rowY), 12, Glyph::plus, argb(0xFF616061));
    glyph(p, QPointF(composer.left() + 34, rowY), 12, Glyph::smiley, argb(0xFF616061));
    const QRectF send(composer.right() - 8 - 28, rowY - 10, 28, 20);
    const bool hasText = !s.isEmpty();
    // The button turns green with the first letter and not with the start of typing, so it changes
    // in the same frame in which the placeholder goes away.
    roundBox(p, send, 4, argb(hasText ? 0xFF007A5A : 0xFFE8E8E8));
    glyph(p, send.center(), 10, Glyph::send, hasText ? QColor(Qt::white) : argb(0xFF9A9A9A));
    return typed;
}

QRectF mailWindow(QPainter& p, const QRectF& r, const QString& s, bool typing) {
    const QRectF bar(r.left(), r.top(), r.width(), 32);
    p.fillRect(bar, argb(0xFF2E2E2E));
    text(p, bar.adjusted(12, 0, 0, 0), QStringLiteral("New Message"), interStyle(11.5, 600, Qt::white));
    glyph(p, QPointF(bar.right() - 38, bar.center().y()), 10, Glyph::minus, Qt::white);
    glyph(p, QPointF(bar.right() - 18, bar.center().y()), 10, Glyph::cross, Qt::white);

    // One line of 11.5 text at 1.5 line height with 9 above and below, 35.25 in all. With the 32
    // high bar and two such fields, the message starts 10 below 102.5.
    const double fieldH = 9 + 11.5 * 1.5 + 9;
    const TextStyle fieldStyle = windowText(11.5, 0xFF3A3A3A, 400, 0);
    const QRectF to(r.left() + 12, bar.bottom(), r.width() - 24, fieldH);
    text(p, to, QString::fromLatin1(showcase_names::kMailRecipient), fieldStyle);
    text(p, to, QStringLiteral("Cc  Bcc"), windowText(10.5, 0xFF9A9A9A, 400, 0), Qt::AlignRight | Qt::AlignVCenter);
    rule(p, r.left(), r.right(), to.bottom(), 0xFFEDEDED);
    const QRectF subject(to.left(), to.bottom(), to.width(), fieldH);
    text(p, subject, QStringLiteral("Meeting reschedule"), fieldStyle);
    rule(p, r.left(), r.right(), subject.bottom(), 0xFFEDEDED);

    const double footH = 40;
    const QRectF typed =
        dictatedText(p, QRectF(r.left() + 12, subject.bottom() + 10, r.width() - 24, r.bottom() - footH - subject.bottom() - 10),
                     s, typing, QStringLiteral("Compose email"), windowText(11));
    const TextStyle sendStyle = interStyle(11.5, 700, Qt::white);
    // The button's width follows the measured label plus 14 on each side, and the icons to its
    // right are placed from its edge, so a different label moves them along.
    const double sendW = textWidth(QStringLiteral("Send"), sendStyle) + 28;
    const QRectF send(r.left() + 12, r.bottom() - footH + 8, sendW, 26);
    roundBox(p, send, 6, argb(0xFF1A73E8));
    text(p, send, QStringLiteral("Send"), sendStyle, Qt::AlignCenter);
    const Glyph icons[] = {Glyph::bold, Glyph::smiley, Glyph::square};
    for (int i = 0; i < 3; ++i)
        glyph(p, QPointF(send.right() + 20 + i * 24, send.center().y()), 12, icons[i], argb(0xFF5F6368));
    return typed;
}

QRectF pageWindow(QPainter& p, const QRectF& r, const QString& s, bool typing) {
    const QRectF header(r.left(), r.top(), r.width(), 30);
    p.fillRect(header, argb(0xFFFBFBFA));
    rule(p, r.left(), r.right(), header.bottom(), 0xFFEDEDED);
    text(p, header.adjusted(12, 0, 0, 0), QStringLiteral("Product  /  Weekly update"),
         windowText(10.5, 0xFF8A8781, 400, 0));
    glyph(p, QPointF(header.right() - 18, header.center().y()), 12, Glyph::dots, argb(0xFF8A8781));
    const QRectF page = QRectF(r.left(), header.bottom(), r.width(), r.bottom() - header.bottom()).adjusted(26, 22, -26, -16);
    const TextStyle title = windowText(20, 0xFF2F2F2E, 800, 0);
    // The title is measured so that the text below starts 14 under its real height, whatever font
    // is in use. The same height is taken off the text box to keep its bottom inside the page.
    const double titleH = TextLayout::measure(QStringLiteral("Weekly update"), title).height();
    text(p, QRectF(page.left(), page.top(), page.width(), titleH), QStringLiteral("Weekly update"), title);
    return dictatedText(p, QRectF(page.left(), page.top() + titleH + 14, page.width(), page.height() - titleH - 14), s,
                        typing, QStringLiteral("Type '/' for commands"), windowText(11.5));
}

QRectF noteWindow(QPainter& p, const QRectF& r, const QString& s, bool typing) {
    const QRectF bar(r.left(), r.top(), r.width(), 34);
    p.fillRect(bar, argb(0xFFF6F6F6));
    rule(p, r.left(), r.right(), bar.bottom(), 0xFFE4E4E4);
    const Glyph icons[] = {Glyph::grid, Glyph::check, Glyph::bold};
    for (int i = 0; i < 3; ++i)
        glyph(p, QPointF(bar.left() + 20 + i * 26, bar.center().y()), 13, icons[i], argb(0xFF7A7A7A));
    glyph(p, QPointF(bar.right() - 20, bar.center().y()), 13, Glyph::square, argb(0xFFE0A200));
    const QRectF note = QRectF(r.left(), bar.bottom(), r.width(), r.bottom() - bar.bottom()).adjusted(20, 18, -20, -16);
    const TextStyle today = windowText(15, 0xFF1D1D1F, 700, 0);
    const double todayH = TextLayout::measure(QStringLiteral("Today"), today).height();
    text(p, QRectF(note.left(), note.top(), note.width(), todayH), QStringLiteral("Today"), today);
    const TextStyle when = windowText(9.5, 0xFFA1A1A6, 400, 0);
    const double whenH = TextLayout::measure(QStringLiteral("Yesterday, 9:41 AM"), when).height();
    text(p, QRectF(note.left(), note.top() + todayH, note.width(), whenH), QStringLiteral("Yesterday, 9:41 AM"), when);
    // Heading and date are stacked by their measured heights, and the note takes what is left
    // between this point and the bottom margin.
    const double y = note.top() + todayH + whenH + 12;
    return dictatedText(p, QRectF(note.left(), y, note.width(), note.bottom() - y), s, typing,
                        QStringLiteral("Start a note"), windowText(11.5));
}

QRectF codeWindow(QPainter& p, const QRectF& r, const QString& s, bool typing) {
    p.fillRect(r, argb(0xFF1E1E1E));
    const QRectF tabs(r.left(), r.top(), r.width(), 30);
    p.fillRect(tabs, argb(0xFF252526));
    const TextStyle tabStyle = windowText(10.5, 0xFFD4D4D4, 400, 0);
    const QRectF tab(r.left(), r.top(), textWidth(QStringLiteral("uploader.ts"), tabStyle) + 28, 30);
    p.fillRect(tab, argb(0xFF1E1E1E));
    text(p, tab, QStringLiteral("uploader.ts"), tabStyle, Qt::AlignCenter);

    const QRectF body = QRectF(r.left(), tabs.bottom(), r.width(), r.bottom() - tabs.bottom()).adjusted(12, 14, -14, -14);
    const TextStyle gutter = mono(0xFF6E7681);
    // Has to equal the pixel size times the line height in mono(). It spaces the gutter numbers
    // and the code rows alike, which keeps number and line level.
    const double lineH = 11 * 1.45;
    // Measured on one sample because the numbers shown are 12 to 14, all two digits in a
    // monospaced font. Numbers with more digits would need a wider sample.
    const double gutterW = textWidth(QStringLiteral("14"), gutter);
    for (int i = 0; i < 3; ++i)
        text(p, QRectF(body.left(), body.top() + i * lineH, gutterW, lineH), QString::number(12 + i), gutter,
             Qt::AlignRight | Qt::AlignVCenter);
    const double x = body.left() + gutterW + 14;
    const CodeLines lines = codeWindowLines(s, typing);
    const TextStyle comment = mono(0xFF6A9955);
    const QString shown[] = {lines.first, lines.second};
    for (int i = 0; i < 2; ++i) {
        // The caret is added to the line codeWindowLines() names. Unlike dictatedText() there is
        // no placeholder, so a caret stands on the empty first line as soon as typing is true.
        const QString line = shown[i] + (lines.caretLine == i ? QStringLiteral("|") : QString());
        text(p, QRectF(x, body.top() + i * lineH, body.right() - x, lineH), line, comment);
    }
    // The fixed statement takes the third row, so dictated code has exactly two rows to fill and a
    // longer text would have no place.
    text(p, QRectF(x, body.top() + 2 * lineH, body.right() - x, lineH), QStringLiteral("await retryUpload(file);"),
         mono(0xFF9CDCFE));
    return QRectF(x, body.top(), body.right() - x, 2 * lineH);
}

QRectF documentWindow(QPainter& p, const QRectF& r, const QString& s, bool typing) {
    const QRectF header(r.left(), r.top(), r.width(), 34);
    p.fillRect(header, argb(0xFFF9FBFD));
    roundBox(p, QRectF(header.left() + 12, header.center().y() - 8, 12, 16), 2, argb(0xFF1A73E8));
    text(p, header.adjusted(32, 0, 0, 0), QStringLiteral("Pilot results"), windowText(11.5, 0xFF3C4043, 400, 0));
    const TextStyle shareStyle = interStyle(10, 600, Qt::white);
    const double shareW = textWidth(QStringLiteral("Share"), shareStyle) + 24;
    const QRectF share(header.right() - 12 - shareW, header.center().y() - 11, shareW, 22);
    roundBox(p, share, 12, argb(0xFF1A73E8));
    text(p, share, QStringLiteral("Share"), shareStyle, Qt::AlignCenter);

    const QRectF tools(r.left(), header.bottom(), r.width(), 26);
    p.fillRect(tools, argb(0xFFEDF2FA));
    rule(p, r.left(), r.right(), tools.bottom(), 0xFFE1E7F0);
    const Glyph icons[] = {Glyph::undo, Glyph::undo, Glyph::square, Glyph::bold, Glyph::bold, Glyph::lines};
    for (int i = 0; i < 6; ++i)
        glyph(p, QPointF(tools.left() + 18 + i * (10 + 14), tools.center().y()), 10, icons[i], argb(0xFF444746));

    const QRectF area(r.left(), tools.bottom(), r.width(), r.bottom() - tools.bottom());
    p.fillRect(area, argb(0xFFF8F9FA));
    // The sheet has no bottom margin: it runs to the window's lower edge, as a page that continues
    // below would.
    const QRectF sheet = area.adjusted(26, 12, -26, 0);
    p.fillRect(sheet, Qt::white);
    return dictatedText(p, sheet.adjusted(22, 20, -22, -8), s, typing, QStringLiteral("Start writing"),
                        windowText(11.5, 0xFF3A3A3A, 400, 1.6));
}

engine::ShadowPainter::Shadow shadow(double opacity, double dy, double blur) {
    return {QColor(0, 0, 0, int(std::lround(255 * opacity))), engine::blurSigma(blur), QPointF(0, dy)};
}

engine::ShadowPainter::Shadow windowShadow() { return shadow(0.13, 10, 26); }
engine::ShadowPainter::Shadow dockShadow() { return shadow(0.07, 5, 14); }
engine::ShadowPainter::Shadow pillShadow() { return shadow(0.20, 6, 16); }

// The painter's device pixels per logical one: also right inside a cached picture, whose image
// carries no pixel ratio of its own.
double deviceScale(const QPainter& p) {
    const double scale = p.deviceTransform().m11();
    return scale > 0 ? scale : 1.0;
}

// Needs one dock item per app in the same order, since the item's index also picks the logo.
// frame() builds the items that way.
void paintDock(QPainter& p, const DockLook& dock, const std::vector<ShowcaseApp>& apps) {
    engine::ShadowPainter::paint(p, dock.panel, 16, dockShadow());
    p.setPen(QPen(QColor(255, 255, 255, 179), 1));
    p.setBrush(QColor(255, 255, 255, 140));
    // A pen 1 wide is centred on its path, so moving the path in by 0.5 keeps the outline within
    // the panel.
    p.drawRoundedRect(dock.panel.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    const double dpr = deviceScale(p);
    for (size_t i = 0; i < dock.items.size(); ++i) {
        const DockItem& item = dock.items[i];
        const QPointF c = item.logo.center();
        // Scales about the logo's centre: at 1.1 the 34 wide logo becomes 37.4 and grows 1.7 on
        // every side, while its layout rectangle stays put.
        const QRectF scaled(c.x() - kLogo * item.scale / 2, c.y() - kLogo * item.scale / 2, kLogo * item.scale,
                            kLogo * item.scale);
        // Rendered once at the highlight's size; the scale animation only resamples it.
        const QImage logo = item.loaded ? showcaseLogo(apps[i].logo, dpr * 1.1) : QImage();
        if (!logo.isNull()) {
            p.drawImage(scaled, logo);
        } else {
            const double s = item.scale;
            roundBox(p, scaled, 8 * s, argb(0xFFE3E3E3));
        }
        if (item.dotOpacity > 0) {
            p.setPen(Qt::NoPen);
            QColor dot = argb(0xFF7A7A7A);
            dot.setAlphaF(item.dotOpacity);
            p.setBrush(dot);
            p.drawEllipse(item.dot);
        }
    }
}

QRectF dockBounds(const DockLook& dock) { return dock.panel.marginsAdded(engine::ShadowPainter::extent(dockShadow())); }

bool dockSettled(const DockLook& dock) {
    return std::all_of(dock.items.begin(), dock.items.end(), [](const DockItem& item) {
        return (item.scale == 1.0 || item.scale == 1.1) && (item.dotOpacity == 0.0 || item.dotOpacity == 1.0);
    });
}

// Looks only at what the animation changes. Positions are left out, so both docks have to come
// from the same area, as they do in changed().
bool sameDock(const DockLook& a, const DockLook& b) {
    if (a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (a.items[i].scale != b.items[i].scale || a.items[i].dotOpacity != b.items[i].dotOpacity) return false;
    return true;
}

bool samePill(const MockPillLook& a, const MockPillLook& b) {
    if (a.barsOpacity != b.barsOpacity || a.bars != b.bars || a.dots.size() != b.dots.size()) return false;
    for (size_t i = 0; i < a.dots.size(); ++i)
        if (a.dots[i].opacity != b.dots[i].opacity) return false;
    return true;
}

// The window with its shadow, relative to the window's top-left corner.
QRectF windowOuter() {
    return QRectF(QPointF(), AppShowcaseCarousel::kWindowSize).marginsAdded(engine::ShadowPainter::extent(windowShadow()));
}

// Where the moved and tilted window (with its shadow) can show, clipped to its area.
QRectF windowBounds(const ShowcaseFrame& f) {
    // Repeats the transform of paintWindow(): the window turns about its own centre, which is
    // shifted by the offset. If one changes without the other, stale pixels stay behind after a
    // move.
    QTransform t;
    t.translate(f.window.center().x() + f.moment.offsetX, f.window.center().y());
    t.rotateRadians(f.moment.rotation);
    const QRectF outer = windowOuter().translated(-f.window.width() / 2, -f.window.height() / 2);
    // The 2 extra units leave room for the soft edge of the resampled picture. The cut to
    // windowArea matches the clip set when painting.
    return t.mapRect(outer).adjusted(-2, -2, 2, 2) & f.windowArea;
}

// Exact comparison again: between entering and leaving, the offset, rotation and opacity come out
// as 0, 0 and 1, and the window can be copied without resampling.
bool atRest(const ShowcaseMoment& m) { return m.offsetX == 0 && m.rotation == 0 && m.opacity == 1; }

} // namespace

// Built once on first use and kept for the life of the program. The logo paths are relative to an
// asset folder, which the carousel's constructor puts in front of them in its own copy.
const std::vector<ShowcaseApp>& showcaseApps() {
    static const std::vector<ShowcaseApp> apps = {
        {QStringLiteral("icons/dock-chat.svg"),
         QStringLiteral("I'll leave around 11 from my place. Want me to pick you up?"), ShowcaseWindow::chat},
        {QStringLiteral("icons/dock-mail.svg"),
         QStringLiteral("Hi %1,\n\nI need to reschedule today's meeting due to a clash \u2014 I'll send a new invite "
                        "shortly.\n\nThanks,\n%2")
             .arg(QString::fromLatin1(showcase_names::kMailGreeting), QString::fromLatin1(showcase_names::kMailSender)),
         ShowcaseWindow::mail},
        {QStringLiteral("icons/dock-page.svg"),
         QStringLiteral("Ship the onboarding rewrite this week. Record the walkthrough on Thursday and hand the draft "
                        "to design for a final pass."),
         ShowcaseWindow::page},
        {QStringLiteral("icons/dock-note.svg"),
         QStringLiteral("Pick up the dry cleaning, book the 8am flight, and call the studio back about Friday."),
         ShowcaseWindow::note},
        {QStringLiteral("icons/dock-code.svg"),
         QStringLiteral("// Retry the upload three times before we give up,\n// then surface the error to the user."),
         ShowcaseWindow::code},
        {QStringLiteral("icons/dock-document.svg"),
         QStringLiteral("The pilot cut our review time in half, so I am recommending we roll it out to the whole "
                        "team next quarter."),
         ShowcaseWindow::document},
    };
    return apps;
}

// A pure function of time and text. At t = 0 the window is 230 to the right, tilted and fully
// transparent; from 420 to 4180 ms it rests; by 4600 ms it is 230 to the left and transparent
// again.
ShowcaseMoment showcaseMomentAt(double t, const QString& text) {
    ShowcaseMoment m;
    m.enter = engine::curves::easeOutCubic(clamp01(t / kEnterMs));
    m.exit = engine::curves::easeInCubic(clamp01((t - kExitStartMs) / kEnterMs));
    const double typed = clamp01((t - kTypeStartMs) / kTypeMs);
    // Counts UTF-16 units: halfway through typing, at 1950 ms, a text of 60 units shows 30. The
    // round-off reaches the full length slightly before typing ends.
    m.visibleText = text.left(int(std::lround(text.size() * typed)));
    m.typing = typed > 0 && typed < 1;
    m.listening = t >= kListenStartMs && t < kListenEndMs;
    // The enter and exit terms can be added because their times do not overlap: one is finished
    // long before the other starts, so one of them is zero at each moment.
    m.offsetX = kTravel * (1 - m.enter) - kTravel * m.exit;
    m.rotation = kTilt * (1 - m.enter) + kTilt * m.exit;
    m.opacity = m.enter * (1 - m.exit);
    return m;
}

// A text that ends in a newline splits into two parts, the second empty, so the caret moves to the
// second row before its first letter. Parts after the second are dropped.
CodeLines codeWindowLines(const QString& visible, bool typing) {
    const QStringList parts = visible.split(QLatin1Char('\n'));
    CodeLines lines;
    lines.first = parts.value(0);
    // value() gives an empty string when there is no second part, where indexing would run past
    // the list.
    lines.second = parts.value(1);
    if (typing) lines.caretLine = parts.size() > 1 ? 1 : 0;
    return lines;
}

// Builds the pill's shapes relative to its own top-left corner; paintMockPill() shifts them into
// place. The phase has to lie in 0 to 1, where both animations repeat without a jump.
MockPillLook mockPillLook(bool compact, double barsOpacity, double phase) {
    static constexpr double kPhases[] = {0.0, 0.3, 0.62, 0.18, 0.45, 0.8, 0.1};
    MockPillLook look;
    look.size = compact ? kCompactPill : kFullPill;
    look.barsOpacity = barsOpacity;
    const QPointF centre(look.size.width() / 2, look.size.height() / 2);

    const double barW = compact ? 2.2 : 3, barMax = compact ? 11 : 18, barSide = 1.6;
    // Each bar takes its width plus the space on both sides: 2.2 + 3.2 = 5.4 in the compact pill,
    // so seven make a row of 37.8, centred in the width of 74.
    const double rowW = 7 * (barW + 2 * barSide);
    for (int i = 0; i < 7; ++i) {
        const double m = std::fmod(phase + kPhases[i], 1.0);
        // A triangle wave: the bar grows during the first half of its cycle and shrinks during the
        // second. At m = 0.25, h is 0.5 and a compact bar is 3 + 11 * 0.5 = 8.5 high.
        const double h = m < 0.5 ? 2 * m : 2 * (1 - m);
        const double height = 3 + barMax * h;
        const double x = centre.x() - rowW / 2 + i * (barW + 2 * barSide) + barSide;
        look.bars.push_back(QRectF(x, centre.y() - height / 2, barW, height));
    }
    const double dot = compact ? 2.6 : 3.6, dotSide = compact ? 1.1 : 1.6;
    const double dotsW = 10 * (dot + 2 * dotSide);
    for (int i = 0; i < 10; ++i) {
        // The added 1 keeps the value positive, since fmod() keeps the sign of a negative number
        // and the last dot subtracts 0.9 from the phase.
        const double m = std::fmod(phase - i / 10.0 + 1.0, 1.0);
        // A highlight runs to the right with a short tail. At phase 0.5, dot 5 has m = 0 and full
        // opacity, dot 4 has m = 0.1 and about 0.74, dot 3 about 0.47, and dots outside the tail
        // stay at 0.42.
        const double c = m < 0.22 ? 1 - m / 0.22 : 0;
        const double x = centre.x() - dotsW / 2 + i * (dot + 2 * dotSide) + dotSide;
        look.dots.push_back({QRectF(x, centre.y() - dot / 2, dot, dot), 0.42 + 0.58 * c});
    }
    return look;
}

void paintMockPill(QPainter& p, QPointF topLeft, const MockPillLook& look) {
    const double radius = look.size.height() / 2;
    // The shadow and the body never change: one kept picture, copied.
    const QMarginsF reach = engine::ShadowPainter::extent(pillShadow());
    const QRectF body = QRectF(QPointF(), look.size).marginsAdded(reach);
    const QTransform toDevice = p.deviceTransform();
    // Taken only for plain moves and scales, where the pill's place on the device is an upright
    // rectangle that a picture of whole pixels can cover.
    if (p.opacity() < 1 && toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0) {
        // Fading as a whole (a slide's switch): the bars must not show the body through them.
        const QRectF device = toDevice.mapRect(body.translated(topLeft));
        const QPoint pixel(int(std::floor(device.left())), int(std::floor(device.top())));
        // Two spare pixels in each direction cover what rounding down the corner and rounding the
        // size can lose at the right and bottom edges.
        QImage group((device.size() + QSizeF(2, 2)).toSize(), QImage::Format_ARGB32_Premultiplied);
        group.fill(Qt::transparent);
        {
            QPainter gp(&group);
            gp.setRenderHints(p.renderHints());
            // Keeps the full device transform and only shifts it so that the chosen pixel becomes
            // the picture's corner. The pill thus keeps its sub-pixel position inside the group.
            gp.setTransform(toDevice * QTransform::fromTranslate(-pixel.x(), -pixel.y()));
            // Calls itself once: the new painter has an opacity of 1, so the inner call skips this
            // branch and draws body, bars and dots solid.
            paintMockPill(gp, topLeft, look);
        }
        engine::drawDevicePixels(p, pixel, group);
        return;
    }
    // The size is enough as a key because radius, shadow and colour are the same for all pills of
    // one size. Anything new that changes the body has to go into the key.
    const QByteArray key = QByteArrayLiteral("mock-pill|") + QByteArray::number(look.size.width()) + 'x' +
                           QByteArray::number(look.size.height());
    engine::PictureCache::paint(p, key, body.translated(topLeft), [&](QPainter& lp) {
        const QRectF local(QPointF(reach.left(), reach.top()), look.size);
        engine::ShadowPainter::paint(lp, local, radius, pillShadow());
        roundBox(lp, local, radius, argb(0xFF101010));
    });
    // Bars and dots cross-fade on top of the painter's own opacity, which is remembered here and
    // put back at the end. At barsOpacity 0 or 1 one of the two groups is skipped entirely.
    const double opacity = p.opacity();
    p.setPen(Qt::NoPen);
    if (look.barsOpacity > 0) {
        p.setOpacity(opacity * look.barsOpacity);
        p.setBrush(Qt::white);
        for (const QRectF& bar : look.bars) p.drawRoundedRect(bar.translated(topLeft), 2, 2);
    }
    if (look.barsOpacity < 1) {
        for (const auto& dot : look.dots) {
            p.setOpacity(opacity * (1 - look.barsOpacity) * dot.opacity);
            p.setBrush(Qt::white);
            p.drawEllipse(dot.rect.translated(topLeft));
        }
    }
    p.setOpacity(opacity);
}

// Gives a null image when the file cannot be read as an SVG. That result is kept like a good one,
// so a missing file is not tried again on each frame, but only after the cache has been emptied.
QImage showcaseLogo(const QString& file, double devicePixelRatio) {
    // Static, so it is shared by all carousels and outlives them. Access takes no lock: callers
    // have to stay on one thread.
    static QHash<QString, QImage> cache;
    const QString key = file + QLatin1Char('@') + QString::number(devicePixelRatio);
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) return *found;
    QImage image;
    QSvgRenderer svg(file);
    if (svg.isValid()) {
        // Rounded up so the picture is never coarser than asked: a ratio of 2.2 needs 74.8 pixels
        // and gets 75.
        const int side = int(std::ceil(kLogo * devicePixelRatio));
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, side, side));
        p.end();
        image.setDevicePixelRatio(devicePixelRatio);
    }
    // Bounds the cache against many different ratios, for example while zooming. It is emptied
    // before the insert, so the new image stays in it.
    if (cache.size() > 64) cache.clear();
    cache.insert(key, image);
    return image;
}

AppShowcaseCarousel::AppShowcaseCarousel(std::chrono::milliseconds startedAt, std::vector<ShowcaseApp> apps,
                                         const QString& assetFolder)
    : _startedAt(startedAt), _apps(std::move(apps)) {
    const VeskAssets assets(assetFolder);
    // Works on the member, because the parameter has been moved from by this point.
    for (ShowcaseApp& app : _apps) app.logo = assets.path(app.logo);
}

// Depends only on the area, the time and the app list. The layout does not move with time, which
// is what bounds() relies on when it asks for a single moment.
ShowcaseFrame AppShowcaseCarousel::frame(const QRectF& area, std::chrono::milliseconds now) const {
    ShowcaseFrame f;
    // A time before the start counts as the start, which keeps the divisions and remainders below
    // from going negative.
    const qint64 elapsed = std::max<qint64>(0, (now - _startedAt).count());
    const qint64 cycle = elapsed / kCycle.count();
    const int count = int(_apps.size());
    // An empty app list is allowed: it gives index 0 with an empty text and a dock without items.
    // paint() then skips the window, because paintWindow() reads the app at this index.
    f.appIndex = count ? int(cycle % count) : 0;
    f.t = double(elapsed % kCycle.count());
    const QString text = count ? _apps[size_t(f.appIndex)].text : QString();
    f.moment = showcaseMomentAt(f.t, text);

    const double dockH = kDockPadTop + kLogo + kDotGap + kDotSize + kDockPadBottom;
    const double dockW = kDockPadLeft + count * (kLogo + 2 * kLogoGap) + kDockPadRight;
    // The pill, the dock and the gaps take 14 + 26 + 14 + 57 = 111 from the bottom, so an area 600
    // high leaves 489 for the window. In a shorter area the window keeps its size and is clipped
    // when painted.
    const double below = kColumnGap + kCompactPill.height() + kColumnGap + dockH;
    f.windowArea = QRectF(area.left(), area.top(), area.width(), std::max(0.0, area.height() - below));
    f.window = QRectF(QPointF(), kWindowSize);
    f.window.moveCenter(f.windowArea.center());

    double bars = 0;
    // Rises from 0 at 420 ms to 1 at 640 ms, then falls from 2900 to 3120 ms; at 530 ms it is 0.5.
    // The rise is long over when the fall begins, so there is no jump at the change.
    if (f.t >= kListenStartMs && f.t < kListenEndMs) bars = clamp01((f.t - kListenStartMs) / kPillFadeMs);
    else if (f.t >= kListenEndMs) bars = 1 - clamp01((f.t - kListenEndMs) / kPillFadeMs);
    // Uses the whole elapsed time and not the time within the slide, so the pill's motion runs on
    // when the next app comes up.
    const double phase = double(elapsed % kPillCycle.count()) / double(kPillCycle.count());
    f.pillLook = mockPillLook(true, bars, phase);
    f.pill = QRectF(QPointF(area.center().x() - kCompactPill.width() / 2, f.windowArea.bottom() + kColumnGap),
                    kCompactPill);

    f.dock.panel = QRectF(area.center().x() - dockW / 2, f.pill.bottom() + kColumnGap, dockW, dockH);
    // The highlight moves to each new app over 320 ms; the first app starts highlighted.
    const double moved = cycle == 0 ? 1.0 : clamp01(f.t / kDockMs);
    // Adding count - 1 steps back one place without going negative: with six apps, cycle 6 gives
    // 11 % 6 = 5, the last app, as the first one is highlighted again.
    const int previous = count ? int((cycle + count - 1) % count) : 0;
    // There is no painter here to take a ratio from, and none is needed: the logo is asked for
    // only to learn whether it can be rendered. The one that is drawn is made in paintDock().
    const double dpr = 1.0;
    for (int i = 0; i < count; ++i) {
        DockItem item;
        item.logo = QRectF(f.dock.panel.left() + kDockPadLeft + kLogoGap + i * (kLogo + 2 * kLogoGap),
                           f.dock.panel.top() + kDockPadTop, kLogo, kLogo);
        item.dot = QRectF(item.logo.center().x() - kDotSize / 2, item.logo.bottom() + kDotGap, kDotSize, kDotSize);
        // This easing runs past 1 before it settles, so the new logo briefly grows beyond 1.1 and
        // the old one shrinks below 1. The dots use the plain progress, as an opacity must stay
        // within 0 to 1.
        const double eased = engine::curves::easeOutBack(moved);
        if (i == f.appIndex) {
            item.scale = 1 + 0.1 * eased;
            item.dotOpacity = moved;
        } else if (i == previous && cycle > 0) {
            item.scale = 1.1 - 0.1 * eased;
            item.dotOpacity = 1 - moved;
        }
        item.loaded = !showcaseLogo(_apps[size_t(i)].logo, dpr).isNull();
        f.dock.items.push_back(item);
    }
    return f;
}

// Paints back to front and restores the painter at the end. A fully transparent window is skipped,
// which spares its layer from being made before anything of it can be seen.
void AppShowcaseCarousel::paint(QPainter& p, const QRectF& area, std::chrono::milliseconds now) const {
    const ShowcaseFrame f = frame(area, now);
    p.save();
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (!_apps.empty() && f.moment.opacity > 0) paintWindow(p, f);
    paintMockPill(p, f.pill.topLeft(), f.pillLook);
    if (dockSettled(f.dock)) {
        // At rest the dock is one kept picture; only its highlight's move paints it afresh.
        QByteArray key = QByteArrayLiteral("showcase-dock|") + QByteArray::number(f.appIndex);
        // A logo that fails to load is drawn as a grey box, so the load flags belong in the key to
        // keep the two looks apart.
        for (const DockItem& item : f.dock.items) key += item.loaded ? '1' : '0';
        const QRectF bounds = dockBounds(f.dock);
        // Each cycle's move paints the dock's shadow again: it stays cached.
        engine::PictureCache::paint(p, key, bounds, [&](QPainter& lp) {
            lp.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            // The dock's rectangles are in the coordinates of the area while the picture starts at
            // zero, hence the shift by the corner of its bounds.
            lp.translate(-bounds.topLeft());
            paintDock(lp, f.dock, _apps);
        }, engine::PictureCache::Shadows::keep);
    } else {
        paintDock(p, f.dock, _apps);
    }
    p.restore();
}

void AppShowcaseCarousel::paintWindow(QPainter& p, const ShowcaseFrame& f) const {
    const PainterStateGuard saved(p);
    // Intersects so that a clip set by the caller still holds. It keeps the shadow and the moving
    // window off the pill and the dock.
    p.setClipRect(f.windowArea, Qt::IntersectClip);
    // The window and its shadow go through one picture, so the fade does not show the parts
    // overlapping. It is made on the device's grid where the window rests: there it is copied
    // pixel for pixel, while it enters and leaves the same picture is drawn turned and resampled.
    const QRectF outer = windowOuter();
    const QTransform toDevice = p.deviceTransform();
    // True for an even, upright, positive scale. Under other transforms the picture cannot be
    // copied pixel for pixel, so it is made with phase 0 and always drawn through the painter.
    const bool grid = toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0 && toDevice.m11() == toDevice.m22();
    const double scale = grid ? toDevice.m11() : deviceScale(p);
    const QPointF origin = grid ? toDevice.map(f.window.topLeft() + outer.topLeft()) : QPointF();
    const QPoint pixel(int(std::floor(origin.x())), int(std::floor(origin.y())));
    // The part of a pixel by which the window misses the device grid. A corner at 10.5 with a
    // scale of 1.5 falls on 15.75, so the pixel is 15 and the phase 0.75; the layer is painted
    // 0.75 to the right and copied to 15.
    const QPointF phase = origin - QPointF(pixel);

    const ShowcaseApp& app = _apps[size_t(f.appIndex)];
    // Covers everything but the text. On the first call the layer is null, so all of it is
    // painted, which also sets _layerTextArea before a partial repaint can read it.
    const bool sameGround = !_layer.isNull() && _layerApp == f.appIndex && _layerScale == scale && _layerPhase == phase;
    if (!sameGround || _layerText != f.moment.visibleText || _layerTyping != f.moment.typing) {
        // While text is typed only the text's part of the window is painted again (the chat's
        // send button changes with the first letter: then all of it).
        const bool partial = sameGround && _layerText.isEmpty() == f.moment.visibleText.isEmpty();
        if (!sameGround) {
            // toSize() rounds to the nearest whole number and could cut a fraction off, so one
            // more pixel is added. The new image has no defined content; the fill below clears it,
            // as partial is false in this case.
            _layer = QImage((outer.size() * scale + QSizeF(phase.x(), phase.y())).toSize() + QSize(1, 1),
                            QImage::Format_ARGB32_Premultiplied);
        }
        if (!partial) _layer.fill(Qt::transparent);
        QPainter lp(&_layer);
        lp.setRenderHint(QPainter::Antialiasing);
        const QTransform toLayer =
            QTransform::fromTranslate(-outer.left(), -outer.top()) * QTransform(scale, 0, 0, scale, phase.x(), phase.y());
        const QRectF box(QPointF(), kWindowSize);
        if (partial) {
            // From the text down, the whole width: wrapped text may run past its box.
            const QRectF changed(box.left(), _layerTextArea.top() - 4, box.width(), box.bottom() - _layerTextArea.top() + 4);
            // Whole pixels, so the clip has no soft edge. A fractional one would blend old and new
            // along the seam and leave a visible line.
            const QRect pixels = toLayer.mapRect(changed).toAlignedRect() & _layer.rect();
            lp.setClipRect(pixels);
            // Source mode writes the transparent pixels over the old ones. With the normal mode,
            // filling with transparent changes nothing and the new text would land on the old.
            lp.setCompositionMode(QPainter::CompositionMode_Source);
            lp.fillRect(pixels, Qt::transparent);
            lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        lp.setTransform(toLayer);
        // Drawn in a partial repaint as well, because clearing the strip also removed the shadow
        // and the white ground within it.
        engine::ShadowPainter::paint(lp, box, 10, windowShadow());
        QPainterPath clip;
        clip.addRoundedRect(box, 10, 10);
        lp.fillPath(clip, Qt::white);
        // A partial repaint has to keep the pixel clip. Replacing it would paint the untouched
        // upper part a second time and thicken its smoothed edges.
        lp.setClipPath(clip, partial ? Qt::IntersectClip : Qt::ReplaceClip);
        // The rectangle is in the window's own coordinates, the same as box, so it stays valid
        // wherever the window is on the screen.
        _layerTextArea = paintShowcaseWindow(lp, box, app.window, f.moment.visibleText, f.moment.typing);
        _layerApp = f.appIndex;
        _layerScale = scale;
        _layerPhase = phase;
        _layerText = f.moment.visibleText;
        _layerTyping = f.moment.typing;
    }
    if (grid && atRest(f.moment)) {
        engine::drawDevicePixels(p, pixel, _layer);
        return;
    }
    // The order matters: first the centre is moved to its place, then the turn is made about it.
    // The layer is then placed with the window's centre at the origin.
    p.translate(f.window.center() + QPointF(f.moment.offsetX, 0));
    p.rotate(f.moment.rotation * 180 / M_PI);
    p.setOpacity(p.opacity() * f.moment.opacity);
    // Takes the phase back out, in logical units, because it is already painted into the layer.
    // Without this the window would jump by a fraction of a pixel when it comes to rest.
    const QPointF layerTopLeft = outer.topLeft() - QPointF(f.window.width() / 2, f.window.height() / 2) - phase / scale;
    p.drawImage(QRectF(layerTopLeft, QSizeF(_layer.size()) / scale), _layer, QRectF(_layer.rect()));
}

// Compares the two moments and gives the area to repaint. Both times must be used with the same
// area as the painting, as the rectangles come straight from frame().
QRegion AppShowcaseCarousel::changed(const QRectF& area, std::chrono::milliseconds from,
                                     std::chrono::milliseconds to) const {
    const ShowcaseFrame a = frame(area, from);
    const ShowcaseFrame b = frame(area, to);
    // With another app, the window, text and highlight all start afresh, so everything the
    // carousel can touch is given back instead of the separate parts.
    if (a.appIndex != b.appIndex) return bounds(area);
    QRegion region;
    const ShowcaseMoment& ma = a.moment;
    const ShowcaseMoment& mb = b.moment;
    if (ma.offsetX != mb.offsetX || ma.rotation != mb.rotation || ma.opacity != mb.opacity)
        region += (windowBounds(a) | windowBounds(b)).toAlignedRect(); // the motion lies between the two
    else if (ma.visibleText != mb.visibleText || ma.typing != mb.typing)
        region += windowBounds(b).toAlignedRect();
    if (!samePill(a.pillLook, b.pillLook)) region += b.pill.toAlignedRect(); // its shadow stays as it is
    // The highlighted logo grows by less than 2 on each side and so stays within the panel's
    // padding. The shadow outside the panel does not change and is left out; the 1 covers the
    // smoothed border.
    if (!sameDock(a.dock, b.dock)) region += b.dock.panel.toAlignedRect().adjusted(-1, -1, 1, 1);
    return region;
}

// Covers everything that can be painted in the area: the window never shows outside windowArea,
// and the pill and dock are widened by their shadows.
QRegion AppShowcaseCarousel::bounds(const QRectF& area) const {
    const ShowcaseFrame f = frame(area, _startedAt);
    const QRectF pill = f.pill.marginsAdded(engine::ShadowPainter::extent(pillShadow()));
    return QRegion(f.windowArea.toAlignedRect()) | QRegion(pill.toAlignedRect()) |
           QRegion(dockBounds(f.dock).toAlignedRect());
}

// The text box that comes back is what paintWindow() uses for its partial repaints, so a new
// window kind must return the place where its text really starts.
QRectF paintShowcaseWindow(QPainter& p, const QRectF& rect, ShowcaseWindow window, const QString& text, bool typing) {
    switch (window) {
    case ShowcaseWindow::chat: return chatWindow(p, rect, text, typing);
    case ShowcaseWindow::mail: return mailWindow(p, rect, text, typing);
    case ShowcaseWindow::page: return pageWindow(p, rect, text, typing);
    case ShowcaseWindow::note: return noteWindow(p, rect, text, typing);
    case ShowcaseWindow::code: return codeWindow(p, rect, text, typing);
    case ShowcaseWindow::document: return documentWindow(p, rect, text, typing);
    }
    // Reached only with a value outside the enum. Nothing is drawn, and the whole rectangle counts
    // as the text's place.
    return rect;
}

} // namespace vesk
