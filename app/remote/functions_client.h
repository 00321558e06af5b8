#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SupabaseClient;

// A server function's answer with a status in 200-299.
struct FunctionResponse {
    int status = 0;
    QByteArray data;
    QByteArray contentType;
    // The data as JSON; a discarded value when it is not JSON.
    [[nodiscard]] nlohmann::ordered_json json() const;
};

class FunctionsClient {
public:
    explicit FunctionsClient(SupabaseClient& client) : _client(&client) {}
    // POST /functions/v1/<name> with the JSON body; another status is thrown as FunctionException.
    QCoro::Task<FunctionResponse> invoke(QString name, nlohmann::ordered_json body,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    SupabaseClient* _client;
};

} // namespace vesk
