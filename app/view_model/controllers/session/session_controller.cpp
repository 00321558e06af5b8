#include "app/view_model/controllers/session/session_controller.h"

#include "app/database/app_database.h"
#include "app/models/json_fields.h"
#include "app/remote/backend_exception.h"
#include "app/remote/supabase_client.h"
#include "app/repositories/auth_service.h"
#include "app/repositories/user_repository.h"
#include "app/view_model/services/posthog_service.h"
#include "app/view_model/services/supabase_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>
#include <QPointer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea sessionControllerLog = engine::LogArea::plain();
using engine::errorText;
QString userDataKey() { return QString::fromLatin1(StorageKeys::userData); }
QString pendingKey() { return QString::fromLatin1(StorageKeys::userPendingColumns); }

void track(const char* event, std::optional<PosthogService::Properties> properties = std::nullopt) {
    engine::fireAndForget(PosthogService::track(QString::fromLatin1(event), std::move(properties)),
                          std::string("SessionController: ") + event);
}

// The backend's signed-in user, when the client exists and has one.
std::optional<QString> backendUserId() {
    SupabaseService& service = SupabaseService::instance();
    if (!service.isInitialized()) return std::nullopt;
    const auto user = service.client().auth().currentUser();
    if (!user) return std::nullopt;
    return user->id();
}

} // namespace

SessionController::SessionController(AppDatabase* database, QObject* parent)
    : engine::ChangeNotifier(parent), _database(database) {
    engine::fireAndForget(loadSessionData(), "SessionController: loading the session");
}

QString SessionController::legacyUuidV5(const QString& localId) {
    return QUuid::createUuidV5(QUuid(QString::fromLatin1(kLegacyNamespace)), localId.toUtf8())
        .toString(QUuid::WithoutBraces);
}

void SessionController::finishLoad() {
    _isLoaded = true;
    notifyListeners();
    _loaded.complete(true);
}

QCoro::Task<void> SessionController::loadSessionData() {
    QPointer<SessionController> self(this);
    try {
        sessionControllerLog(QStringLiteral("SessionController: Loading session data..."));
        // The root view may come up while the client is still reading the stored session.
        auto ready = SupabaseService::instance().whenReady();
        co_await ready;
        if (!self) co_return;
        AuthService auth = SupabaseService::instance().authService();
        const auto current = auth.currentUser();
        if (!current) {
            sessionControllerLog(
                QStringLiteral("SessionController: No active user session. Ensuring local session is cleared."));
            auto read = _storage.readValue(userDataKey());
            const std::optional<QString> stale = co_await read;
            if (!self) co_return;
            if (stale) {
                auto clear = _storage.clearValue(userDataKey());
                co_await clear;
                if (!self) co_return;
            }
            _user = UserModel();
        } else {
            const QString authId = current->uid();
            sessionControllerLog(QStringLiteral("SessionController: Supabase user found: ") + authId);
            auto read = _storage.readValue(userDataKey());
            const std::optional<QString> local = co_await read;
            if (!self) co_return;
            if (!local || local->isEmpty()) {
                sessionControllerLog(
                    QStringLiteral("SessionController: No local data for active session. Initializing sync..."));
                auto sync = syncFromCloud(authId);
                co_await sync;
            } else {
                std::optional<UserModel> profile;
                try {
                    const ordered_json json = ordered_json::parse(local->toStdString(), nullptr, false);
                    if (json.is_discarded()) throw std::runtime_error("the stored profile is not JSON");
                    profile = UserModel::fromJson(json);
                } catch (const std::exception& e) {
                    sessionControllerLog(QStringLiteral("SessionController: Error parsing local user data: ")
                                         + errorText(e));
                }
                if (!profile) {
                    auto sync = syncFromCloud(authId);
                    co_await sync;
                } else if (profile->uid.value_or(QString()) == authId) {
                    _user = *profile;
                    sessionControllerLog(QStringLiteral("SessionController: Valid local session found for ") + authId);
                    // Edits the backend never took live in this profile: they stay ahead of its row.
                    auto pending = loadPending(authId);
                    co_await pending;
                    if (!self) co_return;
                } else {
                    const QString localId = profile->uid.value_or(QString());
                    if (!localId.isEmpty() && legacyUuidV5(localId).compare(authId, Qt::CaseInsensitive) == 0) {
                        sessionControllerLog(
                            QStringLiteral("SessionController: Legacy local UID detected (Local: %1, Auth: %2). "
                                           "Migrating local data...")
                                .arg(localId, authId));
                        AppDatabase& database = _database ? *_database : AppDatabase::instance();
                        auto migrate = database.migrateLegacyUserIds(localId, authId);
                        co_await migrate;
                        if (!self) co_return;
                        sessionControllerLog(
                            QStringLiteral("SessionController: Local migration completed successfully!"));
                    } else {
                        sessionControllerLog(
                            QStringLiteral("SessionController: Local UID mismatch (Auth: %1, Local: %2). Revoking "
                                           "local and syncing...")
                                .arg(authId, localId));
                    }
                    // Another account's profile must not stay where the host reads it.
                    _user = UserModel();
                    auto clear = _storage.clearValue(userDataKey());
                    co_await clear;
                    if (!self) co_return;
                    auto sync = syncFromCloud(authId);
                    co_await sync;
                }
            }
        }
        if (!self) co_return;
        finishLoad();
        if (hasSession()) {
            engine::fireAndForget(syncFromCloud(*_user.uid), "SessionController: background sync");
            engine::fireAndForget(PosthogService::identify(*_user.uid, _user.email, _user.name, _user.provider),
                                  "SessionController: identify");
        }
        emit startupLoadFinished();
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("SessionController: Critical error in _loadSessionData: ") + errorText(e));
        if (self && !_isLoaded) finishLoad();
    }
}

