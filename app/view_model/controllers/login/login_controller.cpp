/*
 * Runs e-mail sign-in, account creation, social sign-in, password reset and verification mail
 * against the backend, and publishes progress to listeners as OperationStatus values. The four
 * sign-in and account calls share one busy flag, so a call made while another runs returns ignored
 * and changes nothing. Reset and verification mail have statuses of their own and do not take that
 * flag. signInWithEmailPassword checks the credentials and can write the backend row, but the
 * local session is filled through _saveUserToSession, from createAccount or handleEmailLogin.
 * Standard exceptions from the backend end here as an error status or a plain fallback value.
 * Since the controller can be destroyed during an await, the status-setting coroutines hold a
 * QPointer to it and test that before publishing.
 */
#include "app/view_model/controllers/login/login_controller.h"

#include "app/models/user_model.h"
#include "app/remote/backend_exception.h"
#include "app/repositories/auth_service.h"
#include "app/utils/scheduler_clock.h"
#include "app/view_model/controllers/config/config_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea loginControllerLog = engine::LogArea::plain();
using engine::errorText;

// Recognised by the wording of the message, in any letter case. The text "Please verify your email
// address first.", which handleEmailLogin throws itself, does not match and so triggers no resend.
bool isUnconfirmed(const AuthException& e) { return e.message().toLower().contains(QStringLiteral("email not confirmed")); }

