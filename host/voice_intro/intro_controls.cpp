/*
 * Makes the intro's glass buttons and draws its blinking cursor and its typed-out lines. The
 * callers pass in the time and the number of typed characters, so nothing here runs a timer. For a
 * typed line, runs() splits the text, whole() joins it again with the bar between, and both
 * measure() and paint() lay out that joined text, so the space reserved and the lines painted
 * follow the same rules.
 */
#include "host/voice_intro/intro_controls.h"

#include "engine/curves.h"
#include "engine/painter_state_guard.h"
#include "host/glass/glass_button.h"
#include "host/voice_intro/intro_palette.h"
#include "host/voice_intro/intro_style.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace vesk::host {

using namespace intro_palette;

GlassButton* IntroButtons::pill(const QString& label, QWidget* parent) {
    GlassButtonStyle style{GlassRecipe::frosted(), std::nullopt, 15};
    style.label = introTextStyle(QStringLiteral("Inter-Medium"), 15, Qt::black, -0.15);
    style.padding = 28;
    style.height = 48;
    auto* button = new GlassButton(style, parent);
    button->setKeyboardFocusable(true);
    button->setText(label);
    // The size hint depends on the label, so this has to follow setText().
    button->resize(button->sizeHint());
    return button;
}

GlassButton* IntroButtons::icon(const QString& iconFolder, const QString& symbol, const QString& help,
                                QWidget* parent) {
    GlassButtonStyle style{GlassRecipe::clear(), std::nullopt, 12};
    style.labelOpacity = 0.7;
    style.hoverLabelOpacity = 0.95;
    auto* button = new GlassButton(style, parent);
    button->setKeyboardFocusable(true);
    button->resize(30, 30);
    setIcon(button, iconFolder, symbol, help);
    return button;
}

// If the file is missing the button shows no symbol but keeps its tooltip and accessible name,
// which are all that says what a button without text does.
void IntroButtons::setIcon(GlassButton* button, const QString& iconFolder, const QString& symbol, const QString& help) {
    const QString path = QDir(iconFolder).filePath(symbol + QStringLiteral(".svg"));
    button->setSymbolPath(QFileInfo::exists(path) ? path : QString(), QSizeF(kIconGlyph, kIconGlyph));
    button->setToolTip(help);
    button->setAccessibleName(help);
}

GlassButton* IntroButtons::text(const QString& label, QWidget* parent) {
    GlassButtonStyle style{GlassRecipe::clear(), std::nullopt, 12};
    style.label = introTextStyle(QStringLiteral("Inter-Medium"), 11.5, Qt::black);
    style.labelOpacity = 0.7;
    style.hoverLabelOpacity = 0.95;
    style.padding = 13;
    style.height = 30;
    auto* button = new GlassButton(style, parent);
    button->setKeyboardFocusable(true);
    button->setText(label);
    button->resize(button->sizeHint());
    return button;
}

// A repeated call with the same state keeps the phase, so it can come on every frame without
// restarting the blink. _started lets the first call set the start time even when the state equals
// the initial one.
void CursorBlink::setBlinking(bool blinking, std::chrono::milliseconds now) {
    if (_started && blinking == _blinking) return;
    _started = true;
    _blinking = blinking;
    _since = now;
}

// The phase rises from 0 to 1 in one half period and falls back in the next: at 1.5 half periods
// it is 2 - 1.5 = 0.5. Opacity is its eased inverse, so a blink starts fully shown. A time before
// the start counts as the start.
double CursorBlink::opacity(std::chrono::milliseconds now) const {
    if (!_blinking) return 1;
    const qint64 half = kHalfPeriod.count();
    const qint64 at = std::max<qint64>(0, (now - _since).count()) % (2 * half);
    const double phase = at < half ? double(at) / double(half) : double(2 * half - at) / double(half);
    return 1 - engine::curves::easeInOut(phase);
}

