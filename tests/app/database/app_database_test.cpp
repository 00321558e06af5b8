/*
 * Runs AppDatabase against real SQLite files and checks their schema, rows, errors and access
 * rights. Tests prepare a file through a separate raw connection, then send a first statement,
 * which opens the file and creates, upgrades or moves it as needed. That is why old files have to
 * be written before the database is first used. Results come back as futures, and awaiting one
 * raises the error its statement met. The last fixture works with its own pair of paths to test
 * the move from the documents folder.
 */
#include "app/database/app_database.h"
#include "app/database/database_error.h"

#include "app/database/database_fixture.h"
#include "private_files/private_temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include "support/mains/main_setup.h"

// The library's standard folders all point into one throw-away folder.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

namespace vesk {
namespace {

using testing::await;

// The oldest layout: one table without audio_path and status, its index and one row. The row is
// there so that the tests can see it survive an upgrade.
const char* const kVersion1Schema = R"(
    CREATE TABLE "transcriptions" ("id" TEXT NOT NULL, "duration_seconds" INTEGER NOT NULL,
        "transcribed_text" TEXT NOT NULL, "user_id" TEXT NOT NULL, "timestamp" INTEGER NOT NULL,
        PRIMARY KEY ("id"));
    CREATE INDEX user_timestamp_idx ON transcriptions (user_id, timestamp);
    INSERT INTO transcriptions VALUES ('t1', 4, 'old words', 'u1', 1704448800);
    PRAGMA user_version = 1;
)";

// The dictionary and snippet tables as version 2 created them.
const char* const kVersion2VocabularyTables = R"(
        CREATE TABLE "snippets" ("id" TEXT NOT NULL, "trigger" TEXT NOT NULL, "expansion" TEXT NOT NULL,
            "user_id" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));
        CREATE TABLE "dictionary_entries" ("id" TEXT NOT NULL, "word" TEXT NOT NULL, "replacement" TEXT NULL,
            "is_replacement" INTEGER NOT NULL DEFAULT 0, "is_starred" INTEGER NOT NULL DEFAULT 0,
            "is_shared" INTEGER NOT NULL DEFAULT 0, "user_id" TEXT NOT NULL, "created_at" INTEGER NOT NULL,
            PRIMARY KEY ("id"));
)";

// lstat does not follow a symbolic link, so a link is judged by its own mode. The mask keeps the
// set-id and sticky bits too, so a stray one breaks a comparison with 0600. A missing path gives
// -1, which equals no mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

class AppDatabaseTest : public testing::DatabaseFixture {
protected:
    // A second connection that bypasses AppDatabase, so neither its schema creation nor its checks
    // run. The file is created if needed, and the connection is closed when the function returns.
    void writeRaw(const std::string& sql) {
        SQLite::Database raw(path().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec(sql);
    }

    // The filter drops SQLite's internal names, among them the automatic index behind each TEXT
    // primary key. Without it, the tests that expect one index or none would fail.
    std::set<std::string> schemaNames(const char* type) {
        std::set<std::string> names;
        for (const SqlRow& row :
             query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type}))
            names.insert(row.find("name")->toText().toStdString());
        return names;
    }

    // The columns come in table order, and an added column goes to the end. The order therefore
    // tells a newly created table from an upgraded one.
    std::vector<std::string> columnNames(const char* table) {
        std::vector<std::string> names;
        for (const SqlRow& row : query(std::string("PRAGMA table_info('") + table + "')"))
            names.push_back(row.find("name")->toText().toStdString());
        return names;
    }

    // Reads through the app's own mapping, so the tests also see that an upgraded row can still be
    // turned into a Transcription.
    std::vector<Transcription> transcriptionRows() {
        std::vector<Transcription> rows;
        for (const SqlRow& row : query("SELECT * FROM transcriptions ORDER BY id"))
            rows.push_back(TranscriptionsTable::map(row));
        return rows;
    }
};

