#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::backend {

// The one error every route answers with: {"code", "message", "details", "hint"}.
// Codes are stable; clients match on them and on the messages of the auth routes.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, std::string code, std::string message, std::optional<std::string> details = {},
             std::optional<std::string> hint = {})
        : std::runtime_error(message), status(status), code(std::move(code)), message(std::move(message)),
          details(std::move(details)), hint(std::move(hint)) {}

    int status;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;
    std::vector<std::pair<std::string, std::string>> headers;

    [[nodiscard]] std::string body() const;
};

// The one table from PostgreSQL error classes to HTTP statuses.
[[nodiscard]] int httpStatusForSqlState(const std::string& sqlState);
// An error raised by the database, shaped for the client; server-side faults carry no details.
[[nodiscard]] ApiError apiErrorFromDatabase(const std::string& sqlState, const std::string& message);

[[nodiscard]] ApiError internalError();

} // namespace vesk::backend
