/*
 * Builds the backend's services and turns HTTP requests into answers. A request is matched against
 * a route table; the handler found there reads the caller, the query and the body and passes the
 * work to a service, while a path or method without a route goes to the fallback of its area.
 * Table reads can come back deferred, as a statement plus a function that shapes its text, to be
 * finished by complete() or, for in-process callers, inside handle(). For a body still to arrive,
 * bodyPlan() works from the head alone and says where the bytes go and how many are allowed.
 * start() prepares the database and starts the clean-up thread, which the destructor stops.
 */
#include "backend_app.h"

#include "access.h"
#include "api_error.h"
#include "auth_service.h"
#include "clock.h"
#include "config.h"
#include "crypto.h"
#include "database.h"
#include "functions_service.h"
#include "jwt.h"
#include "log.h"
#include "mailer.h"
#include "oidc_client.h"
#include "rate_limiter.h"
#include "rest_query.h"
#include "rest_service.h"
#include "storage_service.h"
#include "support_service.h"
#include "http_types.h"

#include <pqxx/pqxx>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <initializer_list>
#include <string_view>

namespace vesk::backend {
namespace {

using ordered_json = nlohmann::ordered_json;

// Cuts at the first slash only, so "pics/u1/a.png" gives "pics" and "u1/a.png", and later slashes
// stay in the path. Only a missing slash is refused here; either half can still come out empty, as
// with "/a.png".
std::pair<std::string, std::string> bucketAndPath(const std::string& tail) {
    const auto slash = tail.find('/');
    if (slash == std::string::npos) throw ApiError(400, "invalid_key", "Invalid object name");
    return {tail.substr(0, slash), tail.substr(slash + 1)};
}

// A missing key and an explicit null both read as "", so a handler cannot tell them from an empty
// string and leaves the judgement to the service. A value of another type, such as a number, is a
// 400 that names the key.
std::string text(const nlohmann::json& body, const char* key) {
    if (!body.contains(key) || body[key].is_null()) return "";
    if (!body[key].is_string()) throw ApiError(400, "validation_failed", std::string(key) + " must be text");
    return body[key].get<std::string>();
}

// A misspelt argument would otherwise be taken for a missing one and answered as if it were empty.
void refuseUnknownArguments(const nlohmann::json& args, std::initializer_list<std::string_view> known,
                            const std::string& function) {
    // The comparison is exact, case included: with "words" known, "Words" is refused. The first
    // unknown name ends the check.
    for (const auto& [name, value] : args.items()) {
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw ApiError(400, "PGRST202", "Unknown argument " + name + " of " + function);
    }
}

// Wrong passwords for one account may come from many addresses; the account's own ceiling is this
// many times what one address may get wrong for it, so guesses from one address lock only that
// address out, and the owner signs in from another.
constexpr int kAccountFailureFactor = 10;

// One password sign-in, counted as a failure from the start for the account from its address,
// for the account, and for the address: guesses arriving together cannot all pass a count none of
// them has added to yet. A wrong password keeps the counts; anything else (the right password, a
// check turned away unrun, which guessed nothing) takes them back.
class SignInAttempt {
public:
    // The caller passes the mailbox already normalised, so different spellings of one address
    // share their counters. The newline keeps mailbox and address apart inside the first hash.
    // Counting happens here, before any limit is looked at or any password is checked.
    SignInAttempt(RateLimiter& limiter, const Config& config, const std::string& mailbox, const std::string& address)
        : _limiter(limiter), _window(config.rateLimitWindowSeconds),
          _keys{crypto::sha256Hex(mailbox + "\n" + address), crypto::sha256Hex(mailbox), address} {
        for (std::size_t i = 0; i < kBuckets; ++i) {
            _counts[i] = _limiter.count(kBucketNames[i], _keys[i], 1, _window);
            _counted = i + 1;
        }
        // The account from one address gets the plain limit, the account as a whole ten times
        // that: a rateLimit of 30 gives 30 and 300. Above 214748364 the product would no longer
        // fit an int, so the second limit stops at INT32_MAX.
        _limits[0] = config.rateLimit;
        _limits[1] = config.rateLimit > INT32_MAX / kAccountFailureFactor ? INT32_MAX
                                                                          : config.rateLimit * kAccountFailureFactor;
    }
    // Runs on every way out of the sign-in, a refusal by refuseOverLimits() included. A refused
    // attempt is therefore taken back too, and retrying while locked out does not push the count
    // any higher.
    ~SignInAttempt() {
        if (_wrongPassword) return;
        for (std::size_t i = 0; i < _counted; ++i) {
            // An exception that leaves a destructor ends the process, so each counter is taken
            // back under its own try. One that fails does not keep the others from being lowered.
            try {
                _limiter.forgive(kBucketNames[i], _keys[i], _window);
            } catch (const std::exception&) {
                // The count stays: a window's worth of one attempt too many.
            }
        }
    }
    // A copy would have its own destructor and take the same three counts back a second time.
    SignInAttempt(const SignInAttempt&) = delete;
    SignInAttempt& operator=(const SignInAttempt&) = delete;

