/*
 * Paints small animations of granting access, a closing card and a still notice, entirely with
 * QPainter. While a demo is shown the ticker calls update(), and paintEvent hands the painter to
 * the demo's paintFrame. The animated demos draw from a frame of plain values worked out from the
 * time since construction; the at() functions use nothing but their arguments, so one moment gives
 * one picture. Parts that hold still go through layer(), whose key must name each changing value
 * they draw from, while cursors, fades and glows are drawn live around them.
 */
#include "app/view/auth/setup_demos.h"

#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/setup_kit.h"
#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "engine/subtree_picture.h"
#include "engine/svg_icon.h"
#include "engine/text_layout.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace vesk {

namespace {

using engine::colors::argb;
using engine::TextStyle;

// Written as ARGB, opaque alpha first. brandTeal() is a separate value, so changing kTeal leaves
// the icons and labels that use brandTeal() as they are.
constexpr uint32_t kTeal = 0xFF2E9E8F;
constexpr uint32_t kMint = 0xFFE6F0EE;
constexpr uint32_t kGrey = 0xFF757575;
constexpr uint32_t kLine = 0xFFE8E8E8;

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// `t` is not clamped and would run past `b` above 1; the calls here pass demoEase results or a
// fixed 1, which stay within 0..1.
QPointF lerp(QPointF a, QPointF b, double t) { return a + (b - a) * t; }

// How far a change at `at` (in loop time) has run after `run`, for the pieces that animate by
// time on their own rather than by the loop's value.
double since(double t, double at, std::chrono::milliseconds period, std::chrono::milliseconds run) {
    // Nothing has begun before `at`. Afterwards the distance in the loop becomes milliseconds: in
    // a 6000 ms loop, 0.02 past `at` is 120 ms, so a 200 ms run stands at 0.6, and it holds 1 once
    // the run is over.
    if (t < at) return 0;
    return clamp01((t - at) * double(period.count()) / double(run.count()));
}

// The cursor's scale through its press windows: 0.88 while pressed, 1 otherwise, each change
// running linearly over 120 ms.
double pressScale(double t, std::initializer_list<std::pair<double, double>> presses,
                   std::chrono::milliseconds period) {
    using namespace std::chrono_literals;
    // Sums how far down each window holds the pointer: the ramp from its start less the ramp from
    // its end. 60 ms into a press the sum is 0.5 and the scale 0.94; after the release the second
    // ramp catches up with the first and the scale returns to 1.
    double down = 0;
    for (const auto& [a, b] : presses) down += std::max(0.0, since(t, a, period, 120ms) - since(t, b, period, 120ms));
    return 1 - 0.12 * clamp01(down);
}

// Puts the size first, since that is what differs from call to call; SetupText::body takes colour
// and line height before it.
TextStyle body(double size, int weight = 500, QColor color = Qt::black, double height = 1.2) {
    return SetupText::body(color, height, size, weight);
}

// The face of the imitated system prompt, kept apart from body() so that the prompt does not look
// like the app's own text.
TextStyle inter(double size, int weight, QColor color, double height) {
    TextStyle s;
    s.family = QStringLiteral("Inter");
    s.pixelSize = size;
    s.weight = weight;
    s.color = color;
    s.lineHeight = height;
    return s;
}

// One line, left-aligned and vertically centred unless told otherwise. Wrapping text needs its own
// `maxLines`, as the prompt's two-line texts pass.
void text(QPainter& p, const QRectF& r, const QString& t, const TextStyle& s,
          Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter, int maxLines = 1) {
    engine::TextLayout::paint(p, r, t, s, a, maxLines);
}

void fill(QPainter& p, const QRectF& r, double radius, const QBrush& color, std::optional<QColor> border = {},
          double borderWidth = 1) {
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    if (border) p.setPen(QPen(*border, borderWidth));
    else p.setPen(Qt::NoPen);
    // A stroke lies half on either side of its path, so the box shrinks by half the border's width
    // to keep the whole border inside `r`. With a width of 1 that is 0.5 on each side.
    const QRectF box = border ? r.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2) : r;
    p.drawRoundedRect(box, radius, radius);
}

engine::ShadowPainter::Shadow shadowOf(double alpha, QPointF offset, double blur) {
    engine::ShadowPainter::Shadow s;
    // Turns an opacity in 0..1 into an 8-bit alpha, rounded: 0.16 gives 40.8 and so 41.
    s.color = QColor(0, 0, 0, int(std::round(alpha * 255)));
    s.sigma = engine::blurSigma(blur);
    s.offset = offset;
    return s;
}

void shadow(QPainter& p, const QRectF& r, double radius, double alpha, QPointF offset, double blur) {
    engine::ShadowPainter::paint(p, r, radius, shadowOf(alpha, offset, blur));
}

void icon(QPainter& p, const VeskAssets& assets, const QRectF& r, const char* name, QColor color) {
    engine::SvgIcon::paint(p, r, assets.path(QStringLiteral("icons/") + QLatin1String(name)), color);
}

void mark(QPainter& p, QPointF centre, double size, QColor color) {
    // The mark's box comes from its nominal size and need not be square, so both half extents are
    // taken off to centre it.
    const QSizeF box = VeskMarkPainter::sizeFor(size);
    const engine::PainterStateGuard saved(p);
    p.translate(centre - QPointF(box.width() / 2, box.height() / 2));
    VeskMarkPainter(color).paint(p, box);
}

void circle(QPainter& p, QPointF centre, double diameter, QColor color) {
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(centre, diameter / 2, diameter / 2);
}

