#pragma once

#include "app/database/sql_value.h"
#include "app/utils/date_time.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::row_mapping {

// The value of a NOT NULL column; InvalidDataError when the row has none.
[[nodiscard]] const SqlValue& required(const SqlRow& row, const char* table, const char* column,
                                       std::string_view prefix);
[[nodiscard]] std::optional<QString> optionalText(const SqlRow& row, const char* column, std::string_view prefix);

// Dates are stored as whole seconds and read back as local time.
[[nodiscard]] inline SqlValue dateValue(const DateTime& value) { return SqlValue(value.secondsSinceEpoch()); }
[[nodiscard]] inline DateTime dateFrom(const SqlValue& value) { return DateTime::fromSecondsSinceEpoch(value.toInt()); }
[[nodiscard]] inline bool flagFrom(const SqlValue& value) { return value.toInt() != 0; }

// Throws InvalidDataError listing the missing columns, when there are any.
void refuseMissing(const char* table, const std::vector<const char*>& missing);

[[nodiscard]] inline QString orNull(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

// A companion's column for its diagnostic text.
[[nodiscard]] inline QString describe(const std::optional<QString>& v) { return v ? *v : QStringLiteral("absent"); }
[[nodiscard]] inline QString describe(const std::optional<std::optional<QString>>& v) {
    return v ? orNull(*v) : QStringLiteral("absent");
}
[[nodiscard]] inline QString describe(const std::optional<DateTime>& v) {
    return v ? v->toString() : QStringLiteral("absent");
}
[[nodiscard]] inline QString describe(const std::optional<std::int64_t>& v) {
    return v ? QString::number(*v) : QStringLiteral("absent");
}
[[nodiscard]] inline QString describe(const std::optional<bool>& v) {
    return v ? (*v ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("absent");
}
[[nodiscard]] inline QString flagText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
[[nodiscard]] std::size_t hashOf(const QString& v);
[[nodiscard]] std::size_t hashOf(const std::optional<QString>& v);

} // namespace vesk::row_mapping
