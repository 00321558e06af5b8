/*
 * Runs coroutine tasks and futures to their end from plain test code, and gives a test an
 * AppDatabase on a file in its own temporary folder. database() builds it on first use; query()
 * and scalar() go through that same instance, so they see what a repository built on it has
 * stored.
 */
#pragma once

#include "app/database/app_database.h"
#include "support/run_task.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace vesk::testing {

// A database future or a library task to its end; what it threw is rethrown.
template <typename T>
T await(QCoro::Task<T> task) {
    return test::runTask(std::move(task));
}

template <typename T>
T await(QFuture<T> future) {
    return test::runTask(std::move(future));
}

// A database file of its own in a temporary folder.
class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    [[nodiscard]] QString path() const { return folder.filePath(QStringLiteral("history.sqlite")); }

    AppDatabase& database() {
        if (!_db) {
            const QString file = path();
            _db = std::make_unique<AppDatabase>(AppDatabase::Options{[file] { return file; }, {}});
        }
        return *_db;
    }

    std::vector<SqlRow> query(std::string sql, SqlParams params = {}) {
        return await(database().run<std::vector<SqlRow>>([sql = std::move(sql), params = std::move(params)](
                                                             DatabaseConnection& c) { return c.select(sql, params); }));
    }

    std::int64_t scalar(std::string sql, SqlParams params = {}) {
        const auto rows = query(std::move(sql), std::move(params));
        // Takes the first column of the first row; -1 means no row, which a count query can't
        // give.
        return rows.empty() ? -1 : rows.front().columns().front().second.toInt();
    }

    // Declared before _db, so the database is destroyed before its folder is deleted.
    QTemporaryDir folder;

private:
    std::unique_ptr<AppDatabase> _db;
};

} // namespace vesk::testing
