/*
 * Runs an HTTP server on a loopback port that takes analytics batches and flag queries, keeps the
 * accepted bodies and answers with a settable status or flag set. The constructor registers the
 * handlers, binds, starts the listening thread and waits until it runs; the destructor stops and
 * joins it. Handlers run on the server's threads while a test reads results from its own, so both
 * sides go through one mutex and readers get copies.
 */
#include "support/analytics/analytics_double.h"

#include <httplib.h>

#include <mutex>
#include <thread>

struct AnalyticsDouble::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards the members below it. The port needs no lock because it is written before the
    // listening thread starts.
    mutable std::mutex mutex;
    int status = 200;
    int refused = 0;
    int requests = 0;
    std::vector<nlohmann::json> batches;
    nlohmann::json flags = nlohmann::json::object();
    std::vector<nlohmann::json> flagRequests;
};

namespace {

// The service's answer of /flags/?v=2: every flag with whether it is on and its variant.
nlohmann::json flagsAnswer(const nlohmann::json& flags) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, value] : flags.items()) {
        // A string value is a variant and counts as enabled; otherwise only true enables. So {"a":
        // "blue", "b": true, "c": 3} gives a enabled with variant "blue", b enabled with a null
        // variant, and c disabled with a null variant.
        const bool variant = value.is_string();
        out[name] = {{"key", name},
                     {"enabled", variant || (value.is_boolean() && value.get<bool>())},
                     {"variant", variant ? value : nlohmann::json(nullptr)},
                     {"reason", {{"code", "condition_match"}}},
                     {"metadata", {{"id", 1}, {"version", 1}, {"payload", nullptr}}}};
    }
    return {{"flags", out}, {"errorsWhileComputingFlags", false}, {"requestId", "double"}};
}

} // namespace

AnalyticsDouble::AnalyticsDouble() : _s(std::make_unique<State>()) {
    auto handler = [s = _s.get()](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        ++s->requests;
        // With exceptions off, bad JSON gives a discarded value that fails is_object(), and the
        // short circuit then keeps operator[] away from it. A missing "batch" is inserted as null,
        // which is not an array.
        nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        const bool wellFormed = body.is_object() && body.contains("api_key") && body["batch"].is_array();
        if (s->status != 200 || !wellFormed) {
            ++s->refused;
            // Malformed bodies get 400 whatever status is set: with 503 set, a good batch gets 503
            // and a broken one 400. Both count as refused and neither is stored.
            res.status = wellFormed ? s->status : 400;
            res.set_content(R"({"status":0})", "application/json");
            return;
        }
        s->batches.push_back(std::move(body));
        res.set_content(R"({"status":1})", "application/json");
    };
    _s->server.Post("/batch/", handler);
    _s->server.Post("/batch", handler);
    // Flag queries ignore the set status and leave the request and refusal counters alone.
    auto flags = [s = _s.get()](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("api_key") || !body["distinct_id"].is_string()) {
            res.status = 400;
            res.set_content(R"({"type":"validation_error","code":"invalid_request"})", "application/json");
            return;
        }
        s->flagRequests.push_back(std::move(body));
        res.set_content(flagsAnswer(s->flags).dump(), "application/json");
    };
    _s->server.Post("/flags/", flags);
    _s->server.Post("/flags", flags);
    // Binding before the thread starts makes the port known to url() by the time the constructor
    // returns.
    _s->port = _s->server.bind_to_any_port("127.0.0.1");
    _s->thread = std::thread([s = _s.get()] { s->server.listen_after_bind(); });
    // stop() does nothing to a server that has not started listening yet.
    while (!_s->server.is_running()) std::this_thread::yield();
}

AnalyticsDouble::~AnalyticsDouble() {
    _s->server.stop();
    // The thread and handlers use a raw pointer to the state, so the thread must end before the
    // state is destroyed.
    if (_s->thread.joinable()) _s->thread.join();
}

std::string AnalyticsDouble::url() const { return "http://127.0.0.1:" + std::to_string(_s->port); }

void AnalyticsDouble::setStatus(int status) {
    std::lock_guard lock(_s->mutex);
    _s->status = status;
}

std::vector<nlohmann::json> AnalyticsDouble::batches() const {
    std::lock_guard lock(_s->mutex);
    return _s->batches;
}

std::vector<nlohmann::json> AnalyticsDouble::events() const {
    std::vector<nlohmann::json> all;
    // batches() locks and returns a copy, so no lock is held here; taking the mutex around this
    // call would deadlock. The handler stored only bodies with a "batch" array, which the const
    // lookup relies on.
    for (const auto& b : batches())
        for (const auto& e : b["batch"]) all.push_back(e);
    return all;
}

int AnalyticsDouble::refusedCount() const {
    std::lock_guard lock(_s->mutex);
    return _s->refused;
}

int AnalyticsDouble::requestCount() const {
    std::lock_guard lock(_s->mutex);
    return _s->requests;
}

void AnalyticsDouble::setFlags(nlohmann::json flags) {
    std::lock_guard lock(_s->mutex);
    _s->flags = std::move(flags);
}

std::vector<nlohmann::json> AnalyticsDouble::flagRequests() const {
    std::lock_guard lock(_s->mutex);
    return _s->flagRequests;
}