// The pointer: a black arrow with a white edge and a soft shadow, 14 × 20.
void paintCursor(QPainter& p, QPointF at, double scale) {
    const double w = 14, h = 20;
    QPainterPath path;
    path.moveTo(0, 0);
    path.lineTo(0, 0.82 * h);
    path.lineTo(0.30 * w, 0.60 * h);
    path.lineTo(0.50 * w, h);
    path.lineTo(0.66 * w, 0.93 * h);
    path.lineTo(0.46 * w, 0.55 * h);
    path.lineTo(w, 0.55 * h);
    path.closeSubpath();
    const engine::PainterStateGuard saved(p);
    // Scales about the middle of the 14 × 20 box, so `at` is the arrow's tip only at scale 1. At
    // 0.88 the tip moves in by 0.84 across and 1.2 down.
    p.translate(at + QPointF(w / 2, h / 2));
    p.scale(scale, scale);
    p.translate(-w / 2, -h / 2);
    engine::BlurredShape s;
    s.shape = path.translated(0, 1);
    s.brush = QColor(0, 0, 0, 90);
    s.sigma = 1.5;
    engine::ShadowPainter::paint(p, s);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.2));
    p.setBrush(Qt::black);
    p.drawPath(path);
}

// A switch 24 × 14: its fill and knob at `on` (0 off .. 1 on); the knob eases out.
void toggle(QPainter& p, QPointF at, double on) {
    const QRectF box(at, QSizeF(24, 14));
    fill(p, box, 8, engine::colors::lerp(argb(0xFFDCDCD8), argb(kTeal), on));
    // The knob keeps 1.5 clear at both ends: 24 - 3 - 11 leaves a travel of 10, so its left edge
    // runs from 1.5 to 11.5 within the box. The fill's colour follows `on` directly and only the
    // knob is eased.
    const double knob = 11, travel = box.width() - 3 - knob;
    const double x = box.left() + 1.5 + travel * engine::curves::easeOut(on);
    circle(p, QPointF(x + knob / 2, box.center().y()), knob, Qt::white);
}

void appIcon(QPainter& p, QPointF at) {
    const QRectF box(at, QSizeF(18, 18));
    fill(p, box, 5, Qt::black);
    mark(p, box.center(), 9, Qt::white);
}

// The input device's icon in the sound list: the microphone on teal mint.
void deviceIcon(QPainter& p, const VeskAssets& assets, QPointF at) {
    const QRectF box(at, QSizeF(18, 18));
    fill(p, box, 5, argb(kMint));
    icon(p, assets, box.adjusted(3, 3, -3, -3), "mic.fill.svg", argb(brandTeal()));
}

// The demos' own box: what a cached layer covers.
const QRectF kBox(0, 0, SetupDemo::kWidth, SetupDemo::kHeight);

// A part of a demo that stays the same for many frames (everything but what moves), painted once
// into a picture on the device's grid and copied from then on; its key names all it depends on.
// Its values animate at times, so its shadows stay cached for those frames.
void layer(QPainter& p, const QByteArray& key, const QRectF& area, const std::function<void(QPainter&)>& draw) {
    engine::PictureCache::paint(
        p, key, area,
        [&](QPainter& q) {
            // The picture's origin is the area's corner. Shifting back by it lets `draw` use the
            // demo's own coordinates, the same as when painting directly.
            q.translate(-area.topLeft());
            draw(q);
        },
        engine::PictureCache::Shadows::keep);
}

QByteArray keyOf(const char* name, std::initializer_list<double> values) {
    QByteArray key(name);
    // 17 significant digits tell any two different doubles apart, so two frames with different
    // values cannot share a picture. The values 1 and 0.5 after a name give "name/1/0.5"; their
    // order has to stay fixed for each name.
    for (double v : values) key += '/' + QByteArray::number(v, 'g', 17);
    return key;
}

// The words of one settings demo. `helperIcon` points at a string literal and is not owned.
struct DemoTexts {
    QString title, description, helper, rowName, hint;
    const char* helperIcon;
};

// Both the painting and spokenText() take their words from here, which keeps the picture and its
// spoken form alike. settingsRow() holds its own copy of the row names, so a renamed row has to
// change there too.
DemoTexts textsFor(bool microphone) {
    // Linux has no microphone switch per application: the step is the sound settings' input list.
    if (microphone)
        return {QStringLiteral("Sound"), QStringLiteral("Choose the device for sound input below."),
                QStringLiteral("Connect a microphone, or turn on your sound card's input in this list."),
                QStringLiteral("Your microphone"), QStringLiteral("Switch it on"), "mic.fill.svg"};
    return {QStringLiteral("Accessibility"), QStringLiteral("Allow the applications below to control your computer."),
            QStringLiteral("Drag VeskVoice into the Accessibility list, then turn its switch on."),
            QStringLiteral("VeskVoice"), QStringLiteral("Drag me"), "arrow.up.svg"};
}

// These points are tied to the layout in settingsWindow(). The list starts at 108, and 6 of
// padding and two rows of 30 put the third row at 174. That row is drawn from 162 with a width of
// 288, so it ends at 450, and its switch, 24 wide and 8 from the edge, starts at 418, 182.
constexpr QPointF kListSlot{172, 174};
constexpr QPointF kSwitchTarget{418, 182};
constexpr QPointF kRowStart{58, 292};
constexpr QPointF kHelperCard{34, 252};

// Draws one row in three looks. A ghost has a shadow and a teal border for the drag; a row without
// `switchOn` is the grey one in the helper card, with its hint at the right; a row with `switchOn`
// has no background, since it lies on the list's own.
void settingsRow(QPainter& p, const VeskAssets& assets, QPointF at, double width, bool microphone,
                 std::optional<double> switchOn, bool ghost, const QString& hint) {
    const QRectF box(at, QSizeF(width, 30));
    if (ghost) {
        shadow(p, box, 8, 0.16, {0, 6}, 14);
        QColor border = argb(kTeal);
        border.setAlphaF(0.6);
        fill(p, box, 8, Qt::white, border);
    } else if (!switchOn) {
        fill(p, box, 8, argb(0xFFF4F6F5), argb(kLine));
    }
    const QPointF iconAt(box.left() + 8, box.top() + 6);
    if (microphone) deviceIcon(p, assets, iconAt);
    else appIcon(p, iconAt);
    const QString name = microphone ? QStringLiteral("Your microphone") : QStringLiteral("VeskVoice");
    text(p, QRectF(box.left() + 34, box.top(), box.width() - 120, 30), name, body(11, 600));
    if (switchOn) toggle(p, QPointF(box.right() - 8 - 24, box.top() + 8), *switchOn);
    else if (!ghost && !hint.isEmpty())
        text(p, QRectF(box.left(), box.top(), box.width() - 8, 30), hint, body(9.5, 500, argb(kGrey)),
             Qt::AlignRight | Qt::AlignVCenter);
}

