/*
 * Maps transcriptions between the full record, the companion used for writes and the SQL row, and
 * declares the table's schema. A write goes from a companion through validateIntegrity and
 * toColumns; a read goes through map, which throws when a NOT NULL column has no value. Two
 * columns need special care along the way: audio_path may be NULL, and status may be left out
 * because the schema gives it a default.
 */
#include "app/database/transcriptions_table.h"

#include "app/database/row_mapping.h"

#include <nlohmann/json.hpp>

namespace vesk {

using namespace row_mapping;

// Two absent audio paths are equal, but an absent path and an empty one are not.
bool Transcription::operator==(const Transcription& o) const {
    return id == o.id && durationSeconds == o.durationSeconds && transcribedText == o.transcribedText
           && userId == o.userId && timestamp.isAtSameMomentAs(o.timestamp) && audioPath == o.audioPath
           && status == o.status;
}

// Mixes in the same seven fields that operator== compares. A field added to one must be added to
// the other, or equal records could end up with different hashes.
std::size_t Transcription::hash() const {
    std::size_t seed = hashOf(id);
    hashCombine(seed, std::hash<std::int64_t>{}(durationSeconds));
    hashCombine(seed, hashOf(transcribedText));
    hashCombine(seed, hashOf(userId));
    hashCombine(seed, std::hash<std::int64_t>{}(timestamp.microsecondsSinceEpoch()));
    hashCombine(seed, hashOf(audioPath));
    hashCombine(seed, hashOf(status));
    return seed;
}

nlohmann::ordered_json Transcription::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = id.toStdString();
    j["durationSeconds"] = durationSeconds;
    j["transcribedText"] = transcribedText.toStdString();
    j["userId"] = userId.toStdString();
    j["timestamp"] = timestamp.millisecondsSinceEpoch();
    // The key is written even without a path, as a JSON null. Both branches are wrapped in the
    // JSON type because the conditional operator needs a common type for them.
    j["audioPath"] = audioPath ? nlohmann::ordered_json(audioPath->toStdString()) : nlohmann::ordered_json(nullptr);
    j["status"] = status.toStdString();
    return j;
}

QString Transcription::toString() const {
    return QStringLiteral("Transcription(id: %1, durationSeconds: %2, transcribedText: %3, userId: %4, "
                          "timestamp: %5, audioPath: %6, status: %7)")
        .arg(id, QString::number(durationSeconds), transcribedText, userId, timestamp.toString(), orNull(audioPath),
             status);
}

TranscriptionsCompanion TranscriptionsCompanion::insert(QString id, std::int64_t durationSeconds,
                                                        QString transcribedText, QString userId, DateTime timestamp,
                                                        std::optional<std::optional<QString>> audioPath,
                                                        std::optional<QString> status) {
    // The five plain arguments are the columns an insert must have. Leaving out status lets the
    // database store 'completed', and leaving out audioPath stores NULL.
    TranscriptionsCompanion row;
    row.id = std::move(id);
    row.durationSeconds = durationSeconds;
    row.transcribedText = std::move(transcribedText);
    row.userId = std::move(userId);
    row.timestamp = timestamp;
    // Three states pass through here: an empty outer optional omits the column, an outer one
    // holding an empty inner one writes NULL, and a text writes that text.
    row.audioPath = std::move(audioPath);
    row.status = std::move(status);
    return row;
}

ColumnMap TranscriptionsCompanion::toColumns() const {
    ColumnMap map;
    if (id) map.emplace_back("id", *id);
    if (durationSeconds) map.emplace_back("duration_seconds", *durationSeconds);
    if (transcribedText) map.emplace_back("transcribed_text", *transcribedText);
    if (userId) map.emplace_back("user_id", *userId);
    if (timestamp) map.emplace_back("timestamp", dateValue(*timestamp));
    // Dereferencing once gives the inner optional, which SqlValue turns into NULL or text. An
    // update can clear the path this way, while an absent outer value leaves it unchanged.
    if (audioPath) map.emplace_back("audio_path", SqlValue(*audioPath));
    if (status) map.emplace_back("status", *status);
    if (rowid) map.emplace_back("rowid", *rowid);
    return map;
}

QString TranscriptionsCompanion::toString() const {
    return QStringLiteral("TranscriptionsCompanion(id: %1, durationSeconds: %2, transcribedText: %3, "
                          "userId: %4, timestamp: %5, audioPath: %6, status: %7, rowid: %8)")
        .arg(describe(id), describe(durationSeconds), describe(transcribedText), describe(userId), describe(timestamp),
             describe(audioPath), describe(status), describe(rowid));
}

// The last flag of each entry agrees with validateIntegrity: audio_path and status are the two
// columns an insert may omit. The quotes inside "'completed'" belong to the SQL, giving DEFAULT
// 'completed' in the creation statement.
const std::vector<ColumnInfo>& TranscriptionsTable::columns() {
    static const std::vector<ColumnInfo> list{
        {"id", "TEXT", false, nullptr, nullptr, true},
        {"duration_seconds", "INTEGER", false, nullptr, nullptr, true},
        {"transcribed_text", "TEXT", false, nullptr, nullptr, true},
        {"user_id", "TEXT", false, nullptr, nullptr, true},
        {"timestamp", "INTEGER", false, nullptr, nullptr, true},
        {"audio_path", "TEXT", true, nullptr, nullptr, false},
        {"status", "TEXT", false, "'completed'", nullptr, false},
    };
    return list;
}

std::string TranscriptionsTable::createStatement() { return createTableStatement(tableName, columns()); }

Transcription TranscriptionsTable::map(const SqlRow& row, std::string_view prefix) {
    // Fields are filled by position, so this order must match the struct. Only audio_path is read
    // as optional; status is required here although an insert may omit it, since the default has
    // filled it by then.
    return Transcription{
        required(row, tableName, "id", prefix).toText(),
        required(row, tableName, "duration_seconds", prefix).toInt(),
        required(row, tableName, "transcribed_text", prefix).toText(),
        required(row, tableName, "user_id", prefix).toText(),
        dateFrom(required(row, tableName, "timestamp", prefix)),
        optionalText(row, "audio_path", prefix),
        required(row, tableName, "status", prefix).toText(),
    };
}

void TranscriptionsTable::validateIntegrity(const TranscriptionsCompanion& row, bool isInserting) {
    if (!isInserting) return;
    // Collects all gaps before throwing, so one error lists them together. With id and timestamp
    // absent, the message ends in "id timestamp".
    std::vector<const char*> missing;
    if (!row.id) missing.push_back("id");
    if (!row.durationSeconds) missing.push_back("duration_seconds");
    if (!row.transcribedText) missing.push_back("transcribed_text");
    if (!row.userId) missing.push_back("user_id");
    if (!row.timestamp) missing.push_back("timestamp");
    refuseMissing(tableName, missing);
}

} // namespace vesk
