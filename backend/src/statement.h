#pragma once

#include "api_error.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk::backend {

// A prepared statement of the service with its parameters (a missing one is NULL).
struct Statement {
    std::string name;
    std::vector<std::optional<std::string>> params;
};

// What a reading statement gave: the text of its one row and column, or the error it met.
struct StatementAnswer {
    std::string text;
    std::optional<ApiError> error;
};

} // namespace vesk::backend
