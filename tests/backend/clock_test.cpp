// The service in-process with a clock the test moves: expiry and windows without sleeping.
#include "backend_test_support.h"

#include <fstream>
#include <sstream>

#include "backend/src/backend_app.h"
#include "backend/src/clock.h"
#include "backend/src/config.h"
#include "backend/src/crypto.h"
#include "backend/src/http_types.h"
#include "backend/src/jwt.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace vesk::backend::test {
namespace {

// The app, its clock and its directory are static: one service serves the whole suite, and time
// moved on by one test stays moved for the next. Tests therefore count seconds from their own
// session or first call.
class BackendClock : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cluster().createDatabase("vesk_clock");
        _dir = std::filesystem::temp_directory_path() / ("vesk-clock-" + std::to_string(::getpid()));
        Config c;
        c.databaseUrl = cluster().url("vesk_clock");
        c.jwtSecret = "clock-test-secret-clock-test-secret-0123";
        c.dataDir = _dir.string();
        c.outboxDir = (_dir / "outbox").string();
        c.sqlDir = testing::backendSqlDir();
        c.publicUrl = "http://backend.test";
        c.dbPoolSize = 2;
        c.autoconfirm = true;
        c.rateLimit = 2;
        c.rateLimitWindowSeconds = 60;
        _clock = std::make_shared<FakeClock>(SystemClock().nowMicros());
        _app = std::make_unique<BackendApp>(c, _clock);
        _app->start();
    }
    static void TearDownTestSuite() {
        // The app goes first, so it is gone when its directory is removed; the error code keeps a
        // failed removal from throwing.
        _app.reset();
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }

    // One request through the service's router, as the HTTP server would hand it over.
    static HttpResponse call(const std::string& method, const std::string& target, const json& body = nullptr,
                             const std::string& token = "", const std::string& address = "127.0.0.1") {
        HttpRequest r;
        r.method = method;
        const auto q = target.find('?');
        r.path = target.substr(0, q);
        if (q != std::string::npos) {
            std::stringstream s(target.substr(q + 1));
            for (std::string kv; std::getline(s, kv, '&');) {
                const auto eq = kv.find('=');
                // urlParam does the percent-decoding and needs a separator before the name, hence
                // the added '?': for "id=eq.5" it looks for "?id=" and returns "eq.5". A piece
                // without '=' becomes a name with an empty value.
                r.params.emplace_back(kv.substr(0, eq),
                                      eq == std::string::npos ? "" : urlParam("?" + kv, kv.substr(0, eq)));
            }
        }
        r.headers["apikey"] = _app->jwt().anonKey();
        r.headers["Authorization"] = "Bearer " + (token.empty() ? _app->jwt().anonKey() : token);
        r.body = body.is_null() ? "" : body.dump();
        r.remoteAddr = address;
        return _app->handle(r);
    }
    static json session(const std::string& tag) {
        static int n = 0;
        const auto r = call("POST", "/auth/v1/signup", {{"email", uniqueEmail(tag)}, {"password", "clock-pass-1"}}, "",
                            "10.8.0." + std::to_string(++n));
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    static std::string lastLinkPath() {
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(_dir / "outbox")) files.push_back(e.path());
        // Directory order is unspecified, so the last name after sorting is taken as the newest
        // mail, which holds while outbox names sort in the order they are written. At least one
        // file must exist, or back() is undefined.
        std::sort(files.begin(), files.end());
        std::ifstream in(files.back());
        std::stringstream s;
        s << in.rdbuf();
        const std::string link = testing::firstLink(s.str());
        // Cuts off as many characters as publicUrl has, so this literal must match the one in the
        // config.
        return link.substr(std::string("http://backend.test").size());
    }
    static std::string location(const HttpResponse& r) {
        for (const auto& [k, v] : r.headers) {
            if (k == "Location") return v;
        }
        return "";
    }

    static inline std::filesystem::path _dir;
    static inline std::shared_ptr<FakeClock> _clock;
    static inline std::unique_ptr<BackendApp> _app;
};

// Brackets the lifetime from both sides: after 3599 seconds the token still reads a row, and at
// 3601 it is refused.
TEST_F(BackendClock, AccessTokensExpire) {
    const auto s = session("expiry");
    EXPECT_EQ(call("GET", "/auth/v1/user", nullptr, s["access_token"]).status, 200);
    _clock->advanceSeconds(3599);
    EXPECT_EQ(
        call("GET", "/rest/v1/users?id=eq." + s["user"]["id"].get<std::string>(), nullptr, s["access_token"]).status,
        200);
    _clock->advanceSeconds(2);
    const auto r = call("GET", "/auth/v1/user", nullptr, s["access_token"]);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(json::parse(r.body)["code"], "bad_jwt");
}

// Using a at second 0 yields b. At second 9 a still answers with the same b, and at second 11 it
// is refused as already used. That late reuse also costs b, which had not been used itself, so b
// is checked last.
TEST_F(BackendClock, TheRefreshReuseWindowCloses) {
    const auto s = session("reuse");
    const std::string a = s["refresh_token"];
    auto r = call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", a}});
    ASSERT_EQ(r.status, 200);
    const std::string b = json::parse(r.body)["refresh_token"];
    _clock->advanceSeconds(9);
    r = call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", a}});
    EXPECT_EQ(json::parse(r.body)["refresh_token"], b);
    _clock->advanceSeconds(2);
    r = call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", a}});
    EXPECT_EQ(json::parse(r.body)["code"], "refresh_token_already_used");
    EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", b}}).status, 400);
}

