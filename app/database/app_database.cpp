#include "app/database/app_database.h"

#include "app/database/database_error.h"
#include "app/database/pending_changes_table.h"

#include "private_files/atomic_file.h"
#include "private_files/private_temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <QCoroFuture>
#include <QCoroTask>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace vesk {

namespace {

// SQLite reads this process-wide setting when a connection needs a temporary file;
// it must be set before the first connection of the process opens.
void setTemporaryDirectoryOnce(const std::function<std::optional<QString>()>& folder) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const std::optional<QString> path = folder ? folder() : private_files::PrivateTempDir::path();
        if (!path || path->isEmpty()) return;
        sqlite3_temp_directory = sqlite3_mprintf("%s", QFile::encodeName(*path).constData());
    });
}

void createSchema(DatabaseConnection& c) {
    c.execute(TranscriptionsTable::createStatement());
    c.execute(SnippetsTable::createStatement());
    c.execute(DictionaryEntriesTable::createStatement());
    for (const std::string& index : AppDatabase::indexStatements()) c.execute(index);
    c.execute(PendingChangesTable::createStatement());
}

void addColumnWhenMissing(DatabaseConnection& c, const char* table, const ColumnInfo& column) {
    if (c.hasColumn(table, column.name)) return;
    c.execute("ALTER TABLE \"" + std::string(table) + "\" ADD COLUMN " + columnDefinition(column) + ";");
}

const ColumnInfo& transcriptionsColumn(std::string_view name) {
    for (const ColumnInfo& column : TranscriptionsTable::columns())
        if (name == column.name) return column;
    throw std::logic_error("no such column");
}

void upgrade(DatabaseConnection& c, int from) {
    if (from < 2) {
        c.execute(SnippetsTable::createStatement());
        c.execute(DictionaryEntriesTable::createStatement());
    }
    if (from < 3) {
        addColumnWhenMissing(c, TranscriptionsTable::tableName, transcriptionsColumn("audio_path"));
        addColumnWhenMissing(c, TranscriptionsTable::tableName, transcriptionsColumn("status"));
    }
    if (from < 4) c.execute(PendingChangesTable::createStatement());
}

// Brings the file to the current schema in one transaction, so a failed upgrade
// leaves the file as it was.
void migrate(DatabaseConnection& c) {
    const int stored = c.userVersion();
    if (stored == AppDatabase::schemaVersion) return;
    if (stored > AppDatabase::schemaVersion) {
        // Written by a newer release: leave its schema alone.
        std::cout << "AppDatabase: file has schema version " << stored << ", newer than " << AppDatabase::schemaVersion
                  << std::endl;
        return;
    }
    DatabaseConnection::Transaction transaction(c);
    if (stored == 0) createSchema(c);
    else upgrade(c, stored);
    c.setUserVersion(AppDatabase::schemaVersion);
    transaction.commit();
    if (stored != 0)
        std::cout << "AppDatabase: upgraded schema from version " << stored << " to " << AppDatabase::schemaVersion
                  << std::endl;
}

// The files SQLite keeps beside the database: all hold history, all move with it.
const char* const kCompanionSuffixes[] = {"-wal", "-journal", "-shm"};

void moveFile(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    if (::rename(source.constData(), QFile::encodeName(to).constData()) == 0) return;
    // Another file system: a staged 0600 copy, then the original goes.
    if (errno != EXDEV) throw DatabaseError("AppDatabase: cannot move " + from.toStdString());
    if (const QString error = private_files::copyFile(from, to); !error.isEmpty())
        throw DatabaseError("AppDatabase: cannot move " + from.toStdString() + ": " + error.toStdString());
    ::unlink(source.constData());
}

// An earlier build kept the history in the documents folder, which is no place for private
// transcripts. It moves once, whole: the write-ahead log first and the database last, so an
// interrupted move is finished by the next start, which still finds the old database.
void moveLegacyDatabase(const QString& legacy, const QString& target) {
    if (legacy.isEmpty() || QFileInfo(legacy).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) return;
    const QFileInfo old(legacy);
    if (!old.exists() || old.isSymLink() || !old.isFile() || QFileInfo::exists(target)) return;
    for (const char* suffix : kCompanionSuffixes) {
        const QString companion = legacy + QLatin1String(suffix);
        if (QFileInfo(companion).isFile() && !QFileInfo(companion).isSymLink())
            moveFile(companion, target + QLatin1String(suffix));
    }
    moveFile(legacy, target);
    std::cout << "AppDatabase: moved the history from " << legacy.toStdString() << " to " << target.toStdString()
              << std::endl;
}

