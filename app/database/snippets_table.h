/*
 * Declares the snippet record, its partial counterpart for writes, and the table class that ties
 * both to the SQL schema. Records come from SnippetsTable::map; writes start from a companion,
 * whose present fields become column values.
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

// One row of "snippets".
struct Snippet {
    QString id;
    QString trigger;
    QString expansion;
    QString userId;
    DateTime createdAt;

    // Dates compare as moments.
    [[nodiscard]] bool operator==(const Snippet& other) const;
    [[nodiscard]] std::size_t hash() const;
    // camelCase keys, createdAt as milliseconds since the epoch.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] QString toString() const;
};

// An absent field means "leave this column alone", which differs from a field holding an empty
// text.
struct SnippetsCompanion {
    std::optional<QString> id;
    std::optional<QString> trigger;
    std::optional<QString> expansion;
    std::optional<QString> userId;
    std::optional<DateTime> createdAt;
    // SQLite's own row number, not one of the declared columns; it is written only when set.
    std::optional<std::int64_t> rowid;

    [[nodiscard]] static SnippetsCompanion insert(QString id, QString trigger, QString expansion, QString userId,
                                                  DateTime createdAt);
    [[nodiscard]] ColumnMap toColumns() const;
    [[nodiscard]] QString toString() const;
};

class SnippetsTable {
public:
    static constexpr const char* tableName = "snippets";

    [[nodiscard]] static const std::vector<ColumnInfo>& columns();
    [[nodiscard]] static std::string createStatement();
    [[nodiscard]] static Snippet map(const SqlRow& row, std::string_view tablePrefix = {});
    // Does nothing unless isInserting is true.
    static void validateIntegrity(const SnippetsCompanion& row, bool isInserting);
};

} // namespace vesk
