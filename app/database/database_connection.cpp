#include "app/database/database_connection.h"

#include "app/database/database_error.h"
#include "app/database/dictionary_entries_table.h"
#include "app/database/snippets_table.h"
#include "app/database/transcriptions_table.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <iostream>

namespace vesk {

namespace {

// SQLite's own text plus the error offset, which SQLite gives for statements it
// could not prepare.
[[noreturn]] void rethrowSqlite(sqlite3* db, const SQLite::Exception& e, const char* phase, std::string_view sql) {
    // Read first, before another call can change the connection's error state. When opening fails
    // there is no connection to ask, so the offset stays -1 and the message leaves it out.
    const int offset = db ? sqlite3_error_offset(db) : -1;
    const int code = e.getErrorCode();
    // For the statement SELEC 1 the text becomes: SqliteException(1): while preparing statement,
    // near "SELEC": syntax error, SQL logic error (code 1), at offset 0; statement: SELEC 1
    std::string message = "SqliteException(" + std::to_string(e.getExtendedErrorCode()) + "): while " + phase + ", "
                          + e.what() + ", " + sqlite3_errstr(code) + " (code " + std::to_string(code) + ")";
    if (offset >= 0) message += ", at offset " + std::to_string(offset);
    if (!sql.empty()) message += "; statement: " + std::string(sql);
    throw DatabaseError(message, code, e.getExtendedErrorCode(), offset);
}

// SQLite numbers placeholders from 1. A parameter without a placeholder makes bind throw; a
// placeholder without a parameter stays NULL.
void bindAll(SQLite::Statement& statement, const SqlParams& params) {
    int index = 1;
    for (const SqlValue& param : params) {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // Bind with an index alone sets NULL. A blob goes in with its length, so zero
                // bytes inside it survive.
                if constexpr (std::is_same_v<V, std::monostate>) statement.bind(index);
                else if constexpr (std::is_same_v<V, QString>) statement.bind(index, v.toStdString());
                else if constexpr (std::is_same_v<V, QByteArray>)
                    statement.bind(index, v.constData(), static_cast<int>(v.size()));
                else statement.bind(index, v);
            },
            param.storage());
        ++index;
    }
}

// Chooses by the storage type of this one value, not the column's declared type, since SQLite lets
// the two differ. Text and blobs are copied by length because SQLite's buffer does not outlast the
// next step; NULL takes the default branch.
SqlValue columnValue(const SQLite::Column& column) {
    switch (column.getType()) {
    case SQLITE_INTEGER: return SqlValue(static_cast<std::int64_t>(column.getInt64()));
    case SQLITE_FLOAT: return SqlValue(column.getDouble());
    case SQLITE_TEXT: return SqlValue(QString::fromUtf8(static_cast<const char*>(column.getBlob()), column.getBytes()));
    case SQLITE_BLOB: return SqlValue(QByteArray(static_cast<const char*>(column.getBlob()), column.getBytes()));
    default: return SqlValue();
    }
}

} // namespace

DatabaseConnection::DatabaseConnection(const QString& path) {
    try {
        _db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A second process holding the file briefly should not fail a statement at once.
        _db->setBusyTimeout(5000);
    } catch (const SQLite::Exception& e) {
        rethrowSqlite(nullptr, e, "opening the database", {});
    }
}

DatabaseConnection::~DatabaseConnection() = default;

sqlite3* DatabaseConnection::handle() const { return _db->getHandle(); }

std::unique_ptr<SQLite::Statement> DatabaseConnection::prepare(std::string_view sql) {
    try {
        return std::make_unique<SQLite::Statement>(*_db, std::string(sql));
    } catch (const SQLite::Exception& e) {
        rethrowSqlite(handle(), e, "preparing statement", sql);
    }
}

std::vector<SqlRow> DatabaseConnection::select(std::string_view sql, const SqlParams& params) {
    const auto statement = prepare(sql);
    std::vector<SqlRow> rows;
    try {
        bindAll(*statement, params);
        const int count = statement->getColumnCount();
        while (statement->executeStep()) {
            SqlRow row;
            for (int i = 0; i < count; ++i) {
                const SQLite::Column column = statement->getColumn(i);
                row.append(column.getName(), columnValue(column));
            }
            rows.push_back(std::move(row));
        }
    } catch (const SQLite::Exception& e) {
        rethrowSqlite(handle(), e, "executing", sql);
    }
    return rows;
}

