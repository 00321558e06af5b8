#pragma once

#include "app/database/sql_value.h"

#include <QString>

#include <memory>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite
struct sqlite3;

namespace vesk {

struct TranscriptionsCompanion;
struct SnippetsCompanion;
struct DictionaryEntriesCompanion;

// The open SQLite connection, used only on the database worker. Every failure is
// thrown as DatabaseError (or InvalidDataError for refused values).
class DatabaseConnection {
public:
    explicit DatabaseConnection(const QString& path);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    [[nodiscard]] std::vector<SqlRow> select(std::string_view sql, const SqlParams& params = {});
    // Runs one statement; the number of rows it changed.
    int execute(std::string_view sql, const SqlParams& params = {});

    // Checked against the table's required columns before any SQL runs.
    void insert(const TranscriptionsCompanion& row, InsertMode mode = InsertMode::insert);
    void insert(const SnippetsCompanion& row, InsertMode mode = InsertMode::insert);
    void insert(const DictionaryEntriesCompanion& row, InsertMode mode = InsertMode::insert);
    void insertColumns(std::string_view table, const ColumnMap& columns, InsertMode mode);

    [[nodiscard]] int userVersion();
    void setUserVersion(int version);
    [[nodiscard]] bool hasColumn(std::string_view table, std::string_view column);

    // Rolls back unless committed; statements run through the connection meanwhile.
    class Transaction {
    public:
        explicit Transaction(DatabaseConnection& connection);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        DatabaseConnection& _connection;
        bool _done = false;
    };

    [[nodiscard]] sqlite3* handle() const;

private:
    std::unique_ptr<SQLite::Statement> prepare(std::string_view sql);

    std::unique_ptr<SQLite::Database> _db;
};

} // namespace vesk
