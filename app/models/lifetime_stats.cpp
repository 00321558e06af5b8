/*
 * Reads the usage totals from JSON, writes them back under the same keys and formats them as text.
 */
#include "app/models/lifetime_stats.h"

#include "app/models/json_fields.h"

#include <nlohmann/json.hpp>

namespace vesk {

LifetimeStats LifetimeStats::fromJson(const nlohmann::ordered_json& json) {
    constexpr const char* owner = "LifetimeStats.fromJson";
    json_fields::requireObject(json, owner);
    // The initializers are matched by position, so their order must follow the field order of the
    // struct. They run from first to last, so the first value of a wrong type is the one reported.
    return LifetimeStats{
        json_fields::optionalInteger(json, "totalSeconds", owner).value_or(0),
        json_fields::optionalInteger(json, "totalWords", owner).value_or(0),
        json_fields::optionalInteger(json, "savedSeconds", owner).value_or(0),
    };
}

nlohmann::ordered_json LifetimeStats::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["totalSeconds"] = totalSeconds;
    j["totalWords"] = totalWords;
    j["savedSeconds"] = savedSeconds;
    return j;
}

QString LifetimeStats::toString() const {
    return QStringLiteral("LifetimeStats(totalSeconds: %1, totalWords: %2, savedSeconds: %3)")
        .arg(totalSeconds)
        .arg(totalWords)
        .arg(savedSeconds);
}

} // namespace vesk
