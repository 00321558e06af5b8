#include "support/analytics/analytics_double.h"

#include <httplib.h>

#include <mutex>
#include <thread>

struct AnalyticsDouble::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    int status = 200;
    int refused = 0;
    int requests = 0;
    std::vector<nlohmann::json> batches;
};

AnalyticsDouble::AnalyticsDouble() : _s(std::make_unique<State>()) {
    auto handler = [s = _s.get()](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        ++s->requests;
        nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        const bool wellFormed = body.is_object() && body.contains("api_key") && body["batch"].is_array();
        if (s->status != 200 || !wellFormed) {
            ++s->refused;
            res.status = wellFormed ? s->status : 400;
            res.set_content(R"({"status":0})", "application/json");
            return;
        }
        s->batches.push_back(std::move(body));
        res.set_content(R"({"status":1})", "application/json");
    };
    _s->server.Post("/batch/", handler);
    _s->server.Post("/batch", handler);
    _s->port = _s->server.bind_to_any_port("127.0.0.1");
    _s->thread = std::thread([s = _s.get()] { s->server.listen_after_bind(); });
    // stop() does nothing to a server that has not started listening yet.
    while (!_s->server.is_running()) std::this_thread::yield();
}

AnalyticsDouble::~AnalyticsDouble() {
    _s->server.stop();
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
