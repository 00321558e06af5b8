/*
 * Converts dictionary entries between their C++ form and SQLite rows, and describes the table they
 * live in. On the way in, a companion is checked by validateIntegrity and turned by toColumns into
 * just the columns that were set; on the way out, map builds a complete DictionaryEntry from a
 * row. The column list drives the CREATE TABLE text, so a new field has to be added there, in both
 * structs and in each conversion.
 */
#include "app/database/dictionary_entries_table.h"

#include "app/database/row_mapping.h"

#include <nlohmann/json.hpp>

namespace vesk {

using namespace row_mapping;

bool DictionaryEntry::operator==(const DictionaryEntry& o) const {
    return id == o.id && word == o.word && replacement == o.replacement && isReplacement == o.isReplacement
           && isStarred == o.isStarred && isShared == o.isShared && userId == o.userId
           && createdAt.isAtSameMomentAs(o.createdAt);
}

// Covers the same fields as operator== and takes createdAt as a moment too, so equal entries get
// equal hashes. A field added here but not to operator== would break that.
std::size_t DictionaryEntry::hash() const {
    std::size_t seed = hashOf(id);
    hashCombine(seed, hashOf(word));
    hashCombine(seed, hashOf(replacement));
    hashCombine(seed, std::hash<bool>{}(isReplacement));
    hashCombine(seed, std::hash<bool>{}(isStarred));
    hashCombine(seed, std::hash<bool>{}(isShared));
    hashCombine(seed, hashOf(userId));
    hashCombine(seed, std::hash<std::int64_t>{}(createdAt.microsecondsSinceEpoch()));
    return seed;
}

// The ordered JSON type keeps the keys in the order written here. A missing replacement becomes an
// explicit null, not an absent key. Milliseconds drop the finer part of createdAt:
// 1700000000123456 microseconds are written as 1700000000123.
nlohmann::ordered_json DictionaryEntry::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id.toStdString();
    j["word"] = word.toStdString();
    j["replacement"] =
        replacement ? nlohmann::ordered_json(replacement->toStdString()) : nlohmann::ordered_json(nullptr);
    j["isReplacement"] = isReplacement;
    j["isStarred"] = isStarred;
    j["isShared"] = isShared;
    j["userId"] = userId.toStdString();
    j["createdAt"] = createdAt.millisecondsSinceEpoch();
    return j;
}

// One arg call fills all the placeholders in a single pass, so a word that itself contains %3 is
// printed as it is and not filled in again.
QString DictionaryEntry::toString() const {
    return QStringLiteral("DictionaryEntry(id: %1, word: %2, replacement: %3, isReplacement: %4, isStarred: %5, "
                          "isShared: %6, userId: %7, createdAt: %8)")
        .arg(id, word, orNull(replacement), flagText(isReplacement), flagText(isStarred), flagText(isShared), userId,
             createdAt.toString());
}

// The values the table cannot default are plain parameters, so leaving one out does not compile.
// The optional ones stay unset unless given, and rowid is left for SQLite to assign.
DictionaryEntriesCompanion
DictionaryEntriesCompanion::insert(QString id, QString word, QString userId, DateTime createdAt,
                                   std::optional<std::optional<QString>> replacement, std::optional<bool> isReplacement,
                                   std::optional<bool> isStarred, std::optional<bool> isShared) {
    DictionaryEntriesCompanion row;
    row.id = std::move(id);
    row.word = std::move(word);
    row.replacement = std::move(replacement);
    row.isReplacement = isReplacement;
    row.isStarred = isStarred;
    row.isShared = isShared;
    row.userId = std::move(userId);
    row.createdAt = createdAt;
    return row;
}

// A field without a value is left out of the map, which is different from writing NULL: a new row
// with isStarred unset gets the column default 0.
ColumnMap DictionaryEntriesCompanion::toColumns() const {
    ColumnMap map;
    if (id) map.emplace_back("id", *id);
    if (word) map.emplace_back("word", *word);
    // Only the outer optional is tested. When it is set but the inner one is empty, the column is
    // still written, as NULL.
    if (replacement) map.emplace_back("replacement", SqlValue(*replacement));
    if (isReplacement) map.emplace_back("is_replacement", *isReplacement);
    if (isStarred) map.emplace_back("is_starred", *isStarred);
    if (isShared) map.emplace_back("is_shared", *isShared);
    if (userId) map.emplace_back("user_id", *userId);
    if (createdAt) map.emplace_back("created_at", dateValue(*createdAt));
    if (rowid) map.emplace_back("rowid", *rowid);
    return map;
}

QString DictionaryEntriesCompanion::toString() const {
    return QStringLiteral("DictionaryEntriesCompanion(id: %1, word: %2, replacement: %3, isReplacement: %4, "
                          "isStarred: %5, isShared: %6, userId: %7, createdAt: %8, rowid: %9)")
        .arg(describe(id), describe(word), describe(replacement), describe(isReplacement), describe(isStarred),
             describe(isShared), describe(userId), describe(createdAt), describe(rowid));
}

// The last flag of each entry is true for exactly the four columns that validateIntegrity demands;
// keep the two in step. The three flag columns default to 0 and their checks admit only 0 and 1.
const std::vector<ColumnInfo>& DictionaryEntriesTable::columns() {
    static const std::vector<ColumnInfo> list{
        {"id", "TEXT", false, nullptr, nullptr, true},
        {"word", "TEXT", false, nullptr, nullptr, true},
        {"replacement", "TEXT", true, nullptr, nullptr, false},
        {"is_replacement", "INTEGER", false, "0", "\"is_replacement\" IN (0, 1)", false},
        {"is_starred", "INTEGER", false, "0", "\"is_starred\" IN (0, 1)", false},
        {"is_shared", "INTEGER", false, "0", "\"is_shared\" IN (0, 1)", false},
        {"user_id", "TEXT", false, nullptr, nullptr, true},
        {"created_at", "INTEGER", false, nullptr, nullptr, true},
    };
    return list;
}

std::string DictionaryEntriesTable::createStatement() { return createTableStatement(tableName, columns()); }

// Values are matched to DictionaryEntry's fields by position, so this order must follow the
// struct's declaration. The three flags stand side by side with the same type, and swapping two
// would still compile. Only replacement may be absent.
DictionaryEntry DictionaryEntriesTable::map(const SqlRow& row, std::string_view prefix) {
    return DictionaryEntry{
        required(row, tableName, "id", prefix).toText(),
        required(row, tableName, "word", prefix).toText(),
        optionalText(row, "replacement", prefix),
        flagFrom(required(row, tableName, "is_replacement", prefix)),
        flagFrom(required(row, tableName, "is_starred", prefix)),
        flagFrom(required(row, tableName, "is_shared", prefix)),
        required(row, tableName, "user_id", prefix).toText(),
        dateFrom(required(row, tableName, "created_at", prefix)),
    };
}

// Collects every missing column first, so one error can name them all. Only presence counts: an
// empty word passes. Outside an insert nothing is checked, as a partial row is then legitimate.
void DictionaryEntriesTable::validateIntegrity(const DictionaryEntriesCompanion& row, bool isInserting) {
    if (!isInserting) return;
    std::vector<const char*> missing;
    if (!row.id) missing.push_back("id");
    if (!row.word) missing.push_back("word");
    if (!row.userId) missing.push_back("user_id");
    if (!row.createdAt) missing.push_back("created_at");
    refuseMissing(tableName, missing);
}

} // namespace vesk