QCoro::Task<void> SessionController::syncFromCloud(QString uid) {
    QPointer<SessionController> self(this);
    try {
        UserRepository repository(SupabaseService::instance().client());
        const std::uint64_t revisionAsked = _profileRevision;
        auto read = repository.getUser(uid);
        const std::optional<UserModel> row = co_await read;
        if (!self || !row) co_return;
        // A sign-out or another sign-in meanwhile wins over this older read.
        if (backendUserId() != uid) co_return;
        // A preference changed here while the row was on its way is newer than the row's value,
        // and so is one the backend has not taken yet.
        auto adopt = updateSessionLocally(row->copyWith(changesSince(revisionAsked)).copyWith(pendingChanges()));
        co_await adopt;
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Cloud sync skipped: ") + errorText(e));
        co_return;
    }
    // The backend answers again: what it missed goes now.
    if (!self) co_return;
    auto flush = flushPending();
    co_await flush;
}

QCoro::Task<void> SessionController::updateSessionLocally(UserModel user) {
    QPointer<SessionController> self(this);
    ++_profileRevision;
    _user = user;
    try {
        auto write = _storage.setValue(userDataKey(), QString::fromStdString(user.toJson().dump()));
        if (!co_await write) throw std::runtime_error("the shared store did not take the profile");
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Update local error: ") + errorText(e));
    }
    if (self) notifyListeners();
}

QCoro::Task<void> SessionController::getUserDetails() {
    if (!hasSession()) co_return;
    auto sync = syncFromCloud(*_user.uid);
    co_await sync;
}

QCoro::Task<bool> SessionController::isOnboardingCompleted() {
    auto read = _storage.readValue(QString::fromLatin1(StorageKeys::onboardingCompletedGlobal));
    const std::optional<QString> value = co_await read;
    co_return LocalStorage::isTrue(value);
}

QCoro::Task<void> SessionController::markOnboardingCompleted() {
    QPointer<SessionController> self(this);
    auto write = _storage.setValue(QString::fromLatin1(StorageKeys::onboardingCompletedGlobal), QStringLiteral("true"));
    co_await write;
    auto event = PosthogService::onboardingCompleted();
    co_await event;
    if (self) notifyListeners();
}

