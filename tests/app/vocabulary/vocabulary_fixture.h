#pragma once

// The library's dictionary, snippet and history code on a SQLite file of its own, against
// the real service.
#include "app/auth/auth_test_harness.h"

#include "app/database/app_database.h"
#include "app/database/database_in_folder.h"
#include "app/repositories/auth_service.h"
#include "app/repositories/dictionary_repository.h"
#include "app/repositories/snippets_repository.h"

#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vesk {

// Readable failures for the models.
inline void PrintTo(const DictionaryModel& e, std::ostream* os) {
    *os << "{" << e.docId.value_or(QStringLiteral("-")).toStdString() << " " << e.word.toStdString() << "="
        << e.replacement.value_or(QStringLiteral("-")).toStdString() << (e.isReplacement ? " replaces" : "")
        << (e.isStarred ? " starred" : "") << (e.isShared ? " shared" : "") << " " << e.userId.toStdString() << " "
        << e.createdAt.toString().toStdString() << "}";
}
inline void PrintTo(const SnippetModel& s, std::ostream* os) {
    *os << "{" << s.id.value_or(QStringLiteral("-")).toStdString() << " " << s.trigger.toStdString() << "="
        << s.expansion.toStdString() << " " << s.userId.toStdString() << " " << s.createdAt.toString().toStdString()
        << "}";
}

} // namespace vesk

namespace vesk::test {

inline constexpr const char* kPassword = "correct horse 1";

class VocabularyFixture : public LibraryFixture {
protected:
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    int backendCalls = 0;

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        openDatabase();
        startLibrary();
    }

    void openDatabase() {
        database.reset();
        database = test::databaseIn(folder);
    }
    // A new run: the database opened again, a new client that restores the stored session.
    void restartLibrary() {
        openDatabase();
        startLibrary();
    }

    // A new account, signed in; its uid.
    static QString signUp(const char* tag) {
        const AuthResponse r =
            finish(SupabaseService::instance().authService().createAccountWithEmail(tag, uniqueEmail(tag), kPassword));
        EXPECT_TRUE(r.session) << "the service confirms sign-ups at once";
        return r.user->id();
    }

    // The current client, counting each backend call.
    MirroredTable::ClientAccessor countingClient() {
        return [this]() -> SupabaseClient& {
            ++backendCalls;
            return client();
        };
    }
    DictionaryRepository dictionary() { return DictionaryRepository(countingClient(), *database); }
    SnippetsRepository snippets() { return SnippetsRepository(countingClient(), *database); }

    std::int64_t scalar(std::string sql, SqlParams params = {}) {
        return finish(database->run<std::int64_t>([sql, params](DatabaseConnection& c) {
            return c.select(sql, params).front().columns().front().second.toInt();
        }));
    }
    void execute(std::string sql) {
        finish(database->run<int>([sql](DatabaseConnection& c) { return c.execute(sql); }));
    }

    // One text of the backend's rows of the user, or "" when there are none; `expression` is
    // SQL over the table's columns.
    static std::string cloud(const char* table, const QString& uid, const std::string& expression) {
        return testing::BackendEnvironment::shared()
            .cluster()
            .query("vesk", "SELECT string_agg(" + expression + ", ',' ORDER BY " + expression + ") FROM public." + table
                               + " WHERE user_id = '" + uid.toStdString() + "'")
            .value_or("");
    }
};

} // namespace vesk::test
