#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>

namespace vesk {

// The backend's auth user; the whole object stays available for the fields read elsewhere
// ("user_metadata", "app_metadata", …).
class AuthUser {
public:
    // Needs an object with a non-empty text "id".
    [[nodiscard]] static std::optional<AuthUser> fromJson(const nlohmann::ordered_json& json);

    [[nodiscard]] const QString& id() const { return _id; }
    [[nodiscard]] const std::optional<QString>& email() const { return _email; }
    [[nodiscard]] const std::optional<QString>& emailConfirmedAt() const { return _emailConfirmedAt; }
    [[nodiscard]] bool isEmailConfirmed() const { return _emailConfirmedAt && !_emailConfirmedAt->isEmpty(); }
    [[nodiscard]] const QString& createdAt() const { return _createdAt; }
    [[nodiscard]] const nlohmann::ordered_json& json() const { return *_json; }

private:
    AuthUser() = default;
    QString _id;
    std::optional<QString> _email;
    std::optional<QString> _emailConfirmedAt;
    QString _createdAt;
    std::shared_ptr<const nlohmann::ordered_json> _json;
};

// A signed-in session. Never log one: it holds the tokens.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; // Unix seconds
    AuthUser user;

    // The service's session object; "expires_at" is taken from "expires_in" and now when absent.
    // Nothing when a token or the user is missing.
    [[nodiscard]] static std::optional<AuthSession> fromJson(const nlohmann::ordered_json& json, qint64 nowMs);
    [[nodiscard]] static std::optional<AuthSession> fromJsonText(const QString& text, qint64 nowMs);
    // The same object form, as the stored text.
    [[nodiscard]] QString toJsonText() const;
    // True from `marginMs` before the expiry on.
    [[nodiscard]] bool expiresWithin(qint64 nowMs, qint64 marginMs) const;
};

} // namespace vesk
