/*
 * Writes a line to standard output as UTF-8 and flushes it, so it shows at once.
 */
#include "engine/log.h"

#include <QString>

#include <cstdio>

namespace vesk::engine {

void logLine(const QString& line) {
    const QByteArray text = line.toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace vesk::engine
