#pragma once

#include "app/models/snippet_model.h"
#include "app/repositories/mirrored_table.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// The only reader and writer of the user's snippets: the local and the backend table
// "snippets". Every error passes through to the caller.
class SnippetsRepository {
public:
    // `client` is looked up at each backend call.
    SnippetsRepository(MirroredTable::ClientAccessor client, AppDatabase& database);

    // Newest first.
    QCoro::Task<std::vector<SnippetModel>> getLocalSnippets(QString userId) const;
    // Writes the whole row (insert-or-replace); the id: the snippet's id, else a new UUID v4.
    QCoro::Task<QString> addLocal(SnippetModel snippet) const;
    QCoro::Task<void> deleteLocal(QString id) const;
    QCoro::Task<void> deleteAllLocal(QString userId) const;
    // Upserts the backend row; nothing for a snippet without userId.
    QCoro::Task<void> saveToCloud(SnippetModel snippet) const;
    QCoro::Task<void> deleteFromCloud(QString userId, QString id) const;
    // Pushes what did not reach the backend (dropping what it refuses for good), then replaces
    // the user's local snippets by the backend's, all or nothing.
    QCoro::Task<SyncOutcome> syncSnippets(QString userId) const;

    [[nodiscard]] static nlohmann::ordered_json toCloudRow(const SnippetModel& snippet, const QString& id);
    // ModelFormatError for a row it cannot read.
    [[nodiscard]] static SnippetModel fromCloudRow(const nlohmann::ordered_json& row, const QString& userId,
                                                   const DateTime& now);

private:
    [[nodiscard]] static MirroredRow mirrored(const SnippetModel& snippet, const QString& id);

    MirroredTable _table;
};

} // namespace vesk
