#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;
namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// A multipart/form-data body, built when the request goes out: text fields first, then
// the files, each read from disk (path) or from memory (data) while it is sent.
struct MultipartForm {
    struct Field {
        QByteArray name;
        QByteArray value;
    };
    struct File {
        QByteArray name;
        QString fileName; // made safe for the header's quoted text
        QByteArray contentType = "application/octet-stream";
        QString path;    // streamed from here when set
        QByteArray data; // otherwise the content
    };
    std::vector<Field> fields;
    std::vector<File> files;
    // Empty: a random one for each send.
    QByteArray boundary;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Sent instead of the body when set.
    std::optional<MultipartForm> form;
    // Whole-response limit, measured on the scheduler's clock: an answer that has not fully
    // arrived by then is aborted, however steadily its bytes trickle in.
    std::chrono::milliseconds timeout{60'000};
    // Bodies beyond these sizes are cut there and the rest is not read (0: no limit); the
    // second applies to answers outside 200-299.
    qint64 maxBodyBytes = 0;
    qint64 maxErrorBodyBytes = 0;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    // The body reached its limit and the rest was not read.
    bool truncated = false;
    [[nodiscard]] bool ok() const { return status >= 200 && status < 300; }
};

// The fields of the service's error answers, whichever of its shapes was sent.
struct ErrorBody {
    QString message;
    QString code;
    QString details;
    QString hint;
};
[[nodiscard]] ErrorBody parseErrorBody(const HttpResponse& response);

// Percent-encodes everything but the unreserved characters, so a value can never
// add a parameter, a filter or a path segment.
[[nodiscard]] QByteArray percentEncode(const QString& value, const QByteArray& alsoEncode = {});
// One path segment, slashes encoded too; "." and ".." are refused (BackendException).
[[nodiscard]] QByteArray encodeSegment(const QString& segment);
// Each segment of a slash-separated object path encoded on its own.
[[nodiscard]] QByteArray encodePath(const QString& path);

// name=value pairs, encoded as they are added.
class UrlQuery {
public:
    UrlQuery& add(const QString& name, const QString& value);
    // A value the caller has already encoded (a filter such as eq.<encoded>).
    UrlQuery& addEncoded(const QString& name, const QByteArray& encodedValue);
    [[nodiscard]] bool isEmpty() const { return _text.isEmpty(); }
    [[nodiscard]] const QByteArray& encoded() const { return _text; }

private:
    QByteArray _text;
};

// The last component of a path, with the characters that could end a quoted header value replaced.
[[nodiscard]] QByteArray headerSafeFileName(const QString& path);

// base + path (already encoded) + query.
[[nodiscard]] QUrl buildUrl(const QString& base, const QByteArray& encodedPath, const UrlQuery& query = {});

// HTTP on the event loop. Redirects are never followed, so keys and tokens go only
// where they were addressed.
class HttpTransport {
public:
    HttpTransport();
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The answer, whatever its status; throws NetworkException when there is none, when it
    // did not fully arrive in time or when the connection broke while it came in.
    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    QNetworkAccessManager& manager();
    std::unique_ptr<QNetworkAccessManager> _manager;
};

} // namespace vesk
