#pragma once

#include "app/models/dictionary_model.h"
#include "app/repositories/mirrored_table.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// The only reader and writer of the user's dictionary: the local table "dictionary_entries"
// and the backend table "dictionary". Every error passes through to the caller.
class DictionaryRepository {
public:
    // `client` is looked up at each backend call.
    DictionaryRepository(MirroredTable::ClientAccessor client, AppDatabase& database);

    // Starred first, then newest first.
    QCoro::Task<std::vector<DictionaryModel>> getLocalEntries(QString userId) const;
    // Writes the whole row (insert-or-replace); the id: the entry's docId, else a new UUID v4.
    QCoro::Task<QString> addLocal(DictionaryModel entry) const;
    QCoro::Task<void> deleteLocal(QString id) const;
    QCoro::Task<void> deleteAllLocal(QString userId) const;
    // Upserts the backend row; nothing for an entry without userId.
    QCoro::Task<void> saveToCloud(DictionaryModel entry) const;
    QCoro::Task<void> deleteFromCloud(QString userId, QString id) const;
    // Pushes what did not reach the backend (dropping what it refuses for good), then replaces
    // the user's local entries by the backend's, all or nothing.
    QCoro::Task<SyncOutcome> syncDictionary(QString userId) const;

    // The backend row of an entry stored under `id`.
    [[nodiscard]] static nlohmann::ordered_json toCloudRow(const DictionaryModel& entry, const QString& id);
    // An entry from a backend row of the user's sync; ModelFormatError for a row it cannot read.
    [[nodiscard]] static DictionaryModel fromCloudRow(const nlohmann::ordered_json& row, const QString& userId,
                                                      const DateTime& now);

private:
    [[nodiscard]] static MirroredRow mirrored(const DictionaryModel& entry, const QString& id);

    MirroredTable _table;
};

} // namespace vesk
