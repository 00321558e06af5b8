/*
 * Stores and pages through the user's transcription history in the local transcriptions table.
 * Each operation packs its SQL and copies of its arguments into a job for the database, then
 * awaits the job's future. The two ways of paging, by offset and by cursor, both ask for one extra
 * row and share the helper that trims it off. The repository keeps a bare pointer to the database,
 * which must therefore outlive it and any copy of it.
 */
#include "app/repositories/local_transcription_repository.h"

#include "app/database/app_database.h"

#include <QUuid>

#include <QCoroFuture>
#include <QCoroTask>

namespace vesk {

// Each future is named before it is awaited: g++ 12 may destroy a temporary of the
// awaited expression twice.
namespace {

// Filled by position, so the order must match TranscriptionModel's declaration. docId comes from
// the row's id and is therefore set on every model read back.
TranscriptionModel toModel(const Transcription& row) {
    return TranscriptionModel{row.id,        row.durationSeconds, row.transcribedText, row.userId,
                              row.timestamp, row.audioPath,       row.status};
}

// One row more than a page tells whether another page follows.
TranscriptionPage pageOf(const std::vector<SqlRow>& rows) {
    TranscriptionPage page;
    // With a page size of 3, four rows give three items and hasMore true, while exactly three rows
    // give all of them and hasMore false.
    page.hasMore = rows.size() > static_cast<std::size_t>(LocalTranscriptionRepository::pageSize);
    const std::size_t count = page.hasMore ? LocalTranscriptionRepository::pageSize : rows.size();
    page.items.reserve(count);
    // The surplus row is neither mapped nor returned; it comes back as the first row of the next
    // page.
    for (std::size_t i = 0; i < count; ++i) page.items.push_back(toModel(TranscriptionsTable::map(rows[i])));
    return page;
}

} // namespace

// Holds the two values the cursor query sorts by, time in whole seconds and id. Pass the last item
// of a page to get the page that follows it.
HistoryCursor HistoryCursor::after(const TranscriptionModel& row) {
    return {row.timestamp.secondsSinceEpoch(), row.docId.value_or(QString())};
}

LocalTranscriptionRepository::LocalTranscriptionRepository(AppDatabase& database) : _database(&database) {}

LocalTranscriptionRepository::LocalTranscriptionRepository() : _database(&AppDatabase::instance()) {}

QCoro::Task<QString> LocalTranscriptionRepository::add(TranscriptionModel model) const {
    // The id is fixed before the insert, so the value returned is the one stored, whether it came
    // from the model or was made here.
    const QString id = model.docId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const auto row = TranscriptionsCompanion::insert(id, model.durationSeconds, model.transcribedText, model.userId,
                                                     model.timestamp, model.audioPath, model.status);
    const QFuture<void> inserted = _database->run<void>([row](DatabaseConnection& c) { c.insert(row); });
    co_await inserted;
    co_return id;
}

// The offset counts rows, not pages: the next call passes the number of items already received.
// Rows added or removed between calls shift what an offset points at.
QCoro::Task<TranscriptionPage> LocalTranscriptionRepository::fetchPage(int offset, QString userId) const {
    // One row more than a page tells whether another page follows.
    const QFuture<std::vector<SqlRow>> selected =
        _database->run<std::vector<SqlRow>>([offset, userId](DatabaseConnection& c) {
            return c.select("SELECT * FROM transcriptions WHERE user_id = ? ORDER BY timestamp DESC LIMIT ? OFFSET ?",
                            {userId, pageSize + 1, offset});
        });
    const std::vector<SqlRow> rows = co_await selected;
    co_return pageOf(rows);
}

// Continues from a row's own values instead of a count, so new rows arriving at the top do not
// repeat or skip items further down. Without a cursor it returns the newest page.
QCoro::Task<TranscriptionPage> LocalTranscriptionRepository::fetchPageAfter(std::optional<HistoryCursor> cursor,
                                                                            QString userId) const {
    const QFuture<std::vector<SqlRow>> selected = _database->run<std::vector<SqlRow>>([cursor,
                                                                                       userId](DatabaseConnection& c) {
        if (!cursor)
            return c.select("SELECT * FROM transcriptions WHERE user_id = ? ORDER BY timestamp DESC, id DESC LIMIT ?",
                            {userId, pageSize + 1});
        // Several rows can share a second, so id breaks the tie and must stay in both the
        // condition and the sort. After the cursor (100, "m"), rows (100, "k") and (99, "z")
        // follow, while (100, "p") and (101, "a") do not. The seconds are bound twice, once for
        // each comparison.
        return c.select(
            "SELECT * FROM transcriptions WHERE user_id = ? AND (timestamp < ? OR (timestamp = ? AND id < ?))"
            " ORDER BY timestamp DESC, id DESC LIMIT ?",
            {userId, cursor->timestampSeconds, cursor->timestampSeconds, cursor->id, pageSize + 1});
    });
    const std::vector<SqlRow> rows = co_await selected;
    co_return pageOf(rows);
}

QCoro::Task<std::optional<TranscriptionModel>> LocalTranscriptionRepository::getById(QString id) const {
    const QFuture<std::vector<SqlRow>> selected = _database->run<std::vector<SqlRow>>(
        [id](DatabaseConnection& c) { return c.select("SELECT * FROM transcriptions WHERE id = ? LIMIT 1", {id}); });
    const std::vector<SqlRow> rows = co_await selected;
    if (rows.empty()) co_return std::nullopt;
    co_return toModel(TranscriptionsTable::map(rows.front()));
}

// Text and status change in one statement, so no reader sees a completed row with its old text. An
// id that matches no row changes nothing.
QCoro::Task<void> LocalTranscriptionRepository::updateResult(QString id, QString text) const {
    const QFuture<void> updated = _database->run<void>([id, text](DatabaseConnection& c) {
        c.execute("UPDATE transcriptions SET transcribed_text = ?, status = 'completed' WHERE id = ?", {text, id});
    });
    co_await updated;
}

// Deletes the row alone, not the recording its audio_path names. A caller that also wants the file
// gone must take the path from the row beforehand.
QCoro::Task<void> LocalTranscriptionRepository::remove(QString id) const {
    const QFuture<void> deleted = _database->run<void>(
        [id](DatabaseConnection& c) { c.execute("DELETE FROM transcriptions WHERE id = ?", {id}); });
    co_await deleted;
}

// Call audioPathsForUser first if the recordings are to be deleted too: the paths disappear with
// the rows.
QCoro::Task<void> LocalTranscriptionRepository::deleteAll(QString userId) const {
    const QFuture<void> deleted = _database->run<void>(
        [userId](DatabaseConnection& c) { c.execute("DELETE FROM transcriptions WHERE user_id = ?", {userId}); });
    co_await deleted;
}

// Rows without a recording are filtered out in the SQL, so the loop meets no null path. The column
// is named in the SELECT, which is why the result of find is used unchecked.
QCoro::Task<QStringList> LocalTranscriptionRepository::audioPathsForUser(QString userId) const {
    const QFuture<QStringList> selected = _database->run<QStringList>([userId](DatabaseConnection& c) {
        QStringList paths;
        for (const SqlRow& row :
             c.select("SELECT audio_path FROM transcriptions WHERE user_id = ? AND audio_path IS NOT NULL", {userId}))
            paths << row.find("audio_path")->toText();
        return paths;
    });
    co_return co_await selected;
}

} // namespace vesk
