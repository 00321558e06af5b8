/*
 * Turns a PillScene into a PillContent, a list of rectangles with text, colours and controls,
 * without painting anything. PillLayout::layout asks kindOf which view applies and hands the scene
 * to one builder, which measures its texts, places items in the surface's coordinates and sets the
 * size. The compact pill is laid out inside a given size, while the cards work out their own
 * height from their content. Builders append items in a deliberate order, and controlAt later
 * walks that same list to turn a point into a control. Widths measured here depend on font sizes
 * and weights that are repeated at several places, so those must change together.
 */
#include "host/pill/pill_layout.h"

#include "engine/colors.h"
#include "host/pill/pill_marks.h"
#include "host/pill/pill_palette.h"
#include "host/pill/pill_text.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace vesk::host {

namespace {

using Kind = PillItem::Kind;
using Look = PillItem::ButtonLook;
using engine::TextLayout;
using engine::TextStyle;

// Height of a capsule button, and so of the whole button row in the notice and transcript cards,
// which add it when computing their total height.
constexpr double kButtonHeight = 22;
constexpr double kIconButton = 28;
constexpr double kDismissButton = 18;
// Used twice: as the dismiss button's distance from the card's right edge and from its top.
constexpr double kDismissRoom = 7;
constexpr double kGlyphBox = 14;
// Where a notice's title column starts after its glyph: the button row starts there too.
constexpr double kTitleIndent = 23;

// The one-line or few-line text as it fits in `width`: cut with an ellipsis when it does not.
PillItem textItem(const QString& text, const TextStyle& style, QPointF origin, double width, int maxLines,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    const QFont font = TextLayout::font(style);
    PillItem item;
    item.kind = Kind::Text;
    item.fullText = item.text = text;
    // The text is first broken without a line limit, because the limited call alone would not tell
    // whether something was left out. Only when there are too many lines is `text` replaced by the
    // shortened lines; `fullText` keeps the original.
    if (TextLayout::lines(text, font, width).size() > size_t(maxLines)) {
        // Cut: the lines that fit, the last ending in an ellipsis.
        QStringList shown;
        for (const auto& line : TextLayout::lines(text, font, width, maxLines)) shown.append(line.text);
        item.text = shown.join(QLatin1Char('\n'));
    }
    item.style = style;
    item.maxLines = maxLines;
    item.alignment = alignment;
    // The height comes from the measured text but the width is the one asked for, so `alignment`
    // has the full column to work in. Callers that centre an item vertically rely on this height
    // and move the rect afterwards.
    const QSizeF size = TextLayout::measure(text, style, width, maxLines);
    item.rect = QRectF(origin, QSizeF(width, size.height()));
    return item;
}

// Rounded up, so that stacked rows never get less than the font's own line spacing.
double lineHeight(const TextStyle& style) { return std::ceil(QFontMetricsF(TextLayout::font(style)).lineSpacing()); }

QColor tintOf(const PillScene& s) { return PillPalette::tint(s.state.notice.kind, s.dark); }

QString defaultSymbol(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Error: return QStringLiteral("exclamationmark.triangle.fill");
    case NoticeKind::Warning: return QStringLiteral("exclamationmark.circle.fill");
    case NoticeKind::Info: return QStringLiteral("info.circle.fill");
    case NoticeKind::Success: return QStringLiteral("checkmark.circle.fill");
    // No symbol for this kind: noticeGlyph draws the brand mark and returns before it would ask
    // for one.
    case NoticeKind::Vesk: break;
    }
    return {};
}

// The brand mark `size` high, placed at the origin.
PillItem markItem(double size, const QColor& color) {
    PillItem mark;
    mark.kind = Kind::Glyph;
    mark.glyphSize = size;
    mark.color = color;
    mark.rect = QRectF(QPointF(0, 0), VeskGlyph::frame(size));
    return mark;
}

