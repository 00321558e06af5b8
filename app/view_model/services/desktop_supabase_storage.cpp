#include "app/view_model/services/desktop_supabase_storage.h"

#include "app/utils/local_storage.h"
#include "app/utils/security_utils.h"

#include "engine/log.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>
#include <vector>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea desktopSupabaseStorageLog{"DesktopSupabaseStorage", engine::LogArea::Form::Colon};

using engine::errorText;

// A value that does not decrypt although it is not empty is one an earlier build stored in
// the clear; it is taken as it stands and encrypted at the next write.
QCoro::Task<std::optional<QString>> readSecure(QString key) {
    const LocalStorage storage;
    auto read = storage.readValue(key);
    const std::optional<QString> stored = co_await read;
    if (!stored || stored->isEmpty()) co_return stored;
    const QString plain = SecurityUtils::decrypt(*stored);
    co_return plain.isEmpty() ? *stored : plain;
}

QCoro::Task<void> writeSecure(QString key, QString value) {
    const QString sealed = SecurityUtils::encrypt(value);
    // Never fall back to the clear text: no session is better than a readable one.
    if (sealed.isEmpty()) throw std::runtime_error("the value could not be encrypted");
    const LocalStorage storage;
    auto write = storage.setValue(key, sealed);
    if (!co_await write) throw std::runtime_error("the shared store did not take the value");
}

QCoro::Task<void> clearKey(QString key) {
    const LocalStorage storage;
    auto clear = storage.clearValue(key);
    if (!co_await clear) throw std::runtime_error("the shared store did not clear a key");
}

QString k(const char* key) { return QString::fromLatin1(key); }

// The parser's own messages quote the text they stopped at, which may be a token.
ordered_json parseObject(const QString& text, const char* what) {
    ordered_json object = ordered_json::parse(text.toStdString(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) throw std::runtime_error(what);
    return object;
}

std::string text(const QString& s) { return s.toStdString(); }

} // namespace

QCoro::Task<void> DesktopSupabaseStorage::initialize() { co_return; }

QCoro::Task<bool> DesktopSupabaseStorage::hasAccessToken() {
    try {
        auto read = readSecure(k(StorageKeys::accessToken));
        const std::optional<QString> token = co_await read;
        co_return token && !token->isEmpty();
    } catch (const std::exception& e) {
        desktopSupabaseStorageLog(QStringLiteral("Error reading access token: ") + errorText(e));
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> DesktopSupabaseStorage::accessToken() {
    try {
        auto readSession = readSecure(k(StorageKeys::supabaseSession));
        const std::optional<QString> session = co_await readSession;
        auto readAccess = readSecure(k(StorageKeys::accessToken));
        const std::optional<QString> access = co_await readAccess;
        auto readRefresh = readSecure(k(StorageKeys::refreshToken));
        const std::optional<QString> refresh = co_await readRefresh;

        if (!access || access->isEmpty()) co_return std::nullopt;
        if (!session || session->isEmpty()) co_return std::nullopt;

        ordered_json object = parseObject(*session, "the stored session is not a JSON object");
        bool merged = false;
        const auto sessionAccess = object.find("access_token");
        if (sessionAccess == object.end() || !sessionAccess->is_string()
            || sessionAccess->get<std::string>() != text(*access)) {
            object["access_token"] = text(*access);
            merged = true;
        }
        if (refresh && !refresh->isEmpty()) {
            const auto sessionRefresh = object.find("refresh_token");
            if (sessionRefresh == object.end() || !sessionRefresh->is_string()
                || sessionRefresh->get<std::string>() != text(*refresh)) {
                object["refresh_token"] = text(*refresh);
                merged = true;
            }
        }
        if (!merged) co_return *session;
        const QString mergedText = QString::fromStdString(object.dump());
        // The merged session is restored even when it cannot be written back: the next
        // persist writes it anyway, and a failed write must not sign the user out.
        try {
            auto write = writeSecure(k(StorageKeys::supabaseSession), mergedText);
            co_await write;
            desktopSupabaseStorageLog(QStringLiteral("Merged the separately stored tokens into the stored session."));
        } catch (const std::exception& e) {
            desktopSupabaseStorageLog(QStringLiteral("Error reading/syncing access token: ") + errorText(e));
        }
        co_return mergedText;
    } catch (const std::exception& e) {
        desktopSupabaseStorageLog(QStringLiteral("Error reading/syncing access token: ") + errorText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<void> DesktopSupabaseStorage::persistSession(QString persistSessionString) {
    ordered_json object;
    try {
        object = parseObject(persistSessionString, "the session is not a JSON object");
    } catch (const std::exception& e) {
        desktopSupabaseStorageLog(QStringLiteral("Error persisting session: ") + errorText(e));
        co_return;
    }
    // Every key is written even when an earlier one failed, so the store keeps as much of the
    // new session as it takes; the failure is still reported.
    std::vector<std::pair<const char*, QString>> writes;
    for (const char* key : {StorageKeys::accessToken, StorageKeys::refreshToken}) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string())
            writes.emplace_back(key, QString::fromStdString(it->get<std::string>()));
    }
    writes.emplace_back(StorageKeys::supabaseSession, persistSessionString);
    QString failure;
    for (const auto& [key, value] : writes) {
        try {
            auto write = writeSecure(k(key), value);
            co_await write;
        } catch (const std::exception& e) {
            if (failure.isEmpty()) failure = errorText(e);
        }
    }
    if (failure.isEmpty())
        desktopSupabaseStorageLog(QStringLiteral("Successfully persisted Supabase session to native storage."));
    else desktopSupabaseStorageLog(QStringLiteral("Error persisting session: ") + failure);
}

QCoro::Task<void> DesktopSupabaseStorage::removePersistedSession() {
    // Each key is cleared even when an earlier one failed, so no token outlives a sign-out.
    QString failure;
    for (const char* key : {StorageKeys::accessToken, StorageKeys::refreshToken, StorageKeys::supabaseSession}) {
        try {
            auto clear = clearKey(k(key));
            co_await clear;
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
    }
    if (failure.isEmpty()) desktopSupabaseStorageLog(QStringLiteral("Cleared persisted session from native storage."));
    else desktopSupabaseStorageLog(QStringLiteral("Error removing persisted session: ") + failure);
}

QCoro::Task<std::optional<QString>> DesktopSupabaseStorage::getItem(QString) {
    auto has = hasAccessToken();
    if (!co_await has) co_return std::nullopt;
    auto session = accessToken();
    std::optional<QString> out = co_await session;
    co_return out;
}

QCoro::Task<void> DesktopSupabaseStorage::setItem(QString, QString value) {
    auto persist = persistSession(std::move(value));
    co_await persist;
}

QCoro::Task<void> DesktopSupabaseStorage::removeItem(QString) {
    auto remove = removePersistedSession();
    co_await remove;
}

} // namespace vesk