int DatabaseConnection::execute(std::string_view sql, const SqlParams& params) {
    const auto statement = prepare(sql);
    try {
        bindAll(*statement, params);
        // Pragmas may answer with a row; step through all of them.
        while (statement->executeStep()) {}
        return sqlite3_changes(handle());
    } catch (const SQLite::Exception& e) {
        rethrowSqlite(handle(), e, "executing", sql);
    }
}

// Columns id and word give INSERT INTO "dictionary_entries" ("id", "word") VALUES (?, ?). Only
// values are bound; names go into the text unescaped, so they must come from the code. In replace
// mode a conflicting row is deleted first, so columns missing from the map fall back to their
// defaults instead of keeping old values.
void DatabaseConnection::insertColumns(std::string_view table, const ColumnMap& columns, InsertMode mode) {
    std::string sql = mode == InsertMode::insertOrReplace ? "INSERT OR REPLACE INTO \"" : "INSERT INTO \"";
    sql += table;
    sql += "\" (";
    std::string values;
    SqlParams params;
    params.reserve(columns.size());
    for (const auto& [name, value] : columns) {
        if (!params.empty()) {
            sql += ", ";
            values += ", ";
        }
        sql += '"' + name + '"';
        values += '?';
        params.push_back(value);
    }
    sql += ") VALUES (" + values + ")";
    execute(sql, params);
}

void DatabaseConnection::insert(const TranscriptionsCompanion& row, InsertMode mode) {
    TranscriptionsTable::validateIntegrity(row, true);
    insertColumns(TranscriptionsTable::tableName, row.toColumns(), mode);
}

void DatabaseConnection::insert(const SnippetsCompanion& row, InsertMode mode) {
    SnippetsTable::validateIntegrity(row, true);
    insertColumns(SnippetsTable::tableName, row.toColumns(), mode);
}

void DatabaseConnection::insert(const DictionaryEntriesCompanion& row, InsertMode mode) {
    DictionaryEntriesTable::validateIntegrity(row, true);
    insertColumns(DictionaryEntriesTable::tableName, row.toColumns(), mode);
}

int DatabaseConnection::userVersion() {
    const auto rows = select("PRAGMA user_version");
    return rows.empty() || rows.front().columns().empty()
               ? 0
               : static_cast<int>(rows.front().columns().front().second.toInt());
}

void DatabaseConnection::setUserVersion(int version) {
    // Pragmas take no bound values; the version is our own number.
    execute("PRAGMA user_version = " + std::to_string(version));
}

// A table that does not exist yields no rows and so false. The comparison is case-sensitive,
// unlike column names in SQL itself.
bool DatabaseConnection::hasColumn(std::string_view table, std::string_view column) {
    // Table names are ours, never outside input.
    for (const SqlRow& row : select("PRAGMA table_info('" + std::string(table) + "')")) {
        const SqlValue* name = row.find("name");
        if (name && name->toText() == QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size())))
            return true;
    }
    return false;
}

// SQLite refuses BEGIN inside an open transaction, so these do not nest: the inner constructor
// throws, its destructor never runs, and the outer transaction stays open.
DatabaseConnection::Transaction::Transaction(DatabaseConnection& connection) : _connection(connection) {
    _connection.execute("BEGIN");
}

// An exception leaving a destructor would end the process, so a failed ROLLBACK is only logged. It
// can fail when SQLite has already rolled back by itself after an error.
DatabaseConnection::Transaction::~Transaction() {
    if (_done) return;
    try {
        _connection.execute("ROLLBACK");
    } catch (const std::exception& e) {
        std::cout << "DatabaseConnection: rollback failed: " << e.what() << std::endl;
    }
}

void DatabaseConnection::Transaction::commit() {
    _connection.execute("COMMIT");
    // Set only after COMMIT has succeeded; if that throws, the destructor still tries to roll
    // back.
    _done = true;
}

} // namespace vesk
