/*
 * Gives the auth client and the REST, RPC and storage calls one transport and one base address. A
 * request gets its session token and key headers in send() and then goes to the transport; rpc()
 * builds its request and takes the same path.
 */
#include "app/remote/supabase_client.h"

#include "app/remote/http_transport.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

// Strips every trailing slash, since the paths joined to the address begin with one: "host/base//"
// becomes "host/base".
QString trimmedUrl(QString url) {
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

} // namespace

// The auth client receives the trimmed address and a reference to the transport. Members are
// destroyed in reverse order, so _auth, declared after _transport, goes first.
SupabaseClient::SupabaseClient(AuthClientOptions options)
    : _url(trimmedUrl(options.url)), _anonKey(options.anonKey), _transport(std::make_unique<HttpTransport>()) {
    options.url = _url;
    _auth = std::make_unique<AuthClient>(*_transport, std::move(options));
}

// Defined here because unique_ptr needs the complete HttpTransport to delete it, and the header
// only declares it.
SupabaseClient::~SupabaseClient() = default;

QCoro::Task<HttpResponse> SupabaseClient::send(HttpRequest request) {
    // Named tasks: g++ 12 mishandles some temporaries that live across a co_await.
    auto tokenTask = _auth->accessToken();
    // Asked for on each request, so a renewed token is used from the next one on. If this throws,
    // nothing is sent.
    const QString token = co_await tokenTask;
    request.headers.emplace_back("apikey", _anonKey.toUtf8());
    request.headers.emplace_back("Authorization", "Bearer " + token.toUtf8());
    auto sending = _transport->send(std::move(request));
    HttpResponse response = co_await sending;
    co_return response;
}

QCoro::Task<nlohmann::ordered_json> SupabaseClient::rpc(QString function, nlohmann::ordered_json params) {
    HttpRequest request;
    request.method = "POST";
    request.url = buildUrl(_url, "/rest/v1/rpc/" + encodeSegment(function));
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    // Null parameters are sent as "{}", so the body is a JSON object rather than "null".
    request.body = QByteArray::fromStdString((params.is_null() ? nlohmann::ordered_json::object() : params).dump());
    auto sending = send(std::move(request));
    const HttpResponse response = co_await sending;
    co_return parsePostgrestAnswer(response);
}

} // namespace vesk
