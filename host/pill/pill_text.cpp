/*
 * Measures text with the style PillFonts builds and turns counts, durations and the hotkey label
 * into short strings.
 */
#include "host/pill/pill_text.h"

#include "engine/text_layout.h"
#include "host/pill/pill_palette.h"

#include <QLocale>

#include <cmath>
#include <cstdio>
#include <string>

namespace vesk::host::pill_text {

namespace {
std::string printf1(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}
} // namespace

double width(const QString& text, double size, int weight) {
    // Rounding up keeps a box of this width from being narrower than the measured text.
    return std::ceil(engine::TextLayout::measure(text, PillFonts::text(size, weight, Qt::black)).width());
}

QString formatWords(qint64 words) {
    // From 100000 on, whole thousands: 123456 becomes 123k, while 99999 is still grouped by the
    // locale.
    if (words >= 100000) return QString::fromStdString(printf1("%.0fk", double(words) / 1000.0));
    const QString grouped = QLocale().toString(words);
    return grouped.isEmpty() ? QString::number(words) : grouped;
}

// The unit is chosen before rounding: 90 s gives 2m, 3599 s gives 60m, 5400 s gives 1.5h and 36000
// s gives 10h.
QString formatSaved(qint64 seconds) {
    const double minutes = double(seconds) / 60.0;
    if (minutes < 60) return QString::number(std::llround(minutes)) + QLatin1Char('m');
    const double hours = minutes / 60.0;
    if (hours < 10) return QString::fromStdString(printf1("%.1fh", hours));
    return QString::number(std::llround(hours)) + QLatin1Char('h');
}

QString handsFreeHint(const QString& hotkeyLabel) {
    if (hotkeyLabel.isEmpty()) return QStringLiteral("Press your key to finish");
    return QStringLiteral("Press ") + hotkeyLabel + QStringLiteral(" to finish");
}

} // namespace vesk::host::pill_text
