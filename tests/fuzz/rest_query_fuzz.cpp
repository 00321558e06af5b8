// libFuzzer target for the backend's request parsers: a REST query either parses into filters,
// columns and operators the route allows, or is a 400; what parses survives being written back
// and parsed again; the Prefer header and JSON bodies never throw anything but a 400.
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

std::string quotedList(const std::vector<std::string>& items) {
    std::string out = "(";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + ")";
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
        if (f.op == "in") check(f.list.size() <= 100);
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

void checkBody(const std::string& body) {
    HttpRequest r;
    r.body = body;
    try {
        const auto j = r.jsonBody();
        check(j.is_object());
    } catch (const ApiError& e) {
        check(e.status == 400 && e.code == "bad_json");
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
    checkBody(text);
    return 0;
}
