#include "engine/text_layout.h"

#include "engine/blur.h"
#include "engine/device_pixels.h"
#include "engine/painter_state_guard.h"

#include <QCache>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QDataStream>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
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

// Qt keeps glyphs in its cache only below 64 device pixels and fills larger ones as paths on
// every paint; a headline beside an animation (or any title at pixel ratio 2) would then cost
// most of each frame. Such lines are drawn once into a picture on the device's own grid, at the
// same fraction of a pixel, and that picture is blended in again while nothing about it changes.
constexpr double kLargeGlyphPixels = 64;

thread_local int tTransient = 0; // TextLayout::Transient scopes alive
constexpr qint64 kLargeTextCacheBytes = 24 * 1024 * 1024;

QCache<QByteArray, QImage>& largeTextCache() {
    thread_local QCache<QByteArray, QImage> cache(kLargeTextCacheBytes);
    return cache;
}

bool drawLargeText(QPainter& painter, const QPointF& baseline, const QString& text, double advance, const QFont& f,
                   const QColor& color, const QFontMetricsF& fm) {
    QPaintDevice* device = painter.device();
    const QTransform toDevice = painter.deviceTransform();
    if (!device || toDevice.type() > QTransform::TxScale || std::abs(toDevice.m11() - toDevice.m22()) > 1e-9
        || toDevice.m11() <= 0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    const double scale = toDevice.m11();
    const double pixelSize = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * device->logicalDpiY() / 72.0;
    if (pixelSize * scale < kLargeGlyphPixels || text.isEmpty()) return false;

    // Room for italics and overhanging marks around the advance and the line.
    const double margin = 0.5 * pixelSize + 2;
    const QPointF at = toDevice.map(baseline);
    const QPoint origin(int(std::floor(at.x() - margin * scale)),
                        int(std::floor(at.y() - (fm.ascent() + margin) * scale)));
    const QPointF inPicture = at - QPointF(origin);
    const QSize size(int(std::ceil((advance + 2 * margin) * scale)) + 2,
                     int(std::ceil((fm.ascent() + fm.descent() + 2 * margin) * scale)) + 2);

    QByteArray key;
    {
        QDataStream out(&key, QIODevice::WriteOnly);
        out << text << f.key() << device->logicalDpiY() << quint64(color.rgba64()) << scale
            << qint32(std::lround(inPicture.x() * 256)) << qint32(std::lround(inPicture.y() * 256))
            << qint32(painter.renderHints());
    }
    QImage* picture = largeTextCache().object(key);
    if (!picture) {
        auto made = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
        // The picture resolves point sizes as the device does.
        const int dotsPerMeter = int(std::lround(device->logicalDpiY() / 0.0254));
        made->setDotsPerMeterX(dotsPerMeter);
        made->setDotsPerMeterY(dotsPerMeter);
        made->fill(Qt::transparent);
        {
            QPainter p(made.get());
            p.setRenderHints(painter.renderHints());
            p.setTransform(QTransform().translate(inPicture.x(), inPicture.y()).scale(scale, scale));
            p.setFont(f);
            p.setPen(color);
            p.drawText(QPointF(0, 0), text);
        }
        if (tTransient > 0) {
            drawDevicePixels(painter, origin, *made);
            return true;
        }
        picture = made.get();
        const qint64 cost = std::max<qint64>(1, made->sizeInBytes());
        if (!largeTextCache().insert(key, made.release(), cost)) return false;
    }
    drawDevicePixels(painter, origin, *picture);
    return true;
}

// Shaping is most of what text costs: a screen repaints the same texts in the same fonts frame
// after frame, so their line breaks and glyphs are kept, keyed by everything they depend on.
// Each cache is bounded by about the bytes its entries hold, key included: a count-up paints a
// new number every frame, and short texts counted by their characters alone filled tens of
// megabytes over a day.
constexpr qint64 kLayoutCacheBytes = 4 * 1024 * 1024;
constexpr qint64 kEntryOverhead = 160; // the cache's node, the key's and the value's headers

qint64 stringBytes(const QString& s) { return qint64(s.size()) * qint64(sizeof(QChar)) + 24; }

QString fontKey(const QFont& f) {
    // QFont::toString formats a dozen fields, and every measure and paint asks: kept per font.
    thread_local QHash<QFont, QString> keys;
    if (const auto known = keys.constFind(f); known != keys.constEnd()) return *known;
    if (keys.size() >= 512) keys.clear();
    QString key = f.toString() + QLatin1Char('/') + QString::number(int(f.hintingPreference()));
    keys.insert(f, key);
    return key;
}

QString layoutKey(const QString& text, const QFont& f, double width, int maxLines) {
    return fontKey(f) + QLatin1Char('|') + QString::number(width, 'g', 17) + QLatin1Char('|')
           + QString::number(maxLines) + QLatin1Char('|') + text;
}

QCache<QString, std::vector<TextLine>>& layoutCache() {
    thread_local QCache<QString, std::vector<TextLine>> cache(kLayoutCacheBytes);
    return cache;
}

// One line's glyphs as drawText would place them, the baseline's start at (0, 0).
struct ShapedLine {
    QList<QGlyphRun> runs;
    QPointF offset; // from the baseline to the layout's origin
};

QCache<QString, ShapedLine>& shapedCache() {
    thread_local QCache<QString, ShapedLine> cache(kLayoutCacheBytes);
    return cache;
}

ShapedLine shape(const QString& text, const QFont& f, const QPaintDevice* device) {
    ShapedLine out;
    QTextLayout layout(text, f, const_cast<QPaintDevice*>(device));
    // As drawText lays out a line: left to right at its base, from x 0 however long.
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(std::numeric_limits<float>::max() / 4);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    if (line.isValid()) {
        out.runs = line.glyphRuns();
        out.offset = QPointF(0, -line.ascent());
    }
    return out;
}

const ShapedLine& shaped(const QString& text, const QFont& f, const QPaintDevice* device) {
    const QString key =
        fontKey(f) + QLatin1Char('|') + QString::number(device ? device->logicalDpiY() : 0) + QLatin1Char('|') + text;
    if (const ShapedLine* hit = shapedCache().object(key)) return *hit;
    thread_local ShapedLine once;
    if (tTransient > 0) {
        once = shape(text, f, device);
        return once;
    }
    auto made = std::make_unique<ShapedLine>(shape(text, f, device));
    const ShapedLine* kept = made.get();
    qint64 bytes = kEntryOverhead + stringBytes(key);
    for (const QGlyphRun& run : made->runs)
        bytes += 2 * kEntryOverhead + qint64(run.glyphIndexes().size()) * qint64(sizeof(quint32) + sizeof(QPointF));
    if (shapedCache().insert(key, made.release(), bytes)) return *kept;
    // Longer than the whole cache: shaped for this paint only.
    once = shape(text, f, device);
    return once;
}

std::vector<TextLine> layLines(const QString& text, const QFont& font, double width);
void cutLines(std::vector<TextLine>& lines, const QFont& font, double width, int maxLines);

} // namespace

