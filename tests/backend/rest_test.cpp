/*
 * Sends real HTTP requests to the backend and checks the status, the body and what is stored
 * afterwards. The REST tests start from an Api object, and those that need a caller sign up fresh
 * users and pass the access token from the session with each call. A write that matches no row
 * still answers 204, so ownership tests read the row back with its owner's token instead of
 * relying on the status. Rows outlive single requests, so within a test the order of calls
 * matters: defaults are checked before they are patched, and conflicts after the first insert. The
 * two database tests at the end start a cluster and service of their own, because they restart or
 * stop PostgreSQL underneath it.
 */
#include "backend_test_support.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "backend/src/http_types.h"

namespace vesk::backend::test {
namespace {

// Two signed-up users' session answers, kept whole. The accessors read fields a successful session
// must hold; on a const json a missing key is not created, so a Pair is only usable if both
// sign-ups succeeded.
struct Pair {
    json a, b;
    std::string aId() const { return a["user"]["id"]; }
    std::string bId() const { return b["user"]["id"]; }
    std::string aToken() const { return a["access_token"]; }
    std::string bToken() const { return b["access_token"]; }
};

// The suffix keeps the two users apart and also ends up in their names: the tag "users" gives
// "usersa", which a test below compares literally.
Pair twoUsers(Api& api, const std::string& tag) { return {api.newUser(tag + "a"), api.newUser(tag + "b")}; }

// Reads a row as the holder of the token sees it, so a row hidden from that caller comes back as a
// null json. Indexing that null by a key gives null again, which makes the caller's comparison
// fail instead of crashing. EXPECT is used because ASSERT cannot return from a function that
// yields a value.
json row(Api& api, const std::string& token, const std::string& id) {
    const auto r = api.call("GET", "/rest/v1/users?select=*&id=eq." + id, nullptr, token);
    EXPECT_EQ(r.status, 200) << r.body;
    const auto rows = parse(r);
    return rows.empty() ? json() : rows[0];
}

TEST(BackendRest, UsersRowsBelongToTheirOwner) {
    Api api;
    const auto p = twoUsers(api, "users");
    auto r = api.call("GET", "/rest/v1/users?select=*&id=eq." + p.aId(), nullptr, p.aToken(),
                      {{"Accept", "application/vnd.pgrst.object+json"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r)["id"], p.aId());
    // Someone else's row, or no token: an empty answer, not an error.
    EXPECT_EQ(parse(api.call("GET", "/rest/v1/users?select=*&id=eq." + p.bId(), nullptr, p.aToken())), json::array());
    EXPECT_EQ(parse(api.call("GET", "/rest/v1/users?select=*&id=eq." + p.aId())), json::array());
    // Asking for a single object changes the answer for no match: where the plain read gives an
    // empty array, this one cannot produce an object and gives 406.
    r = api.call("GET", "/rest/v1/users?select=*&id=eq." + p.bId(), nullptr, p.aToken(),
                 {{"Accept", "application/vnd.pgrst.object+json"}});
    EXPECT_EQ(r.status, 406);
    EXPECT_EQ(parse(r)["code"], "PGRST116");
    // Has to run before the PATCH below, as it pins the default "auto" that a new user starts
    // with.
    r = api.call("GET", "/rest/v1/users?select=name,preferred_language&id=eq." + p.aId(), nullptr, p.aToken());
    EXPECT_EQ(parse(r), json::parse(R"([{"name": "usersa", "preferred_language": "auto"}])"));

    r = api.call("PATCH", "/rest/v1/users?id=eq." + p.aId(), {{"preferred_language", "de"}}, p.aToken());
    EXPECT_EQ(r.status, 204) << r.body;
    // The filter names B's row but the token is A's, so nothing matches and the answer is still
    // 204. Only the read with B's token, which must still show "auto", proves that nothing was
    // written.
    r = api.call("PATCH", "/rest/v1/users?id=eq." + p.bId(), {{"preferred_language", "fr"}}, p.aToken());
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(row(api, p.aToken(), p.aId())["preferred_language"], "de");
    EXPECT_EQ(row(api, p.bToken(), p.bId())["preferred_language"], "auto");
    // With return=representation a PATCH answers the changed rows as an array instead of an empty
    // 204, hence the index 0 below.
    r = api.call("PATCH", "/rest/v1/users?id=eq." + p.aId(),
                 {{"hot_key_settings", {{"dictationShortcut", "alt_right"}}}}, p.aToken(),
                 {{"Prefer", "return=representation"}});
    EXPECT_EQ(parse(r)[0]["hot_key_settings"]["dictationShortcut"], "alt_right");

    // Server-owned columns.
    for (const auto& [column, value] : std::vector<std::pair<std::string, json>>{
             {"role", "admin"}, {"lifetime", {{"totalWords", 1000000}}}, {"id", p.bId()}}) {
        // One column per request, so that the refusal of one cannot hide that another was
        // accepted.
        r = api.call("PATCH", "/rest/v1/users?id=eq." + p.aId(), {{column, value}}, p.aToken());
        EXPECT_EQ(r.status, 403) << column;
    }
    // An unknown column is a malformed request, 400, while a known column the client may not write
    // is 403.
    EXPECT_EQ(api.call("PATCH", "/rest/v1/users?id=eq." + p.aId(), {{"no_such", 1}}, p.aToken()).status, 400);
    // The flag and the address follow the auth record; whatever the client says is not taken.
    r = api.call("PATCH", "/rest/v1/users?id=eq." + p.aId(),
                 {{"verified", false}, {"email", p.b["user"]["email"]}, {"name", "Ann"}}, p.aToken());
    // Unlike the columns above, these two do not cause a refusal: the request succeeds, the name
    // is stored, and the flag and address keep their values. Sending them together with a name
    // shows that dropping them does not drop the rest of the body.
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(row(api, p.aToken(), p.aId())["verified"], true);
    EXPECT_EQ(row(api, p.aToken(), p.aId())["email"], p.a["user"]["email"]);
    EXPECT_EQ(row(api, p.aToken(), p.aId())["name"], "Ann");

    // The sign-up platform is written once.
    const std::string guarded = "/rest/v1/users?id=eq." + p.aId() + "&signup_platform=is.null";
    // The is.null filter does the guarding. The first PATCH finds the column null and stores
    // "macos"; the second finds no matching row, so it answers 204 as well but leaves "macos" in
    // place.
    EXPECT_EQ(api.call("PATCH", guarded, {{"signup_platform", "macos"}}, p.aToken()).status, 204);
    EXPECT_EQ(api.call("PATCH", guarded, {{"signup_platform", "windows"}}, p.aToken()).status, 204);
    EXPECT_EQ(row(api, p.aToken(), p.aId())["signup_platform"], "macos");
    // A write without a token is refused outright, whereas the read without a token above gets an
    // empty array.
    EXPECT_EQ(api.call("PATCH", "/rest/v1/users?id=eq." + p.aId(), {{"name", "x"}}).status, 401);
}

// The parameter is the table name, which selects the URL, the row's shape and the users' tag, so
// both tables are held to the same ownership rules.
class BackendEntries : public ::testing::TestWithParam<std::string> {};

// Builds a complete row for the table; any name other than "dictionary" gets the trigger and
// expansion shape. The created_at text has milliseconds and no zone, and the test expects exactly
// this text back, so a change of format on the way through shows up.
json entryFor(const std::string& table, const std::string& id, const std::string& userId) {
    if (table == "dictionary") {
        return {{"id", id},
                {"word", "Vesk"},
                {"replacement", nullptr},
                {"is_replacement", false},
                {"is_starred", false},
                {"is_shared", false},
                {"user_id", userId},
                {"created_at", "2024-03-01T09:30:15.123"}};
    }
    return {{"id", id},
            {"trigger", "sig"},
            {"expansion", "Best, Ada"},
            {"user_id", userId},
            {"created_at", "2024-03-01T09:30:15.123"}};
}

TEST_P(BackendEntries, OnlyTheOwnerReadsWritesAndDeletes) {
    const std::string table = GetParam();
    const std::string base = "/rest/v1/" + table;
    const testing::Headers merge = {{"Prefer", "resolution=merge-duplicates"}};
    Api api;
    const auto p = twoUsers(api, table);
    // The ids are fixed while the users are new on each run. A row left under one of them by an
    // earlier user would turn the first POST into a 403, so the owner's delete further down also
    // clears the way for a repeat on the same database.
    const std::string id =
        table == "dictionary" ? "5b1e7c1e-0000-4000-8000-00000000000a" : "5b1e7c1e-0000-4000-8000-00000000000b";
    auto r = api.call("POST", base + "?on_conflict=id", entryFor(table, id, p.aId()), p.aToken(), merge);
    ASSERT_EQ(r.status, 201) << r.body;
    r = api.call("GET", base + "?select=*&user_id=eq." + p.aId(), nullptr, p.aToken());
    // Stops the test on a wrong count, since the next line indexes the first row.
    ASSERT_EQ(parse(r).size(), 1u) << r.body;
    EXPECT_EQ(parse(r)[0]["created_at"], "2024-03-01T09:30:15.123");

    // An edit merges into the row and keeps what it does not name.
    json edit = table == "dictionary" ? json{{"id", id}, {"is_starred", true}, {"user_id", p.aId()}}
                                      : json{{"id", id}, {"expansion", "Cheers"}, {"user_id", p.aId()}};
    // No on_conflict parameter this time: the merge preference alone must resolve the clash on id.
    // The answer is 201 even though an existing row is updated.
    r = api.call("POST", base, edit, p.aToken(), {{"Prefer", "resolution=merge-duplicates,return=representation"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(parse(r)[0]["created_at"], "2024-03-01T09:30:15.123");
    EXPECT_EQ(parse(r)[0][table == "dictionary" ? "is_starred" : "expansion"],
              table == "dictionary" ? json(true) : json("Cheers"));

    // B can neither see, overwrite, take over nor delete A's row.
    EXPECT_EQ(parse(api.call("GET", base + "?select=*&user_id=eq." + p.aId(), nullptr, p.bToken())), json::array());
    // B tries the same id twice: first with B as the owner, which would take the row over, then
    // with A as the owner, which would write in A's name. Both must fail, so neither the body's
    // user_id nor the stored one alone is enough to let a write through.
    r = api.call("POST", base, entryFor(table, id, p.bId()), p.bToken(), merge);
    EXPECT_EQ(r.status, 403) << r.body;
    r = api.call("POST", base, entryFor(table, id, p.aId()), p.bToken(), merge);
    EXPECT_EQ(r.status, 403) << r.body;
    // Deletes by B and by a caller without a token match nothing they may touch and answer 204, so
    // the read that follows is what shows that the row survived.
    r = api.call("DELETE", base + "?id=eq." + id + "&user_id=eq." + p.aId(), nullptr, p.bToken());
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(api.call("DELETE", base + "?id=eq." + id, nullptr).status, 204);
    r = api.call("GET", base + "?select=*&user_id=eq." + p.aId(), nullptr, p.aToken());
    ASSERT_EQ(parse(r).size(), 1u);
    EXPECT_EQ(parse(r)[0]["user_id"], p.aId());

    // A plain insert of an existing id is a conflict.
    EXPECT_EQ(api.call("POST", base, entryFor(table, id, p.aId()), p.aToken()).status, 409);
    // Asking for the deleted rows back tells a real delete from one that matched nothing, which a
    // bare 204 would not.
    r = api.call("DELETE", base + "?id=eq." + id + "&user_id=eq." + p.aId(), nullptr, p.aToken(),
                 {{"Prefer", "return=representation"}});
    EXPECT_EQ(parse(r).size(), 1u);
    EXPECT_EQ(parse(api.call("GET", base + "?select=*&user_id=eq." + p.aId(), nullptr, p.aToken())), json::array());
    // A delete must name an id; the owner's user_id alone is not enough. The table holds no row of
    // A's by now, so the 400 comes from the form of the request and not from what it would have
    // removed.
    EXPECT_EQ(api.call("DELETE", base + "?user_id=eq." + p.aId(), nullptr, p.aToken()).status, 400);
}

// Each value makes one run of the test above. A further table would need its own branch in
// entryFor and in the choices the test makes by table name.
INSTANTIATE_TEST_SUITE_P(Tables, BackendEntries, ::testing::Values("dictionary", "snippets"));

TEST(BackendRest, AppConfigAnswersSignedInCallersWithTheKeysAskedFor) {
    // On a database that already holds these keys the insert leaves them alone and returns no row,
    // so the outcome of the statement is not judged here; the reads below check the values.
    ASSERT_TRUE(!cluster()
                     .query("vesk",
                            "INSERT INTO app_config VALUES ('groq_api_key', 'gsk-1'), ('resend_api_key', 're-2'),"
                            " ('internal_note', 'x') ON CONFLICT DO NOTHING RETURNING 1")
                     .has_value()
                || true);
    Api api;
    const auto s = api.newUser("config");
    // This table refuses a caller without a token with 401, where the users table answers with an
    // empty array.
    EXPECT_EQ(api.call("GET", "/rest/v1/app_config?select=*").status, 401);
    // %22 is an encoded double quote, so the list holds one bare and one quoted value. Both must
    // match, with the quotes taken as syntax and not as part of the key.
    auto r = api.call("GET", "/rest/v1/app_config?select=*&key=in.(groq_api_key,%22resend_api_key%22)", nullptr,
                      s["access_token"]);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r),
              json::parse(R"([{"key":"groq_api_key","value":"gsk-1"},{"key":"resend_api_key","value":"re-2"}])"));
    // select=value leaves the key out of the answer even though the filter uses it.
    r = api.call("GET", "/rest/v1/app_config?select=value&key=eq.internal_note", nullptr, s["access_token"]);
    EXPECT_EQ(parse(r), json::parse(R"([{"value":"x"}])"));
}

TEST(BackendRest, RemoteProcedures) {
    Api api;
    const auto s = api.newUser("rpc");
    const std::string email = s["user"]["email"];
    const std::string token = s["access_token"];
    // The address is padded with blanks, which must be trimmed before the lookup. No token is
    // passed: this function answers callers who have not signed in.
    auto r = api.call("POST", "/rest/v1/rpc/email_exists", {{"email_to_check", "  " + email + " "}});
    EXPECT_EQ(r.body, "true");
    EXPECT_EQ(api.call("POST", "/rest/v1/rpc/email_exists", {{"email_to_check", uniqueEmail("none")}}).body, "false");
    EXPECT_EQ(api.call("POST", "/rest/v1/rpc/is_email_verified", {{"email_to_check", email}}).body, "true");
    const std::string pending = uniqueEmail("pending");
    // A plain sign-up leaves the address unconfirmed, which gives the "false" case; the user made
    // by newUser gives the "true" one.
    ASSERT_EQ(api.call("POST", "/auth/v1/signup", {{"email", pending}, {"password", "pending-1"}}).status, 200);
    EXPECT_EQ(api.call("POST", "/rest/v1/rpc/is_email_verified", {{"email_to_check", pending}}).body, "false");

    // Sent twice to show that the counters add up and are not overwritten: 12 + 12 words give 24,
    // 5 + 5 seconds give 10, and 13 + 13 saved seconds give 26.
    const json add = {{"user_id", s["user"]["id"]}, {"words", 12}, {"duration_seconds", 5}, {"saved_seconds", 13}};
    EXPECT_EQ(api.call("POST", "/rest/v1/rpc/increment_user_stats", add, token).status, 204);
    EXPECT_EQ(api.call("POST", "/rest/v1/rpc/increment_user_stats", add, token).status, 204);
    r = api.call("GET", "/rest/v1/users?select=lifetime&id=eq." + s["user"]["id"].get<std::string>(), nullptr, token);
    EXPECT_EQ(parse(r)[0]["lifetime"], json::parse(R"({"totalSeconds":10,"totalWords":24,"savedSeconds":26})"));

    const auto other = api.newUser("rpcother");
    struct Case {
        json body;
        std::string token;
        int status;
    };
    // Each entry breaks one rule: another user's id, a negative count, a fraction, a number sent
    // as text, and no token. The other fields stay valid, so the status can be put down to that
    // one fault.
    const std::vector<Case> refused = {
        {{{"user_id", other["user"]["id"]}, {"words", 1}, {"duration_seconds", 1}, {"saved_seconds", 1}}, token, 403},
        {{{"user_id", s["user"]["id"]}, {"words", -1}, {"duration_seconds", 1}, {"saved_seconds", 1}}, token, 400},
        {{{"user_id", s["user"]["id"]}, {"words", 1.5}, {"duration_seconds", 1}, {"saved_seconds", 1}}, token, 400},
        {{{"user_id", s["user"]["id"]}, {"words", "7"}, {"duration_seconds", 1}, {"saved_seconds", 1}}, token, 400},
        {{{"user_id", s["user"]["id"]}, {"words", 1}, {"duration_seconds", 1}, {"saved_seconds", 1}}, "", 401},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(api.call("POST", "/rest/v1/rpc/increment_user_stats", c.body, c.token).status, c.status)
            << c.body.dump();
    }
    // Still 24 after the refused calls, so none of them added its words before it was turned away.
    r = api.call("GET", "/rest/v1/users?select=lifetime&id=eq." + s["user"]["id"].get<std::string>(), nullptr, token);
    EXPECT_EQ(parse(r)[0]["lifetime"]["totalWords"], 24);
    // pg_sleep is a real PostgreSQL function, so the 404 shows that a function's existence in the
    // database does not make it callable by this route.
    EXPECT_EQ(api.call("POST", "/rest/v1/rpc/pg_sleep", json::object(), token).status, 404);
}

TEST(BackendRest, FiltersCarryingSqlDoNothingButFail) {
    Api api;
    const auto s = api.newUser("inject");
    const std::string token = s["access_token"];
    const std::string id = s["user"]["id"];
    // Some entries carry SQL in a value, column, order, limit or table name; others are
    // well-formed filters outside what is accepted here, such as neq, or, and the same column
    // filtered twice.
    const std::vector<std::string> queries = {
        "/rest/v1/users?id=eq." + urlEncode(id + "' OR '1'='1"),
        "/rest/v1/users?id=neq." + id,
        "/rest/v1/users?or=(id.eq." + id + ")",
        "/rest/v1/users?select=" + urlEncode("*,pg_sleep(1)"),
        "/rest/v1/users?order=" + urlEncode("id;DROP TABLE users"),
        "/rest/v1/users?id=eq." + id + "&id=eq.00000000-0000-4000-8000-000000000000",
        "/rest/v1/dictionary?user_id=eq." + urlEncode(id + ";DELETE FROM dictionary"),
        "/rest/v1/dictionary?" + urlEncode("user_id;--") + "=eq." + id,
        "/rest/v1/users?limit=" + urlEncode("1;DROP TABLE users"),
        "/rest/v1/" + urlEncode("users;DROP TABLE users") + "?select=*",
    };
    for (const auto& q : queries) {
        const auto r = api.call("GET", q, nullptr, token);
        // An empty 200 would not do: the request has to be recognised as invalid, and the error
        // must come as JSON with a code.
        EXPECT_TRUE(r.status == 400 || r.status == 404) << q << " -> " << r.status << " " << r.body;
        EXPECT_TRUE(parse(r).contains("code")) << q;
    }
    // Inside a quoted list value the quote, bracket and semicolon are plain data. The request is
    // therefore valid and looks for a key of that odd name, which matches nothing.
    auto r = api.call("GET", "/rest/v1/app_config?key=in.(" + urlEncode("\"a'); DROP TABLE app_config;--\"") + ")",
                      nullptr, token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r), json::array());
    // Here the SQL sits in a column name taken from the JSON body, a different way in from the
    // query string.
    EXPECT_EQ(api.call("PATCH", "/rest/v1/users?id=eq." + id, {{"name); DROP TABLE users;--", "x"}}, token).status,
              400);
    // Finding the user's own row shows that the users table and its contents came through the
    // statements above.
    EXPECT_EQ(parse(api.call("GET", "/rest/v1/users?select=id&id=eq." + id, nullptr, token)).size(), 1u);
    // Counting rows needs app_config to exist, so this query could not succeed if the DROP TABLE
    // above had run.
    EXPECT_EQ(cluster().query("vesk", "SELECT count(*) FROM app_config WHERE key = 'groq_api_key' OR true").has_value(),
              true);
}

// A select list names each column once, so its length is bounded by the table's: a list that
// repeats a column thousands of times is turned away before any row is read.
TEST(BackendRest, SelectListsNameEachColumnOnce) {
    Api api;
    const auto s = api.newUser("select");
    const std::string token = s["access_token"];
    const std::string id = s["user"]["id"];
    std::string repeated = "word";
    // Starts at 1 because the string already holds one name: 12000 names of four letters and 11999
    // commas make 59999 characters.
    for (int i = 1; i < 12000; ++i) repeated += ",word";
    struct Case {
        std::string query;
        int status;
        std::string code;
    };
    // An empty code means that only the status is checked. The short list with a repeat gets 42701
    // but the very long one gets PGRST100, so the long one is turned away by a different check.
    const std::vector<Case> cases = {
        {"dictionary?select=word,id&user_id=eq." + id, 200, ""},
        {"dictionary?select=word,id,word&user_id=eq." + id, 400, "42701"},
        {"dictionary?select=" + repeated + "&user_id=eq." + id, 400, "PGRST100"},
        {"users?select=name,name&id=eq." + id, 400, "42701"},
        {"dictionary?select=word,nope&user_id=eq." + id, 400, "42703"},
    };
    for (const auto& c : cases) {
        const auto r = api.call("GET", "/rest/v1/" + c.query, nullptr, token);
        // Both texts are cut short because one of the queries is about 60000 characters long.
        EXPECT_EQ(r.status, c.status) << c.query.substr(0, 60) << " " << r.body.substr(0, 200);
        if (!c.code.empty()) EXPECT_EQ(parse(r)["code"], c.code) << c.query.substr(0, 60);
    }
    const json row = entryFor("dictionary", "5b1e7c1e-0000-4000-8000-0000000000c1", id);
    // The columns parameter follows the same rule on writes. The refused request must also store
    // nothing: the next POST sends the same id without a merge preference and would get 409
    // instead of 201.
    auto r = api.call("POST", "/rest/v1/dictionary?columns=id,word,id", row, token);
    EXPECT_EQ(r.status, 400) << r.body;
    // On a write, select narrows the returned row, not what is stored: only the word comes back.
    r = api.call("POST", "/rest/v1/dictionary?select=word", row, token, {{"Prefer", "return=representation"}});
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(parse(r), json::parse(R"([{"word":"Vesk"}])"));
}

TEST(BackendRest, RoutesThatDoNotExistAnswerAsTheProtocolDoes) {
    Api api;
    struct Case {
        std::string method, path;
        int status;
        std::string code;
    };
    // The codes depend on the prefix: under /rest/v1 they are PGRST or SQLSTATE codes, elsewhere
    // plain words. A wrong method on a known path is mostly 405, but GET on the sign-up path is
    // 404, the same as for an unknown action.
    const std::vector<Case> cases = {
        {"PUT", "/rest/v1/users", 405, "PGRST105"},
        {"GET", "/rest/v1/no_table", 404, "42P01"},
        {"GET", "/rest/v1/rpc/email_exists", 405, "PGRST105"},
        {"POST", "/rest/v1/rpc/no_function", 404, "PGRST202"},
        {"GET", "/functions/v1/greet-tts", 405, "method_not_allowed"},
        {"POST", "/functions/v1/no_function", 404, "not_found"},
        {"POST", "/storage/v1/object/public/feedback/x.png", 405, "method_not_allowed"},
        {"GET", "/storage/v1/object/feedback/x.png", 405, "method_not_allowed"},
        {"GET", "/auth/v1/signup", 404, "not_found"},
        {"GET", "/auth/v1/no_action", 404, "not_found"},
        {"GET", "/elsewhere", 404, "not_found"},
    };
    for (const auto& c : cases) {
        // A GET is sent with a null json and other methods with an empty object. No token is
        // given, so these answers must not depend on being signed in.
        const auto r = api.call(c.method, c.path, c.method == "GET" ? json() : json::object());
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(parse(r)["code"], c.code) << c.method << " " << c.path << " " << r.body;
    }
}

TEST(BackendRest, TextHoldingANulCharacterIsRefused) {
    Api api;
    // The password is chosen here because the cases below need the correct one with a NUL added.
    const auto s = api.newUser("nul", "nul-password-1");
    const std::string token = s["access_token"];
    const std::string id = s["user"]["id"];
    const std::string email = s["user"]["email"];
    // Built by count, since a std::string made from the literal "\0" would end at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    struct Case {
        std::string method, path;
        json body;
    };
    // In the sign-in cases the text before the NUL is a valid address or password, so code that
    // cut the string there would sign the caller in. The others put the character in a column
    // value, a nested JSON key, a function argument, and, as %00, in the query and the path.
    const std::vector<Case> refused = {
        {"POST",
         "/auth/v1/token?grant_type=password",
         {{"email", email + nul + "junk"}, {"password", "nul-password-1"}}},
        {"POST", "/auth/v1/token?grant_type=password", {{"email", email}, {"password", "nul-password-1" + nul}}},
        {"POST",
         "/rest/v1/dictionary",
         {{"id", "5b1e7c1e-0000-4000-8000-0000000000c1"}, {"word", "ab" + nul + "cd"}, {"user_id", id}}},
        {"PATCH", "/rest/v1/users?id=eq." + id, {{"name", "Ann" + nul + "e"}}},
        {"PATCH", "/rest/v1/users?id=eq." + id, {{"style_settings", {{"x" + nul, 1}}}}},
        {"POST", "/rest/v1/rpc/email_exists", {{"email_to_check", email + nul + "x"}}},
        {"GET", "/rest/v1/users?id=eq." + id + "%00junk", nullptr},
        {"GET", "/rest/v1/users%00junk?id=eq." + id, nullptr},
    };
    for (const auto& c : refused) {
        const auto r = api.call(c.method, c.path, c.body, token);
        EXPECT_EQ(r.status, 400) << c.method << " " << c.path << " " << c.body.dump() << " -> " << r.body;
        EXPECT_TRUE(parse(r).contains("code")) << r.body;
    }
    // The refusals must leave no trace: no dictionary row under the part before the NUL, and the
    // name is still the sign-up tag, not "Ann".
    EXPECT_EQ(parse(api.call("GET", "/rest/v1/dictionary?user_id=eq." + id, nullptr, token)), json::array());
    EXPECT_EQ(row(api, token, id)["name"], "nul");
}

// Signs up on a service started with --autoconfirm and signs in; the session.
json signedUp(HttpClient& http, const testing::BackendProcess& backend, const std::string& email) {
    const json creds = {{"email", email}, {"password", "restart-pass-1"}};
    EXPECT_EQ(http.send("POST", "/auth/v1/signup", creds.dump(), {{"apikey", backend.anonKey()}}).status, 200);
    // Returned whatever the status, so a failed sign-in comes back as an error body; the caller
    // has to check for "user" before using it.
    return parse(http.send("POST", "/auth/v1/token?grant_type=password", creds.dump(), {{"apikey", backend.anonKey()}}));
}

// PostgreSQL restarted while the service sat idle: every pooled connection is dead, and each is
// replaced before a request would fail on it; so is the connection row reads are pipelined on.
TEST(BackendDatabase, AnIdlePoolOutlivesARestartOfTheDatabase) {
    // A cluster of its own, because restarting the shared one would break the connections of other
    // tests. It is declared before the service, so the service is destroyed first.
    auto pg = testing::PgCluster::start();
    testing::BackendOptions options;
    // The rate limit is raised so that the quick run of requests below cannot be refused for its
    // number.
    options.args = {"--threads", "16", "--db-pool", "16", "--rate-limit", "100000", "--autoconfirm"};
    auto backend = testing::BackendProcess::start(*pg, options);
    HttpClient http(backend->url());
    // This function call and the row read below go to the database by different connections, so
    // both have to be tried after the restart.
    auto lookup = [&] {
        return http.send("POST", "/rest/v1/rpc/email_exists", R"({"email_to_check":"restart@example.test"})",
                         {{"apikey", backend->anonKey()}});
    };
    const json session = signedUp(http, *backend, "restart-reader@example.test");
    ASSERT_TRUE(session.contains("user")) << session.dump();
    const std::string id = session["user"]["id"];
    auto rowRead = [&] {
        return http.get("/rest/v1/users?id=eq." + id,
                        {{"apikey", backend->anonKey()}, {"Authorization", "Bearer " + session["access_token"].get<std::string>()}});
    };
    // Both paths must work before the restart, so that a later failure can be laid to it.
    ASSERT_EQ(lookup().status, 200);
    ASSERT_EQ(rowRead().status, 200);
    pg->restart();
    // Twenty rounds exceed the 16 pooled connections, enough to meet each dead one if they are
    // handed out in turn. No round may fail, not even the first after the restart.
    for (int i = 0; i < 20; ++i) {
        const auto r = lookup();
        EXPECT_EQ(r.status, 200) << "request " << i << ": " << r.body;
        const auto row = rowRead();
        EXPECT_EQ(row.status, 200) << "row read " << i << ": " << row.body;
        EXPECT_EQ(parse(row)[0]["id"], id) << row.body;
    }
}

// After a restart the row reads' connection is made anew; with the database then taking
// connections and answering nothing, that wait is a worker's, never the I/O threads'.
TEST(BackendDatabase, AReconnectToAnUnresponsiveDatabaseHoldsUpNoOtherRequest) {
    auto pg = testing::PgCluster::start();
    testing::BackendOptions options;
    // Four I/O threads match the four reads sent below: if a read held its I/O thread while
    // reconnecting, all four could be stuck and the probes would go unanswered. Eight workers
    // leave some free beyond those reads.
    options.args = {"--threads", "8", "--io-threads", "4", "--rate-limit", "100000", "--autoconfirm"};
    auto backend = testing::BackendProcess::start(*pg, options);
    const std::string read = answeredRowRead(*backend, "unresponsive-reader");
    // The restart has to come before the pause: it kills the existing connection, which forces the
    // new one that then meets a database that does not answer.
    pg->restart();
    PausedCluster paused(*pg);
    std::vector<std::unique_ptr<testing::HttpConnection>> reads;
    for (int i = 0; i < 4; ++i) {
        // Thirty seconds of patience against the probes' two, as these reads are expected to wait.
        reads.push_back(std::make_unique<testing::HttpConnection>("127.0.0.1", backend->port(), 30));
        ASSERT_TRUE(reads.back()->sendRaw(read));
    }
    // Gives the reads time to arrive and begin waiting; probes sent sooner could be answered
    // before anything was held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Two seconds stand for "at once": the answer needs nothing that is stopped.
    for (int i = 0; i < 3; ++i) {
        // A new connection for each probe also shows that the service still accepts connections
        // while the reads wait.
        testing::HttpConnection fresh("127.0.0.1", backend->port(), 2);
        ASSERT_TRUE(fresh.sendRaw("GET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const auto probe = fresh.read();
        ASSERT_TRUE(probe) << "probe " << i << " timed out: " << fresh.timedOut();
        EXPECT_EQ(probe->status, 404);
    }
    // The reads end too: refused once the connection gives up, or answered once it is made.
    for (auto& r : reads) {
        // Either status will do, but an answer must come: a read left hanging runs into its
        // time-out and fails here.
        const auto answer = r->read();
        ASSERT_TRUE(answer) << "timed out: " << r->timedOut();
        EXPECT_TRUE(answer->status == 503 || answer->status == 200) << answer->status << " " << answer->body;
    }
}

} // namespace
} // namespace vesk::backend::test
