/*
 * Translates dictionary entries between three shapes: the model, the local table row and the
 * backend's JSON row. Reading the list queries the database directly, while writes, deletions and
 * sync go through the shared mirrored table. An entry to be written first gets a settled id and is
 * then turned into one record holding both its local columns and its backend row, so the two sides
 * agree. Sync runs the other way, reading each backend row into a model and building the same kind
 * of record from it.
 */
#include "app/repositories/dictionary_repository.h"

#include "app/database/app_database.h"
#include "app/models/json_fields.h"

#include <QUuid>

#include <QCoroFuture>
#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace vesk {

// Each future and task is named before it is awaited: g++ 12 may destroy a temporary of the
// awaited expression twice.
namespace {

using nlohmann::ordered_json;

constexpr MirroredTable::Names kDictionaryNames{DictionaryEntriesTable::tableName, "dictionary", "DictionaryRepository",
                                                "syncDictionary"};
constexpr const char* kDictionaryOwner = "dictionary";

QString newWordId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The fields are filled by position, so this order must follow DictionaryModel's declaration: two
// neighbouring flags swapped here would still compile. The row's id becomes docId, so an entry
// read locally carries one.
DictionaryModel toModel(const DictionaryEntry& row) {
    return DictionaryModel{row.id,        row.word,     row.replacement, row.isReplacement,
                           row.isStarred, row.isShared, row.userId,      row.createdAt};
}

} // namespace

DictionaryRepository::DictionaryRepository(MirroredTable::ClientAccessor client, AppDatabase& database)
    : _table(kDictionaryNames, std::move(client), database) {}

// The id is a parameter of its own because entry.docId may be unset; what the caller settled on is
// what gets written.
ordered_json DictionaryRepository::toCloudRow(const DictionaryModel& entry, const QString& id) {
    using json_fields::text;
    ordered_json row = ordered_json::object();
    row["id"] = text(id);
    row["word"] = text(entry.word);
    row["replacement"] = text(entry.replacement);
    row["is_replacement"] = entry.isReplacement;
    row["is_starred"] = entry.isStarred;
    row["is_shared"] = entry.isShared;
    row["user_id"] = text(entry.userId);
    row["created_at"] = cloud_time::toCloud(entry.createdAt);
    return row;
}

DictionaryModel DictionaryRepository::fromCloudRow(const ordered_json& row, const QString& userId,
                                                   const DateTime& now) {
    using namespace json_fields;
    requireObject(row, kDictionaryOwner);
    DictionaryModel entry;
    // A row without an id gets a fresh UUID, so docId is set on return; syncDictionary
    // dereferences it without a check.
    entry.docId = optionalText(row, "id", kDictionaryOwner).value_or(newWordId());
    entry.word = optionalText(row, "word", kDictionaryOwner).value_or(QString());
    entry.replacement = optionalText(row, "replacement", kDictionaryOwner);
    entry.isReplacement = optionalFlag(row, "is_replacement", kDictionaryOwner).value_or(false);
    entry.isStarred = optionalFlag(row, "is_starred", kDictionaryOwner).value_or(false);
    entry.isShared = optionalFlag(row, "is_shared", kDictionaryOwner).value_or(false);
    // A row that names no user is taken to belong to the user being synced.
    entry.userId = optionalText(row, "user_id", kDictionaryOwner).value_or(userId);
    const auto created = row.find("created_at");
    // Checked by hand, so a created_at that is missing, null or not text falls back to `now`.
    entry.createdAt = created != row.end() && created->is_string()
                          ? cloud_time::fromCloud(QString::fromStdString(created->get<std::string>()))
                          : now;
    return entry;
}

// entry.docId is not consulted here: callers settle the id first and pass it in, and it goes into
// the record, the local columns and the backend row alike.
MirroredRow DictionaryRepository::mirrored(const DictionaryModel& entry, const QString& id) {
    // All eight columns, the flags always written.
    const auto companion =
        DictionaryEntriesCompanion::insert(id, entry.word, entry.userId, entry.createdAt, entry.replacement,
                                           entry.isReplacement, entry.isStarred, entry.isShared);
    DictionaryEntriesTable::validateIntegrity(companion, true);
    return MirroredRow{id, entry.userId, companion.toColumns(), toCloudRow(entry, id)};
}

// Rows become models inside the database job, so the caller awaits finished entries. As is_starred
// sorts first, a starred word from 2020 comes before an unstarred one from 2024.
QCoro::Task<std::vector<DictionaryModel>> DictionaryRepository::getLocalEntries(QString userId) const {
    const QFuture<std::vector<DictionaryModel>> selected =
        _table.database().run<std::vector<DictionaryModel>>([userId](DatabaseConnection& c) {
            std::vector<DictionaryModel> entries;
            for (const SqlRow& row : c.select("SELECT * FROM dictionary_entries WHERE user_id = ?"
                                              " ORDER BY is_starred DESC, created_at DESC",
                                              {userId}))
                entries.push_back(toModel(DictionaryEntriesTable::map(row)));
            return entries;
        });
    co_return co_await selected;
}

QCoro::Task<QString> DictionaryRepository::addLocal(DictionaryModel entry) const {
    // Settled once and used for both the row and the return value; a second newWordId() call would
    // hand back an id that was not stored.
    const QString id = entry.docId.value_or(newWordId());
    auto writing = _table.writeLocal(mirrored(entry, id));
    co_await writing;
    co_return id;
}

// Not a coroutine itself: it hands the table's own task to the caller, who awaits that. The next
// two deletions work the same way.
QCoro::Task<void> DictionaryRepository::deleteLocal(QString id) const { return _table.deleteLocal(std::move(id)); }

QCoro::Task<void> DictionaryRepository::deleteAllLocal(QString userId) const {
    return _table.deleteAllLocal(std::move(userId));
}

QCoro::Task<void> DictionaryRepository::deleteFromCloud(QString userId, QString id) const {
    return _table.deleteFromCloud(std::move(userId), std::move(id));
}

// An entry without docId goes up under a new UUID that the caller does not learn. To keep the
// local and backend rows paired, put the id returned by addLocal into docId before calling this.
QCoro::Task<void> DictionaryRepository::saveToCloud(DictionaryModel entry) const {
    if (entry.userId.isEmpty()) co_return;
    auto saving = _table.saveToCloud(mirrored(entry, entry.docId.value_or(newWordId())));
    co_await saving;
}

QCoro::Task<SyncOutcome> DictionaryRepository::syncDictionary(QString userId) const {
    // Captures nothing: the user and the time come in as arguments for each row. A row that
    // fromCloudRow rejects throws out of this conversion.
    auto syncing = _table.sync(userId, [](const ordered_json& row, const QString& user, const DateTime& now) {
        const DictionaryModel entry = fromCloudRow(row, user, now);
        return mirrored(entry, *entry.docId);
    });
    co_return co_await syncing;
}

} // namespace vesk
