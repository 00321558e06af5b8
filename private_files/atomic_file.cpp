/*
 * Writes private files in stages, so that a reader of the final name meets whole content. stage()
 * fills and syncs a temporary file beside the target; then renameInto() moves it over the old
 * file, or placeFileOnce() links it to the final name if that is free. keepFile() first tries to
 * link an existing file and falls back to the staged copy. Errors travel as text built from errno,
 * empty for success, so errno has to be read before another system call can change it.
 */
#include "private_files/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::private_files {

namespace {

QString errnoText(const char* what, int error) {
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Errors are dropped: callers get here with the file already under its final name, and a failed
// folder sync does not undo that.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A filled and synced temporary file beside `path`; `name` is empty when it failed.
struct Staged {
    QByteArray name;
    QString error;
};

// Each step runs while `error` is still empty, so the first failure is the one reported. The
// descriptor is closed on success and failure alike, and a failure removes the temporary file,
// which leaves the caller nothing to clean up.
Staged stage(const QString& path, const std::function<QString(int fd)>& fill) {
    // Beside the target, so that the later rename or link stays within one file system. mkostemp
    // overwrites the six X in this buffer, which makes `name` the real file name afterwards.
    QByteArray name = QFile::encodeName(path + QLatin1String(kTempMarker)) + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) return {{}, errnoText("cannot create a temporary file", errno)};
    QString error;
    // The umask can take bits away from the mode mkostemp asks for; fchmod ignores it, and it runs
    // before content is written.
    if (::fchmod(fd, 0600) != 0) error = errnoText("cannot restrict the temporary file", errno);
    if (error.isEmpty()) error = fill(fd);
    if (error.isEmpty() && ::fsync(fd) != 0) error = errnoText("cannot sync", errno);
    if (::close(fd) != 0 && error.isEmpty()) error = errnoText("cannot close", errno);
    if (!error.isEmpty()) {
        ::unlink(name.constData());
        return {{}, error};
    }
    return {name, {}};
}

// Holds `bytes` by reference, so the filler has to run while the caller's array is alive; both
// callers use it up within their own stage() call.
std::function<QString(int)> bytesFiller(const QByteArray& bytes) {
    return [&bytes](int fd) {
        return writeAll(fd, bytes.constData(), std::size_t(bytes.size())) ? QString()
                                                                          : errnoText("cannot write", errno);
    };
}

QString renameInto(const Staged& staged, const QString& path) {
    if (!staged.error.isEmpty()) return staged.error;
    if (::rename(staged.name.constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(staged.name.constData());
        return errnoText("cannot rename into place", error);
    }
    // The rename itself is durable only once the folder is synced.
    syncFolder(QFileInfo(path).absolutePath());
    return {};
}

} // namespace

bool writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    // A short write is not an error: if the first call takes 60 of 100 bytes, the next starts at
    // offset 60 with 40 left. A size of 0 succeeds without a call.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool ensurePrivateFolder(const QString& folder) {
    if (QFileInfo::exists(folder)) return true;
    if (!QDir().mkpath(folder)) return false;
    // mkpath applies the default permissions, so the mode is set afterwards, on the last level
    // alone.
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

bool makePrivateFolder(const QString& folder) {
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder)) return false;
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // lstat looks at the link itself, so a link to a proper folder fails the S_ISDIR test.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // The mask 07777 takes in the set-id and sticky bits too: 01700 is reset to 0700 just as 0755
    // is.
    return (st.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

bool makeFilePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // Group and other bits decide: 0640 becomes 0600, while 0400 passes unchanged.
    return (st.st_mode & 0077) == 0 || ::chmod(native.constData(), 0600) == 0;
}

QString replaceFile(const QString& path, const QByteArray& bytes) {
    return renameInto(stage(path, bytesFiller(bytes)), path);
}

QString placeFileOnce(const QString& path, const QByteArray& bytes) {
    const Staged staged = stage(path, bytesFiller(bytes));
    if (!staged.error.isEmpty()) return staged.error;
    QString error;
    // Unlike rename, link refuses a name that is taken, so the first process wins. The temporary
    // name goes in either case; after a successful link the content lives on under `path`.
    if (::link(staged.name.constData(), QFile::encodeName(path).constData()) != 0 && errno != EEXIST)
        error = errnoText("cannot place the file", errno);
    ::unlink(staged.name.constData());
    if (error.isEmpty()) syncFolder(QFileInfo(path).absolutePath());
    return error;
}

QString copyFile(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open ") + source + QStringLiteral(": ") + in.errorString();
    return renameInto(stage(target,
                            [&in](int fd) {
                                char buffer[64 * 1024];
                                for (;;) {
                                    const qint64 n = in.read(buffer, sizeof buffer);
                                    if (n < 0) return QStringLiteral("cannot read: ") + in.errorString();
                                    if (n == 0) return QString();
                                    if (!writeAll(fd, buffer, std::size_t(n))) return errnoText("cannot write", errno);
                                }
                            }),
                      target);
}

KeepResult keepFile(const QString& source, const QString& target) {
    // The link is made from the open file, so what was checked is what gets linked.
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        const bool linkable =
            ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
        bool linked = false;
        if (linkable) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            // The /proc entry is itself a symbolic link, so AT_SYMLINK_FOLLOW is needed to reach
            // the open file. A target that already exists makes linkat fail, and the copy below
            // then replaces it.
            linked = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                              AT_SYMLINK_FOLLOW)
                     == 0;
        }
        ::close(fd);
        if (linked) return {Kept::Linked, {}};
    }
    // Another file system, no /proc, or a file that is not private enough to share.
    QString error = copyFile(source, target);
    if (!error.isEmpty()) return {Kept::None, std::move(error)};
    return {Kept::Copied, {}};
}

void syncToDisk(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // fsync accepts a read-only descriptor. The folder is synced even when the file could not be
    // opened.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    syncFolder(QFileInfo(path).absolutePath());
}

} // namespace vesk::private_files
