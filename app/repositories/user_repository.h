#pragma once

#include "app/models/user_model.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SupabaseClient;

// The signed-in user's row of the backend table `users` and the user functions. Stateless;
// backend errors reach the caller unless said otherwise.
class UserRepository {
public:
    explicit UserRepository(SupabaseClient& client) : _client(&client) {}

    QCoro::Task<std::optional<UserModel>> getUser(QString uid);
    // The row with the profile's local keys, or nothing.
    QCoro::Task<std::optional<nlohmann::ordered_json>> getUserRaw(QString uid);
    // Updates the existing row, only while a session exists; never creates one.
    QCoro::Task<void> setUser(UserModel user);
    QCoro::Task<void> updateName(QString uid, QString name);
    QCoro::Task<void> updateLanguage(QString uid, QString code);
    QCoro::Task<void> updateHotKeySettings(QString uid, nlohmann::ordered_json settings);
    QCoro::Task<void> updateStyleSettings(QString uid, nlohmann::ordered_json settings);
    QCoro::Task<void> updateLaunchAtLogin(QString uid, bool value);
    QCoro::Task<void> updateAccessibilityGranted(QString uid, bool value);
    QCoro::Task<void> updateVerifiedStatus(QString uid);
    // Sets "macos" once; never fails.
    QCoro::Task<void> updateSignupPlatform(QString uid);
    QCoro::Task<bool> existsByEmail(QString email);
    QCoro::Task<void> incrementStats(qint64 durationSeconds, qint64 savedSeconds, QString uid, qint64 words);

    // The columns a profile writes. `role` and `lifetime` are the backend's own and left out.
    [[nodiscard]] static nlohmann::ordered_json toRow(const UserModel& user);
    // A row with the profile's local (camelCase) keys.
    [[nodiscard]] static nlohmann::ordered_json toLocal(const nlohmann::ordered_json& row);
    [[nodiscard]] static QString normalizeEmail(const QString& email) { return email.trimmed().toLower(); }

private:
    QCoro::Task<void> updateColumn(QString uid, const char* column, nlohmann::ordered_json value);
    SupabaseClient* _client;
};

} // namespace vesk
