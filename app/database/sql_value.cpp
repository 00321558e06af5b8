/*
 * Converts stored SQLite values to integers and text, finds columns in a result row and builds the
 * table creation SQL from column descriptions.
 */
#include "app/database/sql_value.h"

namespace vesk {

// A real loses its fraction, so 2.9 gives 2 and -2.9 gives -2. Text that is no number, a blob and
// NULL all give 0, so test isNull first where that matters.
std::int64_t SqlValue::toInt() const {
    if (const auto* i = std::get_if<std::int64_t>(&_v)) return *i;
    if (const auto* d = std::get_if<double>(&_v)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<QString>(&_v)) return s->toLongLong();
    return 0;
}

QString SqlValue::toText() const {
    if (const auto* s = std::get_if<QString>(&_v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&_v)) return QString::number(*i);
    if (const auto* d = std::get_if<double>(&_v)) return QString::number(*d);
    if (const auto* b = std::get_if<QByteArray>(&_v)) return QString::fromUtf8(*b);
    return {};
}

const SqlValue* SqlRow::find(std::string_view name, std::string_view prefix) const {
    for (const auto& [column, value] : _columns) {
        if (prefix.empty()) {
            // With duplicate names the first column wins.
            if (column == name) return &value;
        } else if (column.size() == prefix.size() + 1 + name.size() && column.starts_with(prefix)
                   && column[prefix.size()] == '.' && column.ends_with(name)) {
            return &value;
        }
    }
    return nullptr;
}

std::string columnDefinition(const ColumnInfo& column) {
    std::string sql = "\"";
    sql += column.name;
    sql += "\" ";
    sql += column.sqlType;
    sql += column.nullable ? " NULL" : " NOT NULL";
    if (column.defaultSql) {
        // The default goes in as raw SQL, so a text default must bring its own quotes.
        sql += " DEFAULT ";
        sql += column.defaultSql;
    }
    if (column.check) {
        sql += " CHECK (";
        sql += column.check;
        sql += ")";
    }
    return sql;
}

std::string createTableStatement(std::string_view table, const std::vector<ColumnInfo>& columns) {
    std::string sql = "CREATE TABLE IF NOT EXISTS \"";
    sql += table;
    sql += "\" (";
    for (const ColumnInfo& column : columns) {
        sql += columnDefinition(column);
        // The trailing comma is right even after the last column, because the key clause follows.
        // The list must therefore contain an "id" column.
        sql += ", ";
    }
    sql += "PRIMARY KEY (\"id\"));";
    return sql;
}

} // namespace vesk