std::vector<TextLine> TextLayout::lines(const QString& text, const QFont& font, double width, int maxLines) {
    const QString key = layoutKey(text, font, width, maxLines);
    if (const std::vector<TextLine>* hit = layoutCache().object(key)) return *hit;
    // A text cut to a few lines is its whole layout cut: the text is laid out (shaped) once a
    // width, however many of its lines each caller shows.
    std::vector<TextLine> laid = maxLines > 0 ? lines(text, font, width, 0) : layLines(text, font, width);
    if (maxLines > 0) cutLines(laid, font, width, maxLines);
    if (tTransient > 0) return laid;
    qint64 bytes = kEntryOverhead + stringBytes(key);
    for (const TextLine& line : laid) bytes += qint64(sizeof(TextLine)) + stringBytes(line.text);
    layoutCache().insert(key, new std::vector<TextLine>(laid), bytes);
    return laid;
}

namespace {

std::vector<TextLine> layLines(const QString& text, const QFont& font, double width) {
    std::vector<TextLine> lines;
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
    }
    return lines;
}

// Keeps the first `maxLines`; when more followed, the last kept one says so within the width.
void cutLines(std::vector<TextLine>& lines, const QFont& font, double width, int maxLines) {
    if (int(lines.size()) <= maxLines) return;
    lines.resize(size_t(maxLines));
    const QFontMetricsF fm(font);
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

} // namespace

QString TextLayout::elide(const QString& text, const TextStyle& style, double width) {
    thread_local QCache<QString, QString> elided(kLayoutCacheBytes);
    const QFont f = font(style);
    const QString key = layoutKey(text, f, width, -1);
    if (const QString* hit = elided.object(key)) return *hit;
    QString cut = QFontMetricsF(f).elidedText(text, Qt::ElideRight, width);
    if (tTransient == 0) elided.insert(key, new QString(cut), kEntryOverhead + stringBytes(key) + stringBytes(cut));
    return cut;
}

TextLayout::Transient::Transient() { ++tTransient; }

TextLayout::Transient::~Transient() { --tTransient; }

QSizeF TextLayout::measure(const QString& text, const TextStyle& style, double width, int maxLines) {
    const QFont f = font(style);
    const QFontMetricsF fm(f);
    const auto lines = TextLayout::lines(text, f, width, maxLines);
    double w = 0;
    for (const auto& l : lines) w = std::max(w, l.width);
    return {std::ceil(w), std::ceil(lineAdvance(fm, style) * double(lines.size()))};
}

namespace {

constexpr const char* kPaintedTexts = "_veskPaintedTexts";

bool recordingPaintedTexts() {
    static const bool on = qEnvironmentVariableIntValue("VESK_RECORD_PAINTED_TEXTS") == 1;
    return on;
}

thread_local std::vector<TextLayout::PaintedTextCapture*> tCaptures;

// A widget's record starts afresh with each of its paints.
class PaintedTextsReset final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && watched->property(kPaintedTexts).isValid())
            watched->setProperty(kPaintedTexts, QVariant());
        return false;
    }
};

