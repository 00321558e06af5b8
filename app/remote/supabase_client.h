#pragma once

#include "app/remote/auth_client.h"
#include "app/remote/functions_client.h"
#include "app/remote/postgrest_query.h"
#include "app/remote/storage_client.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class HttpTransport;
struct HttpRequest;
struct HttpResponse;

// The hosted backend's client: auth, REST tables, RPC functions, server functions, storage.
// Every request carries the public key as "apikey" and the session's token (or the public key)
// as the bearer.
class SupabaseClient {
public:
    // `options.url` is the backend endpoint; the auth options' url and key are taken from here.
    explicit SupabaseClient(AuthClientOptions options);
    ~SupabaseClient();
    SupabaseClient(const SupabaseClient&) = delete;
    SupabaseClient& operator=(const SupabaseClient&) = delete;

    [[nodiscard]] AuthClient& auth() { return *_auth; }
    [[nodiscard]] PostgrestQuery from(const QString& table) { return PostgrestQuery(*this, table); }
    // POST /rest/v1/rpc/<function>; the function's JSON answer, null when it answers nothing.
    QCoro::Task<nlohmann::ordered_json> rpc(QString function, nlohmann::ordered_json params);
    [[nodiscard]] FunctionsClient functions() { return FunctionsClient(*this); }
    [[nodiscard]] StorageClient storage() { return StorageClient(*this); }

    [[nodiscard]] const QString& url() const { return _url; }
    [[nodiscard]] const QString& anonKey() const { return _anonKey; }
    // Sends one of this client's requests with the key headers added.
    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    QString _url;
    QString _anonKey;
    std::unique_ptr<HttpTransport> _transport;
    std::unique_ptr<AuthClient> _auth;
};

} // namespace vesk
