/*
 * Carries out reads and writes on users, dictionary and snippet entries and app config through
 * named prepared statements. The constructor defines the SQL, partly generated from the column
 * lists; the read methods return a Statement for someone else to run, while the others run theirs
 * through _db.run. Client JSON passes through valuesOf, which yields a bit mask of the columns
 * present and their values in list order, so the lists, the generated SQL and the argument lists
 * must agree. Ownership is enforced by binding the caller's id into the statements on user data.
 */
#include "rest_service.h"

#include "access.h"
#include "api_error.h"
#include "auth_service.h"
#include "database.h"
#include "rest_query.h"
#include "http_types.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <cctype>

namespace vesk::backend {
namespace {

using Param = std::optional<std::string>;

struct UserColumn {
    const char* name;
    enum Kind { Text, Bool, Timestamp, Json } kind;
};

// Column order is the order of the statement parameters after the mask. "email" and "verified"
// are not among them: they follow the auth record, whatever a client writes.
const std::vector<UserColumn> kUserColumns = {
    {"name", UserColumn::Text},
    {"picture", UserColumn::Text},
    {"provider", UserColumn::Text},
    {"preferred_language", UserColumn::Text},
    {"created_at", UserColumn::Timestamp},
    {"style_settings", UserColumn::Json},
    {"hot_key_settings", UserColumn::Json},
    {"launch_at_login", UserColumn::Bool},
    {"accessibility_granted", UserColumn::Bool},
    {"signup_platform", UserColumn::Text},
};
// These two bits share the mask with the ten user columns, which take 1 << 0 to 1 << 9, so they
// must stay above those. They have no parameter of their own, since the UPDATE reads both values
// from auth.users.
constexpr int kVerifiedBit = 1 << 20;
constexpr int kEmailBit = 1 << 21;
// Position i is bit 1 << i of the mask and parameter $4 + i of the upsert: word is bit 1 and $4,
// created_at is bit 32 and $9. upsertEntries passes the values by position and must change along
// with this list.
const std::vector<UserColumn> kDictionaryColumns = {
    {"word", UserColumn::Text},       {"replacement", UserColumn::Text}, {"is_replacement", UserColumn::Bool},
    {"is_starred", UserColumn::Bool}, {"is_shared", UserColumn::Bool},   {"created_at", UserColumn::Timestamp},
};
const std::vector<UserColumn> kSnippetColumns = {
    {"trigger", UserColumn::Text}, {"expansion", UserColumn::Text}, {"created_at", UserColumn::Timestamp}};

const char* tableName(EntryTable t) { return t == EntryTable::Dictionary ? "dictionary" : "snippets"; }

ApiError columnNotFound(const std::string& column, const char* table) {
    return ApiError(400, "PGRST204",
                    "Could not find the '" + column + "' column of '" + table + "' in the schema cache");
}

ApiError rowPolicy(const char* table) {
    return ApiError(403, "42501",
                    std::string("new row violates row-level security policy for table \"") + table + "\"");
}

// Checks one JSON value against its column's kind and gives it as text for binding. JSON null
// becomes SQL NULL for every kind, Json included. A number for a Text column is refused; a
// Timestamp need only be a string here, and the database parses it.
Param paramFor(const UserColumn& spec, const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    switch (spec.kind) {
    case UserColumn::Text:
    case UserColumn::Timestamp:
        if (v.is_string()) return v.get<std::string>();
        break;
    case UserColumn::Bool:
        if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
        break;
    case UserColumn::Json: return v.dump();
    }
    throw ApiError(400, "22P02", std::string("invalid input for column ") + spec.name);
}

// The mask of present columns and their values, in the order of the column list.
struct Values {
    int mask = 0;
    std::vector<Param> params;
};

// An absent column and an explicit null both give an empty parameter; only the mask tells them
// apart. For the snippet {"trigger":"x","created_at":null} the mask is 1 + 4 = 5 and the
// parameters are x, NULL, NULL, so expansion is not counted as given.
Values valuesOf(const nlohmann::json& row, const std::vector<UserColumn>& spec) {
    Values v;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        if (row.contains(spec[i].name)) {
            v.mask |= 1 << i;
            v.params.push_back(paramFor(spec[i], row[spec[i].name]));
        } else {
            // The empty slot keeps later values at their positions, since the statements have a
            // fixed number of parameters.
            v.params.emplace_back(std::nullopt);
        }
    }
    return v;
}

// Rows already rendered as JSON objects, as one array.
std::string jsonArray(const std::vector<std::string>& rows) {
    std::string text = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? "," : "") + rows[i];
    return text + "]";
}

