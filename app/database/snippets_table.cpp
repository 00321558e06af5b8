/*
 * Moves snippets between three forms: the full record, the companion with optional columns, and
 * the SQL row. On the way in, a companion is checked by validateIntegrity and turned into named
 * column values by toColumns; on the way out, map rebuilds a record from a row. The column names
 * are spelled out separately in columns, toColumns, map and validateIntegrity, so a renamed or
 * added column has to be changed in all four.
 */
#include "app/database/snippets_table.h"

#include "app/database/row_mapping.h"

#include <nlohmann/json.hpp>

namespace vesk {

using namespace row_mapping;

bool Snippet::operator==(const Snippet& o) const {
    return id == o.id && trigger == o.trigger && expansion == o.expansion && userId == o.userId
           && createdAt.isAtSameMomentAs(o.createdAt);
}

// Covers the same five fields as operator==, since equal snippets must have equal hashes. The
// order of the combine steps matters: swapping two of them changes the result.
std::size_t Snippet::hash() const {
    std::size_t seed = hashOf(id);
    hashCombine(seed, hashOf(trigger));
    hashCombine(seed, hashOf(expansion));
    hashCombine(seed, hashOf(userId));
    hashCombine(seed, std::hash<std::int64_t>{}(createdAt.microsecondsSinceEpoch()));
    return seed;
}

nlohmann::ordered_json Snippet::toJson() const {
    // An ordered object keeps the keys in the order they are added here.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id.toStdString();
    j["trigger"] = trigger.toStdString();
    j["expansion"] = expansion.toStdString();
    j["userId"] = userId.toStdString();
    j["createdAt"] = createdAt.millisecondsSinceEpoch();
    return j;
}

QString Snippet::toString() const {
    // One arg call with all the texts fills the places in a single pass, so a trigger that itself
    // contains "%3" is printed as it is and not replaced.
    return QStringLiteral("Snippet(id: %1, trigger: %2, expansion: %3, userId: %4, createdAt: %5)")
        .arg(id, trigger, expansion, userId, createdAt.toString());
}

// Takes all five declared columns as plain arguments, so the result passes validateIntegrity. The
// rowid stays absent, which leaves its choice to SQLite.
SnippetsCompanion SnippetsCompanion::insert(QString id, QString trigger, QString expansion, QString userId,
                                            DateTime createdAt) {
    SnippetsCompanion row;
    row.id = std::move(id);
    row.trigger = std::move(trigger);
    row.expansion = std::move(expansion);
    row.userId = std::move(userId);
    row.createdAt = createdAt;
    return row;
}

ColumnMap SnippetsCompanion::toColumns() const {
    ColumnMap map;
    if (id) map.emplace_back("id", *id);
    if (trigger) map.emplace_back("trigger", *trigger);
    if (expansion) map.emplace_back("expansion", *expansion);
    if (userId) map.emplace_back("user_id", *userId);
    if (createdAt) map.emplace_back("created_at", dateValue(*createdAt));
    if (rowid) map.emplace_back("rowid", *rowid);
    return map;
}

QString SnippetsCompanion::toString() const {
    return QStringLiteral("SnippetsCompanion(id: %1, trigger: %2, expansion: %3, userId: %4, createdAt: %5, "
                          "rowid: %6)")
        .arg(describe(id), describe(trigger), describe(expansion), describe(userId), describe(createdAt),
             describe(rowid));
}

// Built once on the first call and shared afterwards. No column is nullable or has a default, so
// each one must be supplied on insert.
const std::vector<ColumnInfo>& SnippetsTable::columns() {
    static const std::vector<ColumnInfo> list{
        {"id", "TEXT", false, nullptr, nullptr, true},
        {"trigger", "TEXT", false, nullptr, nullptr, true},
        {"expansion", "TEXT", false, nullptr, nullptr, true},
        {"user_id", "TEXT", false, nullptr, nullptr, true},
        {"created_at", "INTEGER", false, nullptr, nullptr, true},
    };
    return list;
}

std::string SnippetsTable::createStatement() { return createTableStatement(tableName, columns()); }

Snippet SnippetsTable::map(const SqlRow& row, std::string_view prefix) {
    // The values are matched to Snippet's fields by position, so their order must follow the
    // declaration order in the struct.
    return Snippet{
        required(row, tableName, "id", prefix).toText(),          required(row, tableName, "trigger", prefix).toText(),
        required(row, tableName, "expansion", prefix).toText(),   required(row, tableName, "user_id", prefix).toText(),
        dateFrom(required(row, tableName, "created_at", prefix)),
    };
}

void SnippetsTable::validateIntegrity(const SnippetsCompanion& row, bool isInserting) {
    // An update may carry just the columns it changes, so absence is an error on insert only.
    // Presence is all that is tested: an empty text passes.
    if (!isInserting) return;
    std::vector<const char*> missing;
    if (!row.id) missing.push_back("id");
    if (!row.trigger) missing.push_back("trigger");
    if (!row.expansion) missing.push_back("expansion");
    if (!row.userId) missing.push_back("user_id");
    if (!row.createdAt) missing.push_back("created_at");
    refuseMissing(tableName, missing);
}

} // namespace vesk
