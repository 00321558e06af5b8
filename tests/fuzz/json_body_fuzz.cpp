// libFuzzer target for the backend's JSON bodies: a body either parses into a document at most
// kMaxJsonDepth levels deep whose texts and keys hold no NUL, or is a 400; and every body that
// plain JSON parsing accepts within those bounds (and of at most kMaxJsonValues values and keys)
// is accepted, so the bounds refuse nothing more.
#include "backend/src/api_error.h"
#include "backend/src/http_types.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace vesk::backend;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool holdsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

struct Shape {
    int depth = 0;
    bool nul = false;
    std::size_t values = 0; // and keys
};

// Walked with a stack of its own: the fuzzer must not fall over where the service must not.
Shape shapeOf(const nlohmann::json& root) {
    Shape s;
    std::vector<std::pair<const nlohmann::json*, int>> todo{{&root, 1}};
    while (!todo.empty()) {
        const auto [j, level] = todo.back();
        todo.pop_back();
        ++s.values;
        if (j->is_string()) s.nul = s.nul || holdsNul(j->get_ref<const std::string&>());
        if (!j->is_structured()) continue;
        s.depth = std::max(s.depth, level);
        for (auto it = j->begin(); it != j->end(); ++it) {
            if (j->is_object()) {
                s.nul = s.nul || holdsNul(it.key());
                ++s.values;
            }
            todo.emplace_back(&*it, level + 1);
        }
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpRequest r;
    r.body.assign(reinterpret_cast<const char*>(data), size);
    const auto plain = nlohmann::json::parse(r.body, nullptr, false);
    const Shape plainShape = plain.is_discarded() ? Shape{} : shapeOf(plain);
    const bool withinBounds = !plain.is_discarded() && plainShape.depth <= kMaxJsonDepth && !plainShape.nul
                              && plainShape.values <= kMaxJsonValues && !holdsNul(r.body);
    try {
        const auto j = r.jsonValue("PGRST102");
        const Shape s = shapeOf(j);
        check(s.depth <= kMaxJsonDepth && !s.nul && !j.is_null());
    } catch (const ApiError& e) {
        check(e.status == 400);
        check(!withinBounds || plain.is_null());
    }
    try {
        const auto j = r.jsonBody();
        check(j.is_object() && shapeOf(j).depth <= kMaxJsonDepth);
    } catch (const ApiError& e) {
        check(e.status == 400);
        check(!withinBounds || !plain.is_object() || r.body.empty());
    }
    return 0;
}
