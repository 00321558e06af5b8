/*
 * Declares the two shapes of a dictionary entry and the table that stores them. DictionaryEntry is
 * a complete row as read back, while DictionaryEntriesCompanion is a row to be written, in which
 * each field may be left unset. DictionaryEntriesTable holds the column definitions, reads the
 * first shape and checks the second.
 */
#pragma once

#include "app/database/sql_value.h"
#include "app/utils/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk {

// One row of "dictionary_entries".
struct DictionaryEntry {
    QString id;
    QString word;
    // Empty when the column is NULL.
    std::optional<QString> replacement;
    bool isReplacement = false;
    bool isStarred = false;
    bool isShared = false;
    QString userId;
    DateTime createdAt;

    // Dates compare as moments.
    [[nodiscard]] bool operator==(const DictionaryEntry& other) const;
    [[nodiscard]] std::size_t hash() const;
    // camelCase keys, createdAt as milliseconds since the epoch.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] QString toString() const;
};

// An unset field means the column is not mentioned in the statement, so the database decides its
// value.
struct DictionaryEntriesCompanion {
    std::optional<QString> id;
    std::optional<QString> word;
    // Three states: outer empty leaves the column out, outer set with inner empty writes NULL, and
    // both set writes the text.
    std::optional<std::optional<QString>> replacement;
    std::optional<bool> isReplacement;
    std::optional<bool> isStarred;
    std::optional<bool> isShared;
    std::optional<QString> userId;
    std::optional<DateTime> createdAt;
    std::optional<std::int64_t> rowid;

    [[nodiscard]] static DictionaryEntriesCompanion insert(QString id, QString word, QString userId, DateTime createdAt,
                                                           std::optional<std::optional<QString>> replacement = {},
                                                           std::optional<bool> isReplacement = {},
                                                           std::optional<bool> isStarred = {},
                                                           std::optional<bool> isShared = {});
    [[nodiscard]] ColumnMap toColumns() const;
    [[nodiscard]] QString toString() const;
};

class DictionaryEntriesTable {
public:
    static constexpr const char* tableName = "dictionary_entries";

    [[nodiscard]] static const std::vector<ColumnInfo>& columns();
    [[nodiscard]] static std::string createStatement();
    [[nodiscard]] static DictionaryEntry map(const SqlRow& row, std::string_view tablePrefix = {});
    // Throws InvalidDataError when an insert lacks a required column.
    static void validateIntegrity(const DictionaryEntriesCompanion& row, bool isInserting);
};

} // namespace vesk
