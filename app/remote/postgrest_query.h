#pragma once

#include "app/remote/http_transport.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SupabaseClient;

// The JSON of a REST answer (null when empty); an error answer is thrown as PostgrestException.
[[nodiscard]] nlohmann::ordered_json parsePostgrestAnswer(const HttpResponse& response);

// One request to a REST table: client.from("users").select().eq("id", uid).limit(1).maybeSingle().
// Every column and value is percent-encoded into its filter, so no value can add another filter.
class PostgrestQuery {
public:
    PostgrestQuery(SupabaseClient& client, QString table);

    PostgrestQuery& select(const QString& columns = QStringLiteral("*"));
    // Changes the given columns of the matching rows.
    PostgrestQuery& update(const nlohmann::ordered_json& values);
    // Inserts the row or rows, merging with an existing row of the same key.
    PostgrestQuery& upsert(const nlohmann::ordered_json& rows, const QString& onConflict = {});
    PostgrestQuery& remove();

    PostgrestQuery& eq(const QString& column, const QString& value);
    PostgrestQuery& isNull(const QString& column);
    // column=in.("a","b"): each value quoted, so commas and parentheses stay inside it.
    PostgrestQuery& in(const QString& column, const QStringList& values);
    PostgrestQuery& limit(int count);

    // The rows of a select (a JSON array), null for a write.
    QCoro::Task<nlohmann::ordered_json> execute() const;
    // The one row of a select, or null; more than one row is an error.
    QCoro::Task<nlohmann::ordered_json> maybeSingle() const;

    // The request as it will be sent, without the key headers.
    [[nodiscard]] HttpRequest request() const;

private:
    SupabaseClient* _client;
    QString _table;
    QByteArray _method = "GET";
    QString _select;
    UrlQuery _filters;
    std::optional<int> _limit;
    QString _onConflict;
    QByteArray _prefer;
    std::string _body;
};

} // namespace vesk
