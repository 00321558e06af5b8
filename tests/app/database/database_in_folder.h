#pragma once

#include "app/database/app_database.h"

#include <QTemporaryDir>

#include <memory>

namespace vesk::test {

// The library's database as one file in a test's throw-away folder, its temporary files beside it.
[[nodiscard]] inline std::unique_ptr<AppDatabase> databaseIn(const QTemporaryDir& folder) {
    AppDatabase::Options options;
    options.databasePath = [path = folder.filePath(QStringLiteral("db.sqlite"))] { return path; };
    options.temporaryFolder = [path = folder.path()] { return std::optional<QString>(path); };
    return std::make_unique<AppDatabase>(options);
}

} // namespace vesk::test
