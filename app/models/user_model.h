#pragma once

#include "app/models/hot_key_settings.h"
#include "app/models/lifetime_stats.h"
#include "app/models/style_matching_settings.h"
#include "app/utils/date_time.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vesk {

// The signed-in user's profile. A default-constructed value is the empty profile
// held while nobody is signed in.
struct UserModel {
    std::optional<QString> uid;
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> picture;
    std::optional<QString> provider;
    std::optional<bool> verified;
    QString preferredLanguage = QStringLiteral("auto");
    QString role = QStringLiteral("user");
    std::optional<DateTime> createdAt;
    StyleMatchingSettings styleSettings;
    HotKeySettings hotKeySettings;
    bool launchAtLogin = false;
    bool accessibilityGranted = false;
    LifetimeStats lifetime;

    // From the camelCase map kept as "user_data" or built from a backend row.
    // Throws ModelFormatError when a value has the wrong JSON type; a createdAt text
    // that is no date gives no creation time.
    [[nodiscard]] static UserModel fromJson(const nlohmann::ordered_json& json);
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    // From the backend's auth user object ("id", "email", "user_metadata",
    // "email_confirmed_at", "created_at"). Never throws: anything unreadable gives the
    // profile with only uid, e-mail and provider.
    [[nodiscard]] static UserModel fromSupabaseUser(const nlohmann::ordered_json& authUser,
                                                    std::optional<QString> provider = std::nullopt);

    struct Changes {
        std::optional<QString> name;
        std::optional<QString> preferredLanguage;
        std::optional<StyleMatchingSettings> styleSettings;
        std::optional<HotKeySettings> hotKeySettings;
        std::optional<bool> launchAtLogin;
        std::optional<bool> accessibilityGranted;
    };
    // Given changes replace their fields; uid, email, picture, provider, verified, role,
    // createdAt and lifetime are always kept.
    [[nodiscard]] UserModel copyWith(const Changes& changes = {}) const;
    [[nodiscard]] QString toString() const;

    friend bool operator==(const UserModel&, const UserModel&) = default;
};

} // namespace vesk
