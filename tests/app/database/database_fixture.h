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

namespace detail {
template <typename T>
using Slot = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;

// Everything reaches the coroutine as a parameter: a capturing lambda would leave
// its captures behind when suspended.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> inner, Slot<T>* result, std::exception_ptr* error, QEventLoop* loop,
                         bool* done) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            result->emplace(true);
        } else {
            result->emplace(co_await std::move(inner));
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

template <typename T>
QCoro::Task<T> fromFuture(QFuture<T> future) {
    co_return co_await future;
}
} // namespace detail

// Runs the test's event loop until a database future or a library task ends, and
// gives its result or rethrows what it threw (QCoro::waitFor would hang on a throw).
template <typename T>
T await(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    detail::Slot<T> result;
    auto runner = detail::settle<T>(std::move(task), &result, &error, &loop, &done);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <typename T>
T await(QFuture<T> future) {
    return await(detail::fromFuture<T>(std::move(future)));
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
        return rows.empty() ? -1 : rows.front().columns().front().second.toInt();
    }

    QTemporaryDir folder;

private:
    std::unique_ptr<AppDatabase> _db;
};

} // namespace vesk::testing
