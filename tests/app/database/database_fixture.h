#pragma once

#include "app/database/app_database.h"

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

// Runs the test's event loop until a database future or a library task ends, and
// gives its result or rethrows what it threw (QCoro::waitFor would hang on a throw).
template <typename T>
T await(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                result = co_await std::move(inner);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }(std::move(task));
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <typename T>
T await(QFuture<T> future) {
    return await([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(future)));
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
        return await(database().run<std::vector<SqlRow>>(
            [sql = std::move(sql), params = std::move(params)](DatabaseConnection& c) { return c.select(sql, params); }));
    }

    std::int64_t scalar(std::string sql, SqlParams params = {}) {
        const auto rows = query(std::move(sql), std::move(params));
        return rows.empty() ? -1 : rows.front().columns().front().second.toInt();
    }

    QTemporaryDir folder;

private:
    std::unique_ptr<AppDatabase> _db;
};

} // namespace vesk::testing
