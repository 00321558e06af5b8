/*
 * Reads and writes profile rows in the backend's users table and calls two backend functions, one
 * for an e-mail check and one for usage statistics. Reading maps backend columns to local keys
 * before UserModel parses them; writing goes the other way, either as a broad update from setUser
 * or as a one-column patch through updateColumn. Nothing is cached here. Errors reach the caller,
 * except in updateSignupPlatform, which logs them.
 */
#include "app/repositories/user_repository.h"

#include "app/remote/supabase_client.h"
#include "app/utils/date_time.h"
#include "app/utils/scheduler_clock.h"

#include "engine/log.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea userRepositoryLog{"UserRepository", engine::LogArea::Form::Dotted};

std::string text(const QString& s) { return s.toStdString(); }

// An unset value becomes JSON null rather than a missing key, so an update clears the column
// instead of leaving its old content.
ordered_json optionalText(const std::optional<QString>& value) {
    return value ? ordered_json(value->toStdString()) : ordered_json(nullptr);
}

const QString kUsers = QStringLiteral("users");

// Backend column → local key, in the profile's order.
const std::pair<const char*, const char*> kColumns[] = {
    {"id", "uid"},
    {"name", "name"},
    {"email", "email"},
    {"picture", "picture"},
    {"provider", "provider"},
    {"verified", "verified"},
    {"preferred_language", "preferredLanguage"},
    {"role", "role"},
    {"created_at", "createdAt"},
    {"style_settings", "styleSettings"},
    {"hot_key_settings", "hotKeySettings"},
    {"launch_at_login", "launchAtLogin"},
    {"accessibility_granted", "accessibilityGranted"},
    {"lifetime", "lifetime"},
};

} // namespace

// id, role and lifetime are left out although toLocal reads them, so saving a profile leaves those
// columns as the backend has them.
ordered_json UserRepository::toRow(const UserModel& user) {
    ordered_json row = ordered_json::object();
    row["name"] = optionalText(user.name);
    row["email"] = optionalText(user.email);
    row["picture"] = optionalText(user.picture);
    row["provider"] = optionalText(user.provider);
    // Unset counts as false here, so a model loaded without this field overwrites a true in the
    // backend.
    row["verified"] = user.verified.value_or(false);
    row["preferred_language"] = text(user.preferredLanguage);
    // A profile without a creation time gets the current scheduler time.
    row["created_at"] = text((user.createdAt ? *user.createdAt : schedulerNow()).toIso8601String());
    row["style_settings"] = user.styleSettings.toJson();
    row["hot_key_settings"] = user.hotKeySettings.toJson();
    row["launch_at_login"] = user.launchAtLogin;
    row["accessibility_granted"] = user.accessibilityGranted;
    return row;
}

// Renames by the table above: "preferred_language": "de" becomes "preferredLanguage": "de". A
// column missing from the row stays missing, a null stays null, and columns outside the table are
// dropped. Input that is no object gives an empty object.
ordered_json UserRepository::toLocal(const ordered_json& row) {
    ordered_json local = ordered_json::object();
    if (!row.is_object()) return local;
    for (const auto& [column, key] : kColumns) {
        const auto it = row.find(column);
        if (it != row.end()) local[key] = *it;
    }
    return local;
}

QCoro::Task<std::optional<ordered_json>> UserRepository::getUserRaw(QString uid) {
    auto query = _client->from(kUsers).select().eq(QStringLiteral("id"), uid).limit(1).maybeSingle();
    const ordered_json row = co_await query;
    // maybeSingle answers null when no row matches. It has to be tested before toLocal, which
    // would turn it into an empty object that looks like a user without any fields.
    if (row.is_null()) co_return std::nullopt;
    co_return toLocal(row);
}

// Keeps "no such user" apart from a profile with few fields: only the first gives nullopt, the
// second is parsed with what it has.
QCoro::Task<std::optional<UserModel>> UserRepository::getUser(QString uid) {
    auto raw = getUserRaw(uid);
    const std::optional<ordered_json> local = co_await raw;
    if (!local) co_return std::nullopt;
    co_return UserModel::fromJson(*local);
}

QCoro::Task<void> UserRepository::setUser(UserModel user) {
    const QString uid = user.uid.value_or(QString());
    // An empty or unset uid ends the call silently, before any log line or request.
    if (uid.isEmpty()) co_return;
    // Being signed out is treated as a normal state: the write is skipped and logged, and the
    // caller sees no error.
    if (!_client->auth().currentSession()) {
        userRepositoryLog(QStringLiteral("setUser: No active auth session. Skipping remote sync."));
        co_return;
    }
    userRepositoryLog(QStringLiteral("setUser: ") + uid);
    const ordered_json row = toRow(user);
    // An update, not an upsert: if the backend has no row with this id, none is created and
    // PostgREST reports no error.
    auto write = _client->from(kUsers).update(row).eq(QStringLiteral("id"), uid).execute();
    co_await write;
}