void settingsWindow(QPainter& p, const VeskAssets& assets, const PermissionsDemoFrame& f, bool microphone) {
    const QRectF window(0, 0, 470, 300);
    // The shadow reaches beyond the window and so has to be painted before the clip is set. The
    // clip then gives the square sidebar the window's rounded corners.
    shadow(p, window, 14, 0.08, {0, 14}, 30);
    fill(p, window, 14, Qt::white);
    const engine::PainterStateGuard saved(p);
    QPainterPath clip;
    clip.addRoundedRect(window, 14, 14);
    p.setClipPath(clip);

    // Sidebar: grey window buttons, the search field and nine rows, the pane's own one selected.
    p.fillRect(QRectF(0, 0, 146, 300), argb(0xFFF7F7F5));
    for (int i = 0; i < 3; ++i) circle(p, QPointF(12 + 4.5 + i * 14, 12 + 4.5), 9, argb(0xFFCFCFCB));
    const QRectF search(12, 33, 122, 20);
    fill(p, search, 6, argb(0xFFECECEA));
    icon(p, assets, QRectF(search.left() + 7, search.center().y() - 5.5, 11, 11), "magnifyingglass.svg", argb(kGrey));
    for (int i = 0; i < 9; ++i) {
        const QRectF row(12, 63 + i * 22, 122, 19);
        const QRectF square(row.left() + 5, row.center().y() - 5, 10, 10);
        if (i == 6) {
            fill(p, row, 5, argb(kTeal));
            QColor white(Qt::white);
            white.setAlphaF(0.85);
            fill(p, square, 3, white);
            text(p, QRectF(square.right() + 6, row.top(), 100, 19), PermissionsDemo::sidebarLabel(microphone),
                 body(8.5, 600, Qt::white));
        } else {
            fill(p, square, 3, argb(0xFFDADAD6));
            // The bars stand in for labels and get uneven widths from the index: row 3 gives 40 +
            // 39 % 30 = 49. The widths stay within 40 to 69.
            fill(p, QRectF(square.right() + 6, row.center().y() - 2.5, 40 + (13 * i) % 30, 5), 3, argb(0xFFE2E2DE));
        }
    }

    // Pane: the section's title and sentence, then the list.
    const DemoTexts texts = textsFor(microphone);
    icon(p, assets, QRectF(162, 30, 16, 16), "chevron.left.svg", argb(kGrey));
    icon(p, assets, QRectF(178, 30, 16, 16), "chevron.right.svg", argb(0xFFCCCCCC));
    text(p, QRectF(200, 28, 240, 20), texts.title, body(12.5, 700));
    text(p, QRectF(162, 62, 290, 16), texts.description, body(9.5, 500, argb(kGrey)));
    // `slot` opens room for the third row, so the list grows from 72 to 102 high as it goes from 0
    // to 1.
    const double slotHeight = 30 * f.slot;
    const QRectF list(162, 108, 288, 6 + 30 + 30 + slotHeight + 6);
    fill(p, list, 9, argb(0xFFF7F7F5));
    for (int i = 0; i < 2; ++i) {
        const QRectF row(list.left(), list.top() + 6 + i * 30, list.width(), 30);
        fill(p, QRectF(row.left() + 8, row.top() + 6, 18, 18), 5, argb(0xFFE6E6E2));
        fill(p, QRectF(row.left() + 34, row.center().y() - 3, i == 0 ? 70 : 52, 6), 3, argb(0xFFE2E2DE));
        toggle(p, QPointF(row.right() - 8 - 24, row.top() + 8), 0);
    }
    if (slotHeight > 0) {
        const engine::PainterStateGuard slotClip(p);
        // The row is painted at its full height and uncovered from the top as the slot grows,
        // instead of being squeezed. Intersecting keeps the window's rounded clip in force.
        p.setClipRect(QRectF(list.left(), list.top() + 66, list.width(), slotHeight), Qt::IntersectClip);
        settingsRow(p, assets, QPointF(list.left(), kListSlot.y()), list.width(), microphone, f.switchOn, false, {});
    }
}

void helperCard(QPainter& p, const VeskAssets& assets, const PermissionsDemoFrame& f, bool microphone) {
    const DemoTexts texts = textsFor(microphone);
    // The card is 75 high and starts at 252, so it covers the lowest 48 of the 300 high window. It
    // is painted after the window for that reason.
    const QRectF card(kHelperCard, QSizeF(402, 10 + 17 + 8 + 30 + 10));
    shadow(p, card, 12, 0.12, {0, 10}, 24);
    fill(p, card, 12, Qt::white, argb(kLine));
    const QPointF dot(card.left() + 10 + 8.5, card.top() + 10 + 8.5);
    circle(p, dot, 17, argb(kTeal));
    icon(p, assets, QRectF(dot.x() - 5.5, dot.y() - 5.5, 11, 11), texts.helperIcon, Qt::white);
    // The text gets what the card's width leaves after the padding, the dot, the close icon and
    // two gaps: 402 - 20 - 17 - 8 - 11 - 8 = 338. A longer sentence is elided there and does not
    // run under the close icon.
    text(p, QRectF(card.left() + 10 + 17 + 8, card.top() + 10, 402 - 20 - 17 - 8 - 11 - 8, 17),
         engine::TextLayout::elide(texts.helper, body(9.5), 402 - 20 - 17 - 8 - 11 - 8), body(9.5));
    icon(p, assets, QRectF(card.right() - 10 - 11, card.top() + 13, 11, 11), "xmark.svg", argb(kGrey));
    const engine::PainterStateGuard saved(p);
    // Multiplies the opacity instead of replacing it, so a fade already set on the painter still
    // counts. The row dims to 0.35 while its ghost is being dragged.
    p.setOpacity(p.opacity() * f.helperRowOpacity);
    settingsRow(p, assets, QPointF(card.left() + 10, card.top() + 10 + 17 + 8), 354, microphone, std::nullopt, false,
                texts.hint);
}

