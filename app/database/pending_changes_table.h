#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class DatabaseConnection;

// A local write of a dictionary entry or snippet that has not reached the backend yet.
struct PendingChange {
    enum class Operation { upsert, remove };

    QString table; // the local table: "dictionary_entries" or "snippets"
    QString itemId;
    QString userId;
    Operation operation = Operation::upsert;
    // The backend row as JSON text; upserts only.
    std::optional<QString> payload;

    friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// "pending_changes": at most one change per item, the newest. All calls run on the
// database worker, inside the caller's transaction when there is one.
class PendingChangesTable {
public:
    static constexpr const char* tableName = "pending_changes";

    [[nodiscard]] static std::string createStatement();

    // Replaces any earlier change of the same item.
    static void record(DatabaseConnection& c, const PendingChange& change);
    // Removes the change only while it is still the item's newest, so a change recorded
    // while this one was on its way to the backend stays.
    static void clear(DatabaseConnection& c, const PendingChange& change);
    // The user's changes of one table, oldest first.
    [[nodiscard]] static std::vector<PendingChange> forUser(DatabaseConnection& c, std::string_view table,
                                                            const QString& userId);
    [[nodiscard]] static std::optional<PendingChange> find(DatabaseConnection& c, std::string_view table,
                                                           const QString& itemId);
};

} // namespace vesk
