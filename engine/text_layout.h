#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QPainter;
class QPaintDevice;
class QWidget;

namespace vesk::engine {

struct TextShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
};

// How a run of plain text looks. Sizes are logical pixels and may be fractional.
struct TextStyle {
    QString family;
    double pixelSize = 14;
    int weight = QFont::Normal; // QFont::Weight values, 100..900
    bool italic = false;
    double letterSpacing = 0; // extra pixels between letters
    double lineHeight = 0;    // a multiple of pixelSize; 0 keeps the font's own
    QColor color = Qt::black;
    std::optional<TextShadow> shadow;
};

// One laid-out line and its natural width.
struct TextLine {
    QString text;
    double width = 0;
};

// Plain-text layout: text from users and providers is never read as rich text here.
class TextLayout {
public:
    // Wraps at word boundaries (or anywhere when a word is too long) within `width` (0: one
    // unbounded line per paragraph), at most maxLines (0: no limit); when lines are cut, the
    // last shown one ends with an ellipsis within the width.
    [[nodiscard]] static std::vector<TextLine> lines(const QString& text, const QFont& font, double width,
                                                     int maxLines = 0);
    // A fractional pixel size is kept through the device's logical DPI.
    [[nodiscard]] static QFont font(const TextStyle& style, const QPaintDevice* device = nullptr);
    // The text cut to `width` with a trailing ellipsis when it does not fit.
    [[nodiscard]] static QString elide(const QString& text, const TextStyle& style, double width);
    // Laid out in `width` (0: one unbounded line), at most maxLines (0: no limit).
    [[nodiscard]] static QSizeF measure(const QString& text, const TextStyle& style, double width = 0,
                                        int maxLines = 0);
    // Paints inside rect; the last shown line is elided when lines are cut.
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop, int maxLines = 0);
    // Paints lines laid out before in `font`, each line box style.lineHeight × style.pixelSize
    // high (or the font's own line spacing), in the style's colour and shadow.
    static void paint(QPainter& painter, const QRectF& rect, const std::vector<TextLine>& lines, const QFont& font,
                      const TextStyle& style, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);

    // One line whose figures each take the widest figure's advance (tabular figures), so a number
    // that changes keeps its width; other characters keep their own.
    [[nodiscard]] static double tabularWidth(const QString& text, const TextStyle& style);
    static void paintTabular(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
                             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);

    // What `widget` painted through these calls in its last paint, each text whole as handed in:
    // recorded only with VESK_RECORD_PAINTED_TEXTS=1, for a check that compares what a screen
    // paints with what a screen reader reads (the record is the widget's "_veskPaintedTexts").
    [[nodiscard]] static QStringList paintedBy(const QWidget* widget);
    [[nodiscard]] static bool recordsPaintedTexts();
    // Notes texts for the widget `painter` paints on: a kept picture's texts, each time it is drawn.
    static void notePainted(const QPainter& painter, const QStringList& texts);
    // While one lives on this thread, the texts painted (on any device: a picture being made) are
    // gathered in it as well.
    class PaintedTextCapture {
    public:
        PaintedTextCapture();
        ~PaintedTextCapture();
        PaintedTextCapture(const PaintedTextCapture&) = delete;
        PaintedTextCapture& operator=(const PaintedTextCapture&) = delete;
        [[nodiscard]] const QStringList& texts() const { return _texts; }
        void add(const QString& text) { _texts << text; }

    private:
        QStringList _texts;
    };

    // While one lives on this thread, what is laid out, shaped or drawn is not kept (what was kept
    // before is still used): for texts shown a frame each, a number counting up.
    class Transient {
    public:
        Transient();
        ~Transient();
        Transient(const Transient&) = delete;
        Transient& operator=(const Transient&) = delete;
    };

private:
    static void paintLines(QPainter& painter, const QRectF& rect, const std::vector<TextLine>& lines, const QFont& font,
                           const TextStyle& style, Qt::Alignment alignment);
};

} // namespace vesk::engine
