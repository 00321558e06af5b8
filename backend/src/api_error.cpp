/*
 * Writes an ApiError as JSON and maps database errors to HTTP answers. apiErrorFromDatabase()
 * picks the status from the SQLSTATE, then either hides the server's text behind a fixed message
 * or passes on its first line.
 */
#include "api_error.h"

#include <nlohmann/json.hpp>

namespace vesk::backend {

std::string ApiError::body() const {
    nlohmann::ordered_json j;
    j["code"] = code;
    j["message"] = message;
    // An absent value is written as null, so the body has the same four keys either way.
    j["details"] = details ? nlohmann::ordered_json(*details) : nlohmann::ordered_json();
    j["hint"] = hint ? nlohmann::ordered_json(*hint) : nlohmann::ordered_json();
    return j.dump();
}

int httpStatusForSqlState(const std::string& s) {
    struct Row {
        const char* prefix;
        int status;
    };
    // Longest prefixes first: exact codes, then classes.
    static const Row table[] = {
        {"23503", 409}, {"23505", 409}, {"23502", 400}, {"23514", 400}, {"42501", 403}, {"42P01", 404},
        {"42883", 404}, {"40001", 409}, {"40P01", 409}, {"25006", 405}, {"P0001", 400}, {"57014", 504},
        {"22", 400},    {"23", 409},    {"08", 503},    {"53", 503},    {"57", 503},    {"54", 413},
    };
    for (const auto& row : table) {
        // Tests for a prefix: "23505" meets its own row and gives 409, while "22P02" falls to
        // class "22" and gives 400.
        if (s.rfind(row.prefix, 0) == 0) return row.status;
    }
    return 500;
}

ApiError apiErrorFromDatabase(const std::string& sqlState, const std::string& message) {
    const int status = httpStatusForSqlState(sqlState);
    if (status >= 500) return ApiError(status, sqlState.empty() ? "internal_error" : sqlState, "Database unavailable");
    std::string first = message.substr(0, message.find('\n'));
    if (first.rfind("ERROR:  ", 0) == 0) first = first.substr(8);
    return ApiError(status, sqlState, first);
}

ApiError internalError() { return ApiError(500, "internal_error", "Internal server error"); }

} // namespace vesk::backend
