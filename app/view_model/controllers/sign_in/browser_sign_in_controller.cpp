/*
 * Completes a browser sign-in when an auth callback link reaches the app. Each received link
 * starts a detached coroutine that logs it, drops it unless it is an auth callback, and exchanges
 * it for a Supabase session. The account's stored profile is then read, or created on first
 * sign-in, and handed to the session controller before the onboarding state is read and signedIn
 * is emitted. An AuthException becomes signInFailed with a readable message, while other
 * exceptions are only logged. The controllers can be destroyed during a wait, so guarded pointers
 * are checked again before later use.
 */
#include "app/view_model/controllers/sign_in/browser_sign_in_controller.h"

#include "app/models/user_model.h"
#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"
#include "app/repositories/user_repository.h"
#include "app/view_model/controllers/config/config_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/deep_link_service.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace vesk {

namespace {

constexpr engine::LogArea browserSignInControllerLog = engine::LogArea::plain();

// The profile of a user who has just signed in through the browser.
QCoro::Task<UserModel> profileForSignIn(AuthUser user) {
    std::optional<UserModel> profile;
    bool isNewUser = false;
    try {
        UserRepository repository(SupabaseService::instance().client());
        auto read = repository.getUser(user.id());
        profile = co_await read;
        if (!profile) {
            // Google stands in when app_metadata is absent or its provider is missing, empty or
            // not a string; a value such as "github" replaces it.
            QString provider = QStringLiteral("google");
            const auto& json = user.json();
            if (const auto meta = json.find("app_metadata"); meta != json.end() && meta->is_object()) {
                const auto p = meta->find("provider");
                if (p != meta->end() && p->is_string() && !p->get<std::string>().empty())
                    provider = QString::fromStdString(p->get<std::string>());
            }
            profile = UserModel::fromSupabaseUser(json, provider);
            browserSignInControllerLog(
                QStringLiteral(
                    "Creating new profile for first-time social login user during deep link callback. Provider: ")
                + provider);
            // Set before the write, so a write that throws must have it reset in the catch block;
            // otherwise the event below would report a new user whose row was not confirmed.
            isNewUser = true;
            auto write = repository.setUser(*profile);
            co_await write;
        } else {
            browserSignInControllerLog(QStringLiteral(
                "Successfully loaded existing user profile from Supabase database during deep link callback"));
        }
    } catch (const std::exception& e) {
        browserSignInControllerLog(QStringLiteral("Error syncing user profile from database during deep link: ")
                                   + QString::fromUtf8(e.what())
                                   + QStringLiteral(". Falling back to basic auth info."));
        // A backend failure does not stop the sign-in: the profile is rebuilt from the auth user
        // alone, so profile holds a value on every path that reaches the event below.
        profile = UserModel::fromSupabaseUser(user.json());
        isNewUser = false;
    }
    auto event = PosthogService::userSignedIn(profile->provider.value_or(QStringLiteral("social")), isNewUser);
    co_await event;
    co_return *profile;
}

} // namespace

// Only provider_disabled gets wording of its own, with the provider's case normalised: "gOOGLE"
// gives "Google sign-in is not available on this server." For other codes the description is shown
// as it came, or a generic retry message if it is empty.
QString BrowserSignInController::failureMessage(const QString& code, const QString& description,
                                                const QString& provider) {
    if (code == u"provider_disabled") {
        const QString name = provider.isEmpty() ? QString() : provider.left(1).toUpper() + provider.mid(1).toLower();
        return name.isEmpty() ? QStringLiteral("This sign-in is not available on this server.")
                              : name + QStringLiteral(" sign-in is not available on this server.");
    }
    return description.isEmpty() ? QStringLiteral("Sign-in did not complete. Please try again.") : description;
}

BrowserSignInController::BrowserSignInController(DeepLinkService& links, SessionController* session, QObject* parent)
    : QObject(parent), _session(session) {
    // With this as the context object, Qt drops the connection when the controller is destroyed,
    // but a handleLink already started keeps running.
    connect(&links, &DeepLinkService::uriReceived, this,
            [this](const QUrl& uri) { engine::fireAndForget(handleLink(uri), "Deep link"); });
}

// The link is taken by value because the coroutine outlives the signal's reference argument once
// it suspends.
QCoro::Task<void> BrowserSignInController::handleLink(QUrl uri) {
    browserSignInControllerLog(QStringLiteral("Deep link received: ") + DeepLinkService::forLog(uri));
    if (!DeepLinkService::isAuthCallback(uri)) co_return;
    browserSignInControllerLog(QStringLiteral("Auth deep link matched callback pattern"));
    if (!_session) co_return;
    // Taken before the first suspension; afterwards members such as _providerName may be touched
    // only while self is still set.
    QPointer<BrowserSignInController> self(this);
    try {
        browserSignInControllerLog(QStringLiteral("Restoring Supabase session from URL..."));
        auto complete = completeSignIn(uri);
        co_await complete;
    } catch (const AuthException& e) {
        browserSignInControllerLog(QStringLiteral("Error restoring session from deep link: ") + e.message());
        // An error the callback itself carries is the user's to see; a failed exchange too.
        if (self) emit signInFailed(failureMessage(e.code(), e.message(), _providerName ? _providerName() : QString()));
    } catch (const std::exception& e) {
        browserSignInControllerLog(QStringLiteral("Error restoring session from deep link: ")
                                   + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> BrowserSignInController::completeSignIn(QUrl uri) {
    QPointer<BrowserSignInController> self(this);
    auto ready = SupabaseService::instance().whenReady();
    co_await ready;
    auto restore = SupabaseService::instance().client().auth().getSessionFromUrl(uri);
    const std::optional<AuthSession> session = co_await restore;
    // No session and no exception ends the attempt quietly, with neither signal emitted.
    if (!session) co_return;
    browserSignInControllerLog(QStringLiteral("Successfully restored Supabase session from deep link"));
    // self is tested first because _session is a member and cannot be read once the controller is
    // gone.
    if (!self || !_session) co_return;
    QPointer<SessionController> sessionController(_session);

    auto build = profileForSignIn(session->user);
    const UserModel profile = co_await build;
    if (!sessionController) co_return;
    // Awaited so that the session controller has finished taking the profile before onboarding is
    // read and listeners hear signedIn.
    auto adopt = sessionController->updateSessionLocally(profile);
    co_await adopt;
    // Key refresh and analytics identification run detached, so signedIn does not wait for them.
    engine::fireAndForget(ConfigController::instance().refreshKeys(), "ConfigController.refreshKeys");
    engine::fireAndForget(
        PosthogService::identify(profile.uid.value_or(QString()), profile.email, profile.name, profile.provider),
        "Deep link: identify");
    if (!sessionController) co_return;
    auto read = sessionController->isOnboardingCompleted();
    const bool onboarded = co_await read;
    if (self) emit signedIn(onboarded);
}

} // namespace vesk