void grantedPill(QPainter& p, const VeskAssets& assets, double opacity) {
    const TextStyle label = body(10, 600, argb(brandTeal()));
    // The width follows the measured label, between the padding, the 12 wide icon and its gap. The
    // pill is then placed from the right, ending 10 short of the window's edge at 470.
    const double w = 9 + 12 + 5 + engine::TextLayout::measure(QStringLiteral("Access granted"), label).width() + 9;
    const QRectF pill(470 - 10 - w, 16, w, 5 + 14 + 5);
    const engine::PainterStateGuard saved(p);
    p.setOpacity(p.opacity() * opacity);
    // The opacity is set outside the layer, so one picture serves the whole fade. The extra 1
    // around the pill leaves room for its smoothed edge.
    layer(p, "granted-pill", pill.adjusted(-1, -1, 1, 1), [&](QPainter& q) {
        QColor border = argb(kTeal);
        border.setAlphaF(0.4);
        fill(q, pill, 20, argb(kMint), border);
        icon(q, assets, QRectF(pill.left() + 9, pill.center().y() - 6, 12, 12), "checkmark.circle.fill.svg",
             argb(brandTeal()));
        text(q, QRectF(pill.left() + 9 + 12 + 5, pill.top(), w, pill.height()), QStringLiteral("Access granted"),
             label);
    });
}

} // namespace

// The share of the stretch from `a` to `b` that `t` has covered, held at 0 before and at 1 after:
// 0.29 in 0.14..0.44 gives 0.5. `a` and `b` must differ, as the difference is the divisor.
double demoSeg(double t, double a, double b) { return clamp01((t - a) / (b - a)); }
// A cubic that starts and ends slowly. The second half mirrors the first and the two meet at 0.5:
// an input of 0.25 gives 0.0625, and 0.75 gives 0.9375.
double demoEase(double x) {
    x = clamp01(x);
    if (x < 0.5) return 4 * x * x * x;
    const double u = -2 * x + 2;
    return 1 - u * u * u / 2;
}

// Works out the settings demo at loop position `t`. With `m` set the row is in the list from the
// start and only the switch is left to turn; otherwise the row is dragged in first. The fade
// reaches 1 as the loop ends, which hides the jump back to the start.
PermissionsDemoFrame PermissionsDemoFrame::at(double t, bool m) {
    using namespace std::chrono_literals;
    const auto period = PermissionsDemo::kPeriod;
    PermissionsDemoFrame f;
    f.drag = m ? 1 : demoEase(demoSeg(t, 0.14, 0.44));
    f.listed = m || t >= 0.44;
    // Timed in milliseconds, so the slot opens at the same pace however long the loop is. It
    // begins at 0.44, the moment the drag ends.
    f.slot = m ? 1 : since(t, 0.44, period, 220ms);
    f.toSwitch = m ? demoEase(demoSeg(t, 0.12, 0.40)) : demoEase(demoSeg(t, 0.50, 0.64));
    // The switch turns while the pointer is still held down: 0.46 lies in the press 0.42..0.47,
    // and 0.68 in 0.655..0.70. Moving one means moving the other.
    const double onAt = m ? 0.46 : 0.68;
    f.on = t >= onAt;
    f.switchOn = since(t, onAt, period, 200ms);
    f.fade = demoSeg(t, 0.92, 1.0);
    f.row = lerp(kRowStart, kListSlot, f.drag);
    // The walk to the switch starts where the drag left the cursor: at 0.44 the row has reached
    // kListSlot, and both expressions give 242, 192. Without the same offset the cursor would jump
    // when `listed` turns true.
    const QPointF start = m ? QPointF(150, 320) : kListSlot + QPointF(70, 18);
    f.cursor = f.listed ? lerp(start, kSwitchTarget + QPointF(12, 10), f.toSwitch) : f.row + QPointF(70, 18);
    f.pressed = m ? (t > 0.42 && t < 0.47) : ((t > 0.12 && t < 0.44) || (t > 0.655 && t < 0.70));
    f.cursorScale = m ? pressScale(t, {{0.42, 0.47}}, period) : pressScale(t, {{0.12, 0.44}, {0.655, 0.70}}, period);
    // The ghost exists only between 0.14 and 0.44, the same stretch in which the helper card's row
    // is dimmed, so the row appears to have been lifted out of the card.
    f.ghostShown = !m && t > 0.14 && !f.listed;
    f.helperRowOpacity = (!m && t > 0.14 && t < 0.44) ? 0.35 : 1;
    f.pillOpacity = f.on ? (m ? demoSeg(t, 0.48, 0.54) : demoSeg(t, 0.70, 0.76)) : 0;
    return f;
}

