/*
 * Translates snippets between the model, the local row and the backend row, and leaves storage and
 * syncing to a MirroredTable. Writes go through mirrored, which builds both rows from one id, so
 * the two tables agree on it. Backend rows come back through fromCloudRow and then mirrored again
 * on their way into the local table. Only the listing queries the database directly.
 */
#include "app/repositories/snippets_repository.h"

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

constexpr MirroredTable::Names kSnippetNames{SnippetsTable::tableName, "snippets", "SnippetsRepository",
                                             "syncSnippets"};
constexpr const char* kSnippetsOwner = "snippets";

// The plain 36-character form with hyphens, without the braces Qt adds by default.
QString newSnippetId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

SnippetModel toModel(const Snippet& row) {
    return SnippetModel{row.id, row.trigger, row.expansion, row.userId, row.createdAt};
}

} // namespace

SnippetsRepository::SnippetsRepository(MirroredTable::ClientAccessor client, AppDatabase& database)
    : _table(kSnippetNames, std::move(client), database) {}

// The id is a separate argument because the snippet's own may be unset; the caller settles it once
// for both rows.
ordered_json SnippetsRepository::toCloudRow(const SnippetModel& snippet, const QString& id) {
    using json_fields::text;
    ordered_json row = ordered_json::object();
    row["id"] = text(id);
    row["trigger"] = text(snippet.trigger);
    row["expansion"] = text(snippet.expansion);
    row["user_id"] = text(snippet.userId);
    row["created_at"] = cloud_time::toCloud(snippet.createdAt);
    return row;
}

// Fills gaps instead of rejecting the row: a missing trigger or expansion becomes empty text, a
// missing owner the user being synced. The result always has an id, which syncSnippets relies on
// when it dereferences it.
SnippetModel SnippetsRepository::fromCloudRow(const ordered_json& row, const QString& userId, const DateTime& now) {
    using namespace json_fields;
    requireObject(row, kSnippetsOwner);
    SnippetModel snippet;
    snippet.id = optionalText(row, "id", kSnippetsOwner).value_or(newSnippetId());
    snippet.trigger = optionalText(row, "trigger", kSnippetsOwner).value_or(QString());
    snippet.expansion = optionalText(row, "expansion", kSnippetsOwner).value_or(QString());
    snippet.userId = optionalText(row, "user_id", kSnippetsOwner).value_or(userId);
    const auto created = row.find("created_at");
    // A created_at that is absent, null or not a string takes `now`. A string that is no date
    // throws from fromCloud, and a sync then ends with the local snippets unchanged.
    snippet.createdAt = created != row.end() && created->is_string()
                            ? cloud_time::fromCloud(QString::fromStdString(created->get<std::string>()))
                            : now;
    return snippet;
}

MirroredRow SnippetsRepository::mirrored(const SnippetModel& snippet, const QString& id) {
    const auto companion =
        SnippetsCompanion::insert(id, snippet.trigger, snippet.expansion, snippet.userId, snippet.createdAt);
    // Checked before the rows are built, so saveToCloud, too, runs this check before it contacts
    // the backend.
    SnippetsTable::validateIntegrity(companion, true);
    return MirroredRow{id, snippet.userId, companion.toColumns(), toCloudRow(snippet, id)};
}

// Rows are turned into models on the database worker, so no SqlRow leaves it. A user without
// snippets gets an empty vector.
QCoro::Task<std::vector<SnippetModel>> SnippetsRepository::getLocalSnippets(QString userId) const {
    const QFuture<std::vector<SnippetModel>> selected =
        _table.database().run<std::vector<SnippetModel>>([userId](DatabaseConnection& c) {
            std::vector<SnippetModel> snippets;
            for (const SqlRow& row :
                 c.select("SELECT * FROM snippets WHERE user_id = ? ORDER BY created_at DESC", {userId}))
                snippets.push_back(toModel(SnippetsTable::map(row)));
            return snippets;
        });
    co_return co_await selected;
}

// A caller that goes on to saveToCloud must put the returned id into the snippet first. For a
// snippet without id, saveToCloud makes its own UUID, and the backend row would not match the
// local one.
QCoro::Task<QString> SnippetsRepository::addLocal(SnippetModel snippet) const {
    const QString id = snippet.id.value_or(newSnippetId());
    auto writing = _table.writeLocal(mirrored(snippet, id));
    co_await writing;
    co_return id;
}

// Not a coroutine itself: it hands on the table's task, and the moved id lives in that task's
// frame.
QCoro::Task<void> SnippetsRepository::deleteLocal(QString id) const { return _table.deleteLocal(std::move(id)); }

QCoro::Task<void> SnippetsRepository::deleteAllLocal(QString userId) const {
    return _table.deleteAllLocal(std::move(userId));
}

QCoro::Task<void> SnippetsRepository::deleteFromCloud(QString userId, QString id) const {
    return _table.deleteFromCloud(std::move(userId), std::move(id));
}

QCoro::Task<void> SnippetsRepository::saveToCloud(SnippetModel snippet) const {
    // Checked ahead of mirrored, so an ownerless snippet is neither validated nor given an id.
    if (snippet.userId.isEmpty()) co_return;
    auto saving = _table.saveToCloud(mirrored(snippet, snippet.id.value_or(newSnippetId())));
    co_await saving;
}

// The reader captures nothing and gets the user and time as arguments, so it stays valid for as
// long as the sync holds it.
QCoro::Task<SyncOutcome> SnippetsRepository::syncSnippets(QString userId) const {
    auto syncing = _table.sync(userId, [](const ordered_json& row, const QString& user, const DateTime& now) {
        const SnippetModel snippet = fromCloudRow(row, user, now);
        return mirrored(snippet, *snippet.id);
    });
    co_return co_await syncing;
}

} // namespace vesk