TEST_F(AppDatabaseTest, ANewFileGetsEveryTableIndexAndVersion4) {
    // This first query is what creates the file and its schema.
    EXPECT_EQ(scalar("PRAGMA user_version"), 4);
    EXPECT_EQ(schemaNames("table"),
              (std::set<std::string>{"transcriptions", "snippets", "dictionary_entries", "pending_changes"}));
    // A name adds 0 or 1 to the sum, so 3 means that all three are there. Further indices would
    // not disturb the check.
    EXPECT_EQ(schemaNames("index").count("user_timestamp_idx") + schemaNames("index").count("snippets_user_idx")
                  + schemaNames("index").count("dictionary_user_idx"),
              3u);
    // SQLite keeps the text of the CREATE statement, so this pins the whole definition, with its
    // defaults and the checks that hold the three flags to 0 or 1.
    EXPECT_EQ(
        query("SELECT sql FROM sqlite_master WHERE name = 'dictionary_entries'")
            .front()
            .find("sql")
            ->toText()
            .toStdString(),
        R"(CREATE TABLE "dictionary_entries" ("id" TEXT NOT NULL, "word" TEXT NOT NULL, "replacement" TEXT NULL, )"
        R"("is_replacement" INTEGER NOT NULL DEFAULT 0 CHECK ("is_replacement" IN (0, 1)), )"
        R"("is_starred" INTEGER NOT NULL DEFAULT 0 CHECK ("is_starred" IN (0, 1)), )"
        R"("is_shared" INTEGER NOT NULL DEFAULT 0 CHECK ("is_shared" IN (0, 1)), )"
        R"("user_id" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id")))");
    // In a new file audio_path stands before status. The version 2 upgrade below ends with the two
    // the other way round.
    EXPECT_EQ(columnNames("transcriptions"),
              (std::vector<std::string>{"id", "duration_seconds", "transcribed_text", "user_id", "timestamp",
                                        "audio_path", "status"}));
    // The queries above all went through one opening of the file.
    EXPECT_EQ(database().openCount(), 1);
}

TEST_F(AppDatabaseTest, AVersion1FileGainsTablesWithoutIndicesAndBothColumns) {
    writeRaw(kVersion1Schema);
    EXPECT_EQ(scalar("PRAGMA user_version"), 4);
    EXPECT_EQ(schemaNames("table"),
              (std::set<std::string>{"transcriptions", "snippets", "dictionary_entries", "pending_changes"}));
    // The one index came with the old file. The upgrade creates the snippet and dictionary tables
    // but not the indices a new file has for them.
    EXPECT_EQ(schemaNames("index"), (std::set<std::string>{"user_timestamp_idx"}));
    const auto rows = transcriptionRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].transcribedText, QStringLiteral("old words"));
    // The old row had neither column. It now reads as having no audio file and as completed.
    EXPECT_FALSE(rows[0].audioPath.has_value());
    EXPECT_EQ(rows[0].status, QStringLiteral("completed"));
}

TEST_F(AppDatabaseTest, AVersion2FileWithStatusGainsOnlyTheAudioPath) {
    // This file is at version 2 and already has status. SQLite refuses to add a column that
    // exists, so the upgrade has to leave that one alone and add only audio_path.
    writeRaw(R"(
        CREATE TABLE "transcriptions" ("id" TEXT NOT NULL, "duration_seconds" INTEGER NOT NULL,
            "transcribed_text" TEXT NOT NULL, "user_id" TEXT NOT NULL, "timestamp" INTEGER NOT NULL,
            "status" TEXT NOT NULL DEFAULT 'completed', PRIMARY KEY ("id"));
    )" + std::string(kVersion2VocabularyTables)
             + R"(
        INSERT INTO transcriptions VALUES ('t1', 4, '', 'u1', 1704448800, 'failed');
        PRAGMA user_version = 2;
    )");
    EXPECT_EQ(scalar("PRAGMA user_version"), 4);
    EXPECT_EQ(columnNames("transcriptions"),
              (std::vector<std::string>{"id", "duration_seconds", "transcribed_text", "user_id", "timestamp", "status",
                                        "audio_path"}));
    const auto rows = transcriptionRows();
    ASSERT_EQ(rows.size(), 1u);
    // The stored value stays 'failed': the upgrade must not write the default over it.
    EXPECT_EQ(rows[0].status, QStringLiteral("failed"));
    EXPECT_FALSE(rows[0].audioPath.has_value());
}

