#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Readers shared by the routing document's types; not part of the library's interface.
namespace vesk::routing_document {

using Json = nlohmann::ordered_json;

// A value of the wrong JSON type where the document requires a string; the document
// parser turns it into "no configuration".
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Trims white space as the document's producers mean it: ASCII and Unicode spaces and the BOM.
[[nodiscard]] std::string trim(std::string_view text);

// An optional decimal sign and digits, white space around allowed; none when it does not
// fit 64 bits or is anything else.
[[nodiscard]] std::optional<std::int64_t> parseDecimal(std::string_view text);

// An integer as it is, another number truncated towards zero, a decimal string parsed,
// anything else (and a missing value) the fallback.
[[nodiscard]] std::int64_t readInteger(const Json* value, std::int64_t fallback);

// The member of an object, or null when absent.
[[nodiscard]] const Json* member(const Json& object, const char* key);

// A string member: none when absent or null; TypeError for any other type.
[[nodiscard]] std::optional<std::string> readString(const Json& object, const char* key);

// Plain line on standard output.
void logLine(std::string_view line);

} // namespace vesk::routing_document
