#pragma once

#include <QString>

#include <memory>

class QFile;

namespace vesk::private_files {

enum class TempDirError { None, CannotCreate, NotADirectory, IsSymlink, WrongOwner, WrongMode };

struct TempDirCheck {
    QString path;
    TempDirError error = TempDirError::None;
    [[nodiscard]] bool ok() const { return error == TempDirError::None; }
};

// The folder for every file whose path crosses a channel: $XDG_RUNTIME_DIR/veskvoice,
// else ~/.cache/veskvoice/tmp. Each candidate must be a real directory (not a link),
// owned by us, with mode 0700.
class PrivateTempDir {
public:
    // Creates (mode 0700) and checks one candidate folder.
    [[nodiscard]] static TempDirCheck prepare(const QString& path);
    // The first candidate that passes, created when missing; an error when none does.
    [[nodiscard]] static TempDirCheck locate();
    // Shorthand for locate().path, empty when no candidate passes.
    [[nodiscard]] static QString path();
    [[nodiscard]] static const char* describe(TempDirError error);
};

enum class ExclusiveFileError { None, NoFolder, BadName, Exists, CannotCreate };

struct ExclusiveFile {
    std::unique_ptr<QFile> file; // open for writing, mode 0600
    ExclusiveFileError error = ExclusiveFileError::None;
    [[nodiscard]] bool ok() const { return error == ExclusiveFileError::None; }
};

// Creates `fileName` (a plain name, no folders) inside `folder` exclusively, with
// mode 0600, never following a link planted at that name.
[[nodiscard]] ExclusiveFile createExclusiveFile(const QString& folder, const QString& fileName);
// The same inside the private temporary folder.
[[nodiscard]] ExclusiveFile createPrivateTempFile(const QString& fileName);

} // namespace vesk::private_files