// The prompt comes in, the cursor travels and presses, the prompt leaves and the chip follows. The
// prompt starts to leave at 0.56, just as the press ends, and the chip starts at 0.62, before the
// prompt is gone at 0.64, so the two overlap briefly.
MicrophoneDemoFrame MicrophoneDemoFrame::at(double t) {
    MicrophoneDemoFrame f;
    f.promptIn = demoEase(demoSeg(t, 0.02, 0.12));
    f.promptOut = demoEase(demoSeg(t, 0.56, 0.64));
    f.pressed = t > 0.48 && t < 0.56;
    f.granted = demoEase(demoSeg(t, 0.62, 0.70));
    f.fade = demoSeg(t, 0.93, 1.0);
    f.cursor = lerp(QPointF(110, 330), QPointF(293, 251), demoEase(demoSeg(t, 0.20, 0.46)));
    f.cursorShown = t > 0.16 && t < 0.62;
    // False once the prompt has left completely. It is already true at the loop's start, when
    // `promptIn` is still 0 and the prompt is drawn with no opacity.
    f.promptShown = f.promptOut < 1;
    f.cursorScale = pressScale(t, {{0.48, 0.56}}, MicrophoneDemo::kPeriod);
    return f;
}

// `in` runs once from 0 to 1 while `pulse` keeps going up and down. The stages overlap, so each
// begins before the last is done: at 0.5 the first check is complete and the second stands at 0.2.
AllSetDemoFrame AllSetDemoFrame::at(double in, double pulse) {
    AllSetDemoFrame f;
    f.top = demoEase(demoSeg(in, 0, 0.3));
    // Left linear, because checkRow() applies a curve of its own; easing here as well would bend
    // the movement twice.
    f.microphoneCheck = demoSeg(in, 0.25, 0.5);
    f.accessibilityCheck = demoSeg(in, 0.45, 0.7);
    f.text = demoEase(demoSeg(in, 0.65, 1));
    // Keeps the glow between 0.25 and 0.45, so it dims but does not go out.
    f.glow = 0.25 + 0.2 * pulse;
    return f;
}

// --- SetupDemo

SetupDemo::SetupDemo(QWidget* parent) : QWidget(parent), _born(engine::AnimationTicker::instance().now()) {
    installKitAccessibility();
    setFixedSize(kWidth, kHeight);
    // The demo is a picture only: clicks pass through to whatever lies beneath, and it takes no
    // focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

// Counted from construction on the ticker's clock. showEvent() leaves `_born` alone, so showing a
// demo again does not restart it.
std::chrono::milliseconds SetupDemo::elapsed() const { return engine::AnimationTicker::instance().now() - _born; }

double SetupDemo::cycle(std::chrono::milliseconds period) const {
    // The remainder keeps the result at 0 or above and below 1: 7500 ms in a 6000 ms loop gives
    // 0.25.
    return double(elapsed().count() % period.count()) / double(period.count());
}

void SetupDemo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintFrame(p);
}

void SetupDemo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The listener calls into this widget, so its handle is kept in `_frames` and cancelled on
    // hiding. setLive() is switched on and off in the same pair of events.
    _frames = engine::AnimationTicker::instance().listen([this](std::chrono::milliseconds) { update(); });
    engine::SubtreePicture::setLive(this, true);
}

void SetupDemo::hideEvent(QHideEvent* event) {
    _frames.cancel(); // nothing to see: no frames
    engine::SubtreePicture::setLive(this, false);
    QWidget::hideEvent(event);
}

// --- PermissionsDemo

PermissionsDemo::PermissionsDemo(bool microphone, QWidget* parent) : SetupDemo(parent), _microphone(microphone) {}

QString PermissionsDemo::spokenText() const {
    const DemoTexts t = textsFor(_microphone);
    return QStringLiteral("Animation of the settings: ") + sidebarLabel(_microphone) + QStringLiteral(", ") + t.title
           + QStringLiteral(". ") + t.description + QLatin1Char(' ') + t.helper + QLatin1Char(' ') + t.rowName
           + QStringLiteral(": ") + t.hint + QStringLiteral(". Access granted.");
}

void PermissionsDemo::paintFrame(QPainter& p) const {
    const engine::PainterStateGuard outer(p);
    const PermissionsDemoFrame f = frame();
    const VeskAssets assets = VeskAssets::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The fade is an opacity on the painter for all that follows, which is why the key below does
    // not name it. The outer guard gives the painter back as it came.
    p.setOpacity(p.opacity() * (1 - f.fade));
    // The window and the helper card change only while the slot grows, the switch turns or the
    // dragged row leaves the card.
    layer(p, keyOf("permissions-demo", {double(_microphone), f.slot, f.switchOn, f.helperRowOpacity}), kBox,
          [&](QPainter& q) {
        settingsWindow(q, assets, f, _microphone);
        helperCard(q, assets, f, _microphone);
    });
    if (f.ghostShown) {
        const engine::PainterStateGuard saved(p);
        p.setOpacity(p.opacity() * 0.92);
        // Whole coordinates keep the row's edges and text from being smoothed differently at each
        // step of the drag. The microphone flag can be false here, since the ghost is never shown
        // in that variant.
        settingsRow(p, assets, QPointF(std::round(f.row.x()), std::round(f.row.y())), 314, false, std::nullopt, true,
                    {});
    }
    if (f.on) grantedPill(p, assets, f.pillOpacity);
    // Comes last, so the pointer lies over the window, the dragged row and the pill.
    paintCursor(p, f.cursor, f.cursorScale);
}

// --- MicrophoneDemo