// The notice's glyph in its 14-point box: the brand mark, or the kind's or the notice's symbol.
PillItem noticeGlyph(const PillScene& s, QPointF topLeft) {
    PillItem item;
    item.rect = QRectF(topLeft, QSizeF(kGlyphBox, kGlyphBox));
    // The brand mark wins over the notice's own symbol, which is not read for this kind.
    if (s.state.notice.kind == NoticeKind::Vesk) {
        item.kind = Kind::Glyph;
        item.glyphSize = 11;
        item.color = s.dark ? PillColors::veskMint() : PillColors::veskGreenMid();
        return item;
    }
    item.kind = Kind::Symbol;
    item.symbol = s.state.notice.symbol.value_or(defaultSymbol(s.state.notice.kind));
    // Kept even when the notice names its own symbol, so that a name without an icon still leaves
    // the kind's usual sign to draw.
    item.fallbackSymbol = defaultSymbol(s.state.notice.kind);
    item.color = tintOf(s);
    item.glyphSize = 12;
    return item;
}

// Size and weight must stay equal to those measured in capsuleWidth, or labels stop fitting their
// capsules.
TextStyle buttonLabelStyle() { return PillFonts::text(11.5, QFont::DemiBold, Qt::black); }

double capsuleWidth(const QString& label, const std::optional<QString>& symbol) {
    // 20 is the room for both ends together, and a symbol adds 13.5 more. A label 40 wide gives a
    // capsule of 60, or 73.5 with a symbol.
    double width = 20 + pill_text::width(label, 11.5, QFont::DemiBold);
    if (symbol) width += 9.5 + 4;
    return width;
}

PillItem capsuleButton(const QString& label, const std::optional<QString>& symbol, bool prominent, PillControl control,
                       QPointF topLeft) {
    PillItem item;
    item.kind = Kind::Button;
    item.look = Look::Capsule;
    item.text = item.fullText = label;
    item.style = buttonLabelStyle();
    // A missing symbol becomes an empty name, while capsuleWidth below still sees the optional and
    // reserves no room for it.
    item.symbol = symbol.value_or(QString());
    item.prominent = prominent;
    item.control = control;
    item.rect = QRectF(topLeft, QSizeF(capsuleWidth(label, symbol), kButtonHeight));
    return item;
}

PillItem iconButton(const QString& symbol, const QString& help, PillControl control, QPointF topLeft) {
    PillItem item;
    item.kind = Kind::Button;
    item.look = Look::Icon;
    item.symbol = symbol;
    item.help = help;
    item.control = control;
    item.rect = QRectF(topLeft, QSizeF(kIconButton, kIconButton));
    return item;
}

PillItem dismissButton(const PillScene& s, double cardWidth) {
    PillItem item;
    item.kind = Kind::Button;
    item.look = Look::Dismiss;
    item.symbol = QStringLiteral("xmark");
    item.control = PillControl::Dismiss;
    // Off until the pointer is over the notice; controlAt skips disabled buttons, so a click there
    // hits nothing before that.
    item.enabled = s.state.notice.hovered;
    // On a card 300 wide this puts the left edge at 300 - 7 - 18 = 275, the number that the text
    // columns of the cards have to stay clear of.
    item.rect = QRectF(cardWidth - kDismissRoom - kDismissButton, kDismissRoom, kDismissButton, kDismissButton);
    return item;
}