// Reads one text value from the user's metadata. A missing or non-object user_metadata, an absent
// key and a value that isn't a string all give nullopt, so odd provider data leaves a profile
// field unset instead of throwing from the JSON library. An empty string is returned as it is.
std::optional<QString> metadataText(const AuthUser& user, const char* key) {
    const ordered_json& json = user.json();
    const auto meta = json.find("user_metadata");
    if (meta == json.end() || !meta->is_object()) return std::nullopt;
    const auto value = meta->find(key);
    if (value == meta->end() || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

// Not awaited, so analytics neither delays a sign-in nor changes its result.
void signedInEvent(const QString& provider, bool isNewUser) {
    engine::fireAndForget(PosthogService::userSignedIn(provider, isNewUser), "PosthogService.userSignedIn");
}

} // namespace

// Holds the busy flag for the life of one coroutine, so every exit clears it, exceptions included.
// Create it after the _isProcessing test: its constructor sets the flag without looking at it, and
// two guards at once would let the first to end clear the flag for both.
struct LoginController::Processing {
    explicit Processing(LoginController* owner) : _owner(owner) { owner->_isProcessing = true; }
    ~Processing() {
        // The owner may have been deleted while the coroutine was suspended; the QPointer is then
        // null and there is no flag left to clear.
        if (_owner) _owner->_isProcessing = false;
    }
    QPointer<LoginController> _owner;
};

LoginController::LoginController(SessionController* session, QObject* parent)
    : engine::ChangeNotifier(parent), _session(session) {}

// The new value is stored before the listeners run, so a listener that reads the status back sees
// the new one. The same order holds in the two setters below.
void LoginController::setAuthStatus(OperationStatus status) {
    _authStatus = std::move(status);
    notifyListeners();
}

void LoginController::setResetPasswordStatus(OperationStatus status) {
    _resetPasswordStatus = std::move(status);
    notifyListeners();
}

void LoginController::setVerificationStatus(OperationStatus status) {
    _verificationStatus = std::move(status);
    notifyListeners();
}

// Three answers: true, false, or nullopt when the lookup failed. Callers need to keep nullopt
// apart from false, or a network error would look like an unknown address.
QCoro::Task<std::optional<bool>> LoginController::checkEmailExists(QString email) {
    try {
        AuthService service = SupabaseService::instance().authService();
        auto exists = service.checkEmailExists(normalize(email));
        co_return co_await exists;
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error checking email existence: ") + errorText(e));
        co_return std::nullopt;
    }
}

// The service is taken by reference across a suspension, so the caller must keep it alive and
// await this task. Errors are logged and swallowed, which lets the caller go on to publish the
// status it had already decided on.
QCoro::Task<void> LoginController::autoResend(AuthService& service, QString email) {
    try {
        auto resend = service.resendVerificationEmail(email);
        co_await resend;
        loginControllerLog(QStringLiteral("Automatically resent verification email to: ") + email);
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Failed to auto-resend verification email: ") + errorText(e));
    }
}

// The result says where to go next and the auth status says whether the call itself worked. An
// unconfirmed address therefore comes back as unconfirmed with a completed status, while bad
// credentials give failed with an error status.
QCoro::Task<LoginController::SignInResult> LoginController::signInWithEmailPassword(QString email, QString password) {
    const QString address = normalize(email);
    if (_isProcessing) co_return SignInResult::ignored;
    QPointer<LoginController> self(this);
    Processing processing(this);
    setAuthStatus(OperationStatus::loading());
    // Declared outside the try so that the resend after the handlers can still use it. It stays
    // empty if getting the service throws.
    std::optional<AuthService> service;
    SignInResult result = SignInResult::failed;
    std::optional<OperationStatus> outcome;
    bool resend = false;
    try {
        service.emplace(SupabaseService::instance().authService());
        auto signIn = service->signInWithEmail(address, password);
        const AuthResponse response = co_await signIn;
        // An answer without a user is not treated as an error: it counts as an address still to be
        // confirmed.
        if (!response.user) {
            result = SignInResult::unconfirmed;
        } else {
            const AuthUser& user = *response.user;
            loginControllerLog(QStringLiteral("User signed in successfully"));
            auto read = service->getUserFromSupabase(user.id());
            const std::optional<ordered_json> row = co_await read;
            // No row yet means the first sign-in of this user, so one is written from the
            // backend's user and its metadata. If that write throws, result is still failed,
            // because it is assigned after the save.
            if (!row) {
                UserModel profile;
                profile.uid = user.id();
                profile.name = metadataText(user, "name");
                // The typed address stands in when the backend's user carries none.
                profile.email = user.email().value_or(address);
                profile.picture = metadataText(user, "avatar_url");
                profile.provider = QStringLiteral("email");
                profile.verified = user.isEmailConfirmed();
                profile.createdAt = schedulerNow();
                auto save = service->saveUserToSupabase(profile);
                co_await save;
                result = user.isEmailConfirmed() ? SignInResult::verified : SignInResult::unconfirmed;
            } else {
                // For an existing row the row decides, not the backend's own confirmation flag.
                // The value must be a JSON boolean true: a missing key, null or the string "true"
                // all lead to unconfirmed.
                const auto verified = row->find("verified");
                const bool yes = verified != row->end() && verified->is_boolean() && verified->get<bool>();
                result = yes ? SignInResult::verified : SignInResult::unconfirmed;
            }
        }
        outcome = OperationStatus::completed();
    } catch (const AuthException& e) {
        if (isUnconfirmed(e)) {
            // C++ forbids co_await inside a catch handler, so the handler just notes that a resend
            // is due and the await happens after the try block.
            resend = true;
            result = SignInResult::unconfirmed;
            outcome = OperationStatus::completed();
        } else {
            outcome = OperationStatus::error(e.message());
        }
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error during sign-in: ") + errorText(e));
        outcome = OperationStatus::error(QStringLiteral("Login failed: ") + userFacingReason(e));
    }
    if (resend && service) {
        auto again = autoResend(*service, address);
        co_await again;
    }
    // With the controller gone there is nobody to notify, but the caller still gets its result.
    if (!self) co_return result;
    // Listeners hear this while the busy flag is still set. The flag is cleared when the
    // coroutine's locals are destroyed, before an awaiting caller resumes, so that caller may
    // start the next operation straight away.
    setAuthStatus(*outcome);
    co_return result;
}

// Returns ran for failures too; the auth status tells success from error.
QCoro::Task<LoginController::Outcome> LoginController::createAccount(QPointer<QWidget> context, QString name,
                                                                     QString email, QString password) {
    const QString address = normalize(email);
    if (_isProcessing) co_return Outcome::ignored;
    QPointer<LoginController> self(this);
    Processing processing(this);
    setAuthStatus(OperationStatus::loading());
    OperationStatus outcome = OperationStatus::completed();
    try {
        AuthService service = SupabaseService::instance().authService();
        auto create = service.createAccountWithEmail(name, address, password);
        const AuthResponse response = co_await create;
        // The context is tested after the await because the screen may have closed meanwhile. The
        // backend account then exists, but no profile row or local session is written here, and
        // the status still ends completed.
        if (response.user && context) {
            auto save = _saveUserToSession(service, *response.user, QStringLiteral("email"));
            co_await save;
            loginControllerLog(QStringLiteral("Account created, user saved and local session with verified: false"));
            loginControllerLog(QStringLiteral("Verification email sent"));
        }
    } catch (const AuthException& e) {
        outcome = OperationStatus::error(e.message());
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error creating account: ") + errorText(e));
        outcome = OperationStatus::error(QStringLiteral("Account creation failed: ") + userFacingReason(e));
    }
    if (self) setAuthStatus(outcome);
    co_return Outcome::ran;
}

// The final sign-in: get a verified backend user, save the session, then hand over to the
// dashboard or the setup. Both hand-overs happen inside this coroutine, before the final status is
// published.
QCoro::Task<LoginController::Outcome> LoginController::handleEmailLogin(QPointer<QWidget> context, QString email,
                                                                        std::function<void()> onUnverified,
                                                                        std::function<void()> onNeedsSetup,
                                                                        QString password) {
    const QString address = normalize(email);
    if (_isProcessing) {
        loginControllerLog(QStringLiteral("handleEmailLogin: Already processing, ignoring duplicate call"));
        co_return Outcome::ignored;
    }
    QPointer<LoginController> self(this);
    Processing processing(this);
    loginControllerLog(QStringLiteral("handleEmailLogin: Starting"));
    setAuthStatus(OperationStatus::loading());
    // Every way out ends completed or in error, so no panel stays busy after the screen went.
    OperationStatus outcome = OperationStatus::completed();
    std::optional<AuthService> service;
    bool resend = false;
    try {
        service.emplace(SupabaseService::instance().authService());
        std::optional<AuthUser> user;
        const auto current = service->currentUser();
        // A backend session for the same address is reused, so no password is needed on this path.
        // A session for another address is signed out first, so that the new sign-in does not
        // start on top of it.
        if (current && normalize(current->email().value_or(QString())) == address) {
            auto check = service->checkEmailVerified(address);
            // Caught by the AuthException handler below, which turns the text into the error
            // status.
            if (!co_await check) throw AuthException(QStringLiteral("Please verify your email address first."), 400);
            user = current->authUser();
        } else {
            if (current) {
                auto out = service->signOut();
                co_await out;
            }
            auto signIn = service->signInWithEmail(address, password);
            const AuthResponse response = co_await signIn;
            if (!response.user) throw AuthException(QStringLiteral("No user found. Please create an account first."), 400);
            auto check = service->checkEmailVerified(address);
            // Checked again after a successful password sign-in: valid credentials alone don't let
            // an unverified address through.
            if (!co_await check) throw AuthException(QStringLiteral("Please verify your email address first."), 400);
            user = response.user;
        }
        if (context) {
            auto save = _saveUserToSession(*service, *user, QStringLiteral("email"));
            co_await save;
            signedInEvent(QStringLiteral("email"), false);
        }
        // The save above was another suspension, so the screen and the controller are both tested
        // again. self must come before _session, which is a member and can't be read once the
        // controller is gone.
        if (context && self && _session) {
            loginControllerLog(QStringLiteral("handleEmailLogin: Redirecting"));
            auto read = _session->isOnboardingCompleted();
            const bool onboarded = co_await read;
            // The onboarding lookup suspends as well, so the screen needs one more test before
            // navigation.
            if (context) {
                if (onboarded) {
                    loginControllerLog(
                        QStringLiteral("handleEmailLogin: User has completed onboarding - Navigating to Dashboard"));
                    emit dashboardRequested(context.data());
                    loginControllerLog(QStringLiteral("handleEmailLogin: Navigation to Dashboard completed"));
                } else {
                    loginControllerLog(QStringLiteral("handleEmailLogin: User needs onboarding - showing onboarding"));
                    // Runs while the busy flag is still set: a sign-in, account or social call
                    // made directly from this callback would return ignored. The same goes for
                    // slots run directly by dashboardRequested.
                    if (onNeedsSetup) onNeedsSetup();
                }
            }
        }
    } catch (const AuthException& e) {
        if (isUnconfirmed(e)) {
            resend = true;
            outcome = OperationStatus::error(
                QStringLiteral("Your email is not verified. A new verification link has been sent to your email."));
        } else {
            outcome = OperationStatus::error(e.message());
        }
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error during email login: ") + errorText(e));
        loginControllerLog(QStringLiteral("Stack trace: <unavailable>"));
        outcome = OperationStatus::error(QStringLiteral("Login failed. Please try again."));
    }
    if (resend && service) {
        auto again = autoResend(*service, address);
        co_await again;
        // Called after the resend attempt has finished and before the error status goes out, so
        // the screen can change step first and then show the message.
        if (onUnverified) onUnverified();
    }
    if (self) setAuthStatus(outcome);
    loginControllerLog(QStringLiteral("handleEmailLogin: Completed"));
    co_return Outcome::ran;
}

// A completed status means the provider's flow was started, not that the user is signed in. No
// session is saved here.
QCoro::Task<LoginController::Outcome> LoginController::handleSocialLogin(QString provider) {
    if (_isProcessing) {
        loginControllerLog(QStringLiteral("handleSocialLogin: Already processing, ignoring duplicate call"));
        co_return Outcome::ignored;
    }
    QPointer<LoginController> self(this);
    Processing processing(this);
    loginControllerLog(QStringLiteral("handleSocialLogin: Starting for provider: ") + provider);
    setAuthStatus(OperationStatus::loading());
    OperationStatus outcome = OperationStatus::completed();
    try {
        AuthService service = SupabaseService::instance().authService();
        const QString name = provider.toLower();
        // Remembered before the attempt, so it holds the lower-case name even when the start
        // fails: "Google" is kept as "google".
        _lastSocialProvider = name;
        bool started = false;
        if (name == QStringLiteral("google")) {
            auto run = service.signInWithGoogle();
            started = co_await run;
        } else if (name == QStringLiteral("apple")) {
            auto run = service.signInWithApple();
            started = co_await run;
        } else {
            // Goes to the handler just below, so an unknown provider ends as an ordinary error
            // status with the busy flag released.
            throw std::invalid_argument((QStringLiteral("Unknown provider: ") + provider).toStdString());
        }
        if (!started) outcome = OperationStatus::error(QStringLiteral("Social login failed to initiate"));
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error during social login: ") + errorText(e));
        outcome = OperationStatus::error(QStringLiteral("Login failed: ") + userFacingReason(e));
    }
    if (self) setAuthStatus(outcome);
    loginControllerLog(QStringLiteral("handleSocialLogin: Completed"));
    co_return Outcome::ran;
}

// Returns true when the request went through without an exception. It ignores the busy flag, so it
// can run beside a sign-in.
QCoro::Task<bool> LoginController::forgotPassword(QString email) {
    const QString address = normalize(email);
    // An empty address is refused before any backend call, and loading is not shown for it.
    if (address.isEmpty()) {
        setResetPasswordStatus(OperationStatus::error(QStringLiteral("Please enter your email address first")));
        co_return false;
    }
    QPointer<LoginController> self(this);
    setResetPasswordStatus(OperationStatus::loading());
    OperationStatus outcome = OperationStatus::completed();
    try {
        AuthService service = SupabaseService::instance().authService();
        auto send = service.sendPasswordResetEmail(address);
        co_await send;
    } catch (const AuthException& e) {
        outcome = OperationStatus::error(e.message());
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error sending the reset mail: ") + errorText(e));
        outcome = OperationStatus::error(QStringLiteral("An unexpected error occurred: ") + userFacingReason(e));
    }
    // Taken from the local outcome and not from the member, so the answer holds even if the
    // controller has gone.
    const bool sent = outcome.status == Status::completed;
    if (self) setResetPasswordStatus(outcome);
    co_return sent;
}

// Reports through the verification status, leaving the auth status of a sign-in untouched.
QCoro::Task<void> LoginController::resendVerificationEmail(QString email) {
    QPointer<LoginController> self(this);
    setVerificationStatus(OperationStatus::loading());
    OperationStatus outcome = OperationStatus::completed();
    try {
        AuthService service = SupabaseService::instance().authService();
        auto resend = service.resendVerificationEmail(email);
        co_await resend;
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error resending the verification mail: ") + errorText(e));
        outcome = OperationStatus::error(QStringLiteral("Failed to resend email: ") + userFacingReason(e));
    }
    if (self) setVerificationStatus(outcome);
}

// Returns null when the service can't be had or the watch can't be set up, so callers must test
// the pointer before connecting to it.
EmailVerificationWatch* LoginController::watchEmailVerification(QString email, QObject* parent) {
    try {
        AuthService service = SupabaseService::instance().authService();
        return service.watchEmailVerification(std::move(email), parent, kVerificationWatchPeriod);
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("Error in verification stream: ") + errorText(e));
        return nullptr;
    }
}

