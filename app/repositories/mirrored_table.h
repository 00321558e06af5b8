#pragma once

#include "app/database/sql_value.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AppDatabase;
class DateTime;
class SupabaseClient;

// `created_at` of the backend rows. Written as UTC with "Z"; read back as the same moment,
// also when the backend's column drops the zone and answers the bare UTC time.
namespace cloud_time {
[[nodiscard]] nlohmann::ordered_json toCloud(const DateTime& value);
// Throws ModelFormatError for a text that is no ISO-8601 date and time.
[[nodiscard]] DateTime fromCloud(const QString& text);
} // namespace cloud_time

// What a sync did: the rows pulled, and the pending changes the backend refused for good,
// which were dropped so they no longer hold up the sync.
struct SyncOutcome {
    std::size_t pulled = 0;
    std::size_t refused = 0;
};

// One item in both of its forms: the local row and the backend row.
struct MirroredRow {
    QString id;
    QString userId;
    ColumnMap local;
    nlohmann::ordered_json cloud;
};

// What the dictionary and snippet repositories share: a local table mirrored to a backend
// table of the user. A local write also records a pending change in the same transaction;
// the backend write that follows clears it. A sync pushes what is still pending before it
// pulls, so an edit made while the backend was unreachable is not undone by the pull.
class MirroredTable {
public:
    using ClientAccessor = std::function<SupabaseClient&()>;

    struct Names {
        const char* localTable; // "dictionary_entries"
        const char* cloudTable; // "dictionary"
        const char* owner;      // "DictionaryRepository", for the log lines
        const char* syncMethod; // "syncDictionary"
    };

    MirroredTable(Names names, ClientAccessor client, AppDatabase& database);

    [[nodiscard]] AppDatabase& database() const { return *_database; }
    [[nodiscard]] const Names& names() const { return _names; }

    // Insert-or-replace of the whole row, and a pending upsert when the row has an owner.
    QCoro::Task<void> writeLocal(MirroredRow row) const;
    // Deletes the row; a pending delete for its owner, when it had one.
    QCoro::Task<void> deleteLocal(QString id) const;
    QCoro::Task<void> deleteAllLocal(QString userId) const;

    // Upserts the backend row; nothing for an empty user id.
    QCoro::Task<void> saveToCloud(MirroredRow row) const;
    // Deletes the user's backend row; nothing when either id is empty.
    QCoro::Task<void> deleteFromCloud(QString userId, QString id) const;

    // One backend row of the user's sync as both rows, `now` standing for a missing date;
    // throws on a row it cannot read.
    using RowReader =
        std::function<MirroredRow(const nlohmann::ordered_json& row, const QString& userId, const DateTime& now)>;
    // Pushes the user's pending changes, then replaces the user's local rows by the backend's
    // in one transaction, keeping the rows of changes recorded meanwhile. A change the backend
    // refuses for good (a 4xx other than 401, 408 and 429) is dropped and counted; any other
    // failure ends the sync before the pull.
    QCoro::Task<SyncOutcome> sync(QString userId, RowReader read) const;

private:
    // The number of changes dropped as refused.
    QCoro::Task<std::size_t> pushPending(QString userId) const;

    Names _names;
    ClientAccessor _client;
    AppDatabase* _database;
};

} // namespace vesk
