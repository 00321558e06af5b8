/*
 * Builds encoded URLs and form bodies, sends requests through one lazily made network manager and
 * reads error answers. For each send, a readyRead handler and a timer share a small record of what
 * has arrived, and either may abort the reply. The coroutine resumes when the reply finishes,
 * drains what is left and then decides between an answer and an exception. An HTTP error status
 * counts as an answer, so callers must check ok() themselves.
 */
#include "app/remote/http_transport.h"

#include "app/remote/backend_exception.h"

#include "engine/scheduler.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

// A missing member and one of another type both give an empty string, so a numeric "code" is
// passed over.
QString textMember(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// Qt's own error texts carry the whole URL, query included; these never do.
QString describe(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("Network error: connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("Network error: connection closed by the server");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("Network error: host not found");
    case QNetworkReply::TimeoutError: return QStringLiteral("Network error: connection timed out");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("Network error: request aborted");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("Network error: TLS handshake failed");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError: return QStringLiteral("Network error: network unavailable");
    default: return QStringLiteral("Network error (%1)").arg(int(error));
    }
}

struct DeleteLater {
    // The coroutine can resume from within the reply's own finished signal, where deleting the
    // reply at once would destroy an object still in use.
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Qt keeps at most this much of an answer before the transport has read it.
constexpr qint64 kReadBufferBytes = 256 * 1024;

QByteArray headerSafe(QByteArray text) {
    for (char& c : text) {
        // A quote would end the quoted value and a line break would start a new header line. Each
        // is replaced one for one: a"b becomes a_b.
        if (c == '"' || c == '\\' || c == '\r' || c == '\n') c = '_';
    }
    return text;
}

// The reply takes the form over, and with it the open files.
QHttpMultiPart* buildMultipart(const MultipartForm& form) {
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    if (!form.boundary.isEmpty()) multipart->setBoundary(form.boundary);
    for (const auto& field : form.fields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + headerSafe(field.name) + '"');
        part.setBody(field.value);
        multipart->append(part);
    }
    for (const auto& file : form.files) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + headerSafe(file.name) + "\"; filename=\""
                                                     + headerSafeFileName(file.fileName) + '"');
        part.setRawHeader("Content-Type", file.contentType);
        if (file.path.isEmpty()) {
            part.setBody(file.data);
        } else {
            // The part only borrows its device, so the form owns the file and keeps it open during
            // the upload. If opening fails, the throw frees the form and the files opened so far.
            auto* device = new QFile(file.path, multipart.get());
            if (!device->open(QIODevice::ReadOnly))
                throw NetworkException(QStringLiteral("Could not open the file to upload"));
            part.setBodyDevice(device);
        }
        multipart->append(part);
    }
    // From here the caller owns the form, and send() parents it to the reply.
    return multipart.release();
}

// What has arrived of one answer.
struct Reading {
    QByteArray body;
    bool truncated = false;
    bool timedOut = false;
};

} // namespace

ErrorBody parseErrorBody(const HttpResponse& response) {
    ErrorBody out;
    const auto j = nlohmann::ordered_json::parse(response.body.toStdString(), nullptr, false);
    if (j.is_object()) {
        // The first non-empty text wins. For {"error":"invalid_grant","error_description":"Bad
        // code"} the message is "Bad code".
        for (const char* key : {"msg", "message", "error_description", "error"}) {
            out.message = textMember(j, key);
            if (!out.message.isEmpty()) break;
        }
        out.code = textMember(j, "error_code");
        if (out.code.isEmpty()) out.code = textMember(j, "code");
        // In the shape with "error_description", "error" holds the code, "invalid_grant" in the
        // example above. Without that member "error" has served as the message, and the code stays
        // empty.
        if (out.code.isEmpty() && j.contains("error_description")) out.code = textMember(j, "error");
        out.details = textMember(j, "details");
        out.hint = textMember(j, "hint");
    }
    // Also reached when the body is not a JSON object, such as an HTML page from a proxy.
    if (out.message.isEmpty()) out.message = QStringLiteral("Request failed with status %1").arg(response.status);
    return out;
}

QByteArray percentEncode(const QString& value, const QByteArray& alsoEncode) {
    return QUrl::toPercentEncoding(value, {}, alsoEncode);
}

QByteArray encodeSegment(const QString& segment) {
    // "." and ".." would move the request to another path, and URLs decode "%2E" back to ".".
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
        throw BackendException(QStringLiteral("Invalid path segment"), 400, QStringLiteral("invalid_path"));
    }
    return percentEncode(segment);
}

QByteArray encodePath(const QString& path) {
    QByteArray out;
    const auto parts = path.split(QLatin1Char('/'));
    // The slashes are put back unencoded and empty parts are kept: "a b//c" becomes "a%20b//c".
    // One "." or ".." part makes the whole path throw.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += encodeSegment(parts[i]);
    }
    return out;
}

UrlQuery& UrlQuery::add(const QString& name, const QString& value) { return addEncoded(name, percentEncode(value)); }

