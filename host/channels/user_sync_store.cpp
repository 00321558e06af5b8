#include "host/channels/user_sync_store.h"

#include "engine/log.h"
#include "platform/key_value_store.h"

#include <QString>

namespace vesk::host {

namespace {

std::optional<nlohmann::ordered_json> parseUser(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    auto user = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (user.is_discarded() || !user.is_object()) return std::nullopt;
    return user;
}

} // namespace

UserSyncStore::UserSyncStore(platform::KeyValueStore& defaults) : _defaults(defaults) {
    const auto stored = _defaults.read(QString::fromLatin1(userKey));
    if (!stored) return;
    _cachedUser = parseUser(stored);
    // The user's id is a stored value and stays out of the log; only whether there is one shows.
    const bool hasUid = _cachedUser && _cachedUser->contains("uid") && !_cachedUser->at("uid").is_null();
    engine::logLine(QStringLiteral("[UserSyncStore] Restored user from UserDefaults: ")
                    + (hasUid ? QStringLiteral("(uid set)") : QStringLiteral("nil")));
}

std::optional<nlohmann::ordered_json> UserSyncStore::cachedUser() const {
    return parseUser(_defaults.read(QString::fromLatin1(userKey)));
}

} // namespace vesk::host