// Everything is placed from the edges and the middle of `size`, not from fixed coordinates,
// because the size can be a step of an animation rather than the phase's final one.
PillContent compactPill(const PillScene& s, QSizeF size) {
    PillContent c;
    c.kind = PillContentKind::Compact;
    c.size = size;
    c.radius = PillLayout::cornerRadius(s);
    const double midY = size.height() / 2;
    if (s.phase == PillPhase::Idle) {
        PillItem mark = markItem(9, PillColors::markInk(s.dark));
        mark.rect.moveCenter(QPointF(size.width() / 2, midY));
        // Only the drawing grows: `rect` keeps the unscaled frame, so the mark stays centred while
        // it is enlarged.
        if (s.state.arriving) {
            mark.scale = 1.35;
            mark.glow = s.dark ? PillColors::veskMint() : PillColors::veskGreenMid();
        }
        c.items.push_back(mark);
        // An invisible-to-layout button over the whole surface makes the idle pill clickable. The
        // other compact phases add no button, so controlAt finds nothing in them.
        PillItem pill;
        pill.kind = Kind::Button;
        pill.look = Look::Capsule;
        pill.control = PillControl::Pill;
        pill.rect = QRectF(QPointF(0, 0), size);
        c.items.push_back(pill);
        return c;
    }

    const double pad = PillLayout::compactPadding;
    // The filled part grows from the left with the progress, held to 0 to 100: at 40 percent a
    // pill 92 wide gets a fill of 36.8. It goes in first, ahead of the icon and the percentage.
    if (s.phase == PillPhase::Transcribing && s.state.progress) {
        PillItem fill;
        fill.kind = Kind::ProgressFill;
        fill.rect = QRectF(0, 0, size.width() * std::clamp(*s.state.progress, 0, 100) / 100.0, size.height());
        fill.color = engine::colors::withOpacity(s.dark ? PillColors::veskMint() : PillColors::veskGreenMid(), 0.22);
        c.items.push_back(fill);
    }

    // Leading element.
    double leadingRight = pad;
    // While speaking, the brand mark takes the place of the application's icon even if there is
    // one.
    if (s.phase == PillPhase::Speaking) {
        PillItem mark = markItem(11, PillColors::markInk(s.dark));
        mark.rect.moveTopLeft(QPointF(pad, midY - mark.rect.height() / 2));
        c.items.push_back(mark);
        leadingRight = mark.rect.right();
    } else if (!s.state.appIcon.isNull()) {
        PillItem icon;
        icon.kind = Kind::AppIcon;
        icon.rect = QRectF(pad, midY - 9, 18, 18);
        c.items.push_back(icon);
        leadingRight = icon.rect.right();
    }

    // Trailing element, right-aligned.
    const double right = size.width() - pad;
    double trailingLeft = right;
    // Adds the level bars with their right edge at `rightEdge` and returns their left edge, so the
    // caller can put something before them. The room is for five bars.
    const auto pulse = [&](double rightEdge) {
        PillItem bars;
        bars.kind = Kind::Pulse;
        const QSizeF barsSize = RecordingPulse::size(5);
        bars.rect = QRectF(QPointF(rightEdge - barsSize.width(), midY - barsSize.height() / 2), barsSize);
        bars.colors = PillPalette::wave(s.dark);
        c.items.push_back(bars);
        return bars.rect.left();
    };
    switch (s.phase) {
    case PillPhase::Recording:
    case PillPhase::Speaking: trailingLeft = pulse(right); break;
    case PillPhase::HandsFree: {
        const double barsLeft = pulse(right);
        PillItem lock;
        lock.kind = Kind::Symbol;
        lock.symbol = QStringLiteral("lock.fill");
        lock.color = PillColors::secondaryInk(s.dark);
        // The bars are placed first because the lock hangs on their left edge: a gap of 7, then
        // the lock's own width of 8.
        lock.rect = QRectF(barsLeft - 7 - 8, midY - 4.5, 8, 9);
        c.items.push_back(lock);
        trailingLeft = lock.rect.left();
        break;
    }
    case PillPhase::Transcribing:
        if (s.state.progress) {
            const TextStyle style = PillFonts::monospaced(11, QFont::DemiBold, PillColors::primaryInk(s.dark));
            const QString percent = QString::number(std::clamp(*s.state.progress, 0, 100)) + QLatin1Char('%');
            // The box is as wide as the measured text, rounded up, so that textItem does not cut
            // the percentage it was measured from. Right alignment keeps the percent sign in place
            // as digits are added.
            const double width = std::ceil(TextLayout::measure(percent, style).width());
            PillItem text =
                textItem(percent, style, QPointF(right - width, 0), width, 1, Qt::AlignRight | Qt::AlignVCenter);
            // The text's height is known only after textItem has measured it, hence the top of 0
            // above and the move here.
            text.rect.moveTop(midY - text.rect.height() / 2);
            c.items.push_back(text);
            trailingLeft = text.rect.left();
        } else {
            PillItem dots;
            dots.kind = Kind::Dots;
            const QSizeF dotsSize = ProcessingDots::size();
            dots.rect = QRectF(QPointF(right - dotsSize.width(), midY - dotsSize.height() / 2), dotsSize);
            dots.color = engine::colors::scaleOpacity(PillColors::primaryInk(s.dark), 0.85);
            c.items.push_back(dots);
            trailingLeft = dots.rect.left();
        }
        break;
    case PillPhase::Pasted: {
        PillItem check;
        check.kind = Kind::Symbol;
        check.symbol = QStringLiteral("checkmark.circle.fill");
        check.color = PillPalette::tint(NoticeKind::Success, s.dark);
        check.rect = QRectF(right - 14, midY - 7, 14, 14);
        check.popsIn = true;
        c.items.push_back(check);
        trailingLeft = check.rect.left();
        break;
    }
    // Nothing on the right: `trailingLeft` stays at the inner edge.
    default: break;
    }

    // Middle: the hands-free hint between the two, else room.
    if (s.phase == PillPhase::HandsFree && s.state.handsFreeHint) {
        const TextStyle style = PillFonts::text(11.5, QFont::Medium, PillColors::secondaryInk(s.dark));
        // Held at zero, since a pill that is still growing can be too narrow for the elements on
        // both sides and the difference would turn negative. Until there is room, the hint is cut.
        const double width = std::max(0.0, trailingLeft - leadingRight);
        PillItem hint = textItem(pill_text::handsFreeHint(s.state.hotkeyLabel), style, QPointF(leadingRight, 0), width, 1,
                                 Qt::AlignCenter);
        hint.rect.moveTop(midY - hint.rect.height() / 2);
        c.items.push_back(hint);
    }
    return c;
}