TEST_F(AppDatabaseTest, AVersion3FileGainsOnlyThePendingChangesTable) {
    writeRaw(R"(
        CREATE TABLE "transcriptions" ("id" TEXT NOT NULL, "duration_seconds" INTEGER NOT NULL,
            "transcribed_text" TEXT NOT NULL, "user_id" TEXT NOT NULL, "timestamp" INTEGER NOT NULL,
            "audio_path" TEXT NULL, "status" TEXT NOT NULL DEFAULT 'completed', PRIMARY KEY ("id"));
    )" + std::string(kVersion2VocabularyTables)
             + R"(
        INSERT INTO dictionary_entries (id, word, user_id, created_at) VALUES ('d1', 'Vesk', 'u1', 0);
        PRAGMA user_version = 3;
    )");
    EXPECT_EQ(scalar("PRAGMA user_version"), 4);
    EXPECT_EQ(schemaNames("table"),
              (std::set<std::string>{"transcriptions", "snippets", "dictionary_entries", "pending_changes"}));
    // The prepared file has no named index, and the upgrade from version 3 adds none.
    EXPECT_TRUE(schemaNames("index").empty());
    EXPECT_EQ(scalar("SELECT count(*) FROM dictionary_entries"), 1);
}

TEST_F(AppDatabaseTest, AFailedUpgradeLeavesTheFileAsItWasAndFailsTheStatement) {
    // A column cannot be added to a view, so the upgrade's last step fails.
    writeRaw(R"(
        CREATE VIEW transcriptions AS SELECT 't1' AS id;
        PRAGMA user_version = 1;
    )");
    // "SELECT 1" needs no table, so the error can only come from opening and upgrading the file.
    EXPECT_THROW(query("SELECT 1"), DatabaseError);
    SQLite::Database raw(path().toStdString());
    // The version number is part of the transaction too. Had it moved on without the tables, the
    // next opening would skip the steps that failed.
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version").getInt(), 1);
    // The new tables of the earlier steps are rolled back with the failed one.
    EXPECT_FALSE(raw.tableExists("snippets"));
    // An opening whose upgrade failed does not count as open.
    EXPECT_EQ(database().openCount(), 0);
}

