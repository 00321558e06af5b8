#pragma once

#include "app/utils/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace vesk {

// One item of the dictation history.
struct TranscriptionModel {
    std::optional<QString> docId; // absent until stored
    std::int64_t durationSeconds = 0;
    QString transcribedText; // empty for a failed dictation
    QString userId;
    DateTime timestamp;
    std::optional<QString> audioPath;
    QString status = QStringLiteral("completed"); // "completed" or "failed"

    [[nodiscard]] bool isFailed() const { return status == QLatin1String("failed"); }

    struct Changes {
        std::optional<QString> docId;
        std::optional<QString> status;
        std::optional<QString> transcribedText;
    };
    [[nodiscard]] TranscriptionModel copyWith(const Changes& changes = {}) const;
    // Every field but the id.
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    friend bool operator==(const TranscriptionModel&, const TranscriptionModel&) = default;
};

} // namespace vesk
