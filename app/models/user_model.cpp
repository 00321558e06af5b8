/*
 * Converts a user's profile to and from JSON and builds one from the auth server's user object.
 * fromJson and toJson use the same camelCase keys, so a key renamed in one must be renamed in the
 * other or its value is lost on the next read. fromJson lets a format error reach its caller,
 * while fromSupabaseUser catches it and returns a smaller profile. copyWith works on a copy and
 * leaves the original as it was.
 */
#include "app/models/user_model.h"

#include "app/models/json_fields.h"

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// A missing key, a null and a value that is not text all give nothing, so a wrongly typed date
// raises no error, unlike the optionalText reads.
std::optional<DateTime> parsedDate(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return DateTime::parseIso8601(std::string_view(it->get_ref<const std::string&>()));
}

} // namespace

UserModel UserModel::fromJson(const Json& json) {
    constexpr const char* owner = "UserModel.fromJson";
    using namespace json_fields;
    requireObject(json, owner);
    UserModel user;
    user.uid = optionalText(json, "uid", owner);
    user.name = optionalText(json, "name", owner);
    user.email = optionalText(json, "email", owner);
    user.picture = optionalText(json, "picture", owner);
    user.provider = optionalText(json, "provider", owner);
    // The default makes this a set false, so a profile read from JSON has a value here where a
    // default-constructed one has none.
    user.verified = optionalFlag(json, "verified", owner).value_or(false);
    user.preferredLanguage = optionalText(json, "preferredLanguage", owner).value_or(QStringLiteral("auto"));
    user.role = optionalText(json, "role", owner).value_or(QStringLiteral("user"));
    user.createdAt = parsedDate(json, "createdAt");
    // Without such an object the member keeps its default-constructed settings; the two sections
    // below work the same way.
    if (const Json* styles = optionalObject(json, "styleSettings", owner))
        user.styleSettings = StyleMatchingSettings::fromJson(*styles);
    if (const Json* hotKey = optionalObject(json, "hotKeySettings", owner))
        user.hotKeySettings = HotKeySettings::fromJson(*hotKey);
    user.launchAtLogin = optionalFlag(json, "launchAtLogin", owner).value_or(false);
    user.accessibilityGranted = optionalFlag(json, "accessibilityGranted", owner).value_or(false);
    if (const Json* lifetime = optionalObject(json, "lifetime", owner))
        user.lifetime = LifetimeStats::fromJson(*lifetime);
    return user;
}

Json UserModel::toJson() const {
    using json_fields::text;
    // The ordered JSON type keeps insertion order, so the order of these assignments is the key
    // order of the written text.
    Json j = Json::object();
    j["uid"] = text(uid);
    j["name"] = text(name);
    j["email"] = text(email);
    j["picture"] = text(picture);
    j["provider"] = text(provider);
    j["verified"] = verified.value_or(false);
    j["preferredLanguage"] = text(preferredLanguage);
    j["role"] = text(role);
    // An absent time is written as an explicit null, which parsedDate reads back as absent because
    // null is no string.
    j["createdAt"] = createdAt ? Json(createdAt->toIso8601String().toStdString()) : Json(nullptr);
    j["styleSettings"] = styleSettings.toJson();
    j["hotKeySettings"] = hotKeySettings.toJson();
    j["launchAtLogin"] = launchAtLogin;
    j["accessibilityGranted"] = accessibilityGranted;
    j["lifetime"] = lifetime.toJson();
    return j;
}

UserModel UserModel::fromSupabaseUser(const Json& authUser, std::optional<QString> provider) {
    constexpr const char* owner = "UserModel.fromSupabaseUser";
    const QString method = provider.value_or(QStringLiteral("email"));
    // Filled step by step, so the catch below returns what was read before the failure: a good id
    // followed by an email of the wrong type still gives uid and provider.
    UserModel fallback;
    fallback.provider = method;
    fallback.verified = false;
    try {
        using namespace json_fields;
        requireObject(authUser, owner);
        fallback.uid = optionalText(authUser, "id", owner);
        fallback.email = optionalText(authUser, "email", owner);
        const Json* metadata = optionalObject(authUser, "user_metadata", owner);
        if (!metadata) return fallback;

        // A second copy, so that a failure in the metadata drops a name already read and gives
        // back the bare fallback.
        UserModel user = fallback;
        user.name = optionalText(*metadata, "name", owner);
        if (!user.name) user.name = optionalText(*metadata, "full_name", owner);
        user.picture = optionalText(*metadata, "avatar_url", owner);
        const auto confirmed = authUser.find("email_confirmed_at");
        // A value other than null counts as confirmed; the time itself is not parsed.
        user.verified = confirmed != authUser.end() && !confirmed->is_null();
        user.createdAt = parsedDate(authUser, "created_at");
        return user;
    } catch (const std::exception&) {
        return fallback;
    }
}

UserModel UserModel::copyWith(const Changes& changes) const {
    UserModel copy = *this;
    // An empty change means keep, so a name can be replaced here but not cleared back to none.
    if (changes.name) copy.name = changes.name;
    if (changes.preferredLanguage) copy.preferredLanguage = *changes.preferredLanguage;
    if (changes.styleSettings) copy.styleSettings = *changes.styleSettings;
    if (changes.hotKeySettings) copy.hotKeySettings = *changes.hotKeySettings;
    if (changes.launchAtLogin) copy.launchAtLogin = *changes.launchAtLogin;
    if (changes.accessibilityGranted) copy.accessibilityGranted = *changes.accessibilityGranted;
    return copy;
}

// Picture, verified, both settings groups and the two flags are left out, so two unequal profiles
// can print the same text.
QString UserModel::toString() const {
    using json_fields::quoted;
    return QStringLiteral("UserModel(uid: ") + quoted(uid) + QStringLiteral(", name: ") + quoted(name)
           + QStringLiteral(", email: ") + quoted(email) + QStringLiteral(", provider: ") + quoted(provider)
           + QStringLiteral(", preferredLanguage: ") + preferredLanguage + QStringLiteral(", role: ") + role
           + QStringLiteral(", createdAt: ") + (createdAt ? createdAt->toString() : QStringLiteral("null"))
           + QStringLiteral(", lifetime: ") + lifetime.toString() + QStringLiteral(")");
}

} // namespace vesk