// No limit becomes a NULL parameter, which LIMIT in PostgreSQL takes as no limit, so one prepared
// statement covers both cases.
std::optional<std::string> limitParam(std::optional<std::int64_t> limit) {
    if (!limit) return std::nullopt;
    return std::to_string(*limit);
}

// Builds a SET list in which a column changes only if its mask bit is set, so one statement serves
// every combination of columns. With source "$", picture at i = 1 becomes picture = CASE WHEN
// ($2::int & 2) <> 0 THEN $4 ELSE u.picture END. With "EXCLUDED." the new value comes from the row
// proposed for insertion and firstParam is not used.
std::string caseSet(const char* alias, const std::vector<UserColumn>& spec, int firstParam, int maskParam,
                    const char* source) {
    std::string out;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        if (i) out += ", ";
        out += std::string(spec[i].name) + " = CASE WHEN ($" + std::to_string(maskParam) + "::int & "
               + std::to_string(1 << i) + ") <> 0 THEN " + source;
        if (std::string(source) == "$") {
            out += std::to_string(firstParam + static_cast<int>(i));
            if (spec[i].kind == UserColumn::Timestamp) out += "::timestamptz";
            if (spec[i].kind == UserColumn::Json) out += "::jsonb";
            if (spec[i].kind == UserColumn::Bool) out += "::boolean";
        } else {
            out += spec[i].name;
        }
        out += std::string(" ELSE ") + alias + "." + spec[i].name + " END";
    }
    return out;
}

// Statement text built once at start from the fixed column tables above; no request text.
std::string entryUpsertSql(EntryTable table, const std::vector<UserColumn>& spec, bool merge) {
    const std::string t = tableName(table);
    std::string cols = "id, user_id", vals = "$1::uuid, $2::uuid";
    for (std::size_t i = 0; i < spec.size(); ++i) {
        cols += std::string(", ") + spec[i].name;
        // What a new row gets for a column the client left out. An explicit null has its mask bit
        // set and does not reach this default.
        std::string def = spec[i].kind == UserColumn::Text
                              ? (std::string(spec[i].name) == "replacement" ? "NULL" : "''")
                          : spec[i].kind == UserColumn::Bool ? "false"
                                                             : "localtimestamp";
        std::string cast = spec[i].kind == UserColumn::Bool        ? "::boolean"
                           : spec[i].kind == UserColumn::Timestamp ? "::timestamp"
                                                                   : "";
        vals += ", CASE WHEN ($3::int & " + std::to_string(1 << i) + ") <> 0 THEN $" + std::to_string(4 + i) + cast
                + " ELSE " + def + " END";
    }
    std::string sql = "INSERT INTO public." + t + " AS d (" + cols + ") VALUES (" + vals + ")";
    if (merge) {
        // With this WHERE, a conflict with another user's row updates nothing and returns nothing,
        // which upsertEntries reads as a refusal. user_id is not in the SET list, so a merge
        // cannot move a row to another owner.
        sql += " ON CONFLICT (id) DO UPDATE SET " + caseSet("d", spec, 0, 3, "EXCLUDED.")
               + " WHERE d.user_id = EXCLUDED.user_id";
    }
    return sql + " RETURNING row_to_json(d)::text AS row";
}

} // namespace

