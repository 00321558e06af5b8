#pragma once

#include "engine/text_layout.h"
#include "engine/ticker.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <chrono>

class QPainter;
class QWidget;

namespace vesk::host {

class GlassButton;

// The intro's glass buttons: the main call to action, the round icon button with a tooltip
// and the small text button.
struct IntroButtons {
    // The round button's symbol, in points.
    static constexpr double kIconGlyph = 11;
    [[nodiscard]] static GlassButton* pill(const QString& label, QWidget* parent);
    // `symbol`: an SVG of `iconFolder` by name; an unknown name shows no symbol.
    [[nodiscard]] static GlassButton* icon(const QString& iconFolder, const QString& symbol, const QString& help,
                                           QWidget* parent);
    static void setIcon(GlassButton* button, const QString& iconFolder, const QString& symbol, const QString& help);
    [[nodiscard]] static GlassButton* text(const QString& label, QWidget* parent);
};

// The wordmark's cursor: a bar that, while blinking, fades out over 0.55 s and back again, from
// opaque at each (re)start.
class CursorBlink {
public:
    static constexpr std::chrono::milliseconds kHalfPeriod{550};

    // Restarts when the value changes, or on the first call.
    void setBlinking(bool blinking, std::chrono::milliseconds now);
    // The cursor went away: its next showing starts afresh.
    void reset() { _started = false; }
    [[nodiscard]] bool blinking() const { return _blinking; }
    [[nodiscard]] double opacity(std::chrono::milliseconds now) const;
    // A bar of `size` with rounded ends, centred on `centre`.
    static void paint(QPainter& painter, QPointF centre, QSizeF size, const QColor& color, double opacity);

private:
    bool _started = false;
    bool _blinking = false;
    std::chrono::milliseconds _since{0};
};

// One caption line revealed character by character: the typed part, on the current line a
// bar after it, and the rest laid out invisibly, so nothing reflows as characters appear.
class TypedLine {
public:
    static constexpr char16_t kBar = u'\u258F';
    static constexpr double kExtraLineSpacing = 4;

    struct Runs {
        QString shown;
        bool bar = false;
        QString rest;
    };
    // `typed` counts user-perceived characters; past the text's end it shows it whole.
    [[nodiscard]] static Runs runs(const QString& text, qint64 typed, bool current);
    [[nodiscard]] static engine::TextStyle style(bool current);
    // Wrapped within `width`, centred.
    [[nodiscard]] static QSizeF measure(const QString& text, qint64 typed, bool current, double width);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, qint64 typed, bool current);
};

} // namespace vesk::host