PillContent hoverCard(const PillScene& s) {
    PillContent c;
    c.kind = PillContentKind::HoverCard;
    c.radius = 18;
    const double padX = 14, padY = 11, buttonsRight = 12;
    const TextStyle first = PillFonts::text(12.5, QFont::Medium, PillColors::primaryInk(s.dark));
    const TextStyle second = PillFonts::text(11, QFont::Normal, PillColors::secondaryInk(s.dark));
    const double textBlock = lineHeight(first) + 2 + lineHeight(second);
    // The buttons set a minimum: the content is 28 high unless the two text lines need more, plus
    // 11 above and below.
    const double height = padY + std::max(kIconButton, textBlock) + padY;
    const double width = PillLayout::hoverCardWidth;
    c.size = QSizeF(width, height);
    const double midY = height / 2;

    // `x` is the left edge of the leftmost button so far. The dashboard button lands at 272 - 12 -
    // 28 = 232, and Paste last, when offered, at 200.
    double x = width - buttonsRight - kIconButton;
    c.items.push_back(iconButton(QStringLiteral("square.grid.2x2"), QStringLiteral("Open Vesk"),
                                 PillControl::OpenDashboard, QPointF(x, midY - kIconButton / 2)));
    if (s.state.canPasteLast) {
        x -= 4 + kIconButton;
        c.items.push_back(iconButton(QStringLiteral("doc.on.clipboard"), QStringLiteral("Paste last"),
                                     PillControl::PasteLast, QPointF(x, midY - kIconButton / 2)));
    }
    // The text gets what the buttons leave, minus a gap of 8: 210 wide with one button, 178 with
    // two.
    const double textWidth = x - 8 - padX;
    const QString words = pill_text::formatWords(s.state.totalWords);
    const QString saved = pill_text::formatSaved(s.state.savedSeconds);
    // Without a hotkey to name, the word count moves up to the first line and the second keeps
    // only the time saved.
    const bool keyed = !s.state.hotkeyLabel.isEmpty();
    const QString line1 = keyed ? QStringLiteral("Hold ") + s.state.hotkeyLabel + QStringLiteral(" to dictate")
                                : words + QStringLiteral(" words dictated");
    const QString line2 = keyed ? words + QStringLiteral(" words · ") + saved + QStringLiteral(" saved")
                                : saved + QStringLiteral(" saved");
    const double top = midY - textBlock / 2;
    c.items.push_back(textItem(line1, first, QPointF(padX, top), textWidth, 1));
    c.items.push_back(textItem(line2, second, QPointF(padX, top + lineHeight(first) + 2), textWidth, 1));
    return c;
}

