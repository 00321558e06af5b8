#include "app/remote/storage_client.h"

#include "app/remote/backend_exception.h"
#include "app/remote/http_transport.h"
#include "app/remote/supabase_client.h"

#include <QCoroTask>
#include <QHttpMultiPart>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

QString keyOf(const HttpResponse& response, const QString& fallback) {
    const auto j = nlohmann::ordered_json::parse(response.body.toStdString(), nullptr, false);
    if (j.is_object() && j.contains("Key") && j["Key"].is_string()) return QString::fromStdString(j["Key"].get<std::string>());
    return fallback;
}

StorageException storageError(const HttpResponse& response) {
    const ErrorBody e = parseErrorBody(response);
    return StorageException(e.message, response.status, e.code);
}

// A file name that cannot end the header's quoted text.
QByteArray headerSafeName(const QString& path) {
    QByteArray name = path.section(QLatin1Char('/'), -1).toUtf8();
    for (char& c : name) {
        if (c == '"' || c == '\\' || c == '\r' || c == '\n') c = '_';
    }
    return name.isEmpty() ? QByteArray("file") : name;
}

} // namespace

QString StorageBucket::getPublicUrl(const QString& path) const {
    return QString::fromUtf8(
        buildUrl(_client->url(), "/storage/v1/object/public/" + encodeSegment(_bucket) + '/' + encodePath(path))
            .toEncoded());
}

QCoro::Task<QString> StorageBucket::upload(QString path, QByteArray data, QString contentType, bool upsert) {
    SupabaseClient* client = _client;
    const QString bucket = _bucket;
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"file\"; filename=\"") + headerSafeName(path) + '"');
    file.setHeader(QNetworkRequest::ContentTypeHeader,
                   contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType.toUtf8());
    file.setBody(data);
    multipart->append(file);

    HttpRequest request;
    request.method = "POST";
    request.url = buildUrl(client->url(), "/storage/v1/object/" + encodeSegment(bucket) + '/' + encodePath(path));
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + multipart->boundary()},
                       {"x-upsert", upsert ? "true" : "false"}};
    request.multipart = multipart;
    auto sending = client->send(std::move(request));
    const HttpResponse response = co_await sending;
    if (!response.ok()) throw storageError(response);
    co_return keyOf(response, bucket + QLatin1Char('/') + path);
}

QCoro::Task<QByteArray> StorageBucket::downloadPublic(QString path, std::chrono::milliseconds timeout) {
    SupabaseClient* client = _client;
    HttpRequest request;
    request.url = QUrl::fromEncoded(getPublicUrl(path).toUtf8(), QUrl::StrictMode);
    request.timeout = timeout;
    auto sending = client->send(std::move(request));
    const HttpResponse response = co_await sending;
    if (!response.ok()) throw storageError(response);
    co_return response.body;
}

} // namespace vesk
