/*
 * Joins the auth client and the user repository: accounts are created and signed in through the
 * client, and profile rows are written through the repository. Whether an email is verified is
 * found out in two ways: for a signed-in user by fetching that user anew and marking the profile
 * row, otherwise by asking a backend function about the address. watchEmailVerification() repeats
 * this in a detached loop and reports through the signals of an EmailVerificationWatch, until that
 * object is cancelled or destroyed.
 */
#include "app/repositories/auth_service.h"

#include "app/models/user_model.h"
#include "app/remote/supabase_client.h"
#include "app/utils/scheduler_clock.h"

#include "engine/async.h"
#include "engine/log.h"
#include "engine/plugins/url_launcher.h"
#include "engine/scheduler.h"

#include <QCoroTask>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea authServiceLog = engine::LogArea::plain();
using engine::errorText;

} // namespace

// Only sets a flag, which runWatch() reads before each signal and after each delay. A request
// already under way is not aborted, but its result is dropped.
void EmailVerificationWatch::cancel() { _cancelled = true; }

AuthService::AuthService(AuthBackend backend, UserRepository repository)
    : _backend(std::move(backend)), _repository(repository) {}

UserModel AuthService::newEmailProfile(const AuthUser& user, const QString& name, const QString& email) {
    UserModel profile;
    profile.uid = user.id();
    profile.name = name;
    profile.email = email;
    profile.provider = QStringLiteral("email");
    profile.verified = user.isEmailConfirmed();
    profile.createdAt = schedulerNow();
    return profile;
}

QCoro::Task<AuthResponse> AuthService::createAccountWithEmail(QString name, QString email, QString password) {
    ordered_json data = ordered_json::object();
    data["name"] = name.toStdString();
    data["platform"] = "macos";
    const QString redirect = _backend.verifyEmailRedirect;
    auto signUp = client().auth().signUp(email, password, data, redirect);
    AuthResponse response = co_await signUp;
    // The profile row takes its id from the new user, so it can only be saved after the sign-up. A
    // response without a user skips the save and goes back as it is.
    if (response.user) {
        auto save = saveUserToSupabase(newEmailProfile(*response.user, name, email));
        co_await save;
    }
    co_return response;
}

QCoro::Task<AuthResponse> AuthService::signInWithEmail(QString email, QString password) {
    auto signIn = client().auth().signInWithPassword(email, password);
    AuthResponse response = co_await signIn;
    co_return response;
}

QCoro::Task<bool> AuthService::signInWithProvider(QString provider) {
    const QString redirect = _backend.callbackRedirect;
    auto address = client().auth().oauthSignInUrl(provider, redirect);
    const QUrl url = co_await address;
    engine::UrlLauncher* launcher = _backend.urls;
    // The launcher may be absent; the caller then gets false rather than an exception.
    if (launcher == nullptr) {
        authServiceLog(QStringLiteral("AuthService: no URL launcher to open the browser sign-in"));
        co_return false;
    }
    // Passes on the launcher's answer about opening the page; whether the user completes the
    // sign-in is not awaited here.
    co_return launcher->openUrl(url);
}

QCoro::Task<bool> AuthService::signInWithGoogle() {
    auto run = signInWithProvider(QStringLiteral("google"));
    co_return co_await run;
}

QCoro::Task<bool> AuthService::signInWithApple() {
    auto run = signInWithProvider(QStringLiteral("apple"));
    co_return co_await run;
}

QCoro::Task<void> AuthService::signOut() {
    auto run = client().auth().signOut();
    co_await run;
}

std::optional<SupabaseUserWrapper> AuthService::currentUser() const {
    auto user = client().auth().currentUser();
    if (!user) return std::nullopt;
    return SupabaseUserWrapper(*user);
}

QCoro::Task<void> AuthService::resendVerificationEmail(QString email) {
    // Refused before any request. As this is a coroutine, the exception reaches the caller when
    // the task is awaited.
    if (email.trimmed().isEmpty()) throw std::invalid_argument(kNoEmailToResend);
    const QString redirect = _backend.verifyEmailRedirect;
    auto run = client().auth().resend(QStringLiteral("signup"), email, redirect);
    co_await run;
}

QCoro::Task<void> AuthService::sendPasswordResetEmail(QString email) {
    const QString redirect = _backend.resetPasswordRedirect;
    auto run = client().auth().resetPasswordForEmail(email, redirect);
    co_await run;
}

QCoro::Task<bool> AuthService::checkEmailExists(QString email) {
    auto exists = _repository.existsByEmail(UserRepository::normalizeEmail(email));
    co_return co_await exists;
}

QCoro::Task<bool> AuthService::isEmailVerifiedOnBackend(QString normalizedEmail) {
    // A blank address is answered without a request.
    if (normalizedEmail.isEmpty()) co_return false;
    ordered_json params = ordered_json::object();
    params["email_to_check"] = normalizedEmail.toStdString();
    auto call = client().rpc(QStringLiteral("is_email_verified"), params);
    const ordered_json answer = co_await call;
    // Anything but a JSON true, null included, counts as not verified.
    co_return answer.is_boolean() && answer.get<bool>();
}