// Sends a single key, so the other columns keep their values even if they changed elsewhere
// meanwhile. The column name is a bare pointer that must survive until the task runs; the callers
// here pass string literals. Unlike setUser, it does not look for a session first.
QCoro::Task<void> UserRepository::updateColumn(QString uid, const char* column, ordered_json value) {
    ordered_json patch = ordered_json::object();
    patch[column] = std::move(value);
    auto write = _client->from(kUsers).update(patch).eq(QStringLiteral("id"), uid).execute();
    co_await write;
}

QCoro::Task<void> UserRepository::updateName(QString uid, QString name) {
    userRepositoryLog(QStringLiteral("updateName -> ") + name);
    auto write = updateColumn(uid, "name", text(name));
    co_await write;
}

// The code is stored as given; nothing here checks it against a list of languages.
QCoro::Task<void> UserRepository::updateLanguage(QString uid, QString code) {
    userRepositoryLog(QStringLiteral("updateLanguage -> ") + code);
    auto write = updateColumn(uid, "preferred_language", text(code));
    co_await write;
}

// Replaces the whole settings value, so the caller must pass the complete object and not just the
// changed keys. The log line leaves the content out.
QCoro::Task<void> UserRepository::updateHotKeySettings(QString uid, ordered_json settings) {
    userRepositoryLog(QStringLiteral("updateHotKeySettings"));
    auto write = updateColumn(uid, "hot_key_settings", std::move(settings));
    co_await write;
}

// Like the hot key settings, the stored object is replaced rather than merged.
QCoro::Task<void> UserRepository::updateStyleSettings(QString uid, ordered_json settings) {
    userRepositoryLog(QStringLiteral("updateStyleSettings"));
    auto write = updateColumn(uid, "style_settings", std::move(settings));
    co_await write;
}

QCoro::Task<void> UserRepository::updateLaunchAtLogin(QString uid, bool value) {
    userRepositoryLog(QStringLiteral("updateLaunchAtLogin -> ")
                      + (value ? QStringLiteral("true") : QStringLiteral("false")));
    // The bool converts to a JSON true or false, not to text.
    auto write = updateColumn(uid, "launch_at_login", value);
    co_await write;
}

QCoro::Task<void> UserRepository::updateAccessibilityGranted(QString uid, bool value) {
    userRepositoryLog(QStringLiteral("updateAccessibilityGranted -> ")
                      + (value ? QStringLiteral("true") : QStringLiteral("false")));
    auto write = updateColumn(uid, "accessibility_granted", value);
    co_await write;
}

// Can only set the flag; there is no counterpart here that takes a single user's verification
// back.
QCoro::Task<void> UserRepository::updateVerifiedStatus(QString uid) {
    userRepositoryLog(QStringLiteral("updateVerifiedStatus -> true"));
    auto write = updateColumn(uid, "verified", true);
    co_await write;
}

// Meant to run more than once without harm: the filter matches only while the column is null, so
// the first recorded platform stays. The co_await sits inside the try block so that a failed
// request is caught and logged here.
QCoro::Task<void> UserRepository::updateSignupPlatform(QString uid) {
    try {
        if (!_client->auth().currentSession()) co_return;
        ordered_json patch = ordered_json::object();
        patch["signup_platform"] = "macos";
        auto write = _client->from(kUsers)
                         .update(patch)
                         .eq(QStringLiteral("id"), uid)
                         .isNull(QStringLiteral("signup_platform"))
                         .execute();
        co_await write;
    } catch (const std::exception& e) {
        userRepositoryLog(QStringLiteral("updateSignupPlatform failed: ") + QString::fromUtf8(e.what()));
    }
}

// The address is normalized first, so the backend compares the same form for differently typed
// input. An answer that is no boolean counts as "does not exist", while a failed call throws.
QCoro::Task<bool> UserRepository::existsByEmail(QString email) {
    ordered_json params = ordered_json::object();
    params["email_to_check"] = text(normalizeEmail(email));
    auto call = _client->rpc(QStringLiteral("email_exists"), params);
    const ordered_json answer = co_await call;
    co_return answer.is_boolean() && answer.get<bool>();
}

// The two durations stand next to each other with the same type, so swapped arguments would still
// compile; the order is duration, then saved time.
QCoro::Task<void> UserRepository::incrementStats(qint64 durationSeconds, qint64 savedSeconds, QString uid,
                                                 qint64 words) {
    ordered_json params = ordered_json::object();
    params["user_id"] = text(uid);
    params["words"] = words;
    params["duration_seconds"] = durationSeconds;
    params["saved_seconds"] = savedSeconds;
    auto call = _client->rpc(QStringLiteral("increment_user_stats"), params);
    co_await call;
    // Logged only after the call succeeded. Each arg fills the lowest remaining marker: 120 words,
    // 60 and 30 seconds give "+120 words, +60s, +30s saved".
    userRepositoryLog(QStringLiteral("incrementStats: +%1 words, +%2s, +%3s saved")
                          .arg(words)
                          .arg(durationSeconds)
                          .arg(savedSeconds));
}

} // namespace vesk
