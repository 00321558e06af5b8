/*
 * Makes changed copies of a history item and writes it as JSON under fixed keys.
 */
#include "app/models/transcription_model.h"

#include "app/models/json_fields.h"

#include <nlohmann/json.hpp>

namespace vesk {

TranscriptionModel TranscriptionModel::copyWith(const Changes& changes) const {
    TranscriptionModel copy = *this;
    // Unset changes keep the current value, so docId can be replaced but not cleared, while an
    // empty transcribedText is a real change.
    if (changes.docId) copy.docId = changes.docId;
    if (changes.status) copy.status = *changes.status;
    if (changes.transcribedText) copy.transcribedText = *changes.transcribedText;
    return copy;
}

nlohmann::ordered_json TranscriptionModel::toJson() const {
    using json_fields::text;
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["durationSeconds"] = durationSeconds;
    j["transcribedText"] = text(transcribedText);
    j["userId"] = text(userId);
    j["timestamp"] = timestamp.toIso8601String().toStdString();
    // Without a recording path this writes null rather than leaving the key out.
    j["audioPath"] = text(audioPath);
    j["status"] = text(status);
    return j;
}

} // namespace vesk
