#pragma once

// Each test binary gets a private temporary folder of its own: the standard folders point into
// a throw-away folder before anything looks for them.
#include "private_files/private_temp_dir.h"
#include "support/standard_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

namespace vesk::test {

inline QTemporaryDir& runtimeFolder() {
    static QTemporaryDir dir;
    return dir;
}

inline void useOwnRuntimeFolder() { useStandardFoldersIn(runtimeFolder().path()); }

inline QString privateFolder() { return private_files::PrivateTempDir::path(); }

// The chunk files (and anything else) left in the private temporary folder.
inline QStringList leftInPrivateFolder() {
    return QDir(privateFolder()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

} // namespace vesk::test