TEST_F(AppDatabaseTest, CompanionsRefuseMissingRequiredColumnsBeforeAnySql) {
    // Two of the five required values are set, so the error has three columns to name.
    TranscriptionsCompanion partial;
    partial.id = QStringLiteral("t1");
    partial.userId = QStringLiteral("u1");
    try {
        await(database().run<void>([partial](DatabaseConnection& c) { c.insert(partial); }));
        FAIL() << "insert without required columns succeeded";
    } catch (const InvalidDataError& e) {
        // The message lists the missing columns together and does not stop at the first. The error
        // type matters as well: a refusal by SQLite would arrive as a DatabaseError, as a later
        // test shows.
        EXPECT_STREQ(e.what(),
                     "transcriptions: required column(s) not present: duration_seconds transcribed_text timestamp");
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM transcriptions"), 0);

    // An entirely empty companion is refused in the same way for another table.
    EXPECT_THROW(await(database().run<void>([](DatabaseConnection& c) { c.insert(SnippetsCompanion{}); })),
                 InvalidDataError);

    // Here the required values are complete. The flags and the replacement are left out, so the
    // table's defaults fill them: three times 0, and NULL.
    const auto entry = DictionaryEntriesCompanion::insert(QStringLiteral("d1"), QStringLiteral("Vesk"),
                                                          QStringLiteral("u1"), DateTime::now());
    await(database().run<void>([entry](DatabaseConnection& c) { c.insert(entry); }));
    const auto stored = DictionaryEntriesTable::map(query("SELECT * FROM dictionary_entries").front());
    EXPECT_FALSE(stored.isReplacement || stored.isStarred || stored.isShared);
    EXPECT_FALSE(stored.replacement.has_value());
}

// The same row is inserted twice to break the primary key, then a misspelled statement tests the
// position in the error.
TEST_F(AppDatabaseTest, ConstraintAndSyntaxErrorsCarryCodesAndTheOffset) {
    const auto row = TranscriptionsCompanion::insert(QStringLiteral("t1"), 1, QStringLiteral("secret words"),
                                                     QStringLiteral("u1"), DateTime::now());
    await(database().run<void>([row](DatabaseConnection& c) { c.insert(row); }));
    try {
        await(database().run<void>([row](DatabaseConnection& c) { c.insert(row); }));
        FAIL() << "duplicate id accepted";
    } catch (const DatabaseError& e) {
        // The plain result code is expected, not the extended one that names the primary key as
        // the broken constraint.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        // Error messages can end up in logs, so a user's dictated words must not be part of them.
        EXPECT_EQ(std::string(e.what()).find("secret words"), std::string::npos) << "bound values leaked";
    }
    try {
        query("SELECT id FRM transcriptions");
        FAIL() << "bad statement accepted";
    } catch (const DatabaseError& e) {
        // Offsets count from 0: "SELECT " takes 0 to 6, "id " 7 to 9 and "FRM " 10 to 13, so the
        // table name starts at 14.
        EXPECT_EQ(e.offset(), 14); // "FRM" reads as an alias, so SQLite stops at the table name
        EXPECT_NE(std::string(e.what()).find("at offset 14"), std::string::npos) << e.what();
    }
    // A NOT NULL column given NULL through raw SQL is refused by SQLite itself.
    EXPECT_THROW(query("INSERT INTO transcriptions (id, duration_seconds, transcribed_text, user_id, timestamp) "
                       "VALUES ('t2', 1, NULL, 'u1', 0)"),
                 DatabaseError);
}

TEST_F(AppDatabaseTest, StatementsRunInOrderAndATransactionIsAllOrNothing) {
    // The futures are kept and not awaited in the loop, so five writes are under way when the
    // count is sent.
    std::vector<QFuture<void>> writes;
    for (int i = 0; i < 5; ++i) {
        const auto row = TranscriptionsCompanion::insert(QStringLiteral("t%1").arg(i), i, QStringLiteral("x"),
                                                         QStringLiteral("u1"), DateTime::now());
        // The row is captured by value because the statement may run after this turn of the loop
        // has ended and the local is gone.
        writes.push_back(database().run<void>([row](DatabaseConnection& c) { c.insert(row); }));
    }
    // Sent before the writes were awaited: it still sees all of them.
    EXPECT_EQ(scalar("SELECT count(*) FROM transcriptions"), 5);
    // Awaiting each future brings out an error that the count alone would not explain.
    for (auto& write : writes) EXPECT_NO_THROW(await(write));

    // The DELETE has already run when the exception is thrown. It is undone, and the caller gets
    // the original exception type, not a DatabaseError.
    EXPECT_THROW(await(database().transaction<void>([](DatabaseConnection& c) {
                     c.execute("DELETE FROM transcriptions");
                     throw std::runtime_error("stop");
                 })),
                 std::runtime_error);
    EXPECT_EQ(scalar("SELECT count(*) FROM transcriptions"), 5);
    // The same DELETE without an exception is committed. The result is the number of rows removed,
    // and 5 proves again that the rollback brought them all back.
    EXPECT_EQ(await(database().transaction<int>(
                  [](DatabaseConnection& c) { return c.execute("DELETE FROM transcriptions"); })),
              5);
    EXPECT_EQ(scalar("SELECT count(*) FROM transcriptions"), 0);
}

TEST_F(AppDatabaseTest, AFileThatCannotOpenFailsEachStatementUntilItCan) {
    // An ordinary file stands where the path needs a folder, so nothing can be created below it.
    // Unlike a folder without write permission, this stops even root.
    const QString blocker = folder.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString inside = blocker + QStringLiteral("/history.sqlite");
    AppDatabase db({[inside] { return inside; }, {}});
    EXPECT_THROW(await(db.run<int>([](DatabaseConnection&) { return 1; })), DatabaseError);
    ASSERT_TRUE(QFile::remove(blocker));
    // The same object is used after the obstacle is gone: a failed opening is not remembered, and
    // the next statement tries again. Only the successful try is counted.
    EXPECT_EQ(await(db.run<int>([](DatabaseConnection&) { return 1; })), 1);
    EXPECT_EQ(db.openCount(), 1);

    // An empty path has to be an error as well. SQLite itself would accept it and open a temporary
    // database, whose rows vanish on closing.
    AppDatabase nowhere({[] { return QString(); }, {}});
    EXPECT_THROW(await(nowhere.run<int>([](DatabaseConnection&) { return 1; })), DatabaseError);
}

// Adds rows of two accounts on top of the current schema: "legacy" has one row in each of the
// three tables, "other" has a single transcription.
class MigrateLegacyUserIdsTest : public AppDatabaseTest {
protected:
    void SetUp() override {
        AppDatabaseTest::SetUp();
        // This has to come before the inserts, which need the tables. The raw connection alone
        // would meet an empty file.
        query("SELECT 1"); // creates the schema
        writeRaw(R"(
            INSERT INTO transcriptions (id, duration_seconds, transcribed_text, user_id, timestamp)
                VALUES ('t1', 1, 'a', 'legacy', 0), ('t2', 1, 'b', 'other', 0);
            INSERT INTO snippets VALUES ('s1', 'sig', 'Best', 'legacy', 0);
            INSERT INTO dictionary_entries (id, word, user_id, created_at) VALUES ('d1', 'Vesk', 'legacy', 0);
        )");
    }

    // The numbered parameter ?1 is used three times, so a single bound value serves all three
    // counts. For "legacy" that is 1 + 1 + 1 = 3.
    std::int64_t rowsOf(const char* userId) {
        return scalar("SELECT (SELECT count(*) FROM transcriptions WHERE user_id = ?1)"
                      " + (SELECT count(*) FROM snippets WHERE user_id = ?1)"
                      " + (SELECT count(*) FROM dictionary_entries WHERE user_id = ?1)",
                      {userId});
    }
};

TEST_F(MigrateLegacyUserIdsTest, MovesEveryTableAndLeavesOtherAccounts) {
    await(database().migrateLegacyUserIds(QStringLiteral("legacy"), QStringLiteral("new")));
    EXPECT_EQ(rowsOf("legacy"), 0);
    EXPECT_EQ(rowsOf("new"), 3);
    EXPECT_EQ(rowsOf("other"), 1);

    // An id without rows changes nothing and raises no error.
    await(database().migrateLegacyUserIds(QStringLiteral("nobody"), QStringLiteral("new")));
    EXPECT_EQ(rowsOf("new"), 3);
}

TEST_F(MigrateLegacyUserIdsTest, AFailureLeavesNoAccountSplitAndIsNotRaised) {
    // The trigger makes one of the three updates fail. ABORT undoes only the statement that hit
    // it, so updates made before it go back only if all three share a transaction.
    writeRaw(R"(CREATE TRIGGER refuse BEFORE UPDATE ON dictionary_entries
                BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
    EXPECT_NO_THROW(await(database().migrateLegacyUserIds(QStringLiteral("legacy"), QStringLiteral("new"))));
    // All three rows are still with the old account. A partial move would show up as, say, 2 and
    // 1.
    EXPECT_EQ(rowsOf("legacy"), 3);
    EXPECT_EQ(rowsOf("new"), 0);
}

// Uses the real shared instance and its default path, which is harmless here because this
// program's standard folders are redirected.
TEST(AppDatabaseSharedTest, OneInstanceInTheDataFolderWithTheAppTemporaryFolder) {
    AppDatabase& first = AppDatabase::instance();
    AppDatabase& second = AppDatabase::instance();
    EXPECT_EQ(&first, &second);
    const auto tempDir = await(first.run<QString>([](DatabaseConnection& c) {
        return c.select("PRAGMA temp_store_directory").front().columns().front().second.toText();
    }));
    // A statement through the second reference must not open the file again.
    await(second.run<void>([](DatabaseConnection&) {}));
    EXPECT_EQ(first.openCount(), 1);

    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_EQ(AppDatabase::defaultPath(), data + QStringLiteral("/veskvoice_transcriptions.sqlite"));
    EXPECT_TRUE(QFileInfo::exists(AppDatabase::defaultPath()));
    // Only the owner may read or write the file, and only the owner may enter its folder.
    EXPECT_EQ(modeOf(AppDatabase::defaultPath()), 0600);
    EXPECT_EQ(modeOf(data), 0700);
    // Checks that the data folder lies under the HOME this process sees.
    EXPECT_TRUE(data.startsWith(qEnvironmentVariable("HOME")));
    EXPECT_EQ(tempDir, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/veskvoice"));
    EXPECT_EQ(private_files::PrivateTempDir::path(), tempDir);
}

// The history is other people's business: 0600 files in a 0700 folder, and a database an
// earlier build left in the documents folder moves there once, with the rows still in its log.
class PrivateHistoryTest : public ::testing::Test {
protected:
    // Without a usable temporary folder, the paths below would point to some other place, so the
    // test stops here.
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString legacy() const { return root.filePath(QStringLiteral("Documents/veskvoice_transcriptions.sqlite")); }
    // No test helper creates this folder for the move test, so opening the database has to make
    // it, with the right mode.
    QString target() const { return root.filePath(QStringLiteral("data/VeskVoice/veskvoice_transcriptions.sqlite")); }

    // A database of three rows whose last two are still only in its write-ahead log, all 0644.
    void writeLegacy() {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(legacy()).absolutePath()));
        {
            // The block closes the raw connection before the log file is looked for and the modes
            // are changed.
            SQLite::Database raw(legacy().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            raw.exec(kVersion1Schema);
            // The first row was written before this switch and is in the main file. What follows
            // goes to the log.
            raw.exec("PRAGMA journal_mode = WAL");
            // Closing the last connection normally copies the log into the main file and deletes
            // it. Turning that off leaves the file as a crash would.
            sqlite3_db_config(raw.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            raw.exec("INSERT INTO transcriptions VALUES ('t2', 5, 'logged words', 'u1', 1704448900)");
            raw.exec("INSERT INTO transcriptions VALUES ('t3', 6, 'more logged words', 'u1', 1704449000)");
        }
        // Confirms the setup: without a log on disk, the test would say nothing about moving one.
        ASSERT_TRUE(QFileInfo::exists(legacy() + QStringLiteral("-wal")));
        for (const QString& f : {legacy(), legacy() + QStringLiteral("-wal")})
            ::chmod(QFile::encodeName(f).constData(), 0644);
    }

    // Only builds the object. The file is opened, and a move happens, when ids() sends the first
    // statement. Without a legacy file the second path is empty. The lambdas hold copies of the
    // paths, so they do not depend on this function's locals.
    AppDatabase& open(bool withLegacy = true) {
        const QString to = target();
        const QString from = withLegacy ? legacy() : QString();
        AppDatabase::Options options;
        options.databasePath = [to] { return to; };
        options.legacyDatabasePath = [from] { return from; };
        db = std::make_unique<AppDatabase>(options);
        return *db;
    }

    // Goes through the database under test and not a raw connection, so the rows are seen as the
    // app would see them.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const SqlRow& row : await(db->run<std::vector<SqlRow>>([](DatabaseConnection& c) {
                 return c.select("SELECT id FROM transcriptions ORDER BY id");
             })))
            out.push_back(row.find("id")->toText().toStdString());
        return out;
    }

    // The order of these two members matters: db is destroyed first, so its file is closed before
    // the temporary folder is deleted.
    QTemporaryDir root;
    std::unique_ptr<AppDatabase> db;
};

