/*
 * Reads checked values out of result rows, reports missing columns and hashes text for the table
 * classes, which combine these helpers in their map, validateIntegrity and hash methods.
 */
#include "app/database/row_mapping.h"

#include "app/database/database_error.h"

#include <QHash>

namespace vesk::row_mapping {

const SqlValue& required(const SqlRow& row, const char* table, const char* column, std::string_view prefix) {
    const SqlValue* value = row.find(column, prefix);
    // A column the row lacks and a column holding NULL end in the same error.
    if (!value || value->isNull())
        throw InvalidDataError(std::string(table) + ": column \"" + column + "\" has no value");
    // The reference points into the row, so it must not outlive it.
    return *value;
}

std::optional<QString> optionalText(const SqlRow& row, const char* column, std::string_view prefix) {
    const SqlValue* value = row.find(column, prefix);
    if (!value || value->isNull()) return std::nullopt;
    return value->toText();
}

void refuseMissing(const char* table, const std::vector<const char*>& missing) {
    if (missing.empty()) return;
    std::string message = std::string(table) + ": required column(s) not present:";
    for (const char* column : missing) message += std::string(" ") + column;
    throw InvalidDataError(message);
}

std::size_t hashOf(const QString& v) { return qHash(v); }

// Absent text gives 0 and present text is shifted by one, so a text hashing to 0 yields 1.
std::size_t hashOf(const std::optional<QString>& v) { return v ? qHash(*v) + 1 : 0; }

} // namespace vesk::row_mapping
