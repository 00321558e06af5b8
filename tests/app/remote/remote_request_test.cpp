// Requests as they go on the wire, built without a server.
#include "remote_test_support.h"

#include "app/remote/backend_exception.h"
#include "app/remote/http_transport.h"
#include "app/remote/pkce.h"
#include "app/remote/supabase_client.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using nlohmann::ordered_json;
using vesk::PostgrestQuery;

namespace {

// Nothing listens on port 9 of the loopback; no test here sends anything.
vesk::AuthClientOptions offline() { return {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("anon")}; }

// Names are compared byte for byte, case included, and the first match wins. An absent header
// gives an empty QByteArray, which equals QByteArray(""), so a row that expects "" passes when the
// request has no such header.
QByteArray header(const vesk::HttpRequest& r, const QByteArray& name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return {};
}

} // namespace

TEST(PkceTest, ChallengeIsBase64UrlOfSha256) {
    // RFC 7636, appendix B.
    EXPECT_EQ(vesk::Pkce::challengeS256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(PkceTest, VerifiersAreFreshAndUnreserved) {
    std::set<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString v = vesk::Pkce::generateVerifier();
        // 43 is the shortest verifier RFC 7636 allows, and the length that 32 bytes take in Base64
        // without padding.
        ASSERT_EQ(v.size(), 43);
        for (QChar c : v) EXPECT_TRUE(c.isLetterOrNumber() || c == '-' || c == '_') << v.toStdString();
        seen.insert(v);
    }
    // The set drops duplicates, so 20 entries mean that no two of the 20 verifiers were equal.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(RestRequestTest, FiltersAndWritesAreEncodedAsSent) {
    vesk::SupabaseClient client(offline());
    struct Case {
        const char* name;
        // A callable instead of a finished query, so each query is built inside the loop under its
        // own trace. The lambdas capture client and row by reference, so both must be declared
        // before the table and outlive it.
        std::function<PostgrestQuery()> build;
        const char* method;
        const char* url;
        const char* prefer;
        const char* body;
    };
    // ordered_json keeps the keys in insertion order, which lets the upsert case compare the body
    // as exact text.
    const ordered_json row{{"id", "e1"}, {"word", "Vesk"}};
    // Query parameters are expected in the order of the chained calls. The operator and its dot
    // stay readable while the value is percent-encoded: eq("id", "u 1") becomes id=eq.u%201.
    const Case cases[] = {
        {"select one row", [&] { return client.from("users").select().eq("id", "u 1").limit(1); }, "GET",
         "http://127.0.0.1:9/rest/v1/users?select=%2A&id=eq.u%201&limit=1", "", ""},
        {"whole table", [&] { return client.from("app_config").select(); }, "GET",
         "http://127.0.0.1:9/rest/v1/app_config?select=%2A", "", ""},
        {"a value cannot add a filter",
         [&] { return client.from("snippets").remove().eq("id", "a&user_id=eq.other").eq("user_id", "me"); }, "DELETE",
         "http://127.0.0.1:9/rest/v1/snippets?id=eq.a%26user_id%3Deq.other&user_id=eq.me", "return=minimal", ""},
        {"reserved characters", [&] { return client.from("dictionary").select().eq("user_id", "x,y(z)+%#\xC3\xA9"); },
         "GET", "http://127.0.0.1:9/rest/v1/dictionary?select=%2A&user_id=eq.x%2Cy%28z%29%2B%25%23%C3%A9", "", ""},
        {"quoted list",
         [&] {
             // Each item is put in double quotes and an inner quote gets a backslash, then the
             // whole list is percent-encoded. So a"b,c) becomes "a\"b,c)" and then
             // %22a%5C%22b%2Cc%29%22. The comma between items is also sent as %2C, so the quotes
             // alone tell it from a comma within an item.
             return client.from("app_config").select("key,value").in("key", {"groq_api_key", "a\"b,c)"});
         },
         "GET",
         "http://127.0.0.1:9/rest/v1/"
         "app_config?select=key%2Cvalue&key=in.%28%22groq_api_key%22%2C%22a%5C%22b%2Cc%29%22%29",
         "", ""},
        {"update where null",
         [&] {
             // The two filters must both hold, so the row is written only while signup_platform is
             // still null. isNull() has to send is.null, because eq.null would compare with a
             // value.
             return client.from("users")
                 .update(ordered_json{{"signup_platform", "macos"}})
                 .eq("id", "u1")
                 .isNull("signup_platform");
         },
         "PATCH", "http://127.0.0.1:9/rest/v1/users?id=eq.u1&signup_platform=is.null", "return=minimal",
         R"({"signup_platform":"macos"})"},
        {"upsert on id", [&] { return client.from("dictionary").upsert(row, "id"); }, "POST",
         "http://127.0.0.1:9/rest/v1/dictionary?on_conflict=id", "resolution=merge-duplicates,return=minimal",
         R"({"id":"e1","word":"Vesk"})"},
        {"table name is one segment", [&] { return client.from("../auth/v1/user").select(); }, "GET",
         "http://127.0.0.1:9/rest/v1/..%2Fauth%2Fv1%2Fuser?select=%2A", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vesk::HttpRequest r = c.build().request();
        EXPECT_EQ(r.method, QByteArray(c.method));
        // toEncoded() keeps the percent escapes. The default toString() decodes some of them,
        // which could hide an encoding difference.
        EXPECT_EQ(r.url.toEncoded(), QByteArray(c.url));
        // The select rows expect no Prefer value, update and delete expect return=minimal, and
        // upsert puts resolution=merge-duplicates before it.
        EXPECT_EQ(header(r, "Prefer"), QByteArray(c.prefer));
        EXPECT_EQ(r.body, QByteArray(c.body));
    }
}

// A slash separates segments and stays as it is, while a space, "?" and "#" within a segment are
// escaped, since the last two would otherwise start a query or a fragment. The names "..a" and
// "b.." pass because dots matter only when they make up the whole segment.
TEST(StorageUrlTest, ObjectPathsKeepTheirSlashesOnly) {
    vesk::SupabaseClient client(offline());
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"v1/0a1b.wav", "http://127.0.0.1:9/storage/v1/object/public/voice-greetings/v1/0a1b.wav"},
        {"v1/a b?c#d.wav", "http://127.0.0.1:9/storage/v1/object/public/voice-greetings/v1/a%20b%3Fc%23d.wav"},
        {"..a/b..", "http://127.0.0.1:9/storage/v1/object/public/voice-greetings/..a/b.."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.storage().from("voice-greetings").getPublicUrl(c.path), QString::fromLatin1(c.url)) << c.path;
    }
    // A URL turns "%2E%2E" back into "..", so dot segments are refused outright.
    for (const char* path : {"../../auth/v1/user", "v1/./x", "v1/.."}) {
        // The paths place a dot segment at the start, in the middle and at the end, so a check of
        // the beginning alone would not be enough.
        EXPECT_THROW((void)client.storage().from("voice-greetings").getPublicUrl(path), vesk::BackendException) << path;
    }
}