QCoro::Task<void> SessionController::writeColumn(QString column, ColumnWrite write) {
    QPointer<SessionController> self(this);
    const QString uid = _user.uid.value_or(QString());
    if (uid.isEmpty()) co_return;
    // Another account's row is never written; the caller learns that this change stayed local.
    const auto backendUser = SupabaseService::instance().client().auth().currentUser();
    if (!backendUser || backendUser->id() != uid)
        throw AuthException(QStringLiteral("the backend is not signed in as this profile's account; ") + column
                                + QStringLiteral(" stays local"),
                            401);
    // Writes to one column go out one after another, so the last change is the one that stays.
    engine::Completer<bool> mine;
    std::optional<engine::Future<bool>> previous;
    if (const auto it = _columnTails.find(column); it != _columnTails.end()) previous = it->second;
    _columnTails.insert_or_assign(column, mine.future());
    if (previous) co_await *previous;

    std::exception_ptr failure;
    try {
        UserRepository repository(SupabaseService::instance().client());
        auto task = write(repository, uid);
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    mine.complete(true);
    if (self) {
        const auto it = _columnTails.find(column);
        if (it != _columnTails.end() && it->second.isReady()) _columnTails.erase(it);
    }
    if (failure) std::rethrow_exception(failure);
}

UserModel::Changes SessionController::changesSince(std::uint64_t revision) const {
    UserModel::Changes kept;
    if (_changedAt.name > revision) kept.name = _user.name;
    if (_changedAt.preferredLanguage > revision) kept.preferredLanguage = _user.preferredLanguage;
    if (_changedAt.styleSettings > revision) kept.styleSettings = _user.styleSettings;
    if (_changedAt.hotKeySettings > revision) kept.hotKeySettings = _user.hotKeySettings;
    if (_changedAt.launchAtLogin > revision) kept.launchAtLogin = _user.launchAtLogin;
    if (_changedAt.accessibilityGranted > revision) kept.accessibilityGranted = _user.accessibilityGranted;
    return kept;
}

void SessionController::markChanged(const UserModel::Changes& changes) {
    const std::uint64_t now = _profileRevision;
    if (changes.name) _changedAt.name = now;
    if (changes.preferredLanguage) _changedAt.preferredLanguage = now;
    if (changes.styleSettings) _changedAt.styleSettings = now;
    if (changes.hotKeySettings) _changedAt.hotKeySettings = now;
    if (changes.launchAtLogin) _changedAt.launchAtLogin = now;
    if (changes.accessibilityGranted) _changedAt.accessibilityGranted = now;
}

QCoro::Task<void> SessionController::applyPreference(UserModel::Changes changes, std::function<void()> report,
                                                     QString column, ColumnWrite write) {
    QPointer<SessionController> self(this);
    // The local profile and user_data first, then one analytics event, then one backend column.
    auto local = updateSessionLocally(_user.copyWith(changes));
    markChanged(changes); // the revision that updateSessionLocally has just counted
    const std::uint64_t revision = _profileRevision;
    co_await local;
    if (report) report();
    std::exception_ptr failure;
    try {
        auto remote = writeColumn(column, std::move(write));
        co_await remote;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        // Kept, so the next write, sync or start brings it to the backend.
        if (hasSession()) {
            auto keep = setPending(column, true);
            co_await keep;
        }
        std::rethrow_exception(failure);
    }
    // A newer local change of the column has a write of its own.
    if (changedAt(column) == revision && _pending.count(column)) {
        auto done = setPending(column, false);
        co_await done;
        if (!self) co_return;
    }
    auto flush = flushPending();
    co_await flush;
}

std::uint64_t SessionController::changedAt(const QString& column) const {
    if (column == u"name") return _changedAt.name;
    if (column == u"preferred_language") return _changedAt.preferredLanguage;
    if (column == u"style_settings") return _changedAt.styleSettings;
    if (column == u"hot_key_settings") return _changedAt.hotKeySettings;
    if (column == u"launch_at_login") return _changedAt.launchAtLogin;
    if (column == u"accessibility_granted") return _changedAt.accessibilityGranted;
    return 0;
}

UserModel::Changes SessionController::pendingChanges() const {
    UserModel::Changes kept;
    for (const QString& column : _pending) {
        if (column == u"name") kept.name = _user.name;
        else if (column == u"preferred_language") kept.preferredLanguage = _user.preferredLanguage;
        else if (column == u"style_settings") kept.styleSettings = _user.styleSettings;
        else if (column == u"hot_key_settings") kept.hotKeySettings = _user.hotKeySettings;
        else if (column == u"launch_at_login") kept.launchAtLogin = _user.launchAtLogin;
        else if (column == u"accessibility_granted") kept.accessibilityGranted = _user.accessibilityGranted;
    }
    return kept;
}

SessionController::ColumnWrite SessionController::writeOfColumn(const QString& column) const {
    const UserModel& u = _user;
    if (column == u"name") {
        const QString name = u.name.value_or(QString());
        return [name](UserRepository& r, QString uid) { return r.updateName(uid, name); };
    }
    if (column == u"preferred_language") {
        const QString code = u.preferredLanguage;
        return [code](UserRepository& r, QString uid) { return r.updateLanguage(uid, code); };
    }
    if (column == u"style_settings") {
        const ordered_json json = u.styleSettings.toJson();
        return [json](UserRepository& r, QString uid) { return r.updateStyleSettings(uid, json); };
    }
    if (column == u"hot_key_settings") {
        const ordered_json json = u.hotKeySettings.toJson();
        return [json](UserRepository& r, QString uid) { return r.updateHotKeySettings(uid, json); };
    }
    if (column == u"launch_at_login") {
        const bool value = u.launchAtLogin;
        return [value](UserRepository& r, QString uid) { return r.updateLaunchAtLogin(uid, value); };
    }
    if (column == u"accessibility_granted") {
        const bool value = u.accessibilityGranted;
        return [value](UserRepository& r, QString uid) { return r.updateAccessibilityGranted(uid, value); };
    }
    return {};
}

QCoro::Task<void> SessionController::loadPending(QString uid) {
    QPointer<SessionController> self(this);
    auto read = _storage.readValue(pendingKey());
    const std::optional<QString> stored = co_await read;
    if (!self || !stored) co_return;
    const ordered_json json = ordered_json::parse(stored->toStdString(), nullptr, false);
    // Another account's edits are not this one's.
    if (!json.is_object() || !json.contains("uid") || json["uid"] != uid.toStdString()) co_return;
    const auto columns = json.find("columns");
    if (columns == json.end() || !columns->is_array()) co_return;
    for (const auto& c : *columns)
        if (c.is_string() && writeOfColumn(QString::fromStdString(c.get<std::string>())))
            _pending.insert(QString::fromStdString(c.get<std::string>()));
    if (!_pending.empty())
        sessionControllerLog(QStringLiteral("Session: %1 profile change(s) still to write").arg(_pending.size()));
}

QCoro::Task<void> SessionController::savePending() {
    try {
        if (_pending.empty()) {
            auto clear = _storage.clearValue(pendingKey());
            co_await clear;
            co_return;
        }
        ordered_json columns = ordered_json::array();
        for (const QString& c : _pending) columns.push_back(c.toStdString());
        const ordered_json json{{"uid", _user.uid.value_or(QString()).toStdString()}, {"columns", columns}};
        auto write = _storage.setValue(pendingKey(), QString::fromStdString(json.dump()));
        if (!co_await write) throw std::runtime_error("the shared store did not take the pending changes");
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Pending changes not stored: ") + errorText(e));
    }
}

QCoro::Task<void> SessionController::setPending(QString column, bool pending) {
    const bool changed = pending ? _pending.insert(column).second : _pending.erase(column) > 0;
    if (!changed) co_return;
    auto save = savePending();
    co_await save;
}

QCoro::Task<void> SessionController::flushPending() {
    if (_flushing || _pending.empty() || !hasSession()) co_return;
    QPointer<SessionController> self(this);
    _flushing = true;
    const std::set<QString> columns = _pending;
    bool changed = false;
    for (const QString& column : columns) {
        const std::uint64_t revision = changedAt(column);
        try {
            auto write = writeColumn(column, writeOfColumn(column));
            co_await write;
        } catch (const std::exception& e) {
            sessionControllerLog(
                QStringLiteral("Session: Pending change of %1 not written yet: %2").arg(column, errorText(e)));
            break;
        }
        if (!self) co_return;
        if (changedAt(column) == revision) changed = _pending.erase(column) > 0 || changed;
    }
    if (!self) co_return;
    _flushing = false;
    if (changed) {
        auto save = savePending();
        co_await save;
    }
}

QCoro::Task<void> SessionController::updateName(QString name) {
    UserModel::Changes changes;
    changes.name = name;
    return applyPreference(
        changes, [] { track("name_updated"); }, QStringLiteral("name"),
        [name](UserRepository& r, QString uid) { return r.updateName(uid, name); });
}

QCoro::Task<void> SessionController::updateLanguage(QString code) {
    UserModel::Changes changes;
    changes.preferredLanguage = code;
    return applyPreference(
        changes,
        [code] {
            track("language_changed", ordered_json{{"language", code.toStdString()}});
        },
        QStringLiteral("preferred_language"),
        [code](UserRepository& r, QString uid) { return r.updateLanguage(uid, code); });
}

QCoro::Task<void> SessionController::updateHotKeySettings(HotKeySettings settings) {
    UserModel::Changes changes;
    changes.hotKeySettings = settings;
    const QString shortcut = settings.dictationShortcut;
    const ordered_json json = settings.toJson();
    return applyPreference(
        changes,
        [shortcut] {
            track("hotkey_changed", ordered_json{{"shortcut", shortcut.toStdString()}});
        },
        QStringLiteral("hot_key_settings"),
        [json](UserRepository& r, QString uid) { return r.updateHotKeySettings(uid, json); });
}

QCoro::Task<void> SessionController::updateStyleSettings(StyleMatchingSettings settings) {
    UserModel::Changes changes;
    changes.styleSettings = settings;
    const ordered_json json = settings.toJson();
    return applyPreference(changes, {}, QStringLiteral("style_settings"),
                           [json](UserRepository& r, QString uid) { return r.updateStyleSettings(uid, json); });
}

QCoro::Task<void> SessionController::updateLaunchAtLogin(bool value) {
    UserModel::Changes changes;
    changes.launchAtLogin = value;
    return applyPreference(
        changes,
        [value] {
            track("launch_at_login_toggled", ordered_json{{"enabled", value}});
        },
        QStringLiteral("launch_at_login"),
        [value](UserRepository& r, QString uid) { return r.updateLaunchAtLogin(uid, value); });
}

QCoro::Task<void> SessionController::updateAccessibilityGranted(bool value) {
    UserModel::Changes changes;
    changes.accessibilityGranted = value;
    return applyPreference(
        changes,
        [value] {
            track("accessibility_status_changed", ordered_json{{"granted", value}});
        },
        QStringLiteral("accessibility_granted"),
        [value](UserRepository& r, QString uid) { return r.updateAccessibilityGranted(uid, value); });
}

QCoro::Task<void> SessionController::logout() {
    QPointer<SessionController> self(this);
    // Each step on its own: a backend out of reach must not keep anybody signed in here.
    try {
        AuthService auth = SupabaseService::instance().authService();
        auto signOut = auth.signOut();
        co_await signOut;
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Logout error: ") + errorText(e));
    }
    try {
        auto event = PosthogService::userSignedOut();
        co_await event;
        auto reset = PosthogService::reset();
        co_await reset;
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Logout error: ") + errorText(e));
    }
    try {
        auto clear = _storage.clearValue(userDataKey());
        if (!co_await clear) throw std::runtime_error("the shared store did not clear user_data");
        auto forget = _storage.clearValue(pendingKey());
        co_await forget;
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Logout error: ") + errorText(e));
    }
    if (!self) co_return;
    _pending.clear();
    _user = UserModel();
    notifyListeners();
}

} // namespace vesk