void CursorBlink::paint(QPainter& painter, QPointF centre, QSizeF size, const QColor& color, double opacity) {
    if (opacity <= 0) return;
    const engine::PainterStateGuard saved(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied in, so a fade the caller has set still applies.
    painter.setOpacity(painter.opacity() * opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const double r = size.width() / 2;
    painter.drawRoundedRect(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), r, r);
}

namespace {

// The first `count` grapheme clusters of `text`, as a code unit length.
qsizetype clusterPrefix(const QString& text, qint64 count) {
    if (count <= 0) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 seen = 0;
    // Counting clusters keeps a letter and its combining accent together: for "e", an accent and
    // "x", a count of 1 gives a length of 2. A count past the end gives the whole text.
    while (finder.toNextBoundary() >= 0) {
        if (++seen == count) return finder.position();
    }
    return text.size();
}

} // namespace

// "abcd" with 2 typed gives "ab" and "cd" with a bar between; at 4 nothing is left and the bar
// goes.
TypedLine::Runs TypedLine::runs(const QString& text, qint64 typed, bool current) {
    const qsizetype cut = clusterPrefix(text, typed);
    Runs r;
    r.shown = text.left(cut);
    r.rest = text.mid(cut);
    r.bar = current && !r.rest.isEmpty();
    return r;
}

engine::TextStyle TypedLine::style(bool current) {
    engine::TextStyle s = current ? introTextStyle(QStringLiteral("PlusJakartaSans-SemiBold"), 25, introInk)
                                  : introTextStyle(QStringLiteral("PlusJakartaSans-Regular"), 20, introInk);
    const QFontMetricsF fm(engine::TextLayout::font(s));
    // lineHeight is a multiple of the pixel size; paint() multiplies it back to get the distance
    // between lines.
    s.lineHeight = (fm.lineSpacing() + kExtraLineSpacing) / s.pixelSize;
    return s;
}

namespace {

// The untyped rest is laid out too, so apart from the bar's own width the wrapping depends on the
// full text and not on how much has been typed.
QString whole(const TypedLine::Runs& r) { return r.shown + (r.bar ? QString(QChar(TypedLine::kBar)) : QString()) + r.rest; }

} // namespace

QSizeF TypedLine::measure(const QString& text, qint64 typed, bool current, double width) {
    return engine::TextLayout::measure(whole(runs(text, typed, current)), style(current), width);
}

void TypedLine::paint(QPainter& painter, const QRectF& rect, const QString& text, qint64 typed, bool current) {
    const Runs r = runs(text, typed, current);
    const QString all = whole(r);
    engine::TextStyle s = style(current);
    const QFont font = engine::TextLayout::font(s, painter.device());
    const std::vector<engine::TextLine> lines = engine::TextLayout::lines(all, font, rect.width());
    const QFontMetricsF fm(font, painter.device());
    const double advance = s.lineHeight * s.pixelSize;
    // Centres the glyphs in the line: an advance of 40 with ascent 24 and descent 6 puts the
    // baseline at (40 - 30) / 2 + 24 = 29.
    const double baselineInLine = (advance - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    const QColor shownColor = withOpacity(introInk, current ? 0.97 : 0.5);
    const qsizetype shownEnd = r.shown.size(), barEnd = shownEnd + (r.bar ? 1 : 0);

    const engine::PainterStateGuard saved(painter);
    painter.setFont(font);
    // Lines keep their characters in order; a wrap drops the spaces it breaks at.
    qsizetype at = 0;
    double y = rect.top();
    for (const engine::TextLine& line : lines) {
        // Searching from the end of the previous line steps over the dropped spaces and cannot
        // match an earlier repeat: "one two" broken at the space finds "two" at 4, from 3. A line
        // that is not found is taken to start where the last one ended.
        const qsizetype start = all.indexOf(line.text, at);
        const qsizetype begin = start < 0 ? at : start;
        at = begin + line.text.size();
        const double x = rect.left() + (rect.width() - line.width) / 2;
        const QPointF baseline(x, y + baselineInLine);
        const auto part = [&](qsizetype from, qsizetype to, const QColor& color) {
            // Offsets in the whole text become offsets in this line: for a line of 3 that begins
            // at 4, the range 0 to 6 becomes 0 to 2. A range outside the line shrinks to nothing
            // and is not drawn.
            from = std::clamp(from - begin, qsizetype(0), line.text.size());
            to = std::clamp(to - begin, qsizetype(0), line.text.size());
            if (to <= from) return;
            // The line's own ends stay open, so glyphs that overhang them are whole.
            const double left = from == 0 ? -advance : fm.horizontalAdvance(line.text.left(from));
            const double right = to == line.text.size() ? line.width + advance : fm.horizontalAdvance(line.text.left(to));
            const engine::PainterStateGuard clip(painter);
            painter.setClipRect(QRectF(x + left, y - advance, right - left, 3 * advance), Qt::IntersectClip);
            painter.setPen(color);
            // The full line is drawn under a clip, not cut into strings, so kerning and shaping
            // stay the same wherever the typed part ends.
            painter.drawText(baseline, line.text);
        };
        // Only the typed part and the bar are drawn; the rest keeps its room but stays unseen.
        part(0, shownEnd, shownColor);
        if (r.bar) part(shownEnd, barEnd, introAccent);
        y += advance;
    }
}

} // namespace vesk::host