namespace {

// `shade` is drawn unscaled: a shadow rendered anew for every scale would cost a blur a frame.
// The content is one picture: at rest copied from the picture cache, while it grows that picture
// scaled, since painting its shapes and texts at every new scale would cost most of the frame.
void pop(QPainter& p, const QByteArray& key, const QRectF& box, double v, double opacity,
         const std::function<void()>& shade, const std::function<void(QPainter&, const QRectF&)>& draw) {
    // Leaves before the shadow as well, so a piece that is away costs nothing.
    if (opacity <= 0) return;
    const engine::PainterStateGuard saved(p);
    p.setOpacity(p.opacity() * opacity);
    shade();
    // Grows from 94 % to full size: at 0.5 the scale is 0.97, and a box 252 wide is drawn about
    // 244 wide.
    const double s = 0.94 + 0.06 * v;
    const auto content = [&](QPainter& q) { draw(q, box); };
    // Read before the painter is scaled, so the picture asked for below has the same size at each
    // step of the growth and can be used again.
    const QTransform toDevice = p.deviceTransform();
    // At full size the layer is copied as it is. A rotated or sheared painter takes this way too,
    // because the picture below is made for a single scale factor, m11, which describes neither;
    // there the painter itself is scaled.
    if (s >= 1 || toDevice.type() > QTransform::TxScale) {
        if (s < 1) {
            p.translate(box.center());
            p.scale(s, s);
            p.translate(-box.center());
        }
        layer(p, key, box, content);
        return;
    }
    // Room for the anti-aliased edge around the box.
    const QRectF area = box.adjusted(-1, -1, 1, 1);
    // Painted at the device's scale without the growth in it. The key has to name what `draw`
    // depends on, but not `v`.
    const QImage picture = engine::PictureCache::picture(key, area.size(), toDevice.m11(), [&](QPainter& q) {
        q.translate(-area.topLeft());
        content(q);
    });
    // Moves the origin to the box's middle and back, so the piece grows evenly in all directions
    // and not from its corner.
    p.translate(box.center());
    p.scale(s, s);
    p.translate(-box.center());
    // The picture lands between device pixels at almost any scale below 1, and without smoothing
    // its edges and letters would flicker as it grows.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(area, picture);
}

void promptButton(QPainter& p, const QRectF& r, const QString& label, bool primary, bool pressed) {
    shadow(p, r, 6, 0.08, {0, 0.5}, 1);
    // Only the primary button has a pressed colour; `pressed` has no effect on the other.
    if (primary) fill(p, r, 6, argb(pressed ? 0xFF0064D2 : 0xFF0A7CFF));
    else fill(p, r, 6, Qt::white, QColor(0, 0, 0, 31));
    text(p, r, label, inter(10.5, 500, primary ? Qt::white : Qt::black, 1.2), Qt::AlignCenter);
}

} // namespace

MicrophoneDemo::MicrophoneDemo(QWidget* parent) : SetupDemo(parent) {}

QString MicrophoneDemo::spokenText() const {
    return QStringLiteral("Animation of the system's question: \u201CVeskVoice\u201D would like to access the microphone. "
                          "VeskVoice needs access to your microphone to transcribe your speech. Don't Allow, Allow. "
                          "Microphone allowed.");
}

void MicrophoneDemo::paintFrame(QPainter& p) const {
    const engine::PainterStateGuard outer(p);
    const MicrophoneDemoFrame f = frame();
    const VeskAssets assets = VeskAssets::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(p.opacity() * (1 - f.fade));

    // The key carries no values because nothing in this part changes. The recording dot fades in,
    // so it is drawn after the layer.
    layer(p, "microphone-demo-desktop", kBox, [&](QPainter& q) {
        // Everything else lies inside the desktop, so its rounded corners need no clip.
        QLinearGradient desktop(0, 0, kBox.width(), kBox.height());
        desktop.setColorAt(0, argb(0xFF2F5F59));
        desktop.setColorAt(1, argb(0xFF86B3A9));
        fill(q, kBox, 16, QBrush(desktop));

        // The menu bar: the brand mark, the app's name and the recording dot once allowed.
        QPainterPath bar;
        // Cuts the top 18 out of the desktop's own rounded shape, so the bar follows the upper
        // corners and stays straight below.
        bar.addRoundedRect(kBox, 16, 16);
        QPainterPath top;
        top.addRect(QRectF(0, 0, kBox.width(), 18));
        q.fillPath(bar.intersected(top), QColor(255, 255, 255, 51));
        mark(q, QPointF(10 + 5.5, 9), 11, Qt::white);
        text(q, QRectF(10 + 11 + 10, 0, 120, 18), QStringLiteral("VeskVoice"), body(9, 700, Qt::white));
    });
    {
        const engine::PainterStateGuard saved(p);
        p.setOpacity(p.opacity() * f.granted);
        circle(p, QPointF(width() - 10 - 3, 9), 6, argb(0xFFFF9F0A));
    }

    // The granted chip in the middle.
    const TextStyle chipLabel = body(13, 600);
    // The sum of the chip's parts from left to right: padding 16, circle 26, gap 10, the measured
    // label, gap 10, check mark 17, padding 16. The drawing below uses the same numbers.
    const double chipW = 16 + 26 + 10
                         + engine::TextLayout::measure(QStringLiteral("Microphone allowed"), chipLabel).width() + 10 + 17
                         + 16;
    // NOLINTNEXTLINE(bugprone-integer-division): on a whole pixel row, as the demo was drawn
    const QRectF chip(QPointF((width() - chipW) / 2, (height() - 50) / 2), QSizeF(chipW, 50));
    // `granted` drives both size and opacity, so nothing is drawn until it rises above 0. The
    // shadow is handed over separately and stays at full size.
    pop(
        p, "microphone-demo-chip", chip, f.granted, f.granted, [&] { shadow(p, chip, 14, 0.18, {0, 10}, 24); },
        [&](QPainter& p, const QRectF& r) {
        fill(p, r, 14, Qt::white);
        const QPointF c(r.left() + 16 + 13, r.center().y());
        circle(p, c, 26, argb(kMint));
        icon(p, assets, QRectF(c.x() - 7.5, c.y() - 7.5, 15, 15), "mic.fill.svg", argb(brandTeal()));
        text(p, QRectF(r.left() + 16 + 26 + 10, r.top(), r.width(), r.height()), QStringLiteral("Microphone allowed"),
             chipLabel);
        icon(p, assets, QRectF(r.right() - 16 - 17, r.center().y() - 8.5, 17, 17), "checkmark.circle.fill.svg",
             argb(kTeal));
    });

    // The system's prompt. Its wide shadow is blurred while it is away, so the frame it comes in
    // on costs no blur.
    const QRectF prompt(QPointF((width() - 252) / 2.0, 60), QSizeF(252, 18 + 56 + 12 + 32 + 6 + 28 + 14 + 24 + 14));
    const engine::ShadowPainter::Shadow promptShadow = shadowOf(0.32, {0, 18}, 40);
    // True before 0.02 of the loop and again from 0.64 on, the times when nothing of the prompt
    // can be seen.
    if (!f.promptShown || f.promptIn <= 0) engine::ShadowPainter::prepare(p, prompt, 13, promptShadow);
    if (f.promptShown) {
        pop(
            p, keyOf("microphone-demo-prompt", {double(f.pressed)}), prompt, f.promptIn,
            (1 - f.promptOut) * f.promptIn, [&] { engine::ShadowPainter::paint(p, prompt, 13, promptShadow); },
            [&](QPainter& p, const QRectF& r) {
            // `p` and `r` here are the lambda's own and hide the outer painter. Drawing on the
            // outer one would miss the picture, and only the button's pressed state is in the key,
            // so at most that may vary in here.
            fill(p, r, 13, argb(0xFFEDEDED), QColor(0, 0, 0, 20));
            const QRectF appIcon(r.center().x() - 28, r.top() + 18, 56, 56);
            fill(p, appIcon, 12, Qt::black);
            mark(p, appIcon.center(), 26, Qt::white);
            double y = appIcon.bottom() + 12;
            text(p, QRectF(r.left() + 16, y, r.width() - 32, 32),
                 QStringLiteral("\u201CVeskVoice\u201D would like to access the microphone."),
                 inter(12, 700, Qt::black, 1.3), Qt::AlignHCenter | Qt::AlignTop, 2);
            y += 32 + 6;
            text(p, QRectF(r.left() + 16, y, r.width() - 32, 28),
                 QStringLiteral("VeskVoice needs access to your microphone to transcribe your speech."),
                 inter(10, 400, QColor(0, 0, 0, 191), 1.35), Qt::AlignHCenter | Qt::AlignTop, 2);
            y += 28 + 14;
            // Two equal buttons share what the side margins of 16 and the gap of 8 leave: (252 -
            // 32 - 8) / 2 = 106.
            const double w = (r.width() - 32 - 8) / 2;
            promptButton(p, QRectF(r.left() + 16, y, w, 24), QStringLiteral("Don't Allow"), false, false);
            promptButton(p, QRectF(r.left() + 16 + w + 8, y, w, 24), QStringLiteral("Allow"), true, f.pressed);
        });
    }
    // Drawn after the prompt so that the pointer stays above it.
    if (f.cursorShown) paintCursor(p, f.cursor, f.cursorScale);
}

