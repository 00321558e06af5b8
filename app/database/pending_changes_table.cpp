/*
 * Keeps the queue of local changes still to be sent to the backend, in one SQLite table. A change
 * is stored with record, read back with forUser or find, and removed with clear once it has been
 * dealt with. Clear matches the whole change and not just its key, so callers must pass it exactly
 * as it was read.
 */
#include "app/database/pending_changes_table.h"

#include "app/database/database_connection.h"

namespace vesk {

namespace {

// These words must match the CHECK in createStatement, or the insert is refused.
const char* operationText(PendingChange::Operation operation) {
    return operation == PendingChange::Operation::upsert ? "upsert" : "delete";
}

PendingChange fromRow(const SqlRow& row) {
    PendingChange change;
    change.table = row.find("table_name")->toText();
    change.itemId = row.find("item_id")->toText();
    change.userId = row.find("user_id")->toText();
    // Any text other than "upsert" reads as a removal; the table's CHECK admits only the two
    // words.
    change.operation = row.find("operation")->toText() == QLatin1String("upsert") ? PendingChange::Operation::upsert
                                                                                  : PendingChange::Operation::remove;
    if (const SqlValue* payload = row.find("payload"); payload && !payload->isNull())
        change.payload = payload->toText();
    return change;
}

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

// The user is not part of the key, so a change recorded for the same item under another user
// replaces the earlier one.
std::string PendingChangesTable::createStatement() {
    return "CREATE TABLE IF NOT EXISTS \"pending_changes\" (\"table_name\" TEXT NOT NULL, \"item_id\" TEXT NOT NULL, "
           "\"user_id\" TEXT NOT NULL, \"operation\" TEXT NOT NULL CHECK (\"operation\" IN ('upsert', 'delete')), "
           "\"payload\" TEXT NULL, PRIMARY KEY (\"table_name\", \"item_id\"));";
}

void PendingChangesTable::record(DatabaseConnection& c, const PendingChange& change) {
    // A replaced row gets a new rowid, so rowid order is the order of the newest changes.
    c.execute("INSERT OR REPLACE INTO pending_changes (table_name, item_id, user_id, operation, payload)"
              " VALUES (?, ?, ?, ?, ?)",
              {change.table, change.itemId, change.userId, operationText(change.operation), SqlValue(change.payload)});
}

// The payload is compared with IS because in SQL NULL = NULL is not true, and a removal, which has
// no payload, would never be cleared.
void PendingChangesTable::clear(DatabaseConnection& c, const PendingChange& change) {
    c.execute("DELETE FROM pending_changes WHERE table_name = ? AND item_id = ? AND user_id = ? AND operation = ?"
              " AND payload IS ?",
              {change.table, change.itemId, change.userId, operationText(change.operation), SqlValue(change.payload)});
}

// If item A is recorded, then B, then A again, the result is B, A: the second write moved A behind
// B.
std::vector<PendingChange> PendingChangesTable::forUser(DatabaseConnection& c, std::string_view table,
                                                        const QString& userId) {
    std::vector<PendingChange> changes;
    for (const SqlRow& row :
         c.select("SELECT * FROM pending_changes WHERE table_name = ? AND user_id = ? ORDER BY rowid",
                  {text(table), userId}))
        changes.push_back(fromRow(row));
    return changes;
}

// The primary key allows one row at most, whichever user it belongs to.
std::optional<PendingChange> PendingChangesTable::find(DatabaseConnection& c, std::string_view table,
                                                       const QString& itemId) {
    const auto rows =
        c.select("SELECT * FROM pending_changes WHERE table_name = ? AND item_id = ?", {text(table), itemId});
    if (rows.empty()) return std::nullopt;
    return fromRow(rows.front());
}

} // namespace vesk
