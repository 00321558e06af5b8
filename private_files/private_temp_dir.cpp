/*
 * Finds or creates a folder that belongs to the current user alone and creates new files in it.
 * locate() runs prepare() on each candidate in order of preference and stops at the first that
 * passes; prepare() makes the folder and lets check() judge what is really there.
 * createPrivateTempFile() feeds the result into createExclusiveFile(), which hands back an open
 * QFile or an error code. No state is kept, so each call looks at the file system afresh.
 */
#include "private_files/private_temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::private_files {

namespace {

TempDirError check(const QByteArray& native) {
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return TempDirError::CannotCreate;
    // Tested before the directory case, since lstat does not report a link as a directory and the
    // caller would be told NotADirectory instead.
    if (S_ISLNK(st.st_mode)) return TempDirError::IsSymlink;
    if (!S_ISDIR(st.st_mode)) return TempDirError::NotADirectory;
    if (st.st_uid != ::geteuid()) return TempDirError::WrongOwner;
    // The mode is compared and not repaired: an existing folder with 0755 is refused, and locate()
    // moves on to the next candidate.
    if ((st.st_mode & 07777) != 0700) return TempDirError::WrongMode;
    return TempDirError::None;
}

} // namespace

TempDirCheck PrivateTempDir::prepare(const QString& path) {
    TempDirCheck result{path, TempDirError::None};
    const QFileInfo info(path);
    // Parents may be shared folders such as ~/.cache; only the last level is ours.
    if (!QDir().mkpath(info.absolutePath())) {
        result.error = TempDirError::CannotCreate;
        return result;
    }
    const QByteArray native = QFile::encodeName(path);
    // mkdir sets the mode at creation, which mkpath would not do. EEXIST is no failure yet:
    // check() decides about whatever already has that name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        result.error = TempDirError::CannotCreate;
        return result;
    }
    result.error = check(native);
    return result;
}

TempDirCheck PrivateTempDir::locate() {
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) candidates << runtime + QStringLiteral("/veskvoice");
    // Added unconditionally, so the loop below runs at least once. Without a candidate, the
    // default `last` would count as ok with an empty path.
    candidates << QDir::homePath() + QStringLiteral("/.cache/veskvoice/tmp");
    TempDirCheck last;
    for (const QString& candidate : candidates) {
        last = prepare(candidate);
        if (last.ok()) return last;
        std::cout << "[PrivateTempDir] Not using " << candidate.toStdString() << ": " << describe(last.error)
                  << std::endl;
    }
    return last;
}

QString PrivateTempDir::path() {
    const TempDirCheck found = locate();
    return found.ok() ? found.path : QString();
}

const char* PrivateTempDir::describe(TempDirError error) {
    switch (error) {
    case TempDirError::None: return "ok";
    case TempDirError::CannotCreate: return "cannot be created";
    case TempDirError::NotADirectory: return "not a directory";
    case TempDirError::IsSymlink: return "is a symbolic link";
    case TempDirError::WrongOwner: return "owned by another user";
    case TempDirError::WrongMode: return "mode is not 0700";
    }
    return "unknown";
}

ExclusiveFile createExclusiveFile(const QString& folder, const QString& fileName) {
    ExclusiveFile result;
    if (folder.isEmpty()) {
        result.error = ExclusiveFileError::NoFolder;
        return result;
    }
    // The name is joined to the folder as text, so a slash or ".." would lead out of it. A NUL
    // would end the C string early: "a", NUL, "b" would create "a".
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String(".")
        || fileName == QLatin1String("..") || fileName.contains(QChar(0))) {
        result.error = ExclusiveFileError::BadName;
        return result;
    }
    const QString path = folder + QLatin1Char('/') + fileName;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // With O_CREAT and O_EXCL, a symbolic link at that name also gives EEXIST, even when it
        // points nowhere.
        result.error = errno == EEXIST ? ExclusiveFileError::Exists : ExclusiveFileError::CannotCreate;
        return result;
    }
    auto file = std::make_unique<QFile>(path);
    // AutoCloseHandle makes the QFile the owner of the descriptor. If open fails, ownership has
    // not passed, so the descriptor and the new empty file are cleaned up here.
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        result.error = ExclusiveFileError::CannotCreate;
        return result;
    }
    result.file = std::move(file);
    return result;
}

ExclusiveFile createPrivateTempFile(const QString& fileName) {
    // When no candidate passes, path() is empty and the call ends as NoFolder.
    return createExclusiveFile(PrivateTempDir::path(), fileName);
}

} // namespace vesk::private_files