// The methods below refer to these statements by name, so a name changed here must change there
// too. The table reads give a single row with the whole JSON array as text, coalesce turning no
// rows into []; writes with RETURNING give one JSON object per row.
RestService::RestService(Database& db) : _db(db) {
    db.define("rest_users_select", R"SQL(
    SELECT coalesce(json_agg(row_to_json(u)), '[]')::text AS rows FROM (
      SELECT * FROM public.users WHERE id = $1::uuid AND ($2::uuid IS NULL OR id = $2::uuid) LIMIT $3::bigint) u)SQL");
    // With ten user columns at $3 to $12, the id filter is $13 and the flag $14. Both move with
    // the size of the list, so updateUsers passes them last.
    const std::string idParam = "$" + std::to_string(3 + kUserColumns.size());
    const std::string onlyNewParam = "$" + std::to_string(4 + kUserColumns.size());
    db.define("rest_users_update",
              "UPDATE public.users u SET " + caseSet("u", kUserColumns, 3, 2, "$")
                  + ", verified = CASE WHEN ($2::int & " + std::to_string(kVerifiedBit)
                  + ") <> 0 THEN EXISTS (SELECT 1 FROM auth.users a WHERE a.id = u.id"
                    " AND a.email_confirmed_at IS NOT NULL) ELSE u.verified END"
                    ", email = CASE WHEN ($2::int & "
                  + std::to_string(kEmailBit)
                  + ") <> 0 THEN (SELECT a.email FROM auth.users a WHERE a.id = u.id) ELSE u.email END"
                    " WHERE u.id = $1::uuid AND ("
                  + idParam + "::uuid IS NULL OR u.id = " + idParam
                  + "::uuid)"
                    " AND (NOT "
                  + onlyNewParam + "::boolean OR u.signup_platform IS NULL) RETURNING row_to_json(u)::text AS row");
    for (auto table : {EntryTable::Dictionary, EntryTable::Snippets}) {
        const std::string t = tableName(table);
        const auto& spec = table == EntryTable::Dictionary ? kDictionaryColumns : kSnippetColumns;
        db.define("rest_" + t + "_select",
                  "SELECT coalesce(json_agg(row_to_json(d)), '[]')::text AS rows FROM (SELECT * FROM public." + t
                      + " WHERE user_id = $1::uuid AND ($2::uuid IS NULL OR user_id = $2::uuid)"
                        " AND ($3::uuid IS NULL OR id = $3::uuid) LIMIT $4::bigint) d");
        db.define("rest_" + t + "_upsert", entryUpsertSql(table, spec, true));
        db.define("rest_" + t + "_insert", entryUpsertSql(table, spec, false));
        db.define("rest_" + t + "_delete",
                  "DELETE FROM public." + t
                      + " d WHERE d.user_id = $1::uuid AND d.id = $2::uuid"
                        " AND ($3::uuid IS NULL OR d.user_id = $3::uuid) RETURNING row_to_json(d)::text AS row");
    }
    db.define("rest_app_config_select", R"SQL(
    SELECT coalesce(json_agg(json_build_object('key', c.key, 'value', c.value)), '[]')::text AS rows FROM (
      SELECT key, value FROM public.app_config WHERE ($1::text[] IS NULL OR key = ANY($1::text[]))
      ORDER BY key LIMIT $2::bigint) c)SQL");
    db.define("rest_app_config_write", R"SQL(
    INSERT INTO public.app_config (key, value) VALUES ($1, $2)
    ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value)SQL");
    db.define("rpc_email_exists", "SELECT EXISTS (SELECT 1 FROM auth.users WHERE email = $1) AS answer");
    // For an unknown email the subquery gives NULL, which coalesce turns into false.
    db.define(
        "rpc_is_email_verified",
        "SELECT coalesce((SELECT email_confirmed_at IS NOT NULL FROM auth.users WHERE email = $1), false) AS answer");
    // Adding inside one UPDATE keeps simultaneous calls from overwriting each other's sums. The
    // object is rebuilt from these three keys: a missing one counts as 0, and a new counter has to
    // be listed here to survive the next call.
    db.define("rpc_increment_user_stats", R"SQL(
    UPDATE public.users SET lifetime = jsonb_build_object(
      'totalSeconds', coalesce((lifetime->>'totalSeconds')::bigint, 0) + $2::bigint,
      'totalWords', coalesce((lifetime->>'totalWords')::bigint, 0) + $3::bigint,
      'savedSeconds', coalesce((lifetime->>'savedSeconds')::bigint, 0) + $4::bigint)
    WHERE id = $1::uuid)SQL");
}

// Only describes the read; without a signed-in caller there is no statement to run. The parameters
// follow the order $1 to $3 of rest_users_select, where an id other than the caller's gives an
// empty array.
std::optional<Statement> RestService::usersRead(const Caller& caller, const std::optional<std::string>& id,
                                                std::optional<std::int64_t> limit) {
    if (!caller.signedIn) return std::nullopt;
    return Statement{"rest_users_select", {caller.userId, id, limitParam(limit)}};
}

