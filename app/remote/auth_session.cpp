/*
 * Turns the auth service's session JSON into checked values and back into text. Text is parsed
 * first, then passed on as an object, and the user is built from its "user" member. A failed check
 * at any of these steps gives nullopt, so a caller gets a complete session or none. toJsonText
 * writes the keys that fromJson reads, which lets a stored session come back with its absolute
 * expiry unchanged.
 */
#include "app/remote/auth_session.h"

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

std::optional<QString> optionalText(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> optionalInt(const nlohmann::ordered_json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    // A fraction is cut toward zero, so 3599.7 gives 3599. A number sent as text, such as "3600",
    // has already been refused above.
    return it->is_number_integer() ? it->get<qint64>() : qint64(it->get<double>());
}

} // namespace

std::optional<AuthUser> AuthUser::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto id = optionalText(json, "id");
    if (!id || id->isEmpty()) return std::nullopt;
    AuthUser user;
    user._id = *id;
    user._email = optionalText(json, "email");
    user._emailConfirmedAt = optionalText(json, "email_confirmed_at");
    user._createdAt = optionalText(json, "created_at").value_or(QString());
    // Copies of the user share this one read-only tree. json() dereferences the pointer without a
    // check, which holds because a user is handed out only after this line.
    user._json = std::make_shared<const nlohmann::ordered_json>(json);
    return user;
}

std::optional<AuthSession> AuthSession::fromJson(const nlohmann::ordered_json& json, qint64 nowMs) {
    if (!json.is_object()) return std::nullopt;
    const auto access = optionalText(json, "access_token");
    const auto refresh = optionalText(json, "refresh_token");
    if (!access || access->isEmpty() || !refresh || refresh->isEmpty()) return std::nullopt;
    auto userIt = json.find("user");
    if (userIt == json.end()) return std::nullopt;
    auto user = AuthUser::fromJson(*userIt);
    if (!user) return std::nullopt;
    AuthSession s{*access, *refresh, optionalText(json, "token_type").value_or(QStringLiteral("bearer")), 0, 0, *user};
    // "expires_at" wins when present. Otherwise, with nowMs 1700000000000 and "expires_in" 3600,
    // the expiry becomes 1700000000 + 3600 = 1700003600.
    s.expiresIn = optionalInt(json, "expires_in").value_or(0);
    // Without either figure the session counts as expired, so it is refreshed before use.
    s.expiresAt = optionalInt(json, "expires_at").value_or(s.expiresIn > 0 ? nowMs / 1000 + s.expiresIn : 0);
    return s;
}

std::optional<AuthSession> AuthSession::fromJsonText(const QString& text, qint64 nowMs) {
    // The last argument turns parse exceptions off, so bad text arrives as a discarded value.
    const auto j = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return fromJson(j, nowMs);
}

QString AuthSession::toJsonText() const {
    nlohmann::ordered_json j;
    j["access_token"] = accessToken.toStdString();
    j["token_type"] = tokenType.toStdString();
    j["expires_in"] = expiresIn;
    j["expires_at"] = expiresAt;
    j["refresh_token"] = refreshToken.toStdString();
    j["user"] = user.json();
    return QString::fromStdString(j.dump());
}

// The expiry is in seconds, the arguments in milliseconds. With expiresAt 1000 and a margin of
// 60000 this turns true at nowMs 940000.
bool AuthSession::expiresWithin(qint64 nowMs, qint64 marginMs) const { return expiresAt * 1000 - marginMs <= nowMs; }

} // namespace vesk
