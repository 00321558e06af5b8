#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace vesk::private_files {

// Every staged write goes to "<final name>.tmp-XXXXXX" beside its target (mode 0600); a
// leftover of that form is a write that never finished.
inline constexpr char kTempMarker[] = ".tmp-";

// Writes all of `size` bytes, retrying when a signal interrupts the call.
[[nodiscard]] bool writeAll(int fd, const char* data, std::size_t size);

// Creates `folder` (and its parents) when missing, the last level with mode 0700; a folder
// that exists is left as it is.
[[nodiscard]] bool ensurePrivateFolder(const QString& folder);

// Creates `folder` (and its parents) when missing; the last level ends as a directory of ours with
// mode 0700 even when it existed with a wider one. False for a link, a file, another user's folder
// or one whose mode cannot be changed.
[[nodiscard]] bool makePrivateFolder(const QString& folder);

// Narrows an existing regular file of ours to mode 0600; a missing file counts as success. False
// for a link, another kind of file, another user's file or one whose mode cannot be changed.
[[nodiscard]] bool makeFilePrivate(const QString& path);

// Replaces `path` with `bytes` so that a crash leaves either the old or the new content:
// a 0600 temporary file beside it, fsync, rename, fsync of the folder. The folder must
// exist. Returns the reason on failure, an empty text on success.
[[nodiscard]] QString replaceFile(const QString& path, const QByteArray& bytes);

// Puts `bytes` at `path` only when nothing is there yet (a hard link of a staged file), so
// that two processes racing to create it end up with the same content. An existing file is
// kept and counts as success.
[[nodiscard]] QString placeFileOnce(const QString& path, const QByteArray& bytes);

// Copies `source` to `target` (mode 0600) the same way as replaceFile.
[[nodiscard]] QString copyFile(const QString& source, const QString& target);

// How keepFile kept a file.
enum class Kept { None, Linked, Copied };
struct KeepResult {
    Kept kept = Kept::None;
    QString error; // when nothing was kept
};
// Keeps what is at `source` as `target` without copying a byte where it can: a second link to
// the same file when the source is a private (0600) regular file of ours on the same file
// system, else a copy as copyFile makes. A link stays what it was only while nobody rewrites the
// source in place, so its writer must replace it by a new file (as the recorder does). A link
// is not synced: syncToDisk does that when it may take its time.
[[nodiscard]] KeepResult keepFile(const QString& source, const QString& target);

// Flushes a file and the folder entry that names it to the disk.
void syncToDisk(const QString& path);

} // namespace vesk::private_files