// --- AllSetDemo

QString PermissionsDemo::sidebarLabel(bool microphone) {
    // The microphone step is the sound settings' input list, which the Sound entry opens.
    return microphone ? QStringLiteral("Sound") : QStringLiteral("Privacy & Security");
}

// The message is taken by value and moved, so a temporary string is not copied again.
UnavailableDemo::UnavailableDemo(QString message, QWidget* parent) : SetupDemo(parent), _message(std::move(message)) {}

QString UnavailableDemo::spokenText() const { return QString::fromLatin1(kTitle) + QStringLiteral(". ") + _message; }

void UnavailableDemo::paintFrame(QPainter& p) const {
    const engine::PainterStateGuard outer(p);
    const VeskAssets assets = VeskAssets::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle title = SetupText::title(20);
    const TextStyle line = body(13.5, 500, argb(kGrey), 1.5);
    // The text column inside the card: 330 less 24 on either side leaves 282. Measuring and
    // painting both use it, so the lines break at the same places.
    const double inner = 330 - 2 * 24;
    const double titleH = engine::TextLayout::measure(kTitle, title).height();
    // The message may wrap, so its height is measured first, with the same line limit of 0 that
    // the painting passes. The card's height is built from it and the card is then centred,
    // growing evenly up and down with a longer message.
    const double lineH = engine::TextLayout::measure(_message, line, inner, 0).height();
    const double cardH = 24 + 44 + 16 + titleH + 6 + lineH + 24;
    const QRectF card(width() / 2.0 - 165, (height() - cardH) / 2, 330, cardH);
    shadow(p, card, 18, 0.06, {0, 14}, 30);
    fill(p, card, 18, Qt::white, argb(kLine));
    const QPointF badge(card.left() + 24 + 22, card.top() + 24 + 22);
    circle(p, badge, 44, argb(kMint));
    icon(p, assets, QRectF(badge.x() - 11, badge.y() - 11, 22, 22), "exclamationmark.triangle.fill.svg", argb(brandTeal()));
    double y = card.top() + 24 + 44 + 16;
    text(p, QRectF(card.left() + 24, y, inner, titleH), kTitle, title);
    y += titleH + 6;
    text(p, QRectF(card.left() + 24, y, inner, lineH), _message, line, Qt::AlignLeft | Qt::AlignTop, 0);
}

AllSetDemo::AllSetDemo(QWidget* parent) : SetupDemo(parent) {}

QString AllSetDemo::spokenText() const {
    return QStringLiteral("Microphone, Accessibility. You're all set. Vesk can hear you and type in any app.");
}

// Runs once: the clamp holds it at 1 after kEntrance, and the finished card then stays.
double AllSetDemo::in() const { return clamp01(double(elapsed().count()) / double(kEntrance.count())); }

double AllSetDemo::pulse() const {
    // A cycle of two kPulse spans makes a triangle wave, up over the first and down over the
    // second: 0.25 gives 0.5, 0.5 gives 1 and 0.75 gives 0.5 again. It meets itself at 0, so the
    // glow does not jump when the cycle restarts.
    const double v = cycle(2 * kPulse);
    return v < 0.5 ? 2 * v : 2 - 2 * v;
}

