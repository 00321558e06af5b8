#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk::backend {

// One filter of a REST query string, such as id=eq.<value> or key=in.(a,b).
struct RestFilter {
    std::string op; // "eq", "is", "in"
    std::string value;
    std::vector<std::string> list;
};

struct RestQuery {
    std::map<std::string, RestFilter> filters;
    std::vector<std::string> select; // empty: every column
    std::optional<std::int64_t> limit;
    std::optional<std::string> onConflict;

    [[nodiscard]] std::optional<std::string> eq(const std::string& column) const;
};

// What one route accepts: the columns that may be selected and, per column, the filter operators.
struct RestShape {
    std::vector<std::string> columns;
    std::map<std::string, std::set<std::string>> filters;
    bool allowOnConflict = false;
};

// Parses only what the shape allows; anything else is a 400. Values are never interpreted here:
// they become bound parameters.
[[nodiscard]] RestQuery parseRestQuery(const std::vector<std::pair<std::string, std::string>>& params,
                                       const RestShape& shape);

// A PostgreSQL text[] literal of the items, every one quoted, for a bound parameter.
[[nodiscard]] std::string textArrayLiteral(const std::vector<std::string>& items);

struct Prefer {
    bool mergeDuplicates = false;
    bool returnRepresentation = false;
};
[[nodiscard]] Prefer parsePrefer(const std::string& header);

} // namespace vesk::backend
