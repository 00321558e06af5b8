/*
 * Picks a per-user directory for temporary files by trying two candidates in order, each proved by
 * usable before it is returned; nothing is remembered, so every call checks the disk again.
 */
#include "app/utils/app_temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

bool usable(const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    const QByteArray native = QFile::encodeName(path);
    // EEXIST falls through because the lstat below judges whatever already stands there; any other
    // error rejects the candidate.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // A link or a folder of someone else could redirect our temporary files.
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) == 0700;
}

} // namespace

std::optional<QString> appTemporaryFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && usable(runtime + QStringLiteral("/veskvoice")))
        return runtime + QStringLiteral("/veskvoice");
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/veskvoice/tmp");
    if (usable(cache)) return cache;
    return std::nullopt;
}

} // namespace vesk
