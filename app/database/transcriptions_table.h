#pragma once

#include "app/database/sql_value.h"
#include "app/utils/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk {

// One row of "transcriptions".
struct Transcription {
    QString id;
    std::int64_t durationSeconds = 0;
    QString transcribedText;
    QString userId;
    DateTime timestamp;
    std::optional<QString> audioPath;
    QString status;

    // Dates compare as moments.
    [[nodiscard]] bool operator==(const Transcription& other) const;
    [[nodiscard]] std::size_t hash() const;
    // camelCase keys, the timestamp as milliseconds since the epoch.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] QString toString() const;
};

// Column values for an insert or update of "transcriptions"; absent columns are
// left out of the statement.
struct TranscriptionsCompanion {
    std::optional<QString> id;
    std::optional<std::int64_t> durationSeconds;
    std::optional<QString> transcribedText;
    std::optional<QString> userId;
    std::optional<DateTime> timestamp;
    std::optional<std::optional<QString>> audioPath; // present may still be NULL
    std::optional<QString> status;
    std::optional<std::int64_t> rowid;

    [[nodiscard]] static TranscriptionsCompanion insert(QString id, std::int64_t durationSeconds,
                                                        QString transcribedText, QString userId, DateTime timestamp,
                                                        std::optional<std::optional<QString>> audioPath = {},
                                                        std::optional<QString> status = {});
    // Present columns under their SQL names; dates as whole seconds.
    [[nodiscard]] ColumnMap toColumns() const;
    [[nodiscard]] QString toString() const;
};

// The table's schema and its mapping between rows and records.
class TranscriptionsTable {
public:
    static constexpr const char* tableName = "transcriptions";

    [[nodiscard]] static const std::vector<ColumnInfo>& columns();
    [[nodiscard]] static std::string createStatement();

    // Throws InvalidDataError when a NOT NULL column has no value.
    [[nodiscard]] static Transcription map(const SqlRow& row, std::string_view tablePrefix = {});
    // Throws InvalidDataError naming every required column missing on insert.
    static void validateIntegrity(const TranscriptionsCompanion& row, bool isInserting);
};

} // namespace vesk
