#include "engine/text_layout.h"

#include "engine/blur.h"
#include "engine/painter_state_guard.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vesk::engine {

QFont TextLayout::font(const TextStyle& style, const QPaintDevice* device) {
    QFont f;
    if (!style.family.isEmpty()) f.setFamily(style.family);
    const double dpi = device ? device->logicalDpiY() : 96.0;
    if (std::abs(style.pixelSize - std::round(style.pixelSize)) < 1e-6)
        f.setPixelSize(int(std::round(style.pixelSize)));
    else f.setPointSizeF(style.pixelSize * 72.0 / dpi);
    f.setWeight(QFont::Weight(style.weight));
    f.setItalic(style.italic);
    if (style.letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

namespace {

double lineAdvance(const QFontMetricsF& fm, const TextStyle& style) {
    return style.lineHeight > 0 ? style.lineHeight * style.pixelSize : fm.lineSpacing();
}

} // namespace

std::vector<TextLine> TextLayout::lines(const QString& text, const QFont& font, double width, int maxLines) {
    std::vector<TextLine> lines;
    QFontMetricsF fm(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& para = paragraphs[p];
        if (width <= 0) {
            // Measured as a laid-out line, so the width given back is one the text fits in.
            QTextLayout layout(para, font);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            double natural = 0;
            if (line.isValid()) {
                line.setLineWidth(std::numeric_limits<float>::max() / 4);
                natural = line.naturalTextWidth();
            }
            layout.endLayout();
            lines.push_back({para, natural});
        } else {
            QTextLayout layout(para, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                QString part = para.mid(line.textStart(), line.textLength());
                lines.push_back({part, line.naturalTextWidth()});
            }
            layout.endLayout();
            if (para.isEmpty() && lines.empty()) lines.push_back({QString(), 0});
        }
        if (maxLines > 0 && int(lines.size()) >= maxLines) {
            const bool cut = int(lines.size()) > maxLines || p + 1 < paragraphs.size();
            lines.resize(size_t(maxLines));
            if (cut) {
                // The last shown line says there is more, within the width.
                TextLine& last = lines.back();
                const QString ellipsis = QStringLiteral("\u2026");
                const QString shown = last.text.trimmed();
                // Shortened a whole character at a time, so no emoji or accented letter is split.
                QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
                qsizetype keep = shown.size();
                while (width > 0 && keep > 0 && fm.horizontalAdvance(shown.left(keep) + ellipsis) > width) {
                    graphemes.setPosition(keep);
                    keep = std::max<qsizetype>(0, graphemes.toPreviousBoundary());
                }
                last.text = shown.left(keep) + ellipsis;
                last.width = fm.horizontalAdvance(last.text);
            }
            break;
        }
    }
    return lines;
}

QString TextLayout::elide(const QString& text, const TextStyle& style, double width) {
    return QFontMetricsF(font(style)).elidedText(text, Qt::ElideRight, width);
}

QSizeF TextLayout::measure(const QString& text, const TextStyle& style, double width, int maxLines) {
    const QFont f = font(style);
    const QFontMetricsF fm(f);
    const auto lines = TextLayout::lines(text, f, width, maxLines);
    double w = 0;
    for (const auto& l : lines) w = std::max(w, l.width);
    return {std::ceil(w), std::ceil(lineAdvance(fm, style) * double(lines.size()))};
}

void TextLayout::paint(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
                       Qt::Alignment alignment, int maxLines) {
    const QFont f = font(style, painter.device());
    paint(painter, rect, lines(text, f, rect.width(), maxLines), f, style, alignment);
}

void TextLayout::paint(QPainter& painter, const QRectF& rect, const std::vector<TextLine>& lines, const QFont& f,
                       const TextStyle& style, Qt::Alignment alignment) {
    const QFontMetricsF fm(f);
    const double advance = lineAdvance(fm, style);
    const double total = advance * double(lines.size());
    double y = rect.top();
    if (alignment & Qt::AlignVCenter) y += (rect.height() - total) / 2;
    else if (alignment & Qt::AlignBottom) y += rect.height() - total;
    // The font's ascent centred in each line box, as line heights work in the design.
    const double baselineInLine = (advance - (fm.ascent() + fm.descent())) / 2 + fm.ascent();

    const PainterStateGuard saved(painter);
    painter.setFont(f);
    for (const auto& line : lines) {
        double x = rect.left();
        if (alignment & Qt::AlignHCenter) x += (rect.width() - line.width) / 2;
        else if (alignment & Qt::AlignRight) x += rect.width() - line.width;
        const QPointF baseline(x, y + baselineInLine);
        if (style.shadow && style.shadow->color.alpha() > 0) {
            const auto& s = *style.shadow;
            if (s.blurRadius <= 0) {
                painter.setPen(s.color);
                painter.drawText(baseline + s.offset, line.text);
            } else {
                const double sigma = blurSigma(s.blurRadius);
                const int margin = blurMargin(sigma);
                const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
                QImage mask((QSizeF(line.width + 2 * margin, advance + 2 * margin) * dpr).toSize(),
                            QImage::Format_ARGB32_Premultiplied);
                mask.fill(Qt::transparent);
                {
                    QPainter mp(&mask);
                    mp.scale(dpr, dpr);
                    mp.setFont(f);
                    mp.setPen(Qt::black);
                    mp.drawText(QPointF(margin, margin + baselineInLine), line.text);
                }
                QImage tinted = tintMask(blurAlphaMask(mask, sigma * dpr), s.color);
                tinted.setDevicePixelRatio(dpr);
                painter.drawImage(QPointF(x, y) + s.offset - QPointF(margin, margin), tinted);
            }
        }
        painter.setPen(style.color);
        painter.drawText(baseline, line.text);
        y += advance;
    }
}

} // namespace vesk::engine