// A failed check reads as false, just like an address not yet verified. A caller that polls can
// simply try again on its next turn, but can't tell the two cases apart.
QCoro::Task<bool> LoginController::checkEmailVerified(QString email) {
    try {
        AuthService service = SupabaseService::instance().authService();
        auto check = service.checkEmailVerified(email);
        co_return co_await check;
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("AuthService.checkEmailVerified error: ") + errorText(e));
        co_return false;
    }
}

// Acts on the backend's current user and does nothing without one. A failure is logged and not
// reported, so callers can't rely on the row having changed.
QCoro::Task<void> LoginController::markEmailVerified() {
    try {
        AuthService service = SupabaseService::instance().authService();
        const auto user = service.currentUser();
        if (!user) co_return;
        auto mark = service.updateUserVerifiedStatus(user->uid());
        co_await mark;
    } catch (const std::exception& e) {
        loginControllerLog(QStringLiteral("LoginController: markEmailVerified error: ") + errorText(e));
    }
}

// Brings the backend row, the local session and analytics into line for one user. A failed read or
// save throws to the caller before the steps after it run, so the local session isn't updated from
// a profile that could not be stored. The service reference must outlive the awaited task.
QCoro::Task<void> LoginController::_saveUserToSession(AuthService& service, AuthUser user, QString provider) {
    const QString uid = user.id();
    loginControllerLog(QStringLiteral("LoginController: Syncing session for ") + uid);
    auto read = service.getUserFromSupabase(uid);
    const std::optional<ordered_json> row = co_await read;
    UserModel profile;
    if (!row) {
        // The provider argument shapes new profiles only; an existing row keeps the provider it
        // was stored with.
        profile = UserModel::fromSupabaseUser(user.json(), provider);
        loginControllerLog(QStringLiteral("LoginController: Created new profile for first-time user"));
        auto save = service.saveUserToSupabase(profile);
        co_await save;
        signedInEvent(provider, true);
    } else {
        profile = UserModel::fromJson(*row);
        loginControllerLog(QStringLiteral("LoginController: Restored existing user profile from database"));
    }
    if (_session) {
        auto local = _session->updateSessionLocally(profile);
        co_await local;
    }
    // Neither this nor the identify call below is awaited, so a slow or failing one doesn't hold
    // up the sign-in.
    engine::fireAndForget(ConfigController::instance().refreshKeys(), "ConfigController.refreshKeys");
    // A stored row may lack the id or the e-mail, so both fall back to the backend's user.
    const QString id = profile.uid.value_or(uid);
    const std::optional<QString> email = profile.email ? profile.email : user.email();
    engine::fireAndForget(PosthogService::identify(id, email, profile.name, profile.provider),
                          "PosthogService.identify");
    loginControllerLog(QStringLiteral("LoginController: User session finalized for ") + id);
}

bool LoginController::hasBackendUser() const {
    try {
        return SupabaseService::instance().authService().currentUser().has_value();
    } catch (const std::exception&) {
        return false; // no client yet
    }
}

// Answers at once from the current backend user, without awaiting anything, unlike
// checkEmailVerified. No user, or no client yet, counts as not confirmed.
bool LoginController::backendEmailConfirmed() const {
    try {
        const auto user = SupabaseService::instance().authService().currentUser();
        return user && user->authUser().isEmailConfirmed();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace vesk
