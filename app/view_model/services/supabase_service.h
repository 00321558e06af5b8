#pragma once

#include "engine/completer.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

namespace engine {
class Preferences;
class UrlLauncher;
} // namespace engine

class AuthService;
class AuthStorage;
class DesktopSupabaseStorage;
class SupabaseClient;

// Reaching for the backend client before a successful initialisation.
class NotInitializedException : public std::runtime_error {
public:
    NotInitializedException() : std::runtime_error("Supabase has not been initialized") {}
};

// Where the client goes: build settings, each replaced by the environment variable of the same name.
struct SupabaseSettings {
    QString url;     // VESK_BACKEND_URL
    QString anonKey; // VESK_BACKEND_PUBLIC_KEY
    QString siteUrl; // VESK_SITE_URL: the product web site with the "/verify-email" page
    QString demoVideoUrl; // VESK_DEMO_VIDEO_URL: the product's demo video
    QString supportEmail; // VESK_SUPPORT_EMAIL: the product's support mailbox, named to the user

    [[nodiscard]] static SupabaseSettings fromBuild();
    [[nodiscard]] QString verifyEmailRedirect() const;
    // "<url>/functions/v1/auth-callback?next=<next>"
    [[nodiscard]] QString authCallbackRedirect(const QString& next) const;
};

// The one holder of the hosted-backend client.
class SupabaseService {
public:
    [[nodiscard]] static SupabaseService& instance();
    // The client as the repositories take it: looked up at each call, so it may be made later.
    [[nodiscard]] static std::function<SupabaseClient&()> clientAccessor();

    // The desktop facilities the client uses: the preferences plug-in keeps the sign-in code
    // verifier, the URL launcher opens the browser. Set before initialize().
    void setPlugins(std::shared_ptr<engine::Preferences> preferences, std::shared_ptr<engine::UrlLauncher> urls);

    // Creates the client, adopts the stored session at once and recovers it in the background.
    // Errors reach the caller. Runs once; later calls do nothing.
    QCoro::Task<void> initialize();
    QCoro::Task<void> initialize(SupabaseSettings settings);

    // Ends once an initialisation under way has ended, either way; at once when none is.
    QCoro::Task<void> whenReady();

    // Throws NotInitializedException before a successful initialize().
    [[nodiscard]] SupabaseClient& client() const;
    // The sign-in operations over the client; throws as client() does.
    [[nodiscard]] AuthService authService() const;
    [[nodiscard]] bool isInitialized() const { return _client != nullptr; }
    [[nodiscard]] const SupabaseSettings& settings() const { return _settings; }
    // Null when the host registered none.
    [[nodiscard]] engine::UrlLauncher* urlLauncher() const { return _urls.get(); }

    // Drops the client, as at the end of a run, so a test can start the library again.
    void shutdown();

private:
    SupabaseService();
    ~SupabaseService();

    SupabaseSettings _settings;
    std::shared_ptr<engine::Preferences> _preferences;
    std::shared_ptr<engine::UrlLauncher> _urls;
    std::unique_ptr<DesktopSupabaseStorage> _sessionStorage;
    std::unique_ptr<AuthStorage> _verifierStorage;
    std::unique_ptr<SupabaseClient> _client;
    bool _initializing = false;
    std::shared_ptr<engine::Completer<bool>> _pending;
};

} // namespace vesk
