#pragma once

#include "app/database/sql_value.h"
#include "app/utils/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk {

class AppDatabase;

// One row of "dictionary_entries".
struct DictionaryEntry {
    QString id;
    QString word;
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

struct DictionaryEntriesCompanion {
    std::optional<QString> id;
    std::optional<QString> word;
    std::optional<std::optional<QString>> replacement;
    std::optional<bool> isReplacement;
    std::optional<bool> isStarred;
    std::optional<bool> isShared;
    std::optional<QString> userId;
    std::optional<DateTime> createdAt;
    std::optional<std::int64_t> rowid;

    [[nodiscard]] static DictionaryEntriesCompanion insert(QString id, QString word, QString userId,
                                                           DateTime createdAt,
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

    explicit DictionaryEntriesTable(const AppDatabase* database, QString alias = QString::fromLatin1(tableName))
        : _database(database), _alias(std::move(alias)) {}

    [[nodiscard]] const QString& aliasedName() const { return _alias; }
    [[nodiscard]] static const std::vector<ColumnInfo>& columns();
    [[nodiscard]] static std::vector<std::string> primaryKey() { return {"id"}; }
    [[nodiscard]] static std::string createStatement();
    [[nodiscard]] static DictionaryEntry map(const SqlRow& row, std::string_view tablePrefix = {});
    static void validateIntegrity(const DictionaryEntriesCompanion& row, bool isInserting);

    friend bool operator==(const DictionaryEntriesTable& a, const DictionaryEntriesTable& b) {
        return a._alias == b._alias && a._database == b._database;
    }

private:
    const AppDatabase* _database;
    QString _alias;
};

} // namespace vesk
