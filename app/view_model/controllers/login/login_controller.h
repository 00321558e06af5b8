#pragma once

#include "app/models/api_response.h"

#include "engine/change_notifier.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AuthService;
class AuthUser;
class EmailVerificationWatch;
class SessionController;

// The sign-in operations behind the sign-in screens, each failure turned into a status with the
// message the screen shows. The four sign-in operations exclude one another: a call while one
// runs is ignored and says so, so a double click or a verification seen twice signs in once.
class LoginController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    using OperationStatus = ApiResponse<bool>; // carries no data

    // What a password sign-in came to.
    enum class SignInResult {
        verified,    // signed in, the address is confirmed
        unconfirmed, // the address still needs its confirmation
        failed,      // the message is in authStatus
        ignored,     // another sign-in operation was running
    };
    // Whether a guarded operation ran or was ignored.
    enum class Outcome { ran, ignored };

    static constexpr std::chrono::seconds kVerificationWatchPeriod{10};

    explicit LoginController(SessionController* session, QObject* parent = nullptr);

    [[nodiscard]] const OperationStatus& authStatus() const { return _authStatus; }
    [[nodiscard]] const OperationStatus& resetPasswordStatus() const { return _resetPasswordStatus; }
    [[nodiscard]] const OperationStatus& verificationStatus() const { return _verificationStatus; }
    void setAuthStatus(OperationStatus status);
    void setResetPasswordStatus(OperationStatus status);
    void setVerificationStatus(OperationStatus status);
    [[nodiscard]] bool isProcessing() const { return _isProcessing; }
    // The provider of the last browser sign-in started, lower case; empty before one.
    [[nodiscard]] const QString& lastSocialProvider() const { return _lastSocialProvider; }

    // Nothing when the service could not tell.
    QCoro::Task<std::optional<bool>> checkEmailExists(QString email);
    QCoro::Task<SignInResult> signInWithEmailPassword(QString email, QString password);
    // `context` is the screen: the hand-over happens only while it is shown.
    QCoro::Task<Outcome> createAccount(QPointer<QWidget> context, QString name, QString email, QString password);
    // The final sign-in after the verification; asks for the dashboard or calls onNeedsSetup.
    QCoro::Task<Outcome> handleEmailLogin(QPointer<QWidget> context, QString email, std::function<void()> onUnverified,
                                          std::function<void()> onNeedsSetup, QString password);
    QCoro::Task<Outcome> handleSocialLogin(QString provider);
    QCoro::Task<bool> forgotPassword(QString email);
    QCoro::Task<void> resendVerificationEmail(QString email);
    // Owned by `parent`; null without a backend.
    EmailVerificationWatch* watchEmailVerification(QString email, QObject* parent);
    QCoro::Task<bool> checkEmailVerified(QString email);
    QCoro::Task<void> markEmailVerified();

    [[nodiscard]] static QString normalize(const QString& email) { return email.trimmed().toLower(); }
    // The backend client's session has a user; false without a client.
    [[nodiscard]] bool hasBackendUser() const;
    // That user's address is confirmed; false without a client or a user.
    [[nodiscard]] bool backendEmailConfirmed() const;

signals:
    // The final sign-in of a user whose setup is done: the screen `context` opens the dashboard
    // (the routes belong to the screens, which this part never reaches).
    void dashboardRequested(QWidget* context);

private:
    // The hand-over of a signed-in user: profile row (made on a first sign-in), local session,
    // configuration keys, analytics identity. Errors reach the calling operation.
    QCoro::Task<void> _saveUserToSession(AuthService& service, AuthUser user, QString provider);
    QCoro::Task<void> autoResend(AuthService& service, QString email);
    // Ends the guarded section on every way out.
    struct Processing;

    QPointer<SessionController> _session;
    OperationStatus _authStatus;
    OperationStatus _resetPasswordStatus;
    OperationStatus _verificationStatus;
    bool _isProcessing = false;
    QString _lastSocialProvider;
};

} // namespace vesk