// Created 0600 before SQLite makes it with the process's default mode; its -wal and -shm take
// the database's mode. Files an earlier build left wider are narrowed.
void makeDatabaseFilesPrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    if (!private_files::makeFilePrivate(path))
        throw DatabaseError("AppDatabase: cannot make " + path.toStdString() + " private");
    for (const char* suffix : kCompanionSuffixes) {
        if (!private_files::makeFilePrivate(path + QLatin1String(suffix)))
            throw DatabaseError("AppDatabase: cannot make " + path.toStdString() + suffix + " private");
    }
}

} // namespace

struct AppDatabase::Worker {
    explicit Worker(Options o) : options(std::move(o)) {
        thread = std::thread([this] { loop(); });
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    void post(Job job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void loop() {
        prepare();
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                // Jobs already sent still run, so no caller is left waiting.
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            DatabaseConnection* open = nullptr;
            std::exception_ptr error;
            try {
                open = ensureOpen();
            } catch (...) {
                error = std::current_exception();
            }
            job(open, error);
        }
    }

    // Steps that need no file yet: the temporary folder and the file's path.
    void prepare() {
        setTemporaryDirectoryOnce(options.temporaryFolder);
        path = options.databasePath ? options.databasePath() : AppDatabase::defaultPath();
        if (options.legacyDatabasePath) legacy = options.legacyDatabasePath();
        else if (!options.databasePath) legacy = AppDatabase::legacyPath();
    }

    // Opens and migrates on the first statement; a failure fails that statement and
    // the next statement tries again.
    DatabaseConnection* ensureOpen() {
        if (connection) return connection.get();
        if (path.isEmpty()) throw DatabaseError("AppDatabase: no folder for the database file");
        const QString folder = QFileInfo(path).absolutePath();
        if (!private_files::makePrivateFolder(folder))
            throw DatabaseError("AppDatabase: cannot create the folder " + folder.toStdString());
        moveLegacyDatabase(legacy, path);
        makeDatabaseFilesPrivate(path);
        auto opened = std::make_unique<DatabaseConnection>(path);
        migrate(*opened);
        connection = std::move(opened);
        ++opens;
        return connection.get();
    }

    Options options;
    QString path;
    QString legacy;
    std::unique_ptr<DatabaseConnection> connection;
    std::atomic<int> opens{0};

    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
};

AppDatabase& AppDatabase::instance() {
    static AppDatabase shared;
    return shared;
}

QString AppDatabase::defaultPath() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty()) return {};
    return data + QLatin1Char('/') + QLatin1String(fileName);
}

QString AppDatabase::legacyPath() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) return {};
    return documents + QLatin1Char('/') + QLatin1String(fileName);
}

AppDatabase::AppDatabase(Options options) : _worker(std::make_unique<Worker>(std::move(options))) {}

AppDatabase::~AppDatabase() = default;

const std::vector<std::string>& AppDatabase::indexStatements() {
    static const std::vector<std::string> statements{
        "CREATE INDEX user_timestamp_idx ON transcriptions (user_id, timestamp)",
        "CREATE INDEX snippets_user_idx ON snippets (user_id)",
        "CREATE INDEX dictionary_user_idx ON dictionary_entries (user_id)",
    };
    return statements;
}

void AppDatabase::post(Job job) { _worker->post(std::move(job)); }

int AppDatabase::openCount() const { return _worker->opens.load(); }

QCoro::Task<void> AppDatabase::migrateLegacyUserIds(QString legacyId, QString newId) {
    try {
        // Named before awaiting: g++ 12 may destroy a temporary of the awaited expression twice.
        const QFuture<void> moved = transaction<void>([legacyId, newId](DatabaseConnection& c) {
            for (const char* table :
                 {TranscriptionsTable::tableName, SnippetsTable::tableName, DictionaryEntriesTable::tableName}) {
                c.execute("UPDATE " + std::string(table) + " SET user_id = ? WHERE user_id = ?", {newId, legacyId});
            }
        });
        co_await moved;
    } catch (const std::exception& e) {
        std::cout << "AppDatabase.migrateLegacyUserIds error: " << e.what() << std::endl;
    }
}

} // namespace vesk