UrlQuery& UrlQuery::addEncoded(const QString& name, const QByteArray& encodedValue) {
    // Adding a = "x y" and then b = "1" gives a=x%20y&b=1.
    if (!_text.isEmpty()) _text += '&';
    _text += percentEncode(name) + '=' + encodedValue;
    return *this;
}

QByteArray headerSafeFileName(const QString& path) {
    const QByteArray name = headerSafe(path.section(QLatin1Char('/'), -1).toUtf8());
    // A path ending in a slash has an empty last component and is named "file".
    return name.isEmpty() ? QByteArray("file") : name;
}

QUrl buildUrl(const QString& base, const QByteArray& encodedPath, const UrlQuery& query) {
    QByteArray text = base.toUtf8();
    while (text.endsWith('/')) text.chop(1);
    text += encodedPath;
    if (!query.isEmpty()) text += '?' + query.encoded();
    // Strict mode does not repair bad encoding: it gives an invalid URL, so both path and query
    // must arrive encoded.
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

HttpTransport::HttpTransport() = default;
HttpTransport::~HttpTransport() = default;

QNetworkAccessManager& HttpTransport::manager() {
    // Made on first use, so the manager belongs to the thread of the first send.
    if (!_manager) {
        _manager = std::make_unique<QNetworkAccessManager>();
        _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return *_manager;
}

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    QNetworkRequest req(request.url);
    // A redirect therefore comes back as a plain 3xx answer, for which ok() is false.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers) req.setRawHeader(name, value);

    QNetworkReply* raw = nullptr;
    if (request.form) {
        QHttpMultiPart* multipart = buildMultipart(*request.form);
        // Quoted: a boundary may hold "/", "=" or ":", which a bare header parameter may not.
        if (!req.hasRawHeader("Content-Type"))
            req.setRawHeader("Content-Type", "multipart/form-data; boundary=\"" + multipart->boundary() + '"');
        raw = manager().sendCustomRequest(req, request.method, multipart);
        // The manager does not take the form over. As a child of the reply it lives as long as the
        // upload needs it and is deleted with the reply.
        multipart->setParent(raw);
    } else {
        raw = manager().sendCustomRequest(req, request.method, request.body);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);
    // Once the buffer is full Qt stops reading from the connection, so a large answer moves on
    // only as take empties it.
    raw->setReadBufferSize(kReadBufferBytes);

    // Shared by the coroutine and both callbacks, so a late callback still finds it alive.
    auto reading = std::make_shared<Reading>();
    const qint64 okLimit = request.maxBodyBytes;
    const qint64 errorLimit = request.maxErrorBodyBytes;
    auto take = [raw, reading, okLimit, errorLimit] {
        // An aborted reply is closed and must not be read. After a cut, chunks are still read out
        // but dropped.
        const QByteArray chunk = raw->isOpen() ? raw->readAll() : QByteArray();
        if (reading->truncated) return;
        reading->body += chunk;
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The limit follows the status. With a limit of 10, 8 bytes held and 5 more arriving make
        // 13, which is cut to 10 and marked; exactly 10 bytes pass as complete.
        const qint64 limit = status >= 200 && status < 300 ? okLimit : errorLimit;
        if (limit > 0 && reading->body.size() > limit) {
            reading->body.truncate(limit);
            reading->truncated = true;
            // abort() emits signals at once, so it is queued to run outside the readyRead handler.
            // The reply may have finished by then, hence the isRunning check.
            QMetaObject::invokeMethod(
                raw,
                [raw] {
                    if (raw->isRunning()) raw->abort();
                },
                Qt::QueuedConnection);
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);

    QPointer<QNetworkReply> guard(raw);
    auto timer = engine::Scheduler::instance().postDelayed(request.timeout, [guard, reading] {
        if (guard && guard->isRunning()) {
            // Set before the abort, because abort() finishes the reply and the coroutine may
            // resume inside that call and read the flag.
            reading->timedOut = true;
            guard->abort();
        }
    });
    co_await raw;
    timer.cancel();
    // Fetches bytes that no readyRead has delivered yet. This last read can still pass the limit
    // and mark the body as truncated.
    take();

    // Part of an answer is no answer: a time-out or a broken connection is reported as such.
    if (reading->timedOut) throw NetworkException(QStringLiteral("Network error: request timed out"));
    HttpResponse out;
    out.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = raw->error();
    // Qt numbers connection errors below the proxy errors, and those for HTTP statuses above them.
    // A 404 is thus no connection error and is returned as an answer.
    const bool connectionError = error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
    // Cutting the body ends in an abort, which Qt reports as a cancelled operation, so a truncated
    // answer is let through. Status 0 throws even for errors outside the range, such as a refused
    // proxy.
    if (out.status == 0 || (connectionError && !reading->truncated)) throw NetworkException(describe(error));
    out.body = std::move(reading->body);
    out.truncated = reading->truncated;
    out.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    co_return out;
}

} // namespace vesk
