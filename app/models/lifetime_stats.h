#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace vesk {

// Usage totals of the account; the backend adds to them, the library only reads.
struct LifetimeStats {
    std::int64_t totalSeconds = 0;
    std::int64_t totalWords = 0;
    std::int64_t savedSeconds = 0;

    // Throws ModelFormatError when a value is not an integer.
    [[nodiscard]] static LifetimeStats fromJson(const nlohmann::ordered_json& json);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    [[nodiscard]] QString toString() const;

    friend bool operator==(const LifetimeStats&, const LifetimeStats&) = default;
};

} // namespace vesk