// One vertically centred row 32 points high, as wide as it needs up to `maxWidth`: a glyph,
// a one-line title, and a prominent button when there is a label for one.
PillContent rowCard(PillContentKind kind, PillItem glyph, const QString& title, const TextStyle& style,
                    const std::optional<QString>& buttonLabel, PillControl control, double maxWidth) {
    // The title is the only part that gives way: glyph, gaps and button keep their sizes, and the
    // title is cut once the row would pass `maxWidth`. The glyph comes in at any position and is
    // moved here.
    PillContent c;
    c.kind = kind;
    c.radius = 16;
    const double height = 32, midY = 16;
    glyph.rect.moveTopLeft(QPointF(12, midY - glyph.rect.height() / 2));
    c.items.push_back(glyph);
    const double titleLeft = glyph.rect.right() + 8;
    std::optional<PillItem> button;
    double trailing = 14;
    if (buttonLabel) {
        // Built at the origin because its width is needed before the title's, and its place only
        // after. It is moved below.
        button = capsuleButton(*buttonLabel, std::nullopt, true, control, QPointF());
        trailing = 10 + button->rect.width() + 5;
    }
    const double natural = pill_text::width(title, style.pixelSize, style.weight);
    // With a glyph 14 wide the title starts at 34. For a limit of 420 and no button it may take
    // 420 - 34 - 14 = 372; a button 80 wide lowers that to 420 - 34 - 95 = 291.
    const double titleWidth = std::max(0.0, std::min(natural, maxWidth - titleLeft - trailing));
    PillItem text = textItem(title, style, QPointF(titleLeft, 0), titleWidth, 1);
    text.rect.moveTop(midY - text.rect.height() / 2);
    c.items.push_back(text);
    double width = titleLeft + titleWidth + 14;
    if (button) {
        button->rect.moveTopLeft(QPointF(titleLeft + titleWidth + 10, midY - kButtonHeight / 2));
        c.items.push_back(*button);
        // Replaces the plain right margin. The gaps of 10 and 5 must match those in `trailing`, or
        // a cut title no longer ends the row exactly at `maxWidth`.
        width = button->rect.right() + 5;
    }
    c.size = QSizeF(width, height);
    return c;
}

PillContent signInCard(const PillScene& s) {
    return rowCard(PillContentKind::SignInCard, markItem(10, PillColors::markInk(s.dark)),
                   QStringLiteral("Sign in to start dictating"),
                   PillFonts::text(12.5, QFont::Medium, PillColors::primaryInk(s.dark)), QStringLiteral("Open Vesk"),
                   PillControl::OpenDashboard, PillLayout::compactNoticeMaxWidth);
}

// Shows the title and the main action only; a message or a second action has no place in a single
// row.
PillContent compactNotice(const PillScene& s) {
    return rowCard(PillContentKind::CompactNotice, noticeGlyph(s, QPointF()), s.state.notice.title,
                   PillFonts::text(12.5, QFont::Medium, PillColors::primaryInk(s.dark)), s.state.notice.actionLabel,
                   PillControl::Action, PillLayout::compactNoticeMaxWidth);
}

