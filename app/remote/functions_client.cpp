/*
 * Calls a named server function over the shared client and waits for its answer. A status in
 * 200-299 comes back as a FunctionResponse with the raw bytes, which are parsed only when json()
 * is called. Any other status is read as an error body and thrown.
 */
#include "app/remote/functions_client.h"

#include "app/remote/backend_exception.h"
#include "app/remote/http_transport.h"
#include "app/remote/supabase_client.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace vesk {

nlohmann::ordered_json FunctionResponse::json() const {
    return nlohmann::ordered_json::parse(data.toStdString(), nullptr, false);
}

QCoro::Task<FunctionResponse> FunctionsClient::invoke(QString name, nlohmann::ordered_json body,
                                                      std::chrono::milliseconds timeout) {
    SupabaseClient* client = _client;
    HttpRequest request;
    request.method = "POST";
    // A name of "." or ".." throws here, before anything is sent. In a coroutine the exception
    // reaches the caller when the task is awaited.
    request.url = buildUrl(client->url(), "/functions/v1/" + encodeSegment(name));
    request.headers = {{"Content-Type", "application/json"}};
    // A null body is sent as {}, while an empty array stays [].
    request.body = QByteArray::fromStdString((body.is_null() ? nlohmann::ordered_json::object() : body).dump());
    request.timeout = timeout;
    auto sending = client->send(std::move(request));
    const HttpResponse response = co_await sending;
    if (!response.ok()) {
        const ErrorBody e = parseErrorBody(response);
        throw FunctionException(e.message, response.status, e.code);
    }
    co_return FunctionResponse{response.status, response.body, response.contentType};
}

} // namespace vesk
