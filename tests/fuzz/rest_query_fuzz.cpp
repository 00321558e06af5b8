// libFuzzer target for the backend's request parsers: a REST query either parses into filters,
// columns and operators the route allows, or is a 400; what parses survives being written back
// (with the service's own quoting) and parsed again, and an in-list becomes the text[] literal
// PostgreSQL reads back as the same items; the Prefer header, the request target and form bodies
// never throw anything but a 400 and never let a NUL through.
#include "backend/src/api_error.h"
#include "backend/src/http_types.h"
#include "backend/src/rest_query.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vesk::backend;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The routes' shapes: one each of a filtered single-row table, an upsert table and a list filter.
const RestShape kShapes[] = {
    {{"id", "name", "email", "signup_platform"}, {{"id", {"eq"}}, {"signup_platform", {"is"}}}},
    {{"id", "user_id", "word", "created_at"}, {{"id", {"eq"}}, {"user_id", {"eq"}}}, true},
    {{"key", "value"}, {{"key", {"eq", "in"}}}},
};

void check(bool ok) {
    if (!ok) std::abort();
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// An in-list is written with the service's own quoting: its text[] literal with parentheses.
std::string quotedList(const std::vector<std::string>& items) {
    const std::string literal = textArrayLiteral(items);
    return "(" + literal.substr(1, literal.size() - 2) + ")";
}

// How PostgreSQL reads a text[] literal whose elements are all quoted; nothing when it is not one.
std::optional<std::vector<std::string>> readTextArray(const std::string& literal) {
    if (literal.size() < 2 || literal.front() != '{' || literal.back() != '}') return std::nullopt;
    std::vector<std::string> items;
    std::size_t i = 1;
    if (literal.size() == 2) return items;
    for (;;) {
        if (literal[i++] != '"') return std::nullopt;
        std::string item;
        while (i < literal.size() - 1 && literal[i] != '"') {
            if (literal[i] == '\\') ++i;
            item += literal[i++];
        }
        if (i >= literal.size() - 1) return std::nullopt;
        ++i;
        items.push_back(std::move(item));
        if (literal[i] == '}') return i + 1 == literal.size() ? std::optional(items) : std::nullopt;
        if (literal[i++] != ',') return std::nullopt;
    }
}

Params written(const RestQuery& q) {
    Params p;
    if (!q.select.empty()) {
        std::string cols;
        for (const auto& c : q.select) cols += (cols.empty() ? "" : ",") + c;
        p.emplace_back("select", cols);
    }
    for (const auto& [column, f] : q.filters)
        p.emplace_back(column, f.op + "." + (f.op == "in" ? quotedList(f.list) : f.value));
    if (q.limit) p.emplace_back("limit", std::to_string(*q.limit));
    if (q.onConflict) p.emplace_back("on_conflict", *q.onConflict);
    return p;
}

bool sameQuery(const RestQuery& a, const RestQuery& b) {
    if (a.select != b.select || a.limit != b.limit || a.onConflict != b.onConflict) return false;
    if (a.filters.size() != b.filters.size()) return false;
    for (const auto& [column, f] : a.filters) {
        const auto it = b.filters.find(column);
        if (it == b.filters.end() || it->second.op != f.op || it->second.list != f.list) return false;
        if (f.op != "in" && it->second.value != f.value) return false;
    }
    return true;
}

void checkQuery(const Params& params, const RestShape& shape) {
    RestQuery q;
    try {
        q = parseRestQuery(params, shape);
    } catch (const ApiError& e) {
        check(e.status == 400);
        return;
    }
    for (const auto& c : q.select) check(contains(shape.columns, c));
    for (const auto& [column, f] : q.filters) {
        const auto allowed = shape.filters.find(column);
        check(allowed != shape.filters.end() && allowed->second.count(f.op) == 1);
        if (f.op == "is") check(f.value == "null");
        if (f.op != "in") check(f.list.empty());
        if (f.op == "in") check(f.list.size() <= 100 && readTextArray(textArrayLiteral(f.list)) == f.list);
        check(q.eq(column) == (f.op == "eq" ? std::optional(f.value) : std::nullopt));
    }
    if (q.limit) check(*q.limit >= 0 && *q.limit <= 999999999);
    if (q.onConflict) check(shape.allowOnConflict && *q.onConflict == "id");

    const RestQuery again = parseRestQuery(written(q), shape);
    check(sameQuery(q, again));
}

void checkPrefer(const std::string& header) {
    const Prefer p = parsePrefer(header);
    if (header.find("resolution=merge-duplicates") == std::string::npos) check(!p.mergeDuplicates);
    if (header.find("return=representation") == std::string::npos) check(!p.returnRepresentation);
    // More items never take a preference away.
    const Prefer more = parsePrefer(header + ", return=representation");
    check(more.returnRepresentation && more.mergeDuplicates == p.mergeDuplicates);
}

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

void checkWire(const std::string& text) {
    const char* types[] = {"application/x-www-form-urlencoded", "multipart/form-data; boundary=b", "application/json"};
    for (const char* type : types) {
        try {
            const auto r =
                HttpRequest::fromWire("POST", "/rest/v1/x?" + text, {{"Content-Type", type}}, text, "127.0.0.1");
            check(!holdsNul(r.path));
            for (const auto& [k, v] : r.params) check(!holdsNul(k) && !holdsNul(v));
            check(r.uploadedFile.has_value() == (type[0] == 'm'));
        } catch (const ApiError& e) {
            check(e.status == 400);
        }
    }
}

} // namespace

// Input: one byte choosing the route's shape, then lines of key=value (already URL-decoded).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Params params;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const auto eq = line.find('=');
        params.emplace_back(std::string(line.substr(0, eq)),
                            eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1)));
    }
    checkQuery(params, kShapes[data[0] % std::size(kShapes)]);
    checkPrefer(text);
    checkWire(text);
    return 0;
}