PillContent noticeCard(const PillScene& s) {
    PillContent c;
    c.kind = PillContentKind::NoticeCard;
    c.radius = 18;
    const double m = PillLayout::cardMargin, width = PillLayout::cardWidth;
    const double columnLeft = m + kTitleIndent;
    // The column is 300 - 14 - 37 - 14 = 235 wide and ends at 272. The last 14 keep the title
    // clear of the dismiss button, which starts at 275.
    const double columnWidth = width - m - columnLeft - 14;
    const TextStyle titleStyle = PillFonts::text(12.5, QFont::DemiBold, PillColors::primaryInk(s.dark));
    PillItem title =
        textItem(s.state.notice.title, titleStyle, QPointF(columnLeft, m), columnWidth, 2, Qt::AlignLeft | Qt::AlignTop);
    // Centred on the first title line, not on the whole title, so the glyph stays put when the
    // title wraps to two lines.
    c.items.push_back(noticeGlyph(s, QPointF(m, m + lineHeight(titleStyle) / 2 - kGlyphBox / 2)));
    c.items.push_back(title);
    // Running lower edge of the content. Each optional block starts from it and moves it down, so
    // a missing message or button row leaves no gap.
    double bottom = title.rect.bottom();
    if (!s.state.notice.message.isEmpty()) {
        const TextStyle messageStyle = PillFonts::text(11.5, QFont::Normal, PillColors::secondaryInk(s.dark));
        PillItem message = textItem(s.state.notice.message, messageStyle, QPointF(columnLeft, bottom + 3), columnWidth, 3,
                                    Qt::AlignLeft | Qt::AlignTop);
        c.items.push_back(message);
        bottom = message.rect.bottom();
    }
    if (s.state.notice.actionLabel || s.state.notice.secondaryActionLabel) {
        // The second button starts after the first, or at the column's left edge when it stands
        // alone.
        double x = columnLeft;
        const double top = bottom + 10;
        if (s.state.notice.actionLabel) {
            PillItem primary = capsuleButton(*s.state.notice.actionLabel, std::nullopt, true, PillControl::Action, {x, top});
            x = primary.rect.right() + 6;
            c.items.push_back(primary);
        }
        if (s.state.notice.secondaryActionLabel)
            c.items.push_back(capsuleButton(*s.state.notice.secondaryActionLabel, std::nullopt, false,
                                            PillControl::SecondaryAction, {x, top}));
        bottom = top + kButtonHeight;
    }
    // Rounded up to a whole height so that the bottom margin is never less than `m`.
    c.size = QSizeF(width, std::ceil(bottom + m));
    c.items.push_back(dismissButton(s, width));
    return c;
}