TEST_F(BackendClock, CodesAndLinksExpire) {
    const auto s = session("links");
    const std::string email = s["user"]["email"];
    const std::string verifier(64, 'k');
    const json recover = {
        {"email", email}, {"code_challenge", crypto::pkceChallenge(verifier)}, {"code_challenge_method", "s256"}};
    ASSERT_EQ(call("POST", "/auth/v1/recover", recover).status, 200);
    auto r = call("GET", lastLinkPath());
    const std::string code = urlParam(location(r), "code");
    ASSERT_FALSE(code.empty()) << location(r);
    _clock->advanceSeconds(301);
    r = call("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    EXPECT_EQ(json::parse(r.body)["code"], "flow_state_expired");

    // The first link has been opened already, so a second mail is requested. Its age counts from
    // here, and after 3601 seconds the link redirects with an error.
    ASSERT_EQ(call("POST", "/auth/v1/recover", recover).status, 200);
    const std::string link = lastLinkPath();
    _clock->advanceSeconds(3601);
    r = call("GET", link);
    EXPECT_NE(location(r).find("error_code=otp_expired"), std::string::npos) << location(r);
}

TEST_F(BackendClock, RateLimitWindowsReopen) {
    const json body = {{"email_to_check", "x@example.test"}};
    EXPECT_EQ(call("POST", "/rest/v1/rpc/email_exists", body, "", "10.9.0.1").status, 200);
    EXPECT_EQ(call("POST", "/rest/v1/rpc/email_exists", body, "", "10.9.0.1").status, 200);
    // The third call in one window exceeds the limit of two; 61 seconds later the 60-second window
    // is over. No other test here uses this address, so its count starts at zero.
    const auto r = call("POST", "/rest/v1/rpc/email_exists", body, "", "10.9.0.1");
    EXPECT_EQ(r.status, 429);
    _clock->advanceSeconds(61);
    EXPECT_EQ(call("POST", "/rest/v1/rpc/email_exists", body, "", "10.9.0.1").status, 200);
}

// Everything the process writes to standard output while it lives.
class CapturedStdout {
public:
    CapturedStdout() : _file(std::tmpfile()), _saved(::dup(STDOUT_FILENO)) {
        // Text buffered before the capture still belongs to the real output, so it is flushed
        // before the descriptor is switched. The destructor flushes first for the opposite reason.
        std::fflush(stdout);
        ::dup2(::fileno(_file), STDOUT_FILENO);
    }
    ~CapturedStdout() {
        std::fflush(stdout);
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
        std::fclose(_file);
    }
    std::vector<std::string> lines(const std::string& containing) {
        std::fflush(stdout);
        // Standard output is now a duplicate of the file's descriptor and shares its offset, so
        // rewinding also moves where output goes. Reading to the end puts it back, and later
        // output is appended. Each call thus returns the matches since the capture began, not just
        // new ones.
        std::rewind(_file);
        std::vector<std::string> out;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, _file)) {
            if (std::string(buf).find(containing) != std::string::npos) out.emplace_back(buf);
        }
        return out;
    }

private:
    std::FILE* _file;
    int _saved;
};

TEST(BackendOutage, TheDatabaseGoingAwayLogsOneLinePerSecondWithACount) {
    // A cluster of its own, because the test destroys it and other tests need the shared one.
    auto pg = testing::PgCluster::start();
    pg->createDatabase("vesk_outage");
    const auto dir = std::filesystem::temp_directory_path() / ("vesk-outage-" + std::to_string(::getpid()));
    Config c;
    c.databaseUrl = pg->url("vesk_outage");
    c.jwtSecret = "outage-test-secret-outage-test-secret-01";
    c.dataDir = dir.string();
    c.outboxDir = (dir / "outbox").string();
    c.sqlDir = testing::backendSqlDir();
    c.dbPoolSize = 2;
    const auto clock = std::make_shared<FakeClock>(SystemClock().nowMicros());
    BackendApp app(c, clock);
    app.start();
    HttpRequest r;
    r.method = "POST";
    r.path = "/rest/v1/rpc/email_exists";
    r.headers["apikey"] = app.jwt().anonKey();
    r.body = R"({"email_to_check":"outage@example.test"})";
    r.remoteAddr = "127.0.0.1";
    ASSERT_EQ(app.handle(r).status, 200);

    int unavailable = 0;
    std::size_t linesInTheFirstSecond = 0;
    std::vector<std::string> lines;
    {
        // gtest reports on standard output too, so nothing is checked while it is captured. The
        // capture starts before the database goes: the service's own periodic work may be the
        // first to find it gone.
        CapturedStdout out;
        pg.reset();
        for (int i = 0; i < 200; ++i) unavailable += app.handle(r).status == 503;
        linesInTheFirstSecond = out.lines("db: ").size();
        // Moves the app into its next second, so the 20 failures that follow may log one more
        // line.
        clock->advanceSeconds(1);
        for (int i = 0; i < 20; ++i) unavailable += app.handle(r).status == 503;
        lines = out.lines("db: ");
    }
    EXPECT_EQ(unavailable, 220);
    EXPECT_EQ(linesInTheFirstSecond, 1u);
    // The list starts at the beginning of the capture, so two means one line for each of the two
    // seconds. It is asserted because lines[1] is read next.
    ASSERT_EQ(lines.size(), 2u);
    // The second line counts the failures since the first: the 199 after it and itself.
    const auto digits = lines[1].find_first_of("0123456789");
    ASSERT_NE(digits, std::string::npos) << lines[1];
    // A lower bound, since failures of the service's own periodic work can add to the 200 from
    // requests.
    EXPECT_GE(std::stoi(lines[1].substr(digits)), 200) << lines[1];
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
} // namespace vesk::backend::test
