/*
 * Turns request parameters into checked values that can be bound to a prepared statement.
 * parseRestQuery walks the parameters in order, sending select and columns through columnList and
 * the value of an in filter through parseList, while the RestShape decides which names and
 * operators pass. Bad input throws an ApiError, so the caller gets a complete RestQuery or none.
 * textArrayLiteral goes the other way, from strings to text PostgreSQL can read, and parsePrefer
 * skips header items it does not know.
 */
#include "rest_query.h"

#include "api_error.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>

namespace vesk::backend {
namespace {

ApiError parseError(const std::string& what) { return ApiError(400, "PGRST100", "failed to parse " + what); }

// Splits (a,"b,c") into a and b,c in one walk over the characters. A quote counts only at the
// start of an item; later in an unquoted item it is an ordinary character. () gives an empty list,
// while (a,) gives a and an empty string.
std::vector<std::string> parseList(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') throw parseError("filter list");
    std::vector<std::string> items;
    std::string current;
    bool quoted = false, wasQuoted = false;
    const std::string inner = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character as it is, so \" does not end the
            // item.
            if (c == '\\' && i + 1 < inner.size()) {
                current += inner[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"' && current.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            items.push_back(current);
            current.clear();
            wasQuoted = false;
        } else if (wasQuoted) {
            // After a closing quote only a comma or the end may follow, so ("a"b) is refused.
            throw parseError("filter list");
        } else {
            current += c;
        }
    }
    if (quoted) throw parseError("filter list");
    if (!inner.empty()) items.push_back(current);
    if (items.size() > 100) throw parseError("filter list: too many values");
    return items;
}

// No table of ours has more columns; a longer list can only repeat them.
constexpr std::size_t kMaxListedColumns = 32;

// A select or columns list: known columns, each named once, so its length is bounded by the
// table's and a repeated name cannot multiply the work of every row.
std::vector<std::string> columnList(const std::string& value, const std::string& what,
                                    const std::function<bool(const std::string&)>& known,
                                    const ApiError& unknown) {
    // Counting commas bounds the work before anything is split: 31 commas, which is 32 names,
    // still pass.
    if (static_cast<std::size_t>(std::count(value.begin(), value.end(), ',')) >= kMaxListedColumns)
        throw parseError(what + ": too many columns");
    std::vector<std::string> columns;
    std::stringstream s(value);
    for (std::string col; std::getline(s, col, ',');) {
        if (!known(col)) throw unknown;
        if (std::find(columns.begin(), columns.end(), col) != columns.end())
            throw ApiError(400, "42701", "column \"" + col + "\" specified more than once");
        columns.push_back(col);
    }
    return columns;
}

} // namespace

// A column filtered with another operator, such as is.null, looks the same to the caller as one
// without a filter.
std::optional<std::string> RestQuery::eq(const std::string& column) const {
    auto it = filters.find(column);
    if (it == filters.end() || it->second.op != "eq") return std::nullopt;
    return it->second.value;
}

RestQuery parseRestQuery(const std::vector<std::pair<std::string, std::string>>& params, const RestShape& shape) {
    RestQuery q;
    auto known = [&](const std::string& c) {
        return std::find(shape.columns.begin(), shape.columns.end(), c) != shape.columns.end();
    };
    for (const auto& [key, value] : params) {
        if (key == "select") {
            if (value == "*" || value.empty()) continue;
            q.select = columnList(value, "select", known,
                                  ApiError(400, "42703", "column of the select list does not exist"));
        } else if (key == "limit") {
            // At most nine digits keep stoll well inside its range, so it cannot throw here; a
            // sign or a space is refused too.
            if (value.empty() || value.size() > 9
                || !std::all_of(value.begin(), value.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; })) {
                throw parseError("limit");
            }
            q.limit = std::stoll(value);
        } else if (key == "on_conflict") {
            if (!shape.allowOnConflict || value != "id") throw parseError("on_conflict: only id is supported");
            q.onConflict = value;
        } else if (key == "columns") {
            // The names are checked and then dropped; the result does not carry them.
            if (!shape.allowOnConflict) throw parseError("columns");
            (void)columnList(value, "columns", known,
                             ApiError(400, "PGRST204", "a column of the columns list does not exist"));
        } else {
            const auto allowed = shape.filters.find(key);
            if (allowed == shape.filters.end()) throw parseError("filter on an unsupported column");
            if (q.filters.count(key)) throw parseError("filter: one filter per column");
            // The first dot ends the operator, so eq.a.b is eq with the value a.b.
            const auto dot = value.find('.');
            if (dot == std::string::npos) throw parseError("filter: no operator");
            RestFilter f;
            f.op = value.substr(0, dot);
            f.value = value.substr(dot + 1);
            if (!allowed->second.count(f.op)) throw parseError("filter: unsupported operator");
            if (f.op == "is" && f.value != "null") throw parseError("filter: only is.null is supported");
            if (f.op == "in") f.list = parseList(f.value);
            q.filters.emplace(key, std::move(f));
        }
    }
    return q;
}

// Quoting keeps commas, braces and the word NULL plain text: a"b becomes {"a\"b"}, and no items
// give {}.
std::string textArrayLiteral(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

Prefer parsePrefer(const std::string& header) {
    Prefer p;
    std::stringstream s(header);
    std::string item;
    while (std::getline(s, item, ',')) {
        item.erase(0, item.find_first_not_of(' '));
        // If the item was all blanks it is empty by now, and npos + 1 wraps to 0, a valid position
        // to erase from.
        item.erase(item.find_last_not_of(' ') + 1);
        if (item == "resolution=merge-duplicates") p.mergeDuplicates = true;
        if (item == "return=representation") p.returnRepresentation = true;
    }
    return p;
}

} // namespace vesk::backend
