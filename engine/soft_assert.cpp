/*
 * Logs a failed condition with its line and the file name after the last slash, or the whole path
 * when it has none.
 */
#include "engine/soft_assert.h"

#include "engine/log.h"

#include <QString>

#include <cstring>

namespace vesk::engine {

void softAssertFailed(const char* condition, const char* file, int line) {
    const char* slash = std::strrchr(file, '/');
    logLine(QStringLiteral("[SoftAssert] %1 failed at %2:%3")
                .arg(QString::fromUtf8(condition), QString::fromUtf8(slash ? slash + 1 : file))
                .arg(line));
}

} // namespace vesk::engine