TEST_F(PrivateHistoryTest, ADatabaseInTheDocumentsFolderMovesOnceWithItsLog) {
    writeLegacy();
    open();
    // t2 and t3 exist only in the log. Moving the main file alone would leave just t1.
    EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_FALSE(QFileInfo::exists(legacy()));
    EXPECT_FALSE(QFileInfo::exists(legacy() + QStringLiteral("-wal")));
    EXPECT_EQ(modeOf(QFileInfo(target()).absolutePath()), 0700);
    // SQLite may have removed the side files or not created them, so their mode is checked only if
    // they exist. The main file has to exist and is checked again without that condition.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const QString file = target() + QLatin1String(suffix);
        if (QFileInfo::exists(file)) EXPECT_EQ(modeOf(file), 0600);
    }
    EXPECT_EQ(modeOf(target()), 0600);

    // Once: a later file in the old place is left there, the moved history stays.
    db.reset();
    writeLegacy();
    open();
    EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "t2", "t3"}));
    // The target exists by now, so the file in the old place is neither moved nor deleted.
    EXPECT_TRUE(QFileInfo::exists(legacy()));
}

// No move takes place here: the database is already where it belongs, but its folder and files can
// be read by others.
TEST_F(PrivateHistoryTest, FilesAnEarlierBuildLeftOpenAreNarrowedAtOpen) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target()).absolutePath()));
    ::chmod(QFile::encodeName(QFileInfo(target()).absolutePath()).constData(), 0755);
    {
        SQLite::Database raw(target().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec(kVersion1Schema);
        raw.exec("PRAGMA journal_mode = WAL");
        // Keeps the log on disk after closing, so there are side files whose rights can be
        // narrowed.
        sqlite3_db_config(raw.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        raw.exec("INSERT INTO transcriptions VALUES ('t2', 5, 'logged words', 'u1', 1704448900)");
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        ::chmod(QFile::encodeName(target() + QLatin1String(suffix)).constData(), 0644);
    // Without a legacy path, what changes the modes below is the opening itself.
    open(false);
    // The second row comes from the log that was left behind, so narrowing the rights did not cost
    // any rows.
    EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "t2"}));
    // The folder goes from 0755 to 0700, though it existed before and was not created by the
    // database.
    EXPECT_EQ(modeOf(QFileInfo(target()).absolutePath()), 0700);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        if (QFileInfo::exists(target() + QLatin1String(suffix))) EXPECT_EQ(modeOf(target() + QLatin1String(suffix)), 0600);
    }
}

} // namespace
} // namespace vesk
