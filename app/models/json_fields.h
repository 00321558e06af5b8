#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace vesk {

// A JSON value of the wrong type where a model expects another.
class ModelFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict readers shared by the models' fromJson: a missing key or null gives the
// caller's default, any other wrong type throws ModelFormatError naming owner and key.
namespace json_fields {

void requireObject(const nlohmann::ordered_json& j, const char* owner);
[[nodiscard]] std::optional<QString> optionalText(const nlohmann::ordered_json& j, const char* key, const char* owner);
[[nodiscard]] std::optional<bool> optionalFlag(const nlohmann::ordered_json& j, const char* key, const char* owner);
[[nodiscard]] std::optional<std::int64_t> optionalInteger(const nlohmann::ordered_json& j, const char* key,
                                                          const char* owner);
// The nested object, or nullptr when missing or null.
[[nodiscard]] const nlohmann::ordered_json* optionalObject(const nlohmann::ordered_json& j, const char* key,
                                                           const char* owner);

[[nodiscard]] nlohmann::ordered_json text(const QString& value);
[[nodiscard]] nlohmann::ordered_json text(const std::optional<QString>& value);
[[nodiscard]] QString quoted(const std::optional<QString>& value); // the text or "null"

} // namespace json_fields
} // namespace vesk
