#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// One SQLite value: NULL, INTEGER, REAL, TEXT or BLOB.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(std::int64_t v) : _v(v) {}
    SqlValue(int v) : _v(static_cast<std::int64_t>(v)) {}
    SqlValue(bool v) : _v(static_cast<std::int64_t>(v ? 1 : 0)) {}
    SqlValue(double v) : _v(v) {}
    SqlValue(QString v) : _v(std::move(v)) {}
    SqlValue(const char* v) : _v(QString::fromUtf8(v)) {}
    SqlValue(QByteArray v) : _v(std::move(v)) {}
    SqlValue(const std::optional<QString>& v) {
        if (v) _v = *v;
    }

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(_v); }
    [[nodiscard]] const Storage& storage() const { return _v; }
    // Reading converts the way SQLite itself would (an integer read as text gives its digits).
    [[nodiscard]] std::int64_t toInt() const;
    [[nodiscard]] QString toText() const;

    friend bool operator==(const SqlValue&, const SqlValue&) = default;

private:
    Storage _v;
};

using SqlParams = std::vector<SqlValue>;
// Column values under their SQL names, in column order.
using ColumnMap = std::vector<std::pair<std::string, SqlValue>>;

// One result row: values under the names the statement gave its columns.
class SqlRow {
public:
    void append(std::string name, SqlValue value) { _columns.emplace_back(std::move(name), std::move(value)); }
    // The value of a column, looked up as "<prefix>.<name>" when a prefix is given.
    [[nodiscard]] const SqlValue* find(std::string_view name, std::string_view prefix = {}) const;
    [[nodiscard]] const ColumnMap& columns() const { return _columns; }

private:
    ColumnMap _columns;
};

enum class InsertMode { insert, insertOrReplace };

// How a table declares one of its columns; the creation statement is built from it.
struct ColumnInfo {
    const char* name;
    const char* sqlType;
    bool nullable;
    const char* defaultSql; // nullptr: no default
    const char* check;      // nullptr: no CHECK clause
    bool requiredOnInsert;
};

// "CREATE TABLE IF NOT EXISTS "<table>" (<columns>, PRIMARY KEY ("id"));"
[[nodiscard]] std::string createTableStatement(std::string_view table, const std::vector<ColumnInfo>& columns);
// "<name>" TYPE NULL|NOT NULL [DEFAULT x] [CHECK (...)]
[[nodiscard]] std::string columnDefinition(const ColumnInfo& column);

} // namespace vesk