PillContent transcriptCard(const PillScene& s) {
    PillContent c;
    c.kind = PillContentKind::TranscriptCard;
    c.radius = 18;
    const double m = PillLayout::cardMargin, width = PillLayout::cardWidth, inner = width - 2 * m;

    // Header: the target application's icon and the title.
    double x = m;
    const double headerHeight = 16;
    if (!s.state.appIcon.isNull()) {
        PillItem icon;
        icon.kind = Kind::AppIcon;
        icon.rect = QRectF(x, m, 16, 16);
        c.items.push_back(icon);
        x += 16 + 6;
    }
    const TextStyle titleStyle = PillFonts::text(11.5, QFont::Medium, PillColors::secondaryInk(s.dark));
    // Ends at 300 - 14 - 18 = 268 with or without the icon, which leaves the dismiss button at 275
    // free.
    PillItem title = textItem(s.state.notice.title, titleStyle, QPointF(x, 0), std::max(0.0, width - m - 18 - x), 1);
    title.rect.moveTop(m + headerHeight / 2 - title.rect.height() / 2);
    c.items.push_back(title);

    // The transcript, scrolling past 104 points.
    PillItem transcript;
    transcript.kind = Kind::Transcript;
    // The message is kept whole, unlike a text item: what does not fit is reached by scrolling,
    // not cut.
    transcript.text = transcript.fullText = s.state.notice.message;
    transcript.style = PillLayout::transcriptStyle(PillColors::primaryInk(s.dark));
    transcript.contentHeight = PillLayout::transcriptHeight(s.state.notice.message, inner);
    // `contentHeight` is the full text's height, while `rect` is only the visible part. A text 150
    // high shows 104 of it and scrolls; one of exactly 104 does not scroll.
    transcript.scrolls = transcript.contentHeight > PillLayout::transcriptViewport;
    const double top = m + headerHeight + 8;
    transcript.rect = QRectF(m, top, inner, std::min(transcript.contentHeight, PillLayout::transcriptViewport));
    c.items.push_back(transcript);

    // The hint row and the buttons.
    const double rowTop = transcript.rect.bottom() + 10, rowMid = rowTop + kButtonHeight / 2;
    const TextStyle hintStyle = PillFonts::text(11.5, QFont::Normal, PillColors::secondaryInk(s.dark));
    // Adds one piece of the hint centred on the button row and returns its right edge, from which
    // the next piece is placed.
    const auto hintText = [&](const QString& text, double left) {
        const double w = pill_text::width(text, 11.5, QFont::Normal);
        PillItem item = textItem(text, hintStyle, QPointF(left, 0), w, 1);
        item.rect.moveTop(rowMid - item.rect.height() / 2);
        c.items.push_back(item);
        return left + w;
    };
    x = m;
    // With a second button the row has less room, so the word is dropped and the hint starts with
    // the key caps.
    if (!s.state.notice.secondaryActionLabel) x = hintText(QStringLiteral("Press"), x) + 4;
    for (const QString& key : {QStringLiteral("Ctrl"), QStringLiteral("V")}) {
        PillItem cap;
        cap.kind = Kind::KeyCap;
        cap.text = cap.fullText = key;
        cap.rect = QRectF(QPointF(x, rowMid - 9), KeyCap::size(key));
        c.items.push_back(cap);
        // Each cap leaves a gap of 3; the closing text adds 1 and so stands 4 away, like the caps
        // from the first word.
        x = cap.rect.right() + 3;
    }
    hintText(QStringLiteral("to paste"), x + 1);
    // Buttons are placed from the right: `right` is the edge for the next one. Without a main
    // action the second button takes the card's margin itself.
    double right = width - m;
    if (s.state.notice.actionLabel) {
        const bool done = s.state.notice.actionDone;
        const QString label = done ? QStringLiteral("Copied") : *s.state.notice.actionLabel;
        const std::optional<QString> symbol = done ? std::optional<QString>(QStringLiteral("checkmark")) : std::nullopt;
        PillItem primary = capsuleButton(label, symbol, true, PillControl::Action, QPointF());
        primary.rect.moveTopRight(QPointF(right, rowTop));
        // Once done, the button only reports the result: the label and check mark change its width
        // while its right edge stays, and controlAt no longer returns it.
        primary.enabled = !done;
        c.items.push_back(primary);
        right = primary.rect.left() - 6;
    }
    if (s.state.notice.secondaryActionLabel) {
        PillItem secondary =
            capsuleButton(*s.state.notice.secondaryActionLabel, std::nullopt, false, PillControl::SecondaryAction, QPointF());
        secondary.rect.moveTopRight(QPointF(right, rowTop));
        c.items.push_back(secondary);
    }
    c.size = QSizeF(width, std::ceil(rowTop + kButtonHeight + m));
    c.items.push_back(dismissButton(s, width));
    return c;
}

} // namespace

PillScene PillScene::from(const StatusHUDModel& m, bool dark) {
    PillScene s;
    s.phase = m.phase();
    s.dark = dark;
    s.state = m.pillState();
    return s;
}

PillControl PillContent::controlAt(QPointF point) const {
    PillControl found = PillControl::None;
    // The idle pill's button covers everything, so a hit on it is only remembered while the search
    // goes on for a more specific button. Among the others the first enabled one in list order
    // wins, and a disabled one lets the point through to whatever else contains it.
    for (const PillItem& item : items) {
        if (item.kind != Kind::Button || !item.enabled || !item.rect.contains(point)) continue;
        if (item.control != PillControl::Pill) return item.control;
        found = PillControl::Pill;
    }
    return found;
}

// The pointer refers into `items`: it ends with this content and with any change to the vector.
// Null means no such item, and the first one is returned if there are several.
const PillItem* PillContent::find(PillItem::Kind kind) const {
    for (const PillItem& item : items)
        if (item.kind == kind) return &item;
    return nullptr;
}