TEST(ErrorBodyTest, EveryShapeOfTheServiceGivesMessageAndCode) {
    const struct {
        const char* body;
        int status;
        const char* message;
        const char* code;
        const char* details;
    } cases[] = {
        {R"({"code":400,"error_code":"email_not_confirmed","msg":"Email not confirmed"})", 400, "Email not confirmed",
         "email_not_confirmed", ""},
        {R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})", 400,
         "Invalid Refresh Token: Already Used", "invalid_grant", ""},
        {R"({"code":"23505","message":"duplicate key","details":"Key (id) exists.","hint":null})", 409, "duplicate key",
         "23505", "Key (id) exists."},
        {R"({"code":"user_already_exists","message":"User already registered","details":null,"hint":null})", 422,
         "User already registered", "user_already_exists", ""},
        {"<html>Bad gateway</html>", 502, "Request failed with status 502", "", ""},
    };
    for (const auto& c : cases) {
        // When "code" is a number beside an "error_code", the text of "error_code" is expected. In
        // the "error" shape, "error" is the code and "error_description" the message. A null
        // "details" becomes empty text. The HTML body is labelled as JSON too, so the message
        // built from the status has to come from the failed parse, not from the content type.
        const auto e = vesk::parseErrorBody({c.status, c.body, "application/json"});
        EXPECT_EQ(e.message, QString::fromLatin1(c.message)) << c.body;
        EXPECT_EQ(e.code, QString::fromLatin1(c.code)) << c.body;
        EXPECT_EQ(e.details, QString::fromLatin1(c.details)) << c.body;
    }
}
