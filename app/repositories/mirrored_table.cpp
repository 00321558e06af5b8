/*
 * Keeps a local table and its backend twin in step through a log of pending changes. A local write
 * or single delete stores its change in the same transaction as the row; saveToCloud and
 * deleteFromCloud clear that change once the backend has answered. What stays uncleared is sent by
 * pushPending at the start of sync, which then pulls the user's backend rows and swaps them in.
 * Backend errors travel up as exceptions, so a change whose request failed is still recorded for a
 * later sync.
 */
#include "app/repositories/mirrored_table.h"

#include "app/database/app_database.h"
#include "app/database/pending_changes_table.h"
#include "app/models/json_fields.h"
#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"

#include "app/utils/date_time.h"
#include "app/utils/scheduler_clock.h"

#include "engine/log.h"

#include <QCoroFuture>
#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace vesk {

// Each future and request is named before it is awaited: g++ 12 may destroy a temporary of
// the awaited expression twice.
namespace {

using nlohmann::ordered_json;

QString text(const char* s) { return QString::fromLatin1(s); }

// The payload is the backend row as JSON text, so pushPending can later send it without reading
// the local table again.
PendingChange upsertOf(const char* table, const MirroredRow& row) {
    return {text(table), row.id, row.userId, PendingChange::Operation::upsert,
            QString::fromStdString(row.cloud.dump())};
}

// Carries no payload: a delete is addressed by item id and user id alone, and the local row is
// gone by the time it is pushed.
PendingChange removalOf(const char* table, const QString& id, const QString& userId) {
    return {text(table), id, userId, PendingChange::Operation::remove, std::nullopt};
}

// An answer that sending the same change again cannot change. Authentication, time-outs and
// rate limits pass; so do the server's own failures and a missing answer.
bool refusedForGood(const BackendException& e) {
    // 409 or 422 gives true and the change is dropped; 429, 503 or a status below 400 gives false
    // and the change is kept.
    const int status = e.statusCode();
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

} // namespace

namespace cloud_time {

// The shift to UTC comes before the formatting: 14:00 at +02:00 is written as 12:00Z.
ordered_json toCloud(const DateTime& value) { return value.toUtc().toIso8601String().toStdString(); }

DateTime fromCloud(const QString& value) {
    const std::optional<DateTime> parsed = DateTime::parseIso8601(value);
    if (!parsed) throw ModelFormatError("created_at: not an ISO-8601 date and time");
    if (parsed->isUtc()) return *parsed;
    // A column without a zone keeps the UTC time that was sent and drops its "Z".
    const bool hasTime =
        value.contains(QLatin1Char('T')) || value.contains(QLatin1Char('t')) || value.contains(QLatin1Char(' '));
    // "2024-05-01T12:00:00" is parsed again with "Z" as noon UTC, and the bare date "2024-05-01"
    // becomes "2024-05-01T00:00Z". Without this the time would be taken as local and move by the
    // machine's offset.
    const std::optional<DateTime> utc =
        DateTime::parseIso8601(value + (hasTime ? QStringLiteral("Z") : QStringLiteral("T00:00Z")));
    // If the text with the suffix does not parse, the first reading stands.
    return utc ? *utc : *parsed;
}

} // namespace cloud_time

// The database is held by pointer and the names are plain character pointers, so both must outlive
// this object. The accessor is not called here, so the client need not be ready yet.
MirroredTable::MirroredTable(Names names, ClientAccessor client, AppDatabase& database)
    : _names(names), _client(std::move(client)), _database(&database) {}

// The row is captured by value because the lambda runs on the database worker. With both
// statements in one transaction, a failure cannot leave a changed row without its pending change.
QCoro::Task<void> MirroredTable::writeLocal(MirroredRow row) const {
    const char* table = _names.localTable;
    const QFuture<void> written = _database->transaction<void>([table, row](DatabaseConnection& c) {
        c.insertColumns(table, row.local, InsertMode::insertOrReplace);
        // A row without an owner stays local: there is no user to push it for.
        if (!row.userId.isEmpty()) PendingChangesTable::record(c, upsertOf(table, row));
    });
    co_await written;
}

// The owner has to be looked up before the DELETE, since afterwards the row can no longer tell
// whose backend copy must go too.
QCoro::Task<void> MirroredTable::deleteLocal(QString id) const {
    const char* table = _names.localTable;
    const QFuture<void> deleted = _database->transaction<void>([table, id](DatabaseConnection& c) {
        const std::string name = table;
        QString owner;
        if (const auto rows = c.select("SELECT user_id FROM \"" + name + "\" WHERE id = ?", {id}); !rows.empty())
            owner = rows.front().find("user_id")->toText();
        // An item that never left this machine has no row yet, only its pending upsert.
        if (owner.isEmpty())
            if (const auto pending = PendingChangesTable::find(c, name, id)) owner = pending->userId;
        c.execute("DELETE FROM \"" + name + "\" WHERE id = ?", {id});
        // With no owner found in either place, nothing is recorded and the delete stays local.
        if (!owner.isEmpty()) PendingChangesTable::record(c, removalOf(table, id, owner));
    });
    co_await deleted;
}

// Clears only the local copy. It records no pending deletes and leaves the recorded changes alone,
// so the next sync of this user brings the backend's rows back.
QCoro::Task<void> MirroredTable::deleteAllLocal(QString userId) const {
    const std::string table = _names.localTable;
    const QFuture<void> deleted = _database->run<void>([table, userId](DatabaseConnection& c) {
        c.execute("DELETE FROM \"" + table + "\" WHERE user_id = ?", {userId});
    });
    co_await deleted;
}

// The backend is asked first and the pending change cleared second. If the request throws, the
// clearing is never reached and the change waits for the next sync.
QCoro::Task<void> MirroredTable::saveToCloud(MirroredRow row) const {
    if (row.userId.isEmpty()) co_return;
    const PostgrestQuery query = _client().from(text(_names.cloudTable)).upsert(row.cloud, QStringLiteral("id"));
    auto sending = query.execute();
    co_await sending;
    // Built from the same row that was just sent, so clear receives the full change with its
    // payload, not just an id.
    const PendingChange sent = upsertOf(_names.localTable, row);
    const QFuture<void> cleared =
        _database->run<void>([sent](DatabaseConnection& c) { PendingChangesTable::clear(c, sent); });
    co_await cleared;
    engine::logLine(text(_names.owner) + QStringLiteral(".saveToCloud success: ") + row.id);
}

QCoro::Task<void> MirroredTable::deleteFromCloud(QString userId, QString id) const {
    if (userId.isEmpty() || id.isEmpty()) co_return;
    PostgrestQuery query = _client().from(text(_names.cloudTable));
    // Both filters apply together, so an id belonging to another user matches nothing.
    query.remove().eq(QStringLiteral("id"), id).eq(QStringLiteral("user_id"), userId);
    auto sending = query.execute();
    co_await sending;
    const PendingChange sent = removalOf(_names.localTable, id, userId);
    const QFuture<void> cleared =
        _database->run<void>([sent](DatabaseConnection& c) { PendingChangesTable::clear(c, sent); });
    co_await cleared;
    engine::logLine(text(_names.owner) + QStringLiteral(".deleteFromCloud success: ") + id);
}

// Sends the changes one after another and clears each as soon as it is settled. With five changes
// and a 503 on the third, the first two are cleared, the last three remain, and the exception
// leaves through sync before anything is pulled.
QCoro::Task<std::size_t> MirroredTable::pushPending(QString userId) const {
    const std::string table = _names.localTable;
    const QFuture<std::vector<PendingChange>> read = _database->run<std::vector<PendingChange>>(
        [table, userId](DatabaseConnection& c) { return PendingChangesTable::forUser(c, table, userId); });
    const std::vector<PendingChange> changes = co_await read;
    const QString method = text(_names.owner) + QLatin1Char('.') + text(_names.syncMethod);
    std::size_t refused = 0;
    for (const PendingChange& change : changes) {
        PostgrestQuery query = _client().from(text(_names.cloudTable));
        if (change.operation == PendingChange::Operation::upsert)
            query.upsert(ordered_json::parse(change.payload.value_or(QString()).toStdString()), QStringLiteral("id"));
        else query.remove().eq(QStringLiteral("id"), change.itemId).eq(QStringLiteral("user_id"), change.userId);
        try {
            auto sending = query.execute();
            co_await sending;
        } catch (const BackendException& e) {
            if (!refusedForGood(e)) throw;
            // Sent again it would be refused again and hold up every later sync of the user.
            engine::logLine(method + QStringLiteral(": dropped a change the server refused: ") + change.itemId
                            + QStringLiteral(" (") + QString::number(e.statusCode()) + QStringLiteral(") ")
                            + e.message());
            ++refused;
        }
        // Reached by accepted and refused changes alike; both are finished and must leave the
        // table.
        const QFuture<void> cleared =
            _database->run<void>([change](DatabaseConnection& c) { PendingChangesTable::clear(c, change); });
        co_await cleared;
    }
    // Five changes with two refused log 3 as pushed; nothing is logged when none were pending or
    // all were refused.
    if (changes.size() > refused)
        engine::logLine(method + QStringLiteral(": pushed ") + QString::number(changes.size() - refused)
                        + QStringLiteral(" pending changes."));
    co_return refused;
}

// The order matters: pushing first means the pull already contains the user's own edits, and all
// rows are read before the local table is touched.
QCoro::Task<SyncOutcome> MirroredTable::sync(QString userId, RowReader read) const {
    if (userId.isEmpty()) co_return SyncOutcome{};
    auto pushing = pushPending(userId);
    const std::size_t refused = co_await pushing;

    PostgrestQuery query = _client().from(text(_names.cloudTable));
    query.select().eq(QStringLiteral("user_id"), userId);
    auto fetching = query.execute();
    const ordered_json answer = co_await fetching;
    // Anything but an array stops here; treated as an empty result, it would wipe the user's local
    // rows.
    if (!answer.is_array())
        throw PostgrestException(QStringLiteral("Unexpected answer from the REST service"), 200,
                                 QStringLiteral("unexpected_response"), {}, {});
    // Taken once, so rows of this pull without a date share the same moment.
    const DateTime now = schedulerNow();
    std::vector<MirroredRow> pulled;
    pulled.reserve(answer.size());
    // A reader that throws on one row ends the sync here, with the local rows still unchanged.
    for (const ordered_json& row : answer) pulled.push_back(read(row, userId, now));

    const std::string table = _names.localTable;
    const QFuture<void> replaced = _database->transaction<void>([table, userId, pulled](DatabaseConnection& c) {
        // Changes recorded after the push (an edit during the sync) win over the pull.
        c.execute("DELETE FROM \"" + table
                      + "\" WHERE user_id = ? AND id NOT IN (SELECT item_id FROM pending_changes"
                        " WHERE table_name = ? AND operation = 'upsert')",
                  {userId, QString::fromStdString(table)});
        for (const MirroredRow& row : pulled) {
            // The DELETE above spares only pending upserts, while this check also catches a
            // pending delete. An item deleted during the sync is therefore not inserted again from
            // the older pull.
            if (PendingChangesTable::find(c, table, row.id)) continue;
            c.insertColumns(table, row.local, InsertMode::insertOrReplace);
        }
    });
    co_await replaced;
    engine::logLine(text(_names.owner) + QLatin1Char('.') + text(_names.syncMethod)
                    + QStringLiteral(" completed: Synced ") + QString::number(pulled.size())
                    + QStringLiteral(" items."));
    // The first number counts the rows the backend answered, including those skipped for a pending
    // change.
    co_return SyncOutcome{pulled.size(), refused};
}

} // namespace vesk