// Returns disabled buttons too, unlike controlAt; check `enabled` before acting on the result.
const PillItem* PillContent::button(PillControl control) const {
    for (const PillItem& item : items)
        if (item.kind == Kind::Button && item.control == control) return &item;
    return nullptr;
}

PillContentKind PillLayout::kindOf(const PillScene& s) {
    if (s.phase == PillPhase::Hover) return s.state.isSignedIn ? PillContentKind::HoverCard : PillContentKind::SignInCard;
    if (s.phase != PillPhase::Notice) return PillContentKind::Compact;
    // Tested before isCompact, so a transcript gets its own card whatever its length.
    if (s.state.notice.style == NoticeStyle::Transcript) return PillContentKind::TranscriptCard;
    return s.state.notice.isCompact() ? PillContentKind::CompactNotice : PillContentKind::NoticeCard;
}

// 9 and 14 are half the default heights of 18 and 28, which gives the compact pill fully round
// ends. The hover values repeat the ones set in hoverCard and rowCard and must change with them.
double PillLayout::cornerRadius(const PillScene& s) {
    switch (s.phase) {
    case PillPhase::Idle: return 9;
    case PillPhase::Hover: return s.state.isSignedIn ? 18 : 16;
    case PillPhase::Notice: return s.state.notice.isCompact() ? 16 : 18;
    default: return 14;
    }
}

PillContent PillLayout::layout(const PillScene& scene, std::optional<QSizeF> surface) {
    switch (kindOf(scene)) {
    case PillContentKind::Compact:
        // Only the compact pill follows `surface`; the cards ignore it and come out at their own
        // size.
        return compactPill(scene, surface.value_or(QSizeF(PillLayout::compactWidth(scene),
                                                          scene.phase == PillPhase::Idle ? 18 : 28)));
    case PillContentKind::HoverCard: return hoverCard(scene);
    case PillContentKind::SignInCard: return signInCard(scene);
    case PillContentKind::CompactNotice: return compactNotice(scene);
    case PillContentKind::NoticeCard: return noticeCard(scene);
    case PillContentKind::TranscriptCard: return transcriptCard(scene);
    }
    return {};
}

engine::TextStyle PillLayout::transcriptStyle(const QColor& color) {
    TextStyle style = PillFonts::text(13, QFont::Normal, color);
    const double spacing = QFontMetricsF(TextLayout::font(style)).lineSpacing();
    // The line height is a multiple of the font size, so the 2 extra points are converted: a
    // spacing of 16 at size 13 gives 18 / 13, about 1.385.
    style.lineHeight = (spacing + 2) / style.pixelSize;
    return style;
}

double PillLayout::transcriptHeight(const QString& text, double width) {
    // The colour has no effect on the height, so any will do.
    const TextStyle style = transcriptStyle(Qt::black);
    const QFont font = TextLayout::font(style);
    const auto lines = TextLayout::lines(text, font, width);
    const double n = double(lines.size());
    // The gap of 2 lies between lines only: three lines with a spacing of 16 need 48 + 4 = 52. The
    // maximum keeps the gap from going negative when there are no lines. The 2 must match
    // transcriptStyle.
    return std::ceil(n * QFontMetricsF(font).lineSpacing() + std::max(0.0, n - 1) * 2);
}

double PillLayout::compactWidth(const PillScene& scene) {
    switch (scene.phase) {
    case PillPhase::Idle: return 36;
    case PillPhase::HandsFree:
        // Must measure the same text, size and weight that compactPill draws. A hint 100 wide
        // gives 100 + 104 + 12 = 216: the usual pill plus the text and some air around it.
        return scene.state.handsFreeHint
                   ? pill_text::width(pill_text::handsFreeHint(scene.state.hotkeyLabel), 11.5, QFont::Medium) + 104 + 12
                   : 104;
    case PillPhase::Speaking: return 84;
    default: return 92;
    }
}

} // namespace vesk::host
