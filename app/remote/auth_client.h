#pragma once

#include "app/remote/auth_session.h"

#include "engine/completer.h"
#include "engine/scheduler.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <nlohmann/json_fwd.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AuthStorage;
class HttpTransport;

enum class AuthChangeEvent { InitialSession, SignedIn, SignedOut, TokenRefreshed, UserUpdated };

struct AuthState {
    AuthChangeEvent event;
    std::optional<AuthSession> session;
};

// A sign-up or sign-in answer: a session when one was granted, and the user.
struct AuthResponse {
    std::optional<AuthSession> session;
    std::optional<AuthUser> user;
};

// One listener of the auth-state stream; cancel() stops it (any copy may).
class AuthSubscription {
public:
    void cancel();
    [[nodiscard]] bool isActive() const { return _active && *_active; }

private:
    friend class AuthClient;
    QMetaObject::Connection _connection;
    std::shared_ptr<bool> _active;
};

struct AuthClientOptions {
    QString url;                                // the backend endpoint
    QString anonKey;                            // the public key
    AuthStorage* sessionStorage = nullptr;      // not owned; none: the session lives in memory only
    AuthStorage* codeVerifierStorage = nullptr; // not owned; none: the session storage
    QString storageKey = QStringLiteral("vesk-auth");
    bool autoRefreshToken = true;
};

// The authentication server's client: e-mail and password, PKCE ("s256") browser sign-in,
// recovery and resend, session persistence and automatic refresh with rotation.
// The session is stored under `storageKey`, the code verifier under `storageKey + "-code-verifier"`.
class AuthClient : public QObject {
    Q_OBJECT
public:
    AuthClient(HttpTransport& transport, AuthClientOptions options, QObject* parent = nullptr);
    ~AuthClient() override;

    // Adopts the stored session at once (InitialSession), then refreshes it in the background
    // when it has expired. Runs once.
    QCoro::Task<void> initialize();

    [[nodiscard]] const std::optional<AuthSession>& currentSession() const { return _session; }
    [[nodiscard]] std::optional<AuthUser> currentUser() const;
    // The latest state, replayed to every new listener; none before initialize().
    [[nodiscard]] const std::optional<AuthState>& currentState() const { return _state; }
    // The listener gets the latest state (posted to the event loop) and then every change.
    // It stops with the context object when one is given.
    AuthSubscription onAuthStateChange(std::function<void(const AuthState&)> listener, QObject* context = nullptr);

    QCoro::Task<AuthResponse> signUp(QString email, QString password, nlohmann::ordered_json data,
                                     QString emailRedirectTo);
    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    // The authorize address of a browser sign-in with a fresh challenge; the verifier is kept.
    QCoro::Task<QUrl> oauthSignInUrl(QString provider, QString redirectTo);
    // Completes a sign-in this client started: needs the kept verifier.
    QCoro::Task<AuthSession> exchangeCodeForSession(QString authCode);
    // A session from a sign-in callback link: the code in its query is exchanged; tokens in its
    // fragment are taken (through a refresh) only while a sign-in of ours is pending. Nothing when
    // the link carries neither. An "error" in the link is thrown.
    QCoro::Task<std::optional<AuthSession>> getSessionFromUrl(QUrl url);
    // Ends the session on the server and always here; a failure to reach the server is thrown after.
    QCoro::Task<void> signOut();
    QCoro::Task<void> resend(QString type, QString email, QString emailRedirectTo);
    QCoro::Task<void> resetPasswordForEmail(QString email, QString redirectTo);
    QCoro::Task<AuthUser> updateUser(nlohmann::ordered_json attributes);
    // The user as the server knows it now; nothing without a session.
    QCoro::Task<std::optional<AuthUser>> getUser();
    QCoro::Task<AuthSession> refreshSession();

    // A token for a request: the session's (refreshed first when it is about to expire), else the public key.
    QCoro::Task<QString> accessToken();
    [[nodiscard]] const QString& anonKey() const { return _options.anonKey; }

signals:
    void authStateChanged(const vesk::AuthState& state);

private:
    struct RefreshOutcome {
        std::optional<AuthSession> session;
        std::exception_ptr error;
    };

    QCoro::Task<AuthSession> refreshWith(QString refreshToken);
    // One grant on the token endpoint; an answer without a session throws `noSession`.
    QCoro::Task<AuthSession> tokenGrant(QString grantType, std::string body, std::string noSession);
    QCoro::Task<void> saveSession(AuthSession session, AuthChangeEvent event);
    QCoro::Task<void> removeSession();
    QCoro::Task<QString> startPkce();
    QCoro::Task<std::optional<QString>> storedVerifier();
    QCoro::Task<void> clearVerifier();
    void publish(AuthChangeEvent event);
    void scheduleRefresh(std::chrono::milliseconds delay);
    void scheduleRefreshForSession();
    QCoro::Task<void> automaticRefresh();
    [[nodiscard]] qint64 nowMs() const;
    [[nodiscard]] QString verifierKey() const { return _options.storageKey + QStringLiteral("-code-verifier"); }
    [[nodiscard]] AuthStorage* verifierStorage() const;

    HttpTransport& _transport;
    AuthClientOptions _options;
    std::optional<AuthSession> _session;
    std::optional<AuthState> _state;
    quint64 _stateSequence = 0;
    bool _initialized = false;
    engine::TaskHandle _refreshTimer;
    std::chrono::milliseconds _retryDelay{0};
    std::optional<engine::Future<RefreshOutcome>> _refreshing;
    QString _refreshingToken;
};

} // namespace vesk