void notePaintedText(const QPainter& painter, const QString& text) {
    if (!recordingPaintedTexts() || text.trimmed().isEmpty()) return;
    // A text cut to its place by the caller, or drawn with a typing caret after it, is recorded as
    // the words it shows.
    if (text.endsWith(QChar(0x2026)) || text.endsWith(QLatin1Char('|'))) return notePaintedText(painter, text.chopped(1));
    if (!tCaptures.empty()) tCaptures.back()->add(text);
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Widget || !QCoreApplication::instance()) return;
    static PaintedTextsReset* const reset = [] {
        auto* filter = new PaintedTextsReset;
        filter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
        return filter;
    }();
    (void)reset;
    auto* widget = static_cast<QWidget*>(device);
    QStringList texts = widget->property(kPaintedTexts).toStringList();
    texts << text;
    widget->setProperty(kPaintedTexts, texts);
}

} // namespace

QStringList TextLayout::paintedBy(const QWidget* widget) { return widget->property(kPaintedTexts).toStringList(); }

bool TextLayout::recordsPaintedTexts() { return recordingPaintedTexts(); }

void TextLayout::notePainted(const QPainter& painter, const QStringList& texts) {
    for (const QString& text : texts) notePaintedText(painter, text);
}

TextLayout::PaintedTextCapture::PaintedTextCapture() { tCaptures.push_back(this); }

TextLayout::PaintedTextCapture::~PaintedTextCapture() { std::erase(tCaptures, this); }

void TextLayout::paint(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
                       Qt::Alignment alignment, int maxLines) {
    notePaintedText(painter, text);
    const QFont f = font(style, painter.device());
    paintLines(painter, rect, lines(text, f, rect.width(), maxLines), f, style, alignment);
}

void TextLayout::paint(QPainter& painter, const QRectF& rect, const std::vector<TextLine>& lines, const QFont& f,
                       const TextStyle& style, Qt::Alignment alignment) {
    if (recordingPaintedTexts()) {
        QStringList texts;
        for (const TextLine& line : lines) texts << line.text;
        notePaintedText(painter, texts.join(QLatin1Char(' ')));
    }
    paintLines(painter, rect, lines, f, style, alignment);
}

void TextLayout::paintLines(QPainter& painter, const QRectF& rect, const std::vector<TextLine>& lines, const QFont& f,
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
        const double width = line.width > 0 ? line.width : fm.horizontalAdvance(line.text);
        if (!drawLargeText(painter, baseline, line.text, width, f, style.color, fm)) {
            painter.setPen(style.color);
            const ShapedLine& glyphs = shaped(line.text, f, painter.device());
            for (const QGlyphRun& run : glyphs.runs) painter.drawGlyphRun(baseline + glyphs.offset, run);
        }
        y += advance;
    }
}

namespace {

// The text cut into runs of figures and runs of everything else, each with its advance.
struct TabularRun {
    QString text;
    bool figures = false;
    double width = 0;
};

std::vector<TabularRun> tabularRuns(const QString& text, const QFontMetricsF& fm, double* figureAdvance) {
    double widest = 0;
    for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, fm.horizontalAdvance(QChar(c)));
    *figureAdvance = widest;
    std::vector<TabularRun> runs;
    for (const QChar c : text) {
        const bool figure = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (runs.empty() || runs.back().figures != figure) runs.push_back({{}, figure, 0});
        runs.back().text.append(c);
    }
    for (TabularRun& run : runs)
        run.width = run.figures ? widest * double(run.text.size()) : fm.horizontalAdvance(run.text);
    return runs;
}

} // namespace

double TextLayout::tabularWidth(const QString& text, const TextStyle& style) {
    const QFontMetricsF fm(font(style));
    double figure = 0, width = 0;
    for (const TabularRun& run : tabularRuns(text, fm, &figure)) width += run.width;
    return width;
}

void TextLayout::paintTabular(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
                              Qt::Alignment alignment) {
    notePaintedText(painter, text);
    const QFont f = font(style, painter.device());
    const QFontMetricsF fm(f);
    double figure = 0, width = 0;
    const std::vector<TabularRun> runs = tabularRuns(text, fm, &figure);
    for (const TabularRun& run : runs) width += run.width;
    const double advance = lineAdvance(fm, style);
    double y = rect.top();
    if (alignment & Qt::AlignVCenter) y += (rect.height() - advance) / 2;
    else if (alignment & Qt::AlignBottom) y += rect.height() - advance;
    const double baseline = y + (advance - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    double x = rect.left();
    if (alignment & Qt::AlignHCenter) x += (rect.width() - width) / 2;
    else if (alignment & Qt::AlignRight) x += rect.width() - width;

    const PainterStateGuard saved(painter);
    painter.setFont(f);
    painter.setPen(style.color);
    for (const TabularRun& run : runs) {
        if (!run.figures) {
            painter.drawText(QPointF(x, baseline), run.text);
            x += run.width;
            continue;
        }
        for (const QChar c : run.text) {
            const double own = fm.horizontalAdvance(c);
            painter.drawText(QPointF(x + (figure - own) / 2, baseline), QString(c));
            x += figure;
        }
    }
}

} // namespace vesk::engine
