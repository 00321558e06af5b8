#pragma once

#include "app/models/transcription_model.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AppDatabase;

// One page of the history, newest first.
struct TranscriptionPage {
    bool hasMore = false;
    std::vector<TranscriptionModel> items;
};

// Where the next page of the history starts: just after this row, in the order of
// fetchPageAfter (time, then id, both descending).
struct HistoryCursor {
    std::int64_t timestampSeconds = 0;
    QString id;

    [[nodiscard]] static HistoryCursor after(const TranscriptionModel& row);
};

// The only reader and writer of the history table. Every operation runs on the
// database worker and lets the database's errors through to the caller.
class LocalTranscriptionRepository {
public:
    static constexpr int pageSize = 20;

    explicit LocalTranscriptionRepository(AppDatabase& database);
    LocalTranscriptionRepository(); // on the shared database

    // The row id: the model's docId, else a new UUID v4. An existing id fails.
    QCoro::Task<QString> add(TranscriptionModel model) const;
    // Up to pageSize rows of the user after skipping `offset`, newest first.
    QCoro::Task<TranscriptionPage> fetchPage(int offset, QString userId) const;
    // Up to pageSize rows of the user older than the cursor (from the newest without one).
    // Rows added or deleted between pages neither repeat nor skip a row.
    QCoro::Task<TranscriptionPage> fetchPageAfter(std::optional<HistoryCursor> cursor, QString userId) const;
    QCoro::Task<std::optional<TranscriptionModel>> getById(QString id) const;
    // Sets the text and marks the row completed; every other column stays.
    QCoro::Task<void> updateResult(QString id, QString text) const;
    QCoro::Task<void> remove(QString id) const;
    QCoro::Task<void> deleteAll(QString userId) const;
    // Kept audio copies of the user's rows, in the database's order.
    QCoro::Task<QStringList> audioPathsForUser(QString userId) const;

private:
    AppDatabase* _database;
};

} // namespace vesk
