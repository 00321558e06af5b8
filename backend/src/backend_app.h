#pragma once

#include "http_types.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vesk::backend {

class Access;
class AuthService;
class Clock;
class Database;
class FunctionsService;
class Jwt;
class Mailer;
class OidcClient;
class RateLimiter;
class RestService;
class StorageService;
class SupportService;
struct Config;

// The whole service without its HTTP server: tests drive it in-process with their own clock.
class BackendApp {
public:
    explicit BackendApp(const Config& config, std::shared_ptr<Clock> clock = nullptr,
                        std::shared_ptr<OidcClient> oidc = nullptr);
    ~BackendApp();

    // Applies the migrations, opens the connections and writes the configured app_config rows.
    void start();
    // Deletes spent codes, links, sessions' revoked tokens and old rate-limit windows.
    void pruneExpired();
    // Routes one request; every failure becomes the one error shape, and nothing thrown leaves.
    [[nodiscard]] HttpResponse handle(const HttpRequest& request);
    // As handle(), but an answer that waits for a reading statement comes back deferred: the
    // caller runs the statement and passes what it gave to complete().
    [[nodiscard]] HttpResponse begin(const HttpRequest& request);
    [[nodiscard]] HttpResponse complete(const DeferredAnswer& deferred, StatementAnswer answer);
    // Whether begin() answers the request without waiting on anything (a database, a hash, a
    // mail server): at most with a deferred read.
    [[nodiscard]] bool answersAtOnce(const HttpRequest& request) const;
    // Whether begin() needs nothing but the disk (a stored object), so no statement is waited for.
    [[nodiscard]] bool needsOnlyTheDisk(const HttpRequest& request) const;
    // Asked at a request's head, before its body is read (head has no body): a refusal that
    // needs no body (no route, no key, no signed-in user where the route needs one, a name no
    // upload may take) is thrown as ApiError now, so no body is taken in for nothing. File: the
    // body is an upload, to be written to spoolUpload()'s file as it arrives rather than held in
    // memory. limit: the most the route takes, a few times what the app sends to it.
    struct BodyPlan {
        enum class Kind { Memory, File } kind = Kind::Memory;
        std::size_t limit = 0;
    };
    [[nodiscard]] BodyPlan bodyPlan(const HttpRequest& head);
    // Counts an upload against the limits of its address and account (a 429 past them): the
    // upload itself when first, and its bytes. May wait on the database. The server counts a
    // spooled upload at its head, by its declared length, before it takes in the body.
    void countUpload(const HttpRequest& request, std::uint64_t bytes, bool first);
    // A file for an upload's body, holding bytes against the bucket's total (a 507 when full).
    [[nodiscard]] std::shared_ptr<SpooledBody> spoolUpload(std::uint64_t bytes);
    // More bytes of a spooled body held; false when they do not fit.
    [[nodiscard]] bool holdMore(SpooledBody& body, std::uint64_t bytes);

    [[nodiscard]] const Config& config() const { return *_config; }
    [[nodiscard]] const Jwt& jwt() const { return *_jwt; }
    [[nodiscard]] const Clock& clock() const { return *_clock; }
    [[nodiscard]] Database& database() { return *_db; }

private:
    // A route's handler gets the path below its area ("/rest/v1/" and so on).
    using Handler = HttpResponse (BackendApp::*)(const HttpRequest& request, const std::string& tail);
    // An area's answer for a path no route takes (pathKnown: some route has the path, not the method).
    using Fallback = HttpResponse (BackendApp::*)(const HttpRequest& request, const std::string& tail, bool pathKnown);
    struct Route;
    struct Area;
    static const Route kRoutes[];
    static const Area kAreas[];
    // The request's route, or the area whose fallback answers it; a path in no area is a 404.
    struct Match {
        const Route* route = nullptr;
        const Area* area = nullptr;
        bool pathKnown = false;
        std::string tail;
    };
    [[nodiscard]] Match match(const HttpRequest& request) const;
    void refuseSignedOutWrite(const Route& route, const HttpRequest& head, const std::string& tail) const;

    HttpResponse route(const HttpRequest& request);
    // The rows a read may answer: what it asks for, at most --max-rows.
    [[nodiscard]] std::int64_t rowLimit(std::optional<std::int64_t> asked) const;
    // fn's answer, or the error shape of what it threw; label names the request in the log.
    static HttpResponse guarded(const std::string& label, const std::function<HttpResponse()>& fn);
    HttpResponse verifyLink(const HttpRequest& request, const std::string& tail);
    HttpResponse authorize(const HttpRequest& request, const std::string& tail);
    HttpResponse providerCallback(const HttpRequest& request, const std::string& tail);
    HttpResponse signup(const HttpRequest& request, const std::string& tail);
    HttpResponse token(const HttpRequest& request, const std::string& tail);
    HttpResponse getUser(const HttpRequest& request, const std::string& tail);
    HttpResponse putUser(const HttpRequest& request, const std::string& tail);
    void limitMailTo(const std::string& email);
    HttpResponse recover(const HttpRequest& request, const std::string& tail);
    HttpResponse resend(const HttpRequest& request, const std::string& tail);
    HttpResponse logout(const HttpRequest& request, const std::string& tail);
    HttpResponse unknownAuth(const HttpRequest& request, const std::string& tail, bool pathKnown);
    HttpResponse users(const HttpRequest& request, const std::string& tail);
    HttpResponse entries(const HttpRequest& request, const std::string& table);
    HttpResponse appConfig(const HttpRequest& request, const std::string& tail);
    HttpResponse unknownTable(const HttpRequest& request, const std::string& table, bool pathKnown);
    HttpResponse emailLookup(const HttpRequest& request, const std::string& function);
    HttpResponse incrementStats(const HttpRequest& request, const std::string& tail);
    HttpResponse unknownFunction(const HttpRequest& request, const std::string& function, bool pathKnown);
    HttpResponse aiConfig(const HttpRequest& request, const std::string& tail);
    HttpResponse greeting(const HttpRequest& request, const std::string& tail);
    HttpResponse supportRequest(const HttpRequest& request, const std::string& tail);
    HttpResponse authCallbackPage(const HttpRequest& request, const std::string& tail);
    HttpResponse unknownServerFunction(const HttpRequest& request, const std::string& tail, bool pathKnown);
    HttpResponse publicObject(const HttpRequest& request, const std::string& tail);
    HttpResponse upload(const HttpRequest& request, const std::string& tail);
    HttpResponse unknownObjectRoute(const HttpRequest& request, const std::string& tail, bool pathKnown);

    std::unique_ptr<Config> _config;
    std::shared_ptr<Clock> _clock;
    std::shared_ptr<OidcClient> _oidc;
    std::unique_ptr<Jwt> _jwt;
    std::unique_ptr<Database> _db;
    std::unique_ptr<Access> _access;
    std::unique_ptr<RateLimiter> _limiter;
    std::unique_ptr<Mailer> _mailer;
    std::unique_ptr<AuthService> _auth;
    std::unique_ptr<RestService> _rest;
    std::unique_ptr<StorageService> _storage;
    std::unique_ptr<FunctionsService> _functions;
    std::unique_ptr<SupportService> _support;
    std::mutex _pruneMutex;
    std::condition_variable _pruneWake;
    bool _stopping = false;
    std::thread _pruner;
};

} // namespace vesk::backend