// A single check that turns every std::exception into false, so a false result can mean "not
// verified" as well as "could not be found out".
QCoro::Task<bool> AuthService::checkEmailVerified(QString email) {
    const QString wanted = UserRepository::normalizeEmail(email);
    try {
        AuthClient& auth = client().auth();
        if (const auto user = auth.currentUser()) {
            // Another account is signed in, so its state says nothing about the wanted address,
            // and the backend function is not asked either.
            if (UserRepository::normalizeEmail(user->email().value_or(QString())) != wanted) co_return false;
            auto ask = auth.getUser();
            // The user from currentUser() may date from before the confirmation, so a fresh one is
            // fetched. If none comes back, the backend function decides.
            const std::optional<AuthUser> fresh = co_await ask;
            if (fresh) {
                const bool confirmed = fresh->isEmailConfirmed();
                if (confirmed) {
                    // A row left unmarked fails the check, so the next check tries again.
                    auto mark = updateUserVerifiedStatus(fresh->id());
                    co_await mark;
                }
                co_return confirmed;
            }
        }
        auto call = isEmailVerifiedOnBackend(wanted);
        // The co_await has to stay inside the try; if the task were returned unawaited, its
        // failure would miss the handler below.
        co_return co_await call;
    } catch (const std::exception& e) {
        authServiceLog(QStringLiteral("AuthService.checkEmailVerified error: ") + errorText(e));
        co_return false;
    }
}

// Differs from checkEmailVerified() in two ways: a failure while fetching or marking the user
// leaves as an exception, which runWatch() reports as failed(), and a fresh but unconfirmed user
// does not settle the matter, as the backend function is asked as well.
QCoro::Task<bool> AuthService::watchTick(QString email) {
    const QString wanted = UserRepository::normalizeEmail(email);
    AuthClient& auth = client().auth();
    if (const auto user = auth.currentUser()) {
        if (UserRepository::normalizeEmail(user->email().value_or(QString())) != wanted) co_return false;
        auto ask = auth.getUser(); // its failure reaches the listener
        const std::optional<AuthUser> fresh = co_await ask;
        if (fresh && fresh->isEmailConfirmed()) {
            auto mark = updateUserVerifiedStatus(fresh->id());
            co_await mark;
            co_return true;
        }
    }
    try {
        auto call = isEmailVerifiedOnBackend(wanted);
        co_return co_await call;
    } catch (const std::exception& e) {
        authServiceLog(QStringLiteral("watchEmailVerification RPC error: ") + errorText(e));
        co_return false;
    }
}

// Works on its own copy of the service, so the loop does not depend on the AuthService that
// started it. The QPointer becomes null when the watch is destroyed, which ends the loop just as
// cancel() does.
QCoro::Task<void> AuthService::runWatch(AuthService service, QString email, QPointer<EmailVerificationWatch> watch,
                                        std::chrono::milliseconds period) {
    while (watch && !watch->_cancelled) {
        // The delay comes first, so the first result arrives after one period at the earliest.
        auto wait = engine::delay(period);
        co_await wait;
        // The watch may have been cancelled or deleted during any co_await, so it is tested again
        // after each one before it is used.
        if (!watch || watch->_cancelled) co_return;
        try {
            auto tick = service.watchTick(email);
            const bool value = co_await tick;
            // A true value does not end the loop; a listener that has seen enough has to cancel or
            // delete the watch.
            if (watch && !watch->_cancelled) emit watch->verified(value);
        } catch (const std::exception& e) {
            // A failed tick is reported and the loop goes on with the next period.
            if (watch && !watch->_cancelled) emit watch->failed(errorText(e));
        }
    }
}

EmailVerificationWatch* AuthService::watchEmailVerification(QString email, QObject* parent,
                                                            std::chrono::milliseconds period) {
    // The parent owns the watch; with a null parent the caller has to delete it. As the loop
    // begins with a wait, the caller has time to connect to the signals.
    auto* watch = new EmailVerificationWatch(parent);
    engine::fireAndForget(runWatch(*this, std::move(email), QPointer<EmailVerificationWatch>(watch), period),
                          "AuthService.watchEmailVerification");
    return watch;
}

QCoro::Task<void> AuthService::updateUserVerifiedStatus(QString uid) {
    auto run = _repository.updateVerifiedStatus(uid);
    co_await run;
}

QCoro::Task<void> AuthService::saveUserToSupabase(UserModel user) {
    auto run = _repository.setUser(std::move(user));
    co_await run;
}

QCoro::Task<std::optional<ordered_json>> AuthService::getUserFromSupabase(QString uid) {
    auto run = _repository.getUserRaw(uid);
    co_return co_await run;
}

QCoro::Task<void> AuthService::recordSignupPlatform() {
    const auto user = currentUser();
    // Without a signed-in user or a uid there is no row to update, and the call ends quietly.
    if (!user || user->uid().isEmpty()) co_return;
    auto run = _repository.updateSignupPlatform(user->uid());
    co_await run;
}

} // namespace vesk
