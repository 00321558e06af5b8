#pragma once

#include "app/remote/auth_client.h"
#include "app/repositories/user_repository.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class UrlLauncher;
}

class SupabaseClient;
struct UserModel;

// What the sign-in operations take from the backend service.
struct AuthBackend {
    // Looked up at each call; throws once the client is gone.
    std::function<SupabaseClient&()> client;
    QString verifyEmailRedirect; // empty: the service's own confirmation page
    QString callbackRedirect;    // where a browser sign-in comes back
    QString resetPasswordRedirect;
    engine::UrlLauncher* urls = nullptr; // null: no browser opens
};

// The backend's auth user as the library sees it.
class SupabaseUserWrapper {
public:
    explicit SupabaseUserWrapper(AuthUser user) : _user(std::move(user)) {}
    [[nodiscard]] const QString& uid() const { return _user.id(); }
    [[nodiscard]] const std::optional<QString>& email() const { return _user.email(); }
    [[nodiscard]] const AuthUser& authUser() const { return _user; }

private:
    AuthUser _user;
};

// Periodic checks of whether an address is confirmed, one at a time, until cancelled or destroyed.
class EmailVerificationWatch : public QObject {
    Q_OBJECT
public:
    void cancel();

signals:
    void verified(bool value);
    void failed(const QString& error);

private:
    friend class AuthService;
    using QObject::QObject;
    bool _cancelled = false;
};

// The sign-in operations. Stateless: made wherever needed over the one backend client
// (`SupabaseService::authService`).
class AuthService {
public:
    AuthService(AuthBackend backend, UserRepository repository);

    QCoro::Task<AuthResponse> createAccountWithEmail(QString name, QString email, QString password);
    QCoro::Task<AuthResponse> signInWithEmail(QString email, QString password);
    // True when the browser was opened; the sign-in ends with a veskvoice://callback link.
    QCoro::Task<bool> signInWithGoogle();
    QCoro::Task<bool> signInWithApple();
    QCoro::Task<void> signOut();
    [[nodiscard]] std::optional<SupabaseUserWrapper> currentUser() const;
    QCoro::Task<void> resendVerificationEmail(QString email);
    QCoro::Task<void> sendPasswordResetEmail(QString email);
    // Throws when the service cannot tell: an unanswered look-up is not a new address.
    QCoro::Task<bool> checkEmailExists(QString email);
    QCoro::Task<bool> checkEmailVerified(QString email);
    // Owned by `parent`; checks every `period`.
    EmailVerificationWatch* watchEmailVerification(QString email, QObject* parent,
                                                   std::chrono::milliseconds period = std::chrono::seconds(10));
    QCoro::Task<void> updateUserVerifiedStatus(QString uid);
    QCoro::Task<void> saveUserToSupabase(UserModel user);
    QCoro::Task<std::optional<nlohmann::ordered_json>> getUserFromSupabase(QString uid);
    QCoro::Task<void> recordSignupPlatform();

    // The profile written after an e-mail sign-up.
    [[nodiscard]] static UserModel newEmailProfile(const AuthUser& user, const QString& name, const QString& email);
    static constexpr const char* kNoEmailToResend = "No email address provided or found for resending verification";

private:
    QCoro::Task<bool> signInWithProvider(QString provider);
    QCoro::Task<bool> watchTick(QString email);
    // The backend's answer for an address already normalised; errors reach the caller.
    QCoro::Task<bool> isEmailVerifiedOnBackend(QString normalizedEmail);
    static QCoro::Task<void> runWatch(AuthService service, QString email, QPointer<EmailVerificationWatch> watch,
                                      std::chrono::milliseconds period);

    [[nodiscard]] SupabaseClient& client() const { return _backend.client(); }

    AuthBackend _backend;
    UserRepository _repository;
};

} // namespace vesk