// Checks every key before touching the database, so one bad key changes nothing. An id that is not
// the caller's, or a signup_platform already set when onlyWithoutSignupPlatform is true, gives [].
// An empty patch has mask 0: each column is set to its present value and the row comes back.
std::string RestService::updateUsers(const Caller& caller, const nlohmann::json& patch,
                                     const std::optional<std::string>& id, bool onlyWithoutSignupPlatform) {
    if (!caller.signedIn) throw ApiError(401, "42501", "permission denied for table users");
    if (!patch.is_object()) throw ApiError(400, "PGRST102", "Request body must be a JSON object");
    int fromAuthBits = 0;
    for (const auto& [key, value] : patch.items()) {
        if (key == "role" || key == "lifetime" || key == "id") {
            throw ApiError(403, "42501", "permission denied to write column \"" + key + "\" of table \"users\"");
        }
        // Both follow the auth record; whatever the client says is not taken.
        if (key == "verified" || key == "email") {
            fromAuthBits |= key == "verified" ? kVerifiedBit : kEmailBit;
            continue;
        }
        if (std::none_of(kUserColumns.begin(), kUserColumns.end(),
                         [&key = key](const UserColumn& s) { return key == s.name; })) {
            throw columnNotFound(key, "users");
        }
    }
    const Values v = valuesOf(patch, kUserColumns);
    std::vector<std::string> rows;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        // The values are spelled out in the order of kUserColumns; a column added there needs one
        // more argument here, before id.
        const auto r = t.exec_prepared("rest_users_update", caller.userId, v.mask | fromAuthBits, v.params[0],
                                       v.params[1], v.params[2], v.params[3], v.params[4], v.params[5], v.params[6],
                                       v.params[7], v.params[8], v.params[9], id, onlyWithoutSignupPlatform);
        for (const auto& row : r) rows.push_back(row["row"].as<std::string>());
    });
    return jsonArray(rows);
}

std::optional<Statement> RestService::entriesRead(EntryTable table, const Caller& caller,
                                                  const std::optional<std::string>& userId,
                                                  const std::optional<std::string>& id,
                                                  std::optional<std::int64_t> limit) {
    if (!caller.signedIn) return std::nullopt;
    return Statement{std::string("rest_") + tableName(table) + "_select", {caller.userId, userId, id, limitParam(limit)}};
}

// Checks all rows and collects their values first, then writes, so bad input in the last row is
// found before the first is sent. With merge, a row the caller already owns is updated in the
// columns given; without it, an id already in use is an error from the database.
std::string RestService::upsertEntries(EntryTable table, const Caller& caller, const nlohmann::json& body, bool merge) {
    const char* name = tableName(table);
    if (!caller.signedIn) throw ApiError(401, "42501", std::string("permission denied for table ") + name);
    const auto& spec = table == EntryTable::Dictionary ? kDictionaryColumns : kSnippetColumns;
    nlohmann::json rows = body.is_array() ? body : nlohmann::json::array({body});
    if (rows.empty() || rows.size() > 1000) throw ApiError(400, "PGRST102", "Expected one to 1000 rows");
    struct Prepared {
        std::string id;
        Values values;
    };
    std::vector<Prepared> prepared;
    for (const auto& row : rows) {
        if (!row.is_object()) throw ApiError(400, "PGRST102", "Each row must be a JSON object");
        for (const auto& [key, value] : row.items()) {
            if (key == "id" || key == "user_id") continue;
            if (std::none_of(spec.begin(), spec.end(), [&key = key](const UserColumn& s) { return key == s.name; })) {
                throw columnNotFound(key, name);
            }
        }
        if (!row.contains("id") || !row["id"].is_string()) {
            throw ApiError(400, "23502", std::string("null value in column \"id\" of relation \"") + name + "\"");
        }
        // user_id may be absent or null, since the statement is given the caller's own id in
        // either case; a different one is refused, not replaced.
        if (row.contains("user_id") && !row["user_id"].is_null()) {
            if (!row["user_id"].is_string()
                || asciiLower(row["user_id"].get<std::string>()) != asciiLower(caller.userId)) {
                throw rowPolicy(name);
            }
        }
        prepared.push_back({row["id"].get<std::string>(), valuesOf(row, spec)});
    }
    std::vector<std::string> out;
    const std::string statement = std::string("rest_") + name + (merge ? "_upsert" : "_insert");
    auto writeAll = [&](pqxx::transaction_base& t) {
        for (const auto& p : prepared) {
            const auto& v = p.values.params;
            const pqxx::result r =
                table == EntryTable::Dictionary
                    ? t.exec_prepared(statement, p.id, caller.userId, p.values.mask, v[0], v[1], v[2], v[3], v[4], v[5])
                    : t.exec_prepared(statement, p.id, caller.userId, p.values.mask, v[0], v[1], v[2]);
            // No row back: the id belongs to someone else's row, which stays as it was.
            if (r.empty()) throw rowPolicy(name);
            out.push_back(r[0]["row"].as<std::string>());
        }
    };
    _db.run([&](pqxx::connection& c) {
        // One statement is all or nothing by itself, without the round trips of a transaction.
        if (prepared.size() == 1) {
            pqxx::nontransaction t(c);
            writeAll(t);
            return;
        }
        // An exception from writeAll skips commit(), and the destructor of pqxx::work then rolls
        // back, so a refusal of the third row undoes the first two.
        pqxx::work t(c);
        writeAll(t);
        t.commit();
    });
    return jsonArray(out);
}

