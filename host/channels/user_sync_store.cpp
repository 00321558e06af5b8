/*
 * Reads the stored user as JSON, once at creation for a log line and again on each request.
 */
#include "host/channels/user_sync_store.h"

#include "engine/log.h"
#include "platform/key_value_store.h"

#include <QString>

namespace vesk::host {

namespace {

// Absent text, malformed JSON and JSON that is not an object all come out as none.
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
    // With nothing stored, no line is logged.
    if (!stored) return;
    _cachedUser = parseUser(stored);
    QString uid = QStringLiteral("nil");
    if (_cachedUser) {
        const auto it = _cachedUser->find("uid");
        // A uid that is not a string is logged as its JSON text, so 42 shows as "42"; a missing or
        // null one stays "nil".
        if (it != _cachedUser->end() && !it->is_null())
            uid = QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
    }
    engine::logLine(QStringLiteral("[UserSyncStore] Restored user from UserDefaults: ") + uid);
}

std::optional<nlohmann::ordered_json> UserSyncStore::cachedUser() const {
    return parseUser(_defaults.read(QString::fromLatin1(userKey)));
}

} // namespace vesk::host
