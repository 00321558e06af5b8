/*
 * Turns object paths into storage requests and the answers into a key, the bytes or an exception.
 * Both transfers go through SupabaseClient::send and test the status first, so an error body is
 * never taken for a key or for file content. A public download reuses the address that
 * getPublicUrl hands out.
 */
#include "app/remote/storage_client.h"

#include "app/remote/backend_exception.h"
#include "app/remote/http_transport.h"
#include "app/remote/supabase_client.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

// Parses without exceptions: a malformed body becomes a discarded value, which is not an object,
// and so ends in the fallback like a missing or non-string "Key".
QString keyOf(const HttpResponse& response, const QString& fallback) {
    const auto j = nlohmann::ordered_json::parse(response.body.toStdString(), nullptr, false);
    if (j.is_object() && j.contains("Key") && j["Key"].is_string())
        return QString::fromStdString(j["Key"].get<std::string>());
    return fallback;
}

StorageException storageError(const HttpResponse& response) {
    const ErrorBody e = parseErrorBody(response);
    return StorageException(e.message, response.status, e.code);
}

} // namespace

QString StorageBucket::getPublicUrl(const QString& path) const {
    return QString::fromUtf8(
        buildUrl(_client->url(), "/storage/v1/object/public/" + encodeSegment(_bucket) + '/' + encodePath(path))
            .toEncoded());
}

QCoro::Task<QString> StorageBucket::upload(QString path, QByteArray data, QString contentType, bool upsert) {
    // Copied before the first suspension, because the bucket may be a temporary from
    // StorageClient::from that is gone while the request is under way.
    SupabaseClient* client = _client;
    const QString bucket = _bucket;
    MultipartForm::File file;
    file.name = "file";
    file.fileName = path;
    // An empty type leaves the form file's own default in place.
    if (!contentType.isEmpty()) file.contentType = contentType.toUtf8();
    file.data = std::move(data);

    HttpRequest request;
    request.method = "POST";
    request.url = buildUrl(client->url(), "/storage/v1/object/" + encodeSegment(bucket) + '/' + encodePath(path));
    request.headers = {{"x-upsert", upsert ? "true" : "false"}};
    request.form = MultipartForm{{}, {std::move(file)}};
    auto sending = client->send(std::move(request));
    const HttpResponse response = co_await sending;
    if (!response.ok()) throw storageError(response);
    // With bucket "avatars" and path "u1/a.png", an accepted upload whose answer has no usable key
    // still returns "avatars/u1/a.png".
    co_return keyOf(response, bucket + QLatin1Char('/') + path);
}

QCoro::Task<QByteArray> StorageBucket::downloadPublic(QString path, std::chrono::milliseconds timeout) {
    SupabaseClient* client = _client;
    HttpRequest request;
    // The address is already percent-encoded and is parsed as such, so a "%20" in it is not
    // encoded a second time.
    request.url = QUrl::fromEncoded(getPublicUrl(path).toUtf8(), QUrl::StrictMode);
    request.timeout = timeout;
    auto sending = client->send(std::move(request));
    const HttpResponse response = co_await sending;
    if (!response.ok()) throw storageError(response);
    co_return response.body;
}

} // namespace vesk