namespace {

// Draws a row with its icon and label in place from the start; `x` brings in only the check mark
// at the right.
void checkRow(QPainter& p, const VeskAssets& assets, const QRectF& r, const char* iconName, const QString& label,
              double x) {
    const QRectF square(r.left(), r.center().y() - 16, 32, 32);
    fill(p, square, 9, argb(kMint));
    icon(p, assets, QRectF(square.center().x() - 8.5, square.center().y() - 8.5, 17, 17), iconName, argb(brandTeal()));
    text(p, QRectF(square.right() + 12, r.top(), 200, r.height()), label, body(14, 600));
    // The curve passes 1 on the way and settles back, which gives the mark its small bounce. `x`
    // is clamped first so that the mark rests at exactly its end size.
    const double s = engine::curves::easeOutBack(clamp01(x));
    if (s <= 0) return;
    // The centre sits 11 in from the right, half the mark's 22, so at full size its edge meets the
    // row's edge. Moving the origin there makes the mark grow from its own middle.
    const QPointF c(r.right() - 11, r.center().y());
    const engine::PainterStateGuard saved(p);
    p.translate(c);
    p.scale(s, s);
    circle(p, QPointF(0, 0), 22, argb(kTeal));
    icon(p, assets, QRectF(-7.5, -7.5, 15, 15), "checkmark.svg", Qt::white);
}

} // namespace

void AllSetDemo::paintFrame(QPainter& p) const {
    const engine::PainterStateGuard outer(p);
    const AllSetDemoFrame f = frame();
    const VeskAssets assets = VeskAssets::of(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TextStyle title = SetupText::title(22);
    const TextStyle line = body(13.5, 500, argb(kGrey), 1.5);
    const double titleH = engine::TextLayout::measure(QStringLiteral("You're all set"), title).height();
    const double lineH = engine::TextLayout::measure(QStringLiteral("Vesk can hear you and type in any app."), line).height();
    const double cardH = 18 + 32 + 10 + 32 + 18;
    // Adds up the column from the pill to the last line so that it can be centred as a whole. The
    // fixed parts down to the title come to 234: 100 for the pill, the strip and their gaps, 110
    // for the card and 24 below it. The steps of `y` further down must match.
    const double total = 30 + 8 + 28 + 34 + cardH + 24 + titleH + 4 + lineH;
    double y = (height() - total) / 2;
    const double cx = width() / 2.0;

    {
        const engine::PainterStateGuard saved(p);
        p.setOpacity(p.opacity() * f.top);
        const QRectF pill(cx - 32, y, 64, 30);
        // One glow, its pulse through the opacity: a brush of its own each frame would blur anew.
        engine::BlurredShape halo;
        halo.shape.addRoundedRect(pill, 15, 15);
        halo.brush = argb(kTeal);
        halo.sigma = engine::blurSigma(26);
        {
            const engine::PainterStateGuard glow(p);
            // Multiplies onto the entrance opacity, so the glow comes in with the pill. The inner
            // guard ends the pulse here, before the pill and the strip are painted over it.
            p.setOpacity(p.opacity() * f.glow);
            engine::ShadowPainter::paint(p, halo);
        }
        const QRectF strip(cx - 100, pill.bottom() + 8, 200, 28);
        layer(p, "all-set-demo-top", pill.united(strip).adjusted(-1, -1, 1, 1), [&](QPainter& q) {
            fill(q, pill, 15, Qt::black);
            mark(q, pill.center(), 13, Qt::white);
            fill(q, strip, 9, argb(0xFFF6F6F4), argb(kLine));
            // Seven squares of 15 with 8 free at both ends leave 200 - 16 - 105 = 79, shared by
            // the six gaps at about 13.2 each.
            const double gap = (200 - 16 - 7 * 15) / 6.0;
            for (int i = 0; i < 7; ++i)
                fill(q, QRectF(strip.left() + 8 + i * (15 + gap), strip.center().y() - 7.5, 15, 15), 4.5, argb(kLine));
        });
    }
    // The same steps as the start of `total`: pill, gap, strip and the gap above the card.
    y += 30 + 8 + 28 + 34;

    const QRectF card(cx - 165, y, 330, cardH);
    shadow(p, card, 18, 0.06, {0, 14}, 30);
    // The check marks overshoot a little beyond the card's edge.
    layer(p, keyOf("all-set-demo-card", {f.microphoneCheck, f.accessibilityCheck}), card.adjusted(-4, -4, 4, 4),
          [&](QPainter& q) {
        // The two check values are the only things that change in this picture, so it is painted
        // anew during their entrance and copied once both have reached 1.
        fill(q, card, 18, Qt::white, argb(kLine));
        checkRow(q, assets, QRectF(card.left() + 18, card.top() + 18, 330 - 36, 32), "mic.fill.svg",
                 QStringLiteral("Microphone"), f.microphoneCheck);
        checkRow(q, assets, QRectF(card.left() + 18, card.top() + 18 + 32 + 10, 330 - 36, 32), "keyboard.svg",
                 QStringLiteral("Accessibility"), f.accessibilityCheck);
    });
    y = card.bottom() + 24;

    // Needs no guard of its own, as the text is the last thing drawn and the outer guard restores
    // the opacity.
    p.setOpacity(p.opacity() * f.text);
    // The area has 4 to spare above and below the two lines, so that strokes reaching past their
    // line boxes are not cut off. The key can do without values because the texts and the widget's
    // size are fixed.
    layer(p, "all-set-demo-text", QRectF(0, y - 4, kBox.width(), titleH + 4 + lineH + 8), [&](QPainter& q) {
        text(q, QRectF(0, y, kBox.width(), titleH), QStringLiteral("You're all set"), title,
             Qt::AlignHCenter | Qt::AlignTop);
        text(q, QRectF(0, y + titleH + 4, kBox.width(), lineH), QStringLiteral("Vesk can hear you and type in any app."),
             line, Qt::AlignHCenter | Qt::AlignTop);
    });
}

} // namespace vesk