    // A 429 when this address has got the account wrong too often, or when everyone has and this
    // address got something wrong lately too: an address without failures is always checked, so
    // a crowd of guessing addresses cannot keep the owner out.
    void refuseOverLimits() const {
        // The count includes the attempt now being made and the limit itself is still allowed:
        // with a limit of 5, five wrong passwords are checked, and the sixth attempt counts 6 and
        // is refused.
        if (_counts[0].hits > _limits[0]) _limiter.refuse(_counts[0], _window);
        if (lane() == crypto::HashLane::Suspect && _counts[1].hits > _limits[1]) _limiter.refuse(_counts[1], _window);
    }
    // An address that got nothing wrong lately goes first to the hash.
    [[nodiscard]] crypto::HashLane lane() const {
        // This attempt is already in the count, so 1 means the address has nothing else on record.
        // Attempts still running count as well: a second sign-in sent from the same address before
        // the first has finished lands in the Suspect lane.
        return _counts[2].hits <= 1 ? crypto::HashLane::Clear : crypto::HashLane::Suspect;
    }
    // The hash's turn: a check of this account from this address turned away is booked for them.
    [[nodiscard]] crypto::HashTurn turn() const { return {lane(), _keys[0]}; }
    // Has to be called while the attempt is alive, since the destructor reads the flag to decide
    // whether the counts stay.
    void wrongPassword() { _wrongPassword = true; }

private:
    static constexpr std::size_t kBuckets = 3;
    // The same index means the same counter here, in _keys and in _counts: 0 is the account from
    // this address, 1 the account from anywhere, 2 the address for any account. Changing the order
    // means changing refuseOverLimits() and lane() too.
    static constexpr const char* kBucketNames[kBuckets] = {"token_failed", "token_account", "token_failed_address"};
    RateLimiter& _limiter;
    std::int64_t _window;
    std::string _keys[kBuckets];
    RateLimiter::Count _counts[kBuckets];
    // Limits for counters 0 and 1 only. The address counter never refuses by itself; it picks the
    // lane, and with it whether the limit of the whole account applies.
    int _limits[2] = {0, 0};
    std::size_t _counted = 0;
    bool _wrongPassword = false;
};

// Without a challenge the method is ignored. With one, the method has to be given and be s256 in
// either case, so a missing method or "plain" is a 400. The challenge is handed back unchanged so
// that callers can use the check inside an expression.
std::string checkedMethod(const std::string& challenge, const std::string& method) {
    if (!challenge.empty() && asciiLower(method) != "s256") {
        throw ApiError(400, "validation_failed", "Code challenge method must be s256");
    }
    return challenge;
}

std::string challengeOf(const nlohmann::json& body) {
    return checkedMethod(text(body, "code_challenge"), text(body, "code_challenge_method"));
}

// The title is escaped here, but innerHtml goes in as it is: callers have to pass anything that
// came from a request or an error message through htmlEscape() first.
std::string page(const std::string& title, const std::string& innerHtml) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width, initial-scale=1\"><title>"
           + htmlEscape(title)
           + " · VeskVoice</title><style>body{font-family:system-ui,sans-serif;background:#f4f6f5;color:#1a1a1a;"
             "display:flex;justify-content:center;padding:48px "
             "16px}main{background:#fff;border-radius:20px;padding:32px;"
             "max-width:420px;width:100%;box-shadow:0 8px 30px rgba(0,0,0,.08)}h1{font-size:22px;margin:0 0 12px}"
             "p{line-height:1.5;color:#444}label{display:block;margin:16px 0 6px;font-weight:600}input{width:100%;"
             "box-sizing:border-box;padding:12px;border:1px solid "
             "#ddd;border-radius:12px;font-size:16px}button{margin-top:"
             "20px;width:100%;padding:12px;border:0;border-radius:999px;background:#034f46;color:#fff;font-size:16px;"
             "font-weight:600}.error{color:#c62828}</style></head><body><main><h1>"
           + htmlEscape(title) + "</h1>" + innerHtml + "</main></body></html>";
}

// The recovery code travels in a hidden field, so the POST brings it back without a session. The
// action repeats next=reset-password because authCallbackPage() looks at next before it looks at
// the method. The minlength attribute only helps in the browser; a short password that gets past
// it still meets the check behind resetPassword(), whose message returns here as the error.
std::string resetForm(const std::string& code, int minLength, const std::string& error) {
    std::string html;
    if (!error.empty()) html += "<p class=\"error\">" + htmlEscape(error) + "</p>";
    html += "<p>Choose a new password for your VeskVoice account.</p>"
            "<form method=\"post\" action=\"/functions/v1/auth-callback?next=reset-password\">"
            "<input type=\"hidden\" name=\"code\" value=\""
            + htmlEscape(code)
            + "\">"
              "<label for=\"password\">New password</label><input id=\"password\" type=\"password\" name=\"password\" "
              "autocomplete=\"new-password\" required minlength=\""
            + std::to_string(minLength)
            + "\">"
              "<label for=\"confirm\">Repeat the new password</label><input id=\"confirm\" type=\"password\" "
              "name=\"password_confirm\" autocomplete=\"new-password\" required minlength=\""
            + std::to_string(minLength) + "\"><button type=\"submit\">Set new password</button></form>";
    return html;
}

// A location wins over the page texts. Without one the page is sent with status 200, whether its
// text tells of success or of failure.
HttpResponse browserOutcome(const BrowserOutcome& o) {
    if (!o.location.empty()) return HttpResponse::redirect(o.location);
    return HttpResponse::html(200, page(o.pageTitle, "<p>" + htmlEscape(o.pageText) + "</p>"));
}

// Looks for the type anywhere in the header, so it also counts when it is one of several types or
// carries parameters.
bool wantsObject(const HttpRequest& request) {
    return request.header("Accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

// The rows have to be the text of a JSON array. Where columns are selected, each row is rebuilt in
// the order of the selection: select name,id turns [{"id":1,"name":"A"}] into
// [{"name":"A","id":1}]. This relies on ordered_json, as plain nlohmann::json would sort the keys.
HttpResponse jsonRows(bool single, std::string rows, const std::vector<std::string>& select, int status) {
    // With nothing to pick and no single object wanted, the database's text goes out without being
    // parsed at all.
    if (select.empty() && !single) return HttpResponse::rawJson(status, std::move(rows));
    auto parsed = ordered_json::parse(rows);
    if (!select.empty()) {
        for (auto& row : parsed) {
            ordered_json kept = ordered_json::object();
            for (const auto& c : select) {
                // A selected column that the row lacks is left out of the answer; it does not
                // become null.
                if (row.contains(c)) kept[c] = row[c];
            }
            row = kept;
        }
    }
    if (single) {
        // A single object needs exactly one row. An empty result and a result of two rows are both
        // a 406 that carries the count; one row is sent without its array brackets.
        if (parsed.size() != 1) {
            throw ApiError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                           "The result contains " + std::to_string(parsed.size()) + " rows");
        }
        return HttpResponse::json(status, parsed[0]);
    }
    return HttpResponse::json(status, parsed);
}

HttpResponse jsonRows(const HttpRequest& request, std::string rows, const std::vector<std::string>& select,
                      int status) {
    return jsonRows(wantsObject(request), std::move(rows), select, status);
}

// The rows a read gives, answered as jsonRows does once it ran; without a read, no rows. many:
// it may give many rows (a table's rows of the user, not one row by its id).
HttpResponse rowsAfterRead(const HttpRequest& request, const Caller& caller, std::optional<Statement> read,
                           const std::vector<std::string>& select, bool many = false) {
    // Captures by value because it may run after the handler has returned: select usually belongs
    // to a RestQuery local to the handler, and the request may be gone by then as well. Whether a
    // single object is wanted is therefore settled now.
    auto rows = [single = wantsObject(request), select](std::string text) {
        return jsonRows(single, std::move(text), select, 200);
    };
    // Without a statement the shaping runs at once on an empty array, so a plain request gets []
    // and one that wants a single object gets the 406.
    return read ? HttpResponse::afterRead(std::move(*read), caller.userId, many, std::move(rows)) : rows("[]");
}

// Names the columns a query may use and the filters with their operators, for parseRestQuery(). It
// is a function-local static, so it is built on the first call and shared by all requests after
// that; treat it as read-only.
const RestShape& usersShape() {
    static const RestShape s{{"id", "name", "email", "picture", "provider", "verified", "preferred_language", "role",
                              "created_at", "style_settings", "hot_key_settings", "launch_at_login",
                              "accessibility_granted", "lifetime", "signup_platform"},
                             {{"id", {"eq"}}, {"signup_platform", {"is"}}}};
    return s;
}

// Both tables can be filtered by id and user_id with eq, which are the two filters entries() asks
// for. A filter read there has to be listed here as well.
const RestShape& entryShape(EntryTable t) {
    static const RestShape dictionary{
        {"id", "user_id", "word", "replacement", "is_replacement", "is_starred", "is_shared", "created_at"},
        {{"id", {"eq"}}, {"user_id", {"eq"}}},
        true};
    static const RestShape snippets{
        {"id", "user_id", "trigger", "expansion", "created_at"}, {{"id", {"eq"}}, {"user_id", {"eq"}}}, true};
    return t == EntryTable::Dictionary ? dictionary : snippets;
}

// The key filter takes eq and in, the two cases appConfig() turns into a list of keys.
const RestShape& appConfigShape() {
    static const RestShape s{{"key", "value"}, {{"key", {"eq", "in"}}}};
    return s;
}

} // namespace

// Keeps its own copy of the config. A null clock or OIDC client is replaced by the real one. The
// services below receive references to objects made before them, and AuthService for one stores
// those references, so the lines follow the dependencies: the Jwt and the Database come before
// what uses them, the Mailer and the storage before the support service.
BackendApp::BackendApp(const Config& config, std::shared_ptr<Clock> clock, std::shared_ptr<OidcClient> oidc)
    : _config(std::make_unique<Config>(config)), _clock(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      _oidc(oidc ? std::move(oidc) : std::make_shared<HttpOidcClient>()) {
    crypto::initialize();
    _jwt = std::make_unique<Jwt>(_config->jwtSecret);
    // A pool size of zero or less is taken as unset and becomes 4 connections.
    _db = std::make_unique<Database>(_config->databaseUrl, _config->dbPoolSize > 0 ? _config->dbPoolSize : 4, *_clock);
    _access = std::make_unique<Access>(*_config, *_clock, *_jwt);
    _limiter = std::make_unique<RateLimiter>(*_config, *_clock, *_db);
    _mailer = std::make_unique<Mailer>(*_config, *_clock);
    _auth = std::make_unique<AuthService>(*_config, *_clock, *_db, *_jwt, *_mailer, *_oidc);
    _rest = std::make_unique<RestService>(*_db);
    _storage = std::make_unique<StorageService>(_config->dataDir, *_db, *_clock, _config->feedbackBucketBytes);
    _functions = std::make_unique<FunctionsService>(*_config, *_storage);
    _support = std::make_unique<SupportService>(*_config, *_db, *_mailer, *_storage);
}

// The flag is set under the mutex. Set without it, the change could fall between the clean-up
// thread's look at the flag and its going to sleep; the wake-up would be lost and the join would
// wait up to ten minutes. Joining here, before the members go, keeps the thread from using a
// destroyed database or clock. If start() never got as far as the thread, there is nothing to
// join.
BackendApp::~BackendApp() {
    {
        std::lock_guard lock(_pruneMutex);
        _stopping = true;
    }
    _pruneWake.notify_all();
    if (_pruner.joinable()) _pruner.join();
}

void BackendApp::start() {
    // $1 is the cut for links and codes, $2 for rate-limit windows, $3 for revoked refresh tokens;
    // pruneExpired() passes them in that order. PostgreSQL runs the deletes in the WITH clause
    // although nothing reads their results, and all four succeed or fail together. A refresh token
    // not yet revoked has a null revoked_at, which no comparison matches, so it stays.
    _db->define("prune_expired", R"SQL(
    WITH f AS (DELETE FROM auth.flow_states WHERE created_at < $1::timestamptz),
         t AS (DELETE FROM auth.one_time_tokens WHERE created_at < $1::timestamptz),
         r AS (DELETE FROM auth.refresh_tokens WHERE revoked_at < $3::timestamptz)
    DELETE FROM auth.rate_limits WHERE window_start < $2::timestamptz)SQL");
    // The schema is brought up to date before the steps below touch stored rows. An error in any
    // of them leaves start() before the thread exists, so a failed start has no clean-up running.
    _db->migrate(_config->sqlDir);
    _db->open();
    _auth->normaliseStoredEmails();
    _storage->loadTotals();
    for (const auto& [key, value] : _config->appConfig) _rest->writeAppConfig(key, value);
    // Cleans up once right away and then every ten minutes.
    _pruner = std::thread([this] {
        std::unique_lock lock(_pruneMutex);
        while (!_stopping) {
            // The mutex is free while the database works, so the destructor can set the flag at
            // any time. The join still waits for a clean-up already under way.
            lock.unlock();
            // An exception leaving the thread's function would end the process. A failed round is
            // logged and its rows are left for the next one.
            try {
                pruneExpired();
            } catch (const std::exception&) {
                logLine("db", "clean-up of expired rows failed; trying again later");
            }
            lock.lock();
            // The predicate is checked before sleeping as well, so a stop requested during the
            // clean-up ends the loop at once.
            _pruneWake.wait_for(lock, std::chrono::minutes(10), [this] { return _stopping; });
        }
    });
}

void BackendApp::pruneExpired() {
    // Every link and code is dead a day after it was made. Revoked refresh tokens are kept a month, so a
    // replay of a stolen one still ends its session.
    const std::int64_t now = _clock->nowMicros();
    // One day is the least. If a sign-up link is configured to live 172800 seconds, the cut moves
    // back to two days, so that no row is deleted while its link can still be used.
    const std::int64_t longest = std::max({_config->signupTokenTtlSeconds, _config->recoveryTokenTtlSeconds,
                                           _config->refreshReuseSeconds, std::int64_t{86400}});
    _db->run([&](pqxx::connection& c) {
        // One statement is atomic by itself in PostgreSQL, so no surrounding transaction is
        // opened.
        pqxx::nontransaction t(c);
        // The last cut is 30 days, or 2,592,000,000,000 microseconds. That does not fit a 32-bit
        // int, hence the LL on the first factor.
        t.exec_prepared0("prune_expired", Clock::isoFromMicros(now - longest * 1'000'000),
                         Clock::isoFromMicros(now - _config->rateLimitWindowSeconds * 1'000'000),
                         Clock::isoFromMicros(now - 30LL * 86400 * 1'000'000));
    });
}

// Turns exceptions into answers for begin(), complete() and handle() alike. An ApiError keeps its
// own status and code; any other std::exception becomes the general internal error, and at most
// 200 characters of its text go to the log.
HttpResponse BackendApp::guarded(const std::string& label, const std::function<HttpResponse()>& fn) {
    try {
        return fn();
    } catch (const ApiError& e) {
        return HttpResponse::error(e);
    } catch (const std::exception& e) {
        // Details stay in our log; the client learns only that it failed.
        logLine("backend", "unhandled error on " + label + ": " + std::string(e.what()).substr(0, 200));
        return HttpResponse::error(internalError());
    }
}

// If the result is deferred, nothing has been read yet: the caller has to run the statement and
// pass its outcome to complete(). The label is stored with it because the request may no longer be
// there when an error has to be logged.
HttpResponse BackendApp::begin(const HttpRequest& request) {
    HttpResponse response = guarded(request.method + " " + request.path, [&] { return route(request); });
    if (response.deferred) response.deferred->label = request.method + " " + request.path;
    return response;
}

// A database error is thrown again inside the guard, so it is answered just as if the handler had
// thrown it. The shaping function can throw as well, for instance the 406 for a single object.
HttpResponse BackendApp::complete(const DeferredAnswer& deferred, StatementAnswer answer) {
    return guarded(deferred.label, [&] {
        if (answer.error) throw *answer.error;
        return deferred.finish(std::move(answer.text));
    });
}

// The whole way in one call: a deferred read is run on the calling thread and finished here, and
// an answer made of a file is read into the body. bodyPlan() is not consulted, so handlers cannot
// count on its checks having run.
HttpResponse BackendApp::handle(const HttpRequest& request) {
    HttpResponse response = begin(request);
    if (response.file) {
        // In-process callers get the bytes themselves.
        std::string bytes(static_cast<std::size_t>(response.file->size), '\0');
        // Reads from offset 0 without moving the descriptor's position. The body is cut to what
        // arrived, so it never carries padding zeros after a short read.
        const ssize_t n = ::pread(response.file->fd, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        response.body = std::move(bytes);
        response.file.reset();
    }
    if (!response.deferred) return response;
    const DeferredAnswer& deferred = *response.deferred;
    return guarded(deferred.label, [&] { return deferred.finish(_db->readText(deferred.read)); });
}

// Every route of the service. A path ending in "*" takes everything below it; GET answers HEAD too.
// What no route names falls to its area, which answers as the protocol does for unknown names.
// Bodies the app sends are a few kilobytes: a sign-in, an RPC's arguments, a row of a table. Rows
// (up to 1,000 of them in one upsert) and a support message (20,000 bytes of text, escaped) may
// take more. Uploads go to a file and have the upload limit.
constexpr std::size_t kSmallBody = 64 * 1024;
constexpr std::size_t kLongBody = 256 * 1024;

// One row of the table. Fields left out take the defaults, so a plain row needs a key and allows
// 64 KiB.
struct BackendApp::Route {
    // Whole words separated by one space each. HEAD is not listed, as match() looks it up as GET.
    const char* methods;
    const char* path;
    Handler handler;
    bool keyless = false; // browser navigations and a provider's return carry no key
    std::size_t bodyLimit = kSmallBody;
};

// Each fallback in the table answers by throwing. bodyPlan() calls them to refuse a request before
// its body is read, so a new one should throw as well and not depend on the body.
struct BackendApp::Area {
    const char* prefix;
    Fallback fallback;
};

// The order of rows does not decide between overlapping paths; match() takes the one with the
// longest fixed part. Each path has to lie below a prefix in kAreas or it ends as a 404.
// bodyPlan() and refuseSignedOutWrite() compare handler pointers, so a new route that needs a
// signed-in caller, or another way of taking its body, has to be added there too.
const BackendApp::Route BackendApp::kRoutes[] = {
    {"GET", "/auth/v1/verify", &BackendApp::verifyLink, true},
    {"GET", "/auth/v1/authorize", &BackendApp::authorize, true},
    {"GET POST", "/auth/v1/callback", &BackendApp::providerCallback, true},
    {"POST", "/auth/v1/signup", &BackendApp::signup},
    {"POST", "/auth/v1/token", &BackendApp::token},
    {"GET", "/auth/v1/user", &BackendApp::getUser},
    {"PUT", "/auth/v1/user", &BackendApp::putUser},
    {"POST", "/auth/v1/recover", &BackendApp::recover},
    {"POST", "/auth/v1/resend", &BackendApp::resend},
    {"POST", "/auth/v1/logout", &BackendApp::logout},
    {"GET PATCH", "/rest/v1/users", &BackendApp::users, false, kLongBody},
    {"GET POST DELETE", "/rest/v1/dictionary", &BackendApp::entries, false, kLongBody},
    {"GET POST DELETE", "/rest/v1/snippets", &BackendApp::entries, false, kLongBody},
    {"GET", "/rest/v1/app_config", &BackendApp::appConfig},
    {"POST", "/rest/v1/rpc/email_exists", &BackendApp::emailLookup},
    {"POST", "/rest/v1/rpc/is_email_verified", &BackendApp::emailLookup},
    {"POST", "/rest/v1/rpc/increment_user_stats", &BackendApp::incrementStats},
    {"POST", "/functions/v1/get-ai-config", &BackendApp::aiConfig},
    {"POST", "/functions/v1/greet-tts", &BackendApp::greeting},
    {"POST", "/functions/v1/send-support-request", &BackendApp::supportRequest, false, kLongBody},
    {"GET POST", "/functions/v1/auth-callback", &BackendApp::authCallbackPage, true},
    {"GET", "/storage/v1/object/public/*", &BackendApp::publicObject},
    {"POST PUT", "/storage/v1/object/*", &BackendApp::upload},
};

// Longest prefix first, so the RPC functions are not taken for tables.
const BackendApp::Area BackendApp::kAreas[] = {
    {"/auth/v1/", &BackendApp::unknownAuth},
    {"/rest/v1/rpc/", &BackendApp::unknownFunction},
    {"/rest/v1/", &BackendApp::unknownTable},
    {"/functions/v1/", &BackendApp::unknownServerFunction},
    {"/storage/v1/object/", &BackendApp::unknownObjectRoute},
};

// The four table reads only build a statement and leave running it to the caller, so their
// handlers do not wait for the database. A handler that starts to query or to count a rate limit
// itself no longer belongs in this list. && binds before ||, so a path outside all areas qualifies
// with any method.
bool BackendApp::answersAtOnce(const HttpRequest& request) const {
    const std::string& p = request.path;
    // A path outside every area is a 404 at once.
    const bool noArea = std::none_of(std::begin(kAreas), std::end(kAreas),
                                     [&](const Area& a) { return p.rfind(a.prefix, 0) == 0; });
    return noArea || (request.method == "GET" || request.method == "HEAD")
           && (p == "/rest/v1/users" || p == "/rest/v1/dictionary" || p == "/rest/v1/snippets"
               || p == "/rest/v1/app_config");
}

// Matches the requests that reach publicObject(), HEAD included because match() treats it as GET.
bool BackendApp::needsOnlyTheDisk(const HttpRequest& request) const {
    return (request.method == "GET" || request.method == "HEAD")
           && request.path.rfind("/storage/v1/object/public/", 0) == 0;
}

// Finds the route and, apart from it, the area with the rest of the path. A null route with
// pathKnown set means that the path exists but not with this method, which lets a fallback answer
// 405 and not 404.
BackendApp::Match BackendApp::match(const HttpRequest& r) const {
    const std::string& p = r.path;
    const std::string method = r.method == "HEAD" ? "GET" : r.method;
    Match m;
    std::size_t bestLength = 0;
    for (const auto& route : kRoutes) {
        const std::string_view pattern = route.path;
        const bool below = pattern.back() == '*';
        const std::string_view fixed = below ? pattern.substr(0, pattern.size() - 1) : pattern;
        // For a path shorter than the fixed part, compare() uses what there is and reports a
        // difference, so no length check is needed.
        if (below ? p.compare(0, fixed.size(), fixed) != 0 : p != fixed) continue;
        // A more specific path that lacks the method still hides the wider one: a POST below
        // public/ is no upload.
        if (fixed.size() < bestLength) continue;
        if (fixed.size() > bestLength) m.route = nullptr;
        bestLength = fixed.size();
        m.pathKnown = true;
        std::string_view methods = route.methods;
        // Walks the words of the list. For "GET PATCH" the first is at 0 to 3 and the second at 4
        // to 9, where min() turns the failed search into the end of the text; start then becomes
        // 10 and the loop ends. Whole words are compared, so part of a method's name never
        // matches.
        for (std::size_t start = 0; start < methods.size();) {
            const auto end = std::min(methods.find(' ', start), methods.size());
            if (methods.substr(start, end - start) == method) m.route = &route;
            start = end + 1;
        }
    }
    // The first prefix that fits wins, so the order of kAreas matters here. The tail is what
    // follows it: "dictionary" for /rest/v1/dictionary, "email_exists" for its RPC,
    // "public/a/b.png" for a public object. Handlers shared by several routes tell them apart by
    // this tail.
    for (const auto& area : kAreas) {
        if (p.rfind(area.prefix, 0) != 0) continue;
        m.area = &area;
        m.tail = p.substr(std::char_traits<char>::length(area.prefix));
        return m;
    }
    throw ApiError(404, "not_found", "Not found");
}

HttpResponse BackendApp::route(const HttpRequest& r) {
    const Match m = match(r);
    return m.route ? (this->*m.route->handler)(r, m.tail) : (this->*m.area->fallback)(r, m.tail, m.pathKnown);
}

// Only the upper end is held here: with maxRows at 1000, a request for 50 gets 50, and one for
// 5000 or without a limit gets 1000.
std::int64_t BackendApp::rowLimit(std::optional<std::int64_t> asked) const {
    return std::min(asked.value_or(_config->maxRows), _config->maxRows);
}

// Works from the head before the body has arrived. A throw refuses the request without its body
// being taken in; a normal return says whether the bytes go to memory or to a file, and the limit
// for them.
BackendApp::BodyPlan BackendApp::bodyPlan(const HttpRequest& head) {
    const Match m = match(head);
    // Every fallback refuses, whatever the body says.
    if (!m.route) {
        (void)(this->*m.area->fallback)(head, m.tail, m.pathKnown);
        return {BodyPlan::Kind::Memory, kSmallBody};
    }
    const bool upload = m.route->handler == &BackendApp::upload;
    // A bad bucket or path is found here, before any bytes are written to disk.
    if (upload) {
        const auto [bucket, path] = bucketAndPath(m.tail);
        _storage->checkUploadTarget(bucket, path);
    }
    if (!m.route->keyless) refuseSignedOutWrite(*m.route, head, m.tail);
    // Uploads have their own limit from the config; the bodyLimit in their table row is not used.
    if (upload) return {BodyPlan::Kind::File, _config->maxUploadBytes};
    // Signed-out help is its form and no more: a message and the names of a few uploads.
    if (m.route->handler == &BackendApp::supportRequest && !_access->caller(head).signedIn)
        return {BodyPlan::Kind::Memory, kSmallBody};
    return {BodyPlan::Kind::Memory, m.route->bodyLimit};
}

// What the route's handler would answer a caller who is not signed in, before it reads the body.
void BackendApp::refuseSignedOutWrite(const Route& route, const HttpRequest& head, const std::string& tail) const {
    // Repeats refusals the handlers would give later, so the two have to be kept alike: a rule
    // changed in a handler or its service needs the same change here. Whatever is not listed
    // passes and is judged by its handler.
    const Caller caller = _access->caller(head);
    if (caller.signedIn) return;
    const Handler h = route.handler;
    // The tail of these routes is the table's name. For the entry tables only POST is refused
    // early; a signed-out DELETE goes on to its handler.
    if (h == &BackendApp::users || (h == &BackendApp::entries && head.method == "POST"))
        throw ApiError(401, "42501", "permission denied for table " + tail);
    if (h == &BackendApp::incrementStats)
        throw ApiError(401, "42501", "permission denied for function increment_user_stats");
    if (h == &BackendApp::putUser) throw ApiError(401, "no_authorization", "This endpoint requires a valid Bearer token");
    // aiConfig() starts with this same call, so an early refusal and a late one give the same
    // answer.
    if (h == &BackendApp::aiConfig) (void)_access->signedIn(head);
}

std::shared_ptr<SpooledBody> BackendApp::spoolUpload(std::uint64_t bytes) { return _storage->spool(bytes); }

bool BackendApp::holdMore(SpooledBody& body, std::uint64_t bytes) { return _storage->holdMore(body, bytes); }

// Browser navigations (verify, authorize, the provider's return) carry no key; the rest of the
// auth routes need at least the public one.
HttpResponse BackendApp::verifyLink(const HttpRequest& r, const std::string&) {
    // A missing parameter reaches the service as an empty string, here and in providerCallback(),
    // and it is the service that decides what the browser sees.
    return browserOutcome(_auth->verify(r.param("token").value_or(""), r.param("type").value_or(""),
                                        r.param("redirect_to").value_or("")));
}

HttpResponse BackendApp::authorize(const HttpRequest& r, const std::string&) {
    const std::string challenge =
        checkedMethod(r.param("code_challenge").value_or(""), r.param("code_challenge_method").value_or(""));
    return HttpResponse::redirect(
        _auth->authorizeUrl(r.param("provider").value_or(""), r.param("redirect_to").value_or(""), challenge));
}

HttpResponse BackendApp::providerCallback(const HttpRequest& r, const std::string&) {
    return browserOutcome(_auth->oauthCallback(r.param("state").value_or(""), r.param("code").value_or(""),
                                               r.param("error").value_or(""), r.param("user").value_or("")));
}

HttpResponse BackendApp::signup(const HttpRequest& r, const std::string&) {
    (void)_access->caller(r);
    // Counted before the body is parsed, so malformed requests use up the sender's limit too.
    _limiter->hit("signup", _access->clientAddress(r));
    const auto body = r.jsonBody();
    // With autoconfirm on, signup() gives a session and no confirmation is needed, so the
    // recipient's limit applies only when it is off.
    if (!_config->autoconfirm) limitMailTo(text(body, "email"));
    const nlohmann::json data = body.contains("data") ? body["data"] : nlohmann::json();
    return HttpResponse::json(200, _auth->signup(text(body, "email"), text(body, "password"), data, challengeOf(body),
                                                 r.param("redirect_to").value_or("")));
}

// The kind of grant is in the query, its arguments in the body. Only the password grant is counted
// by the limiter here; the other two carry a token or a code to be checked by the service.
HttpResponse BackendApp::token(const HttpRequest& r, const std::string&) {
    (void)_access->caller(r);
    const std::string grant = r.param("grant_type").value_or("");
    const auto body = r.jsonBody();
    if (grant == "password") {
        const std::string address = _access->clientAddress(r);
        // Counts each password sign-in from the address, right or wrong, and is never taken back.
        // The counters in SignInAttempt come on top and keep only wrong passwords.
        _limiter->hit("token", address);
        // Failures count per account from each address and per account, by hash, so the counters
        // hold no e-mail addresses.
        const std::string email = text(body, "email");
        // Lives until this block is left, by return or by exception, and settles its counts then.
        // It has to be created before the limits are checked and the password is hashed, so that
        // parallel guesses see each other.
        SignInAttempt attempt(*_limiter, *_config, AuthService::normaliseEmail(email), address);
        attempt.refuseOverLimits();
        try {
            return HttpResponse::json(200, _auth->passwordGrant(email, text(body, "password"), attempt.turn()));
        } catch (const ApiError& e) {
            // Only this code marks a guess as wrong. The flag is set while attempt is still in
            // scope; a 429 for a check that was never run, or a database error, passes through
            // unmarked and the counts are taken back.
            if (e.code == "invalid_credentials") attempt.wrongPassword();
            throw;
        }
    }
    if (grant == "refresh_token") return HttpResponse::json(200, _auth->refreshGrant(text(body, "refresh_token")));
    if (grant == "pkce") {
        return HttpResponse::json(200, _auth->pkceGrant(text(body, "auth_code"), text(body, "code_verifier")));
    }
    throw ApiError(400, "unsupported_grant_type", "Unsupported grant type");
}

HttpResponse BackendApp::getUser(const HttpRequest& r, const std::string&) {
    return HttpResponse::json(200, _auth->user(_access->caller(r)));
}

HttpResponse BackendApp::putUser(const HttpRequest& r, const std::string&) {
    const Caller caller = _access->caller(r);
    return HttpResponse::json(200, _auth->updateUser(caller, r.jsonBody()));
}

// Per recipient as well as per sender: many senders together must not flood one mailbox. By hash,
// so the counters hold no addresses.
void BackendApp::limitMailTo(const std::string& email) {
    // Normalised before hashing, so two spellings of one mailbox share a counter. The limit is a
    // setting of its own, over a window of 3600 seconds.
    _limiter->hit("mail_recipient", crypto::sha256Hex(AuthService::normaliseEmail(email)), _config->mailRecipientLimit,
                  3600);
}

HttpResponse BackendApp::recover(const HttpRequest& r, const std::string&) {
    (void)_access->caller(r);
    _limiter->hit("mail", _access->clientAddress(r));
    const auto body = r.jsonBody();
    limitMailTo(text(body, "email"));
    _auth->recover(text(body, "email"), challengeOf(body), r.param("redirect_to").value_or(""));
    // recover() returns nothing, so every address that gets this far receives the same empty
    // object, and the answer does not tell whether an account exists.
    return HttpResponse::json(200, ordered_json::object());
}

HttpResponse BackendApp::resend(const HttpRequest& r, const std::string&) {
    (void)_access->caller(r);
    _limiter->hit("mail", _access->clientAddress(r));
    const auto body = r.jsonBody();
    limitMailTo(text(body, "email"));
    _auth->resend(text(body, "type"), text(body, "email"), challengeOf(body), r.param("redirect_to").value_or(""));
    return HttpResponse::json(200, ordered_json{{"message_id", nullptr}});
}

HttpResponse BackendApp::logout(const HttpRequest& r, const std::string&) {
    // Without a scope the logout is "local".
    _auth->logout(_access->caller(r), r.param("scope").value_or("local"));
    return HttpResponse::empty(204);
}

HttpResponse BackendApp::unknownAuth(const HttpRequest& r, const std::string&, bool) {
    (void)_access->caller(r);
    throw ApiError(404, "not_found", "Not found");
}

HttpResponse BackendApp::users(const HttpRequest& r, const std::string&) {
    const Caller caller = _access->caller(r);
    const RestQuery q = parseRestQuery(r.params, usersShape());
    if (r.method == "PATCH") {
        // Only the presence of the signup_platform filter is passed on, not its value. The id is
        // optional, and updateUsers() is left to deal with its absence.
        const std::string rows =
            _rest->updateUsers(caller, r.jsonValue("PGRST102"), q.eq("id"), q.filters.count("signup_platform") > 0);
        // Without a Prefer header that asks for the representation, the change is answered with an
        // empty 204 and the rows are dropped.
        return parsePrefer(r.header("Prefer")).returnRepresentation ? jsonRows(r, rows, q.select, 200)
                                                                    : HttpResponse::empty(204);
    }
    return rowsAfterRead(r, caller, RestService::usersRead(caller, q.eq("id"), rowLimit(q.limit)), q.select);
}

HttpResponse BackendApp::entries(const HttpRequest& r, const std::string& table) {
    const Caller caller = _access->caller(r);
    const Prefer prefer = parsePrefer(r.header("Prefer"));
    // Only the dictionary and snippets routes lead here, so whatever is not "dictionary" is
    // snippets. Routing a third table to this handler needs another case here and in entryShape().
    const EntryTable t = table == "dictionary" ? EntryTable::Dictionary : EntryTable::Snippets;
    const RestQuery q = parseRestQuery(r.params, entryShape(t));
    if (r.method == "POST") {
        const std::string rows = _rest->upsertEntries(t, caller, r.jsonValue("PGRST102"), prefer.mergeDuplicates);
        return prefer.returnRepresentation ? jsonRows(r, rows, q.select, 201) : HttpResponse::empty(201);
    }
    if (r.method == "DELETE") {
        const auto id = q.eq("id");
        // A delete without an id would have no single row to aim at, so it is refused before the
        // service is called. A user_id filter is handed on but cannot stand in for the id.
        if (!id) throw ApiError(400, "PGRST100", "failed to parse filter: a delete needs id=eq.<id>");
        const std::string rows = _rest->deleteEntries(t, caller, *id, q.eq("user_id"));
        return prefer.returnRepresentation ? jsonRows(r, rows, q.select, 200) : HttpResponse::empty(204);
    }
    const auto id = q.eq("id");
    // With an id at most one row is expected, so many is set only when there is none.
    return rowsAfterRead(r, caller, RestService::entriesRead(t, caller, q.eq("user_id"), id, rowLimit(q.limit)),
                         q.select, !id);
}

HttpResponse BackendApp::appConfig(const HttpRequest& r, const std::string&) {
    const Caller caller = _access->caller(r);
    const RestQuery q = parseRestQuery(r.params, appConfigShape());
    if (!caller.signedIn) throw ApiError(401, "42501", "permission denied for table app_config");
    // No value means no filter on the key, which differs from an empty list. key=in.(a,b) gives
    // both keys, key=eq.a a list with just that one.
    std::optional<std::vector<std::string>> keys;
    if (auto it = q.filters.find("key"); it != q.filters.end()) {
        keys = it->second.op == "in" ? it->second.list : std::vector<std::string>{it->second.value};
    }
    return rowsAfterRead(r, caller, RestService::appConfigRead(keys, rowLimit(q.limit)), q.select);
}

// PUT on /rest/v1/users is a 405, as the path has a row in the table without that method.
// /rest/v1/foo is a 404 that names public.foo.
HttpResponse BackendApp::unknownTable(const HttpRequest& r, const std::string& table, bool known) {
    (void)_access->caller(r);
    if (known) throw ApiError(405, "PGRST105", "Method not allowed on this table");
    throw ApiError(404, "42P01", "relation \"public." + table + "\" does not exist");
}

HttpResponse BackendApp::emailLookup(const HttpRequest& r, const std::string& function) {
    (void)_access->caller(r);
    _limiter->hit("lookup", _access->clientAddress(r));
    const auto body = r.jsonBody();
    refuseUnknownArguments(body, {"email_to_check"}, function);
    const std::string email = text(body, "email_to_check");
    // Two routes share this handler, and the function's name from the path picks the query. The
    // answer is a bare true or false, not an object.
    const bool answer = function == "email_exists" ? _rest->emailExists(email) : _rest->isEmailVerified(email);
    return HttpResponse::rawJson(200, answer ? "true" : "false");
}

HttpResponse BackendApp::incrementStats(const HttpRequest& r, const std::string&) {
    const Caller caller = _access->caller(r);
    const auto args = r.jsonBody();
    // Has to list every argument incrementUserStats() reads; a name missing here is refused before
    // the service sees it.
    refuseUnknownArguments(args, {"user_id", "duration_seconds", "words", "saved_seconds"}, "increment_user_stats");
    _rest->incrementUserStats(caller, args);
    return HttpResponse::empty(204);
}

HttpResponse BackendApp::unknownFunction(const HttpRequest& r, const std::string& function, bool) {
    (void)_access->caller(r);
    // The RPC routes all take POST only, so a known function called with another method ends here
    // as a 405 and the flag for a known path is not needed.
    if (r.method != "POST") throw ApiError(405, "PGRST105", "Functions are called with POST");
    throw ApiError(404, "PGRST202", "Could not find the function public." + function + " in the schema cache");
}

HttpResponse BackendApp::aiConfig(const HttpRequest& r, const std::string&) {
    (void)_access->signedIn(r);
    (void)r.jsonBody();
    return HttpResponse::json(200, _functions->aiConfig());
}

HttpResponse BackendApp::greeting(const HttpRequest& r, const std::string&) {
    (void)_access->caller(r);
    _limiter->hit("greet", _access->clientAddress(r));
    HttpResponse out;
    // A missing or null name arrives as "", so the service still makes a greeting without one.
    out.body = _functions->greeting(text(r.jsonBody(), "name"));
    out.contentType = "audio/wav";
    return out;
}

HttpResponse BackendApp::supportRequest(const HttpRequest& r, const std::string&) {
    const Caller caller = _access->caller(r);
    // Signed-out help is allowed, so its mail is bounded per address; a signed-in caller per account too.
    _limiter->hit("support", _access->clientAddress(r));
    if (caller.signedIn) _limiter->hit("support_account", caller.userId);
    return HttpResponse::json(200, ordered_json{{"id", _support->send(caller, r.jsonBody())}});
}

HttpResponse BackendApp::unknownServerFunction(const HttpRequest& r, const std::string&, bool) {
    if (r.method != "POST") throw ApiError(405, "method_not_allowed", "Functions are called with POST");
    throw ApiError(404, "not_found", "Function not found");
}

// Serves three cases by next: "callback" sends the browser on to the app, "reset-password" shows
// the form or handles it, and anything else is a 400 page. For a reset, GET checks the code and
// shows the form, and the form's POST carries code and passwords back here.
HttpResponse BackendApp::authCallbackPage(const HttpRequest& r, const std::string&) {
    const std::string next = r.param("next").value_or("");
    const std::string code = r.param("code").value_or("");
    const std::string error = r.param("error").value_or("");
    if (next == "callback") {
        // Only the code or the error travel on; nothing else of the request reaches the app's link.
        std::string query;
        if (!code.empty()) query = "code=" + urlEncode(code);
        // An error replaces the code: code=a with error=denied travels on as error=denied alone.
        // Each value is URL-encoded, so an & inside it cannot add a parameter to the app's link.
        if (!error.empty()) {
            query = "error=" + urlEncode(error);
            if (auto d = r.param("error_description")) query += "&error_description=" + urlEncode(*d);
        }
        return HttpResponse::redirect("veskvoice://callback" + (query.empty() ? "" : "?" + query));
    }
    if (next != "reset-password") {
        return HttpResponse::html(400, page("Unknown link", "<p>This link does not lead anywhere in VeskVoice.</p>"));
    }
    if (r.method == "POST") {
        const std::string password = r.param("password").value_or("");
        // Compared before resetPassword() is called, so a typing mistake does not use up the code;
        // it goes back into the form for another try.
        if (password != r.param("password_confirm").value_or("")) {
            return HttpResponse::html(
                200, page("Reset your password",
                          resetForm(code, _config->minPasswordLength, "The two passwords are not the same.")));
        }
        try {
            _auth->resetPassword(code, password);
        } catch (const ApiError& e) {
            // A weak password can be corrected, so the form comes back with the reason and the
            // same code. Any other ApiError ends the attempt on the page for an expired link, with
            // the service's own message.
            if (e.code == "weak_password") {
                return HttpResponse::html(
                    200, page("Reset your password", resetForm(code, _config->minPasswordLength, e.message)));
            }
            return HttpResponse::html(400, page("This link has expired", "<p>" + htmlEscape(e.message) + "</p>"));
        }
        return HttpResponse::html(200, page("Password changed",
                                            "<p>Your new password is set. Go back to VeskVoice and sign in with it.</p>"
                                            "<p><a href=\"veskvoice://reset-password\">Open VeskVoice</a></p>"));
    }
    // Checked before the form is shown, so nobody types a new password for a link that no longer
    // works. resetPassword() still has the last word, as the code can expire while the form is
    // open.
    if (!_auth->recoveryCodeUsable(code)) {
        return HttpResponse::html(400, page("This link has expired",
                                            "<p>The link is invalid or has expired. Ask VeskVoice for a new one.</p>"));
    }
    return HttpResponse::html(200, page("Reset your password", resetForm(code, _config->minPasswordLength, "")));
}

HttpResponse BackendApp::publicObject(const HttpRequest&, const std::string& tail) {
    // The tail still starts with "public/", since the area ends one level higher:
    // "public/pics/u1.png" becomes bucket "pics" and path "u1.png".
    const auto [bucket, path] = bucketAndPath(tail.substr(std::string_view("public/").size()));
    auto file = _storage->open(bucket, path);
    if (!file) throw ApiError(404, "not_found", "Object not found");
    HttpResponse out;
    out.file = std::move(file);
    out.contentType = StorageService::contentTypeFor(path);
    // nosniff keeps browsers to the content type given here. The sandbox policy makes a stored
    // page or SVG open in an origin of its own with scripts off. With the hour of caching, a
    // replaced object may be seen in its old form for that long.
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    out.headers.emplace_back("Content-Security-Policy", "sandbox");
    out.headers.emplace_back("Cache-Control", "public, max-age=3600");
    return out;
}

// May run twice for one upload: with first set for the upload itself and the bytes known then,
// later without it for bytes that were not declared. Only the first call adds to the number of
// uploads, so one upload is never counted as two.
void BackendApp::countUpload(const HttpRequest& r, std::uint64_t bytes, bool first) {
    const Caller caller = _access->caller(r);
    // Signed-out feedback can carry screenshots; they are counted per address.
    const std::string address = _access->clientAddress(r);
    if (first && !caller.signedIn) _limiter->hit("feedback_upload", address);
    // Counts and bytes an hour per account and per address, bytes as KiB; the bucket's total is
    // checked with the write.
    const int kib = static_cast<int>(std::min<std::uint64_t>((bytes + 1023) / 1024, INT32_MAX));
    const int kibLimit = static_cast<int>(std::min<std::int64_t>(_config->uploadBytesLimit / 1024, INT32_MAX));
    // The prefixes keep an address and an account apart within one set of counters. A signed-in
    // upload counts under both keys and has to stay within the limit of each.
    std::vector<std::string> keys = {"address:" + address};
    if (caller.signedIn) keys.push_back("account:" + caller.userId);
    for (const auto& key : keys) {
        if (first) _limiter->hit("upload_count", key, _config->uploadLimit, 3600);
        if (kib > 0) _limiter->add("upload_bytes", key, kib, kibLimit, 3600);
    }
}

HttpResponse BackendApp::upload(const HttpRequest& r, const std::string& tail) {
    // Split again although bodyPlan() did so, because in-process callers come straight here.
    const auto [bucket, path] = bucketAndPath(tail);
    const Caller caller = _access->caller(r);
    const std::string& bytes = r.uploadedFile ? *r.uploadedFile : r.body;
    // A body held in memory was not counted before, so it counts in full. For a spooled one only
    // the rest counts: with 2000 bytes counted and 3000 received, 1000 are added. All of this
    // comes before the write, so an upload over its limit is not stored.
    if (!r.spooled) {
        countUpload(r, bytes.size(), true);
    } else if (r.spooled->counted < r.spooled->size) {
        // What the head did not declare (a chunked body) counts now.
        countUpload(r, r.spooled->size - r.spooled->counted, false);
    }
    // PUT always replaces an existing object; POST does so only when the header is exactly "true".
    const bool upsert = r.method == "PUT" || r.header("x-upsert") == "true";
    if (r.spooled) {
        _storage->upload(caller, bucket, path, *r.spooled, upsert);
    } else {
        _storage->upload(caller, bucket, path, bytes, upsert);
    }
    logLine("storage", "stored an object in " + bucket);
    return HttpResponse::json(200, ordered_json{{"Key", bucket + "/" + path}});
}

// Reached by any storage path or method without a route, such as GET on an object outside public/,
// and answers 405 whether the path is known or not.
HttpResponse BackendApp::unknownObjectRoute(const HttpRequest&, const std::string&, bool) {
    throw ApiError(405, "method_not_allowed", "Method not allowed");
}

} // namespace vesk::backend
