#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

// A stand-in for the analytics service on 127.0.0.1: records every batch posted to /batch/ and
// answers with a status the test chooses, and answers /flags/?v=2 with the flags it is given.
class AnalyticsDouble {
public:
    AnalyticsDouble();
    ~AnalyticsDouble();

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string url() const;
    // Status of the next answers; 200 at first.
    void setStatus(int status);

    // Bodies of the batches answered with 200, in arrival order.
    [[nodiscard]] std::vector<nlohmann::json> batches() const;
    // The events of those batches, in order.
    [[nodiscard]] std::vector<nlohmann::json> events() const;
    // Requests answered with an error status.
    [[nodiscard]] int refusedCount() const;
    // Every batch request received, accepted or not.
    [[nodiscard]] int requestCount() const;

    // What /flags answers from now on: each name to true, false or a variant's name.
    void setFlags(nlohmann::json flags);
    // Bodies of the flag requests, in arrival order.
    [[nodiscard]] std::vector<nlohmann::json> flagRequests() const;

private:
    struct State;
    std::unique_ptr<State> _s;
};
