#pragma once

#include <QString>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

// Keys the library keeps in the shared store.
namespace StorageKeys {
inline constexpr const char* userData = "user_data";
// {"<uid>": {"<column>": {"value": …, "replaces": …}}}: profile edits made here that the backend
// has not taken yet, per account.
inline constexpr const char* userPendingChanges = "user_pending_changes";
// What earlier builds kept instead ({"uid": …, "columns": [...]}, the values in "user_data"): read
// once and cleared.
inline constexpr const char* userPendingColumns = "user_pending_columns";
inline constexpr const char* availableLanguages = "available_languages";
inline constexpr const char* voiceGuideMuted = "voice_guide_muted";
inline constexpr const char* introApplied = "intro_applied";
inline constexpr const char* onboardingCompletedGlobal = "onboarding_completed_global";
inline constexpr const char* analyticsAppVersion = "analytics_app_version"; // the version the last run reported
inline constexpr const char* supabaseSession = "supabase_session";          // encrypted
inline constexpr const char* accessToken = "access_token";                  // encrypted
inline constexpr const char* refreshToken = "refresh_token";                // encrypted
inline constexpr const char* aiConfigSecure = "ai_config_secure";           // encrypted
inline constexpr const char* aiConfigKeysSecure = "ai_config_keys_secure";  // encrypted
inline constexpr const char* groqApiKeySecure = "groq_api_key_secure";      // encrypted
// The e-mail key earlier versions kept; cleared at start, since only the backend sends mail now.
inline constexpr const char* resendApiKeySecure = "resend_api_key_secure";
} // namespace StorageKeys

// Text values in the host's shared store. Stateless: every instance is equivalent.
// Never fails: without an answer from the host reads give nothing and writes false (logged, with
// the key only).
class LocalStorage {
public:
    QCoro::Task<std::optional<QString>> readValue(QString key) const;
    QCoro::Task<bool> setValue(QString key, QString value) const;
    QCoro::Task<bool> clearValue(QString key) const;

    // A stored flag is set exactly when its text is "true".
    [[nodiscard]] static bool isTrue(const std::optional<QString>& value);
};

} // namespace vesk
