/*
 * Collects a table request through chained calls, then sends it and decodes the answer. The calls
 * only record method, body, filters and limit; request() assembles them into a URL, headers and
 * body. execute and maybeSingle both send through run, which leaves the decoding to
 * parsePostgrestAnswer. Errors of the service and unreadable answers surface as
 * PostgrestException.
 */
#include "app/remote/postgrest_query.h"

#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

using nlohmann::ordered_json;

QCoro::Task<ordered_json> run(SupabaseClient* client, HttpRequest request) {
    auto sending = client->send(std::move(request));
    const HttpResponse response = co_await sending;
    co_return parsePostgrestAnswer(response);
}

} // namespace

ordered_json parsePostgrestAnswer(const HttpResponse& response) {
    if (!response.ok()) {
        const ErrorBody e = parseErrorBody(response);
        throw PostgrestException(e.message, response.status, e.code, e.details, e.hint);
    }
    // A success may have no body, as writes with return=minimal do; it gives a JSON null.
    if (response.body.trimmed().isEmpty()) return ordered_json();
    auto j = ordered_json::parse(response.body.toStdString(), nullptr, false);
    if (j.is_discarded()) {
        // The status passed on here is a 2xx one, so callers must tell this case by its code.
        throw PostgrestException(QStringLiteral("Unexpected answer from the REST service"), response.status,
                                 QStringLiteral("unexpected_response"), {}, {});
    }
    return j;
}

PostgrestQuery::PostgrestQuery(SupabaseClient& client, QString table) : _client(&client), _table(std::move(table)) {}

PostgrestQuery& PostgrestQuery::select(const QString& columns) {
    _method = "GET";
    _select = columns;
    return *this;
}

PostgrestQuery& PostgrestQuery::update(const ordered_json& values) {
    _method = "PATCH";
    _body = values.dump();
    _prefer = "return=minimal";
    return *this;
}

PostgrestQuery& PostgrestQuery::upsert(const ordered_json& rows, const QString& onConflict) {
    _method = "POST";
    _body = rows.dump();
    _onConflict = onConflict;
    // Rows that collide on the conflict columns are merged into the existing ones instead of
    // failing.
    _prefer = "resolution=merge-duplicates,return=minimal";
    return *this;
}

PostgrestQuery& PostgrestQuery::remove() {
    // request() adds no row condition of its own, so for a delete or an update the caller's
    // filters must pick the rows.
    _method = "DELETE";
    _prefer = "return=minimal";
    return *this;
}

PostgrestQuery& PostgrestQuery::eq(const QString& column, const QString& value) {
    // The operator stays readable and only the value is encoded: "a&b" becomes eq.a%26b and cannot
    // start another parameter.
    _filters.addEncoded(column, "eq." + percentEncode(value));
    return *this;
}

PostgrestQuery& PostgrestQuery::isNull(const QString& column) {
    _filters.addEncoded(column, "is.null");
    return *this;
}

PostgrestQuery& PostgrestQuery::in(const QString& column, const QStringList& values) {
    QString list = QStringLiteral("(");
    for (qsizetype i = 0; i < values.size(); ++i) {
        QString v = values[i];
        // Backslashes go first; the other way round, those added before quotes would be doubled.
        // The values a and b"c give ("a","b\"c"), where the quotes keep a comma inside a value
        // from splitting it. An empty list gives ().
        v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        list += (i > 0 ? QStringLiteral(",\"") : QStringLiteral("\"")) + v + QLatin1Char('"');
    }
    list += QLatin1Char(')');
    _filters.addEncoded(column, "in." + percentEncode(list));
    return *this;
}

PostgrestQuery& PostgrestQuery::limit(int count) {
    _limit = count;
    return *this;
}

HttpRequest PostgrestQuery::request() const {
    UrlQuery q;
    if (_method == "GET") q.add(QStringLiteral("select"), _select.isEmpty() ? QStringLiteral("*") : _select);
    if (!_onConflict.isEmpty()) q.add(QStringLiteral("on_conflict"), _onConflict);
    QByteArray text = q.encoded();
    // Each piece brings its own "&" only when something precedes it. Selecting id with eq("id",
    // "7") and limit(1) gives select=id&id=eq.7&limit=1.
    if (!_filters.isEmpty()) text += (text.isEmpty() ? "" : "&") + _filters.encoded();
    if (_limit) text += (text.isEmpty() ? "" : "&") + QByteArray("limit=") + QByteArray::number(*_limit);
    HttpRequest r;
    r.method = _method;
    QByteArray url = (_client->url() + QStringLiteral("/rest/v1/")).toUtf8() + encodeSegment(_table);
    if (!text.isEmpty()) url += '?' + text;
    r.url = QUrl::fromEncoded(url, QUrl::StrictMode);
    r.headers.emplace_back("Accept", "application/json");
    if (!_prefer.isEmpty()) r.headers.emplace_back("Prefer", _prefer);
    // An empty text means no body was recorded, since even an empty JSON object dumps as {}.
    if (!_body.empty()) {
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = QByteArray::fromStdString(_body);
    }
    return r;
}

// The request is complete before run starts, so the query object need not outlive this call. A
// refused table name throws right here, not from the task.
QCoro::Task<ordered_json> PostgrestQuery::execute() const { return run(_client, request()); }

QCoro::Task<ordered_json> PostgrestQuery::maybeSingle() const {
    auto running = run(_client, request());
    auto rows = co_await running;
    // No row gives null and one row is returned without its array. Several rows throw, and so does
    // an answer that is not an array, which is reported as 0 rows.
    if (rows.is_array() && rows.empty()) co_return ordered_json();
    if (rows.is_array() && rows.size() == 1) co_return rows[0];
    throw PostgrestException(QStringLiteral("JSON object requested, multiple (or no) rows returned"), 406,
                             QStringLiteral("PGRST116"),
                             QStringLiteral("The result contains %1 rows").arg(rows.is_array() ? rows.size() : 0), {});
}

} // namespace vesk