// A caller who is not signed in gets the same [] as for an id that matches nothing. userId can
// only narrow the match, as the statement also demands the caller's own id.
std::string RestService::deleteEntries(EntryTable table, const Caller& caller, const std::string& id,
                                       const std::optional<std::string>& userId) {
    if (!caller.signedIn) return "[]";
    std::vector<std::string> rows;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        for (const auto& row :
             t.exec_prepared(std::string("rest_") + tableName(table) + "_delete", caller.userId, id, userId)) {
            rows.push_back(row["row"].as<std::string>());
        }
    });
    return jsonArray(rows);
}

// No list leaves $1 NULL and reads every key, while an empty list becomes {} and reads none.
Statement RestService::appConfigRead(const std::optional<std::vector<std::string>>& keys,
                                     std::optional<std::int64_t> limit) {
    return Statement{"rest_app_config_select", {keys ? Param(textArrayLiteral(*keys)) : std::nullopt, limitParam(limit)}};
}

// Creates the key or replaces its value. exec_prepared0 throws if rows come back, so the statement
// must stay without RETURNING.
void RestService::writeAppConfig(const std::string& key, const std::string& value) {
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        t.exec_prepared0("rest_app_config_write", key, value);
    });
}

// SQL compares the email exactly, so it goes through normaliseEmail first. SELECT EXISTS yields
// exactly one row, as exec_prepared1 demands.
bool RestService::emailExists(const std::string& email) {
    bool out = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        out = t.exec_prepared1("rpc_email_exists", AuthService::normaliseEmail(email))["answer"].as<bool>();
    });
    return out;
}

// False means either no account with this email or one not yet confirmed.
bool RestService::isEmailVerified(const std::string& email) {
    bool out = false;
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        out = t.exec_prepared1("rpc_is_email_verified", AuthService::normaliseEmail(email))["answer"].as<bool>();
    });
    return out;
}

// Checks the owner and the numbers before the single update. The user_id in args is only compared;
// the statement gets caller.userId. A counter left out adds 0, and if public.users has no row for
// the caller nothing changes and no error is raised.
void RestService::incrementUserStats(const Caller& caller, const nlohmann::json& args) {
    if (!caller.signedIn) throw ApiError(401, "42501", "permission denied for function increment_user_stats");
    if (!args.contains("user_id") || !args["user_id"].is_string()
        || asciiLower(args["user_id"].get<std::string>()) != asciiLower(caller.userId)) {
        throw ApiError(403, "42501", "statistics can only be added to the caller's own account");
    }
    std::int64_t n[3] = {0, 0, 0};
    const char* keys[3] = {"duration_seconds", "words", "saved_seconds"};
    for (int i = 0; i < 3; ++i) {
        if (!args.contains(keys[i])) continue;
        const auto& v = args[keys[i]];
        if (!v.is_number_integer()) throw ApiError(400, "22023", std::string(keys[i]) + " must be a whole number");
        // The JSON library keeps parsed non-negative numbers as unsigned, so the two forms need
        // separate tests. 9223372036854775808 does not fit the signed type read below and is
        // refused here, as is -1.
        const bool outOfRange = v.is_number_unsigned() ? v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                                                       : v.get<std::int64_t>() < 0;
        if (outOfRange) throw ApiError(400, "22023", std::string(keys[i]) + " must not be negative");
        n[i] = v.get<std::int64_t>();
    }
    _db.run([&](pqxx::connection& c) {
        pqxx::nontransaction t(c);
        t.exec_prepared0("rpc_increment_user_stats", caller.userId, n[0], n[1], n[2]);
    });
}

} // namespace vesk::backend
