#pragma once

#include "app/database/database_connection.h"
#include "app/database/dictionary_entries_table.h"
#include "app/database/snippets_table.h"
#include "app/database/transcriptions_table.h"

#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// The library's one local database: history, dictionary and snippets of every
// account on this machine, and the dictionary and snippet changes not yet on the backend. The file and its -wal and
// -shm files are 0600 in a 0700 folder (narrowed at open when an earlier build left them wider). The file opens lazily on a
// worker thread of its own; all statements run there one at a time, in the order they were sent, and callers co_await
// the QFuture each one returns. Nothing closes the shared instance.
class AppDatabase {
public:
    static constexpr int schemaVersion = 4;
    static constexpr const char* fileName = "veskvoice_transcriptions.sqlite";

    struct Options {
        // The database file; empty means there is no place for it. Default: the
        // application-data folder ($XDG_DATA_HOME/VeskVoice) joined with fileName.
        std::function<QString()> databasePath;
        // Where an earlier build kept the file; it is moved to databasePath once, before the first
        // open, when nothing is there yet. Default: the documents folder joined with fileName
        // (only with the default databasePath).
        std::function<QString()> legacyDatabasePath;
        // SQLite's temporary folder, set once per process. Default: the private temporary folder.
        std::function<std::optional<QString>()> temporaryFolder;
    };

    // The process-wide instance, created on first request with the default options.
    [[nodiscard]] static AppDatabase& instance();
    [[nodiscard]] static QString defaultPath();
    [[nodiscard]] static QString legacyPath();

    explicit AppDatabase(Options options = {});
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    [[nodiscard]] static const std::vector<std::string>& indexStatements();

    // One job on the worker, after the file has been opened and migrated. A failure
    // to open, or whatever the job throws, fails the returned future.
    template <typename T>
    [[nodiscard]] QFuture<T> run(std::function<T(DatabaseConnection&)> work);
    // The same inside one transaction: committed when the job returns, rolled back
    // when it throws. Other statements wait until it ends.
    template <typename T>
    [[nodiscard]] QFuture<T> transaction(std::function<T(DatabaseConnection&)> work);

    // Moves every row of all three tables from one account id to another, all or
    // nothing. Never fails: an error is logged and the rows stay as they were.
    QCoro::Task<void> migrateLegacyUserIds(QString legacyId, QString newId);

    // How many times the file has been opened (once, unless opening failed).
    [[nodiscard]] int openCount() const;

private:
    using Job = std::function<void(DatabaseConnection*, std::exception_ptr openError)>;
    void post(Job job);

    struct Worker;
    std::unique_ptr<Worker> _worker;
};

template <typename T>
QFuture<T> AppDatabase::run(std::function<T(DatabaseConnection&)> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    post([promise, work = std::move(work)](DatabaseConnection* connection, std::exception_ptr openError) {
        try {
            if (openError) std::rethrow_exception(openError);
            if constexpr (std::is_void_v<T>) work(*connection);
            else promise->addResult(work(*connection));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

template <typename T>
QFuture<T> AppDatabase::transaction(std::function<T(DatabaseConnection&)> work) {
    return run<T>([work = std::move(work)](DatabaseConnection& connection) -> T {
        DatabaseConnection::Transaction transaction(connection);
        if constexpr (std::is_void_v<T>) {
            work(connection);
            transaction.commit();
        } else {
            T result = work(connection);
            transaction.commit();
            return result;
        }
    });
}

} // namespace vesk
