/*
 * Holds one session with the authentication server: gets it by password, code or link, stores it,
 * renews it before it expires and tells listeners of changes. Requests go through callAuth, and a
 * session that is adopted passes through saveSession, which sets it in memory, plans the next
 * refresh, writes the storage and then publishes; removeSession undoes this. Refreshes of the held
 * session meet in refreshWith, so concurrent callers share one request. Other code can run during
 * each co_await, so refreshWith and updateUser compare tokens again before changing the session.
 * initialize() comes first, as it adopts the stored session.
 */
#include "app/remote/auth_client.h"

#include "app/remote/auth_storage.h"
#include "app/remote/backend_exception.h"
#include "app/remote/http_transport.h"
#include "app/remote/pkce.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vesk {

namespace {

using nlohmann::ordered_json;
using std::chrono::milliseconds;

constexpr qint64 kRefreshMarginMs = 60'000;     // refresh this long before the expiry
constexpr qint64 kTokenUseMarginMs = 10'000;    // a token this close to expiry is refreshed before use
constexpr milliseconds kMinRefreshDelay{5'000}; // so a server clock ahead of ours cannot spin refreshes
constexpr milliseconds kFirstRetryDelay{5'000};
constexpr milliseconds kMaxRetryDelay{60'000};
// Must name the transform that Pkce::challengeS256 applies, since the server uses it to check the
// verifier against the challenge.
const QString kChallengeMethod = QStringLiteral("s256");

constexpr engine::LogArea authClientLog{"AuthClient", engine::LogArea::Form::Colon};

std::string text(const QString& s) { return s.toStdString(); }

// The texts are taken by value because the coroutine can still be suspended when the caller's
// temporaries are gone; the transport is a reference and has to outlive the call. With an empty
// bearer the public key fills both the apikey and the Authorization header.
QCoro::Task<ordered_json> callAuth(HttpTransport& transport, QString url, QString anonKey, QByteArray method,
                                   QByteArray path, UrlQuery query, std::string body, QString bearer) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = buildUrl(url, "/auth/v1/" + path, query);
    request.headers = {{"apikey", anonKey.toUtf8()},
                       {"Authorization", "Bearer " + (bearer.isEmpty() ? anonKey : bearer).toUtf8()},
                       {"Accept", "application/json"}};
    if (!body.empty()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = QByteArray::fromStdString(body);
    }
    auto sending = transport.send(std::move(request));
    const HttpResponse response = co_await sending;
    if (!response.ok()) {
        const ErrorBody e = parseErrorBody(response);
        throw AuthException(e.message, response.status, e.code);
    }
    // A blank body on a successful status becomes a JSON null instead of a parse error, so calls
    // that ignore the answer, such as logout, succeed without one.
    if (response.body.trimmed().isEmpty()) co_return ordered_json();
    // The last argument turns parse exceptions off: malformed text gives a discarded value, and
    // the caller gets an AuthException in place of the library's own error.
    auto j = ordered_json::parse(response.body.toStdString(), nullptr, false);
    if (j.is_discarded()) {
        throw AuthException(QStringLiteral("Unexpected answer from the authentication server"), response.status,
                            QStringLiteral("unexpected_response"));
    }
    co_return j;
}

AuthException missingSession() {
    return AuthException(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_missing"));
}

AuthException unexpected(const char* what) {
    return AuthException(QString::fromLatin1(what), 500, QStringLiteral("unexpected_response"));
}

// The server refused the refresh token itself, as opposed to being out of reach or busy.
bool rejectsToken(const BackendException& e) {
    // A timeout (408) or a rate limit (429) says nothing about the token, so both count as
    // temporary: 400 gives true, while 429, 503 and the 0 of a missing answer give false.
    const int s = e.statusCode();
    return s >= 400 && s < 500 && s != 408 && s != 429;
}

UrlQuery redirectQuery(const QString& redirectTo) {
    UrlQuery q;
    if (!redirectTo.isEmpty()) q.add(QStringLiteral("redirect_to"), redirectTo);
    return q;
}

} // namespace

void AuthSubscription::cancel() {
    // The flag is shared with the delivery closure, so clearing it also stops a replay that is
    // already posted, which disconnecting the signal would not reach.
    if (_active) *_active = false;
    QObject::disconnect(_connection);
}

AuthClient::AuthClient(HttpTransport& transport, AuthClientOptions options, QObject* parent)
    : QObject(parent), _transport(transport), _options(std::move(options)) {}

// The delayed callback captures this, so it must not stay scheduled once the client is gone.
AuthClient::~AuthClient() { _refreshTimer.cancel(); }

// Wall-clock milliseconds. The session's expiresAt and expiresIn are in seconds, hence the factors
// of 1000 where the two meet.
qint64 AuthClient::nowMs() const { return engine::Scheduler::instance().wallClockMs(); }

AuthStorage* AuthClient::verifierStorage() const {
    return _options.codeVerifierStorage ? _options.codeVerifierStorage : _options.sessionStorage;
}

std::optional<AuthUser> AuthClient::currentUser() const {
    if (!_session) return std::nullopt;
    return _session->user;
}

AuthSubscription AuthClient::onAuthStateChange(std::function<void(const AuthState&)> listener, QObject* context) {
    AuthSubscription sub;
    sub._active = std::make_shared<bool>(true);
    // Shared ownership lets the signal connection and the posted replay call one and the same
    // listener object, even after the subscription handle is dropped.
    auto shared = std::make_shared<std::function<void(const AuthState&)>>(std::move(listener));
    auto active = sub._active;
    auto deliver = [shared, active](const AuthState& state) {
        if (!*active) return;
        // Exceptions end here, so that a failing listener neither unwinds into publish nor keeps
        // the signal from reaching the others.
        try {
            (*shared)(state);
        } catch (const std::exception& e) {
            authClientLog(QStringLiteral("an auth state listener failed: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            authClientLog(QStringLiteral("an auth state listener failed"));
        }
    };
    // Without a context the client itself is the receiver, and the connection then lasts until
    // cancel() or the client's destruction.
    sub._connection = connect(this, &AuthClient::authStateChanged, context ? context : this, deliver);
    if (_state) {
        // Remembered to recognise an outdated replay: subscribed at 3, with a publish raising the
        // count to 4 before the posted call runs, the numbers differ and the replay is dropped.
        const quint64 sequence = _stateSequence;
        QPointer<AuthClient> self(this);
        QPointer<QObject> ctx(context);
        // An empty QPointer can mean that no context was given or that it was destroyed; this flag
        // tells the two apart.
        const bool hasContext = context != nullptr;
        engine::Scheduler::instance().post([self, ctx, hasContext, sequence, deliver] {
            // A change published meanwhile has already reached the listener and is newer.
            if (!self || (hasContext && !ctx) || self->_stateSequence != sequence || !self->_state) return;
            deliver(*self->_state);
        });
    }
    return sub;
}

// State and count change before the signal goes out, so a listener that reads currentState() or
// subscribes another one from inside its call sees the new state.
void AuthClient::publish(AuthChangeEvent event) {
    _state = AuthState{event, _session};
    ++_stateSequence;
    // Emits a local copy because a listener may cause another publish, which would overwrite
    // _state while this emission still refers to it.
    const AuthState state = *_state;
    emit authStateChanged(state);
}

QCoro::Task<void> AuthClient::initialize() {
    if (_initialized) co_return;
    // Set before the first await, so a second call made during the storage read returns at once.
    // That call does not wait for the first to finish.
    _initialized = true;
    std::optional<QString> stored;
    if (_options.sessionStorage) {
        // A failed read counts as nothing stored: startup goes on signed out instead of failing.
        try {
            auto read = _options.sessionStorage->getItem(_options.storageKey);
            stored = co_await read;
        } catch (const std::exception&) {
            authClientLog(QStringLiteral("could not read the stored session"));
        }
    }
    if (stored && !stored->isEmpty()) {
        _session = AuthSession::fromJsonText(*stored, nowMs());
        if (!_session) authClientLog(QStringLiteral("the stored session is unreadable; starting signed out"));
    }
    // Published with or without a session, so listeners learn the outcome of startup either way.
    // An expired session is published too and renewed afterwards.
    publish(AuthChangeEvent::InitialSession);
    if (!_session || !_options.autoRefreshToken) co_return;
    // Uses the same 60 s margin as the timer: a session with 45 s left is refreshed right away
    // without holding up this call, one with ten minutes left gets a timer.
    if (_session->expiresWithin(nowMs(), kRefreshMarginMs)) {
        engine::fireAndForget(automaticRefresh(), "AuthClient: session recovery");
    } else {
        scheduleRefreshForSession();
    }
}

void AuthClient::scheduleRefresh(milliseconds delay) {
    // Dropping the old timer first keeps at most one pending, and it is dropped even when the
    // check below then plans none.
    _refreshTimer.cancel();
    if (!_options.autoRefreshToken || !_session) return;
    _refreshTimer = engine::Scheduler::instance().postDelayed(
        this, delay, [this] { engine::fireAndForget(automaticRefresh(), "AuthClient: automatic refresh"); });
}

void AuthClient::scheduleRefreshForSession() {
    if (!_session) return;
    // Short-lived tokens are refreshed at three quarters of their life instead.
    qint64 margin = kRefreshMarginMs;
    // With expiresIn 3600 a quarter is 900 s, so the 60 s margin stands; with 120 it is 30 s, so
    // the refresh falls 90 s into the token's life. An expiresIn of 0 or less keeps the full
    // margin.
    if (_session->expiresIn > 0) margin = std::min(margin, _session->expiresIn * 1000 / 4);
    const qint64 due = _session->expiresAt * 1000 - margin - nowMs();
    // The delay is negative when the margin has already been passed; the lower bound then makes it
    // 5 s.
    scheduleRefresh(std::max(milliseconds(due), kMinRefreshDelay));
}

// The new session and its next timer are set inside refreshWith, through saveSession. What this
// method adds is the retry plan when the server is out of reach or busy.
QCoro::Task<void> AuthClient::automaticRefresh() {
    if (!_session) co_return;
    try {
        auto refresh = refreshWith(_session->refreshToken);
        co_await refresh;
        _retryDelay = milliseconds(0);
    } catch (const BackendException& e) {
        if (!_session || rejectsToken(e)) co_return; // the session is gone; nothing to retry
        // Failures in a row wait 5, 10, 20, 40 and then 60 s each; a success or a newly saved
        // session starts the series again.
        _retryDelay = _retryDelay.count() == 0 ? kFirstRetryDelay : std::min(_retryDelay * 2, kMaxRetryDelay);
        authClientLog(QStringLiteral("token refresh failed (%1); retrying in %2 s")
                          .arg(e.statusCode() == 0 ? QStringLiteral("no answer") : QString::number(e.statusCode()))
                          .arg(_retryDelay.count() / 1000));
        scheduleRefresh(_retryDelay);
    }
}

// Errors reach the caller and no retry is planned here, though a refused token still signs out
// inside refreshWith.
QCoro::Task<AuthSession> AuthClient::refreshSession() {
    if (!_session) throw missingSession();
    auto refresh = refreshWith(_session->refreshToken);
    AuthSession session = co_await refresh;
    co_return session;
}

// The first caller for a token leads: it sends the request, updates the session and passes the
// outcome, session or error, to callers that came later with the same token. The parameter is a
// copy because _session can change during the waits, and the comparisons below need the token that
// was sent.
QCoro::Task<AuthSession> AuthClient::refreshWith(QString refreshToken) {
    // Rotation makes a refresh token good for one use: concurrent refreshes share one request.
    if (_refreshing && _refreshingToken == refreshToken) {
        // A copy: the leading refresh resets the member before it wakes this waiter.
        const engine::Future<RefreshOutcome> pending = *_refreshing;
        const RefreshOutcome shared = co_await pending;
        if (shared.error) std::rethrow_exception(shared.error);
        co_return *shared.session;
    }
    engine::Completer<RefreshOutcome> done;
    // Both members are set before the first await, so a caller arriving while the request is under
    // way finds them and joins it.
    _refreshing = done.future();
    _refreshingToken = refreshToken;

    // Errors are collected here instead of leaving at once, because the members must be reset and
    // the waiters woken on failure too; otherwise they would wait forever.
    RefreshOutcome outcome;
    // C++ allows no co_await inside a catch block, so the refusal is only noted there and the
    // sign-out is awaited afterwards.
    bool refused = false;
    try {
        const ordered_json body{{"refresh_token", text(refreshToken)}};
        auto grant = tokenGrant(QStringLiteral("refresh_token"), body.dump(), "The refresh answer holds no session");
        const AuthSession session = co_await grant;
        // Set before the check below, so callers receive the new session even when the client has
        // moved on and does not adopt it.
        outcome.session = session;
        // A sign-in or sign-out meanwhile wins over this older session.
        if (_session && _session->refreshToken == refreshToken) {
            auto save = saveSession(session, AuthChangeEvent::TokenRefreshed);
            co_await save;
        }
    } catch (const BackendException& e) {
        outcome.error = std::current_exception();
        refused = rejectsToken(e);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    // Compared again after the wait: the refusal of an old token must not end a session that
    // replaced it meanwhile.
    if (refused && _session && _session->refreshToken == refreshToken) {
        authClientLog(QStringLiteral("the refresh token was refused; signing out"));
        auto remove = removeSession();
        co_await remove;
    }
    // A refresh of a different token may have taken over these members during the request, and its
    // entries have to stay.
    if (_refreshingToken == refreshToken) {
        _refreshing.reset();
        _refreshingToken.clear();
    }
    // Comes after the session was saved or removed and the members were reset, so the waiters
    // continue with a settled client.
    done.complete(outcome);
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return *outcome.session;
}

QCoro::Task<void> AuthClient::saveSession(AuthSession session, AuthChangeEvent event) {
    // Set in memory before the storage write, so requests made during that write already use the
    // new token.
    _session = session;
    _retryDelay = milliseconds(0);
    scheduleRefreshForSession();
    if (_options.sessionStorage) {
        // A failed write is logged and does not fail the sign-in or refresh; the session then goes
        // on in memory.
        try {
            auto write = _options.sessionStorage->setItem(_options.storageKey, session.toJsonText());
            co_await write;
        } catch (const std::exception&) {
            authClientLog(QStringLiteral("could not store the session"));
        }
    }
    publish(event);
}

QCoro::Task<void> AuthClient::removeSession() {
    // Session and timer go before the storage is touched, so no timed refresh starts during the
    // removal and accessToken() already gives the public key. A storage error does not hold back
    // the SignedOut event.
    _session.reset();
    _refreshTimer.cancel();
    if (_options.sessionStorage) {
        try {
            auto clear = _options.sessionStorage->removeItem(_options.storageKey);
            co_await clear;
        } catch (const std::exception&) {
            authClientLog(QStringLiteral("could not remove the stored session"));
        }
    }
    publish(AuthChangeEvent::SignedOut);
}

// Keeps the secret verifier here and returns its challenge, which is what the server gets to see
// now. A failed write is thrown, unlike one of the session, because the later exchange could not
// succeed without the stored verifier. There is a single key for it, so a newer start takes the
// place of an earlier one.
QCoro::Task<QString> AuthClient::startPkce() {
    const QString verifier = Pkce::generateVerifier();
    if (auto* storage = verifierStorage()) {
        auto write = storage->setItem(verifierKey(), verifier);
        co_await write;
    }
    co_return Pkce::challengeS256(verifier);
}

QCoro::Task<std::optional<QString>> AuthClient::storedVerifier() {
    auto* storage = verifierStorage();
    if (!storage) co_return std::nullopt;
    auto read = storage->getItem(verifierKey());
    auto value = co_await read;
    // Empty text is treated like a missing entry, which callers take to mean that no sign-in is
    // pending.
    if (value && value->isEmpty()) value.reset();
    co_return value;
}

QCoro::Task<void> AuthClient::clearVerifier() {
    if (auto* storage = verifierStorage()) {
        auto clear = storage->removeItem(verifierKey());
        co_await clear;
    }
}

QCoro::Task<AuthResponse> AuthClient::signUp(QString email, QString password, ordered_json data,
                                             QString emailRedirectTo) {
    auto pkce = startPkce();
    const QString challenge = co_await pkce;
    ordered_json body{{"email", text(email)}, {"password", text(password)}};
    // A JSON null stands for no extra data, and the key is then left out of the request
    // altogether.
    if (!data.is_null()) body["data"] = data;
    body["code_challenge"] = text(challenge);
    body["code_challenge_method"] = text(kChallengeMethod);
    auto call = callAuth(_transport, _options.url, _options.anonKey, "POST", "signup", redirectQuery(emailRedirectTo),
                         body.dump(), {});
    const auto answer = co_await call;
    AuthResponse out;
    // A successful answer has two shapes: one with an access token signs in at once, the other
    // carries just a user, as when the address must first be confirmed, and leaves the current
    // session alone.
    if (answer.is_object() && answer.contains("access_token")) {
        out.session = AuthSession::fromJson(answer, nowMs());
        if (!out.session) throw unexpected("The sign-up answer holds no valid session");
        out.user = out.session->user;
        auto save = saveSession(*out.session, AuthChangeEvent::SignedIn);
        co_await save;
    } else if (answer.is_object()) {
        // The user can sit under "user" or be the answer object itself.
        out.user = AuthUser::fromJson(answer.contains("user") ? answer["user"] : answer);
    }
    co_return out;
}

// Asks and parses, but does not adopt the session. That is left to the caller, so that refreshWith
// can first check whether the result is still wanted.
QCoro::Task<AuthSession> AuthClient::tokenGrant(QString grantType, std::string body, std::string noSession) {
    auto call = callAuth(_transport, _options.url, _options.anonKey, "POST", "token",
                         UrlQuery().add(QStringLiteral("grant_type"), grantType), std::move(body), {});
    const auto answer = co_await call;
    auto session = AuthSession::fromJson(answer, nowMs());
    if (!session) throw unexpected(noSession.c_str());
    co_return *session;
}

QCoro::Task<AuthResponse> AuthClient::signInWithPassword(QString email, QString password) {
    const ordered_json body{{"email", text(email)}, {"password", text(password)}};
    // A refused password throws out of this grant before saveSession is reached, so a session
    // already held stays as it is.
    auto grant = tokenGrant(QStringLiteral("password"), body.dump(), "The sign-in answer holds no valid session");
    const AuthSession session = co_await grant;
    auto save = saveSession(session, AuthChangeEvent::SignedIn);
    co_await save;
    co_return AuthResponse{session, session.user};
}

// Sends no request itself: it stores a verifier and builds the address. The browser later returns
// with a code, which getSessionFromUrl passes on to exchangeCodeForSession.
QCoro::Task<QUrl> AuthClient::oauthSignInUrl(QString provider, QString redirectTo) {
    auto pkce = startPkce();
    const QString challenge = co_await pkce;
    UrlQuery q;
    q.add(QStringLiteral("provider"), provider);
    if (!redirectTo.isEmpty()) q.add(QStringLiteral("redirect_to"), redirectTo);
    q.add(QStringLiteral("code_challenge"), challenge);
    q.add(QStringLiteral("code_challenge_method"), kChallengeMethod);
    co_return buildUrl(_options.url, "/auth/v1/authorize", q);
}

QCoro::Task<AuthSession> AuthClient::exchangeCodeForSession(QString authCode) {
    auto readVerifier = storedVerifier();
    const auto verifier = co_await readVerifier;
    // Ends here without a request, because the code can only be redeemed together with the
    // verifier behind its challenge.
    if (!verifier) {
        throw AuthException(QStringLiteral("No sign-in of this app is waiting for this code"), 400,
                            QStringLiteral("pkce_verifier_missing"));
    }
    const ordered_json body{{"auth_code", text(authCode)}, {"code_verifier", text(*verifier)}};
    ordered_json answer;
    // Held until the verifier has been dealt with, as removing it needs an await that a catch
    // block does not permit.
    std::exception_ptr failure;
    bool keepVerifier = false;
    try {
        auto call = callAuth(_transport, _options.url, _options.anonKey, "POST", "token",
                             UrlQuery().add(QStringLiteral("grant_type"), QStringLiteral("pkce")), body.dump(), {});
        answer = co_await call;
    } catch (const NetworkException&) {
        failure = std::current_exception();
        keepVerifier = true; // for another attempt with the same link
    } catch (const BackendException&) {
        failure = std::current_exception();
    }
    // The verifier serves for one answered exchange: success and a refusal by the server both
    // remove it, while a network failure leaves it in place.
    if (!keepVerifier) {
        auto clear = clearVerifier();
        co_await clear;
    }
    if (failure) std::rethrow_exception(failure);
    auto session = AuthSession::fromJson(answer, nowMs());
    if (!session) throw unexpected("The code exchange answer holds no valid session");
    auto save = saveSession(*session, AuthChangeEvent::SignedIn);
    co_await save;
    co_return *session;
}

QCoro::Task<std::optional<AuthSession>> AuthClient::getSessionFromUrl(QUrl url) {
    // The parts are passed on still encoded and value() decodes each item when it is read, so an
    // escaped & or = inside a value does not split it.
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    auto value = [](const QUrlQuery& q, const char* key) {
        return q.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    // Errors are looked for in both parts and ahead of the code and tokens, so a link that reports
    // one starts no exchange.
    for (const QUrlQuery* part : {&query, &fragment}) {
        const QString error = value(*part, "error");
        if (error.isEmpty()) continue;
        const QString description = value(*part, "error_description");
        // Missing details fall back to the error itself: a link with just error=access_denied
        // gives that text as both message and code.
        throw AuthException(description.isEmpty() ? error : description, 400,
                            value(*part, "error_code").isEmpty() ? error : value(*part, "error_code"));
    }
    const QString code = value(query, "code");
    if (!code.isEmpty()) {
        auto exchange = exchangeCodeForSession(code);
        AuthSession session = co_await exchange;
        co_return session;
    }

    const QString refreshToken = value(fragment, "refresh_token");
    // Both tokens must be present for the link to count as a sign-in, although only the refresh
    // token is used below.
    if (refreshToken.isEmpty() || value(fragment, "access_token").isEmpty()) co_return std::nullopt;
    auto readVerifier = storedVerifier();
    if (!co_await readVerifier) {
        authClientLog(QStringLiteral("ignored the tokens of a link: no sign-in of this app is pending"));
        co_return std::nullopt;
    }
    // Uses up the pending sign-in before the request goes out, so after a failed grant a new
    // sign-in has to be started.
    auto clear = clearVerifier();
    co_await clear;
    // A refresh lets the server vouch for the tokens; the link's own access token is not trusted.
    const ordered_json body{{"refresh_token", text(refreshToken)}};
    // Goes to tokenGrant directly because refreshWith adopts a result only when the token sent
    // belongs to the current session, and this one comes from the link.
    auto grant = tokenGrant(QStringLiteral("refresh_token"), body.dump(), "The refresh answer holds no session");
    const AuthSession session = co_await grant;
    auto save = saveSession(session, AuthChangeEvent::SignedIn);
    co_await save;
    co_return session;
}

QCoro::Task<void> AuthClient::signOut() {
    std::exception_ptr failure;
    // Without a session no request is sent, but the local cleanup and the SignedOut event still
    // follow.
    if (_session) {
        // Copied because the session can be replaced or removed while the request is under way.
        const QString token = _session->accessToken;
        try {
            // The local scope ends this session alone and leaves the user's sessions on other
            // devices running.
            auto call = callAuth(_transport, _options.url, _options.anonKey, "POST", "logout",
                                 UrlQuery().add(QStringLiteral("scope"), QStringLiteral("local")), {}, token);
            co_await call;
        } catch (const BackendException& e) {
            // 401/403/404: the server has already ended this session.
            const int s = e.statusCode();
            if (s != 401 && s != 403 && s != 404) failure = std::current_exception();
        }
    }
    // Reached after a server error as well, which is why that error is held in failure and thrown
    // only once the local session is gone.
    auto remove = removeSession();
    co_await remove;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AuthClient::resend(QString type, QString email, QString emailRedirectTo) {
    // The new message is tied to a fresh challenge, so its link has to be completed with the
    // verifier stored here, which replaces one from an earlier start.
    auto pkce = startPkce();
    const QString challenge = co_await pkce;
    const ordered_json body{{"email", text(email)},
                            {"type", text(type)},
                            {"code_challenge", text(challenge)},
                            {"code_challenge_method", text(kChallengeMethod)}};
    auto call = callAuth(_transport, _options.url, _options.anonKey, "POST", "resend", redirectQuery(emailRedirectTo),
                         body.dump(), {});
    co_await call;
}

QCoro::Task<void> AuthClient::resetPasswordForEmail(QString email, QString redirectTo) {
    // The recovery link comes back like a browser sign-in, with a code to be exchanged using this
    // verifier.
    auto pkce = startPkce();
    const QString challenge = co_await pkce;
    const ordered_json body{
        {"email", text(email)}, {"code_challenge", text(challenge)}, {"code_challenge_method", text(kChallengeMethod)}};
    auto call = callAuth(_transport, _options.url, _options.anonKey, "POST", "recover", redirectQuery(redirectTo),
                         body.dump(), {});
    co_await call;
}

QCoro::Task<AuthUser> AuthClient::updateUser(ordered_json attributes) {
    if (!_session) throw missingSession();
    // Asked for through accessToken(), not read from _session, so that a token about to expire is
    // renewed before the request.
    auto readToken = accessToken();
    const QString token = co_await readToken;
    auto call = callAuth(_transport, _options.url, _options.anonKey, "PUT", "user", {}, attributes.dump(), token);
    const auto answer = co_await call;
    auto user = AuthUser::fromJson(answer);
    if (!user) throw unexpected("The answer holds no user");
    // The new user is stored only if the session still has the token the request was sent with.
    // After a sign-out or refresh meanwhile it is returned to the caller but not saved.
    if (_session && _session->accessToken == token) {
        AuthSession updated = *_session;
        updated.user = *user;
        auto save = saveSession(updated, AuthChangeEvent::UserUpdated);
        co_await save;
    }
    co_return *user;
}

// The fetched user is just returned: unlike updateUser, this neither puts it into the session nor
// publishes an event for it.
QCoro::Task<std::optional<AuthUser>> AuthClient::getUser() {
    if (!_session) co_return std::nullopt;
    auto readToken = accessToken();
    const QString token = co_await readToken;
    auto call = callAuth(_transport, _options.url, _options.anonKey, "GET", "user", {}, {}, token);
    const auto answer = co_await call;
    auto user = AuthUser::fromJson(answer);
    if (!user) throw unexpected("The answer holds no user");
    co_return user;
}

QCoro::Task<QString> AuthClient::accessToken() {
    if (!_session) {
        // A copy: co_return of the member itself moves it away under g++ 12.
        const QString key = _options.anonKey;
        co_return key;
    }
    // On failure the old token is still sent: the server then refuses it, where the public key
    // would quietly reach no rows.
    QString token = _session->accessToken;
    // This margin is narrower than the timer's 60 s, so it matters when the timed refresh was late
    // or failed: a token with 30 s left is sent as it is, one with 8 s left is renewed first.
    if (_session->expiresWithin(nowMs(), kTokenUseMarginMs)) {
        try {
            auto refresh = refreshWith(_session->refreshToken);
            const AuthSession fresh = co_await refresh;
            // Taken from the returned session, since _session may have been replaced or removed
            // during the wait.
            token = fresh.accessToken;
        } catch (const BackendException&) {}
    }
    co_return token;
}

} // namespace vesk
