/*
 * Holds the signed-in user's profile, keeps a copy in local storage and matches it with the
 * backend row. A preference change is recorded as pending, stored locally and then sent to its
 * backend column; the record goes once the backend has taken the value or moved past it. Rows come
 * the other way through syncFromCloud, with edits made here laid on top, and flushPending sends
 * what the backend missed. These paths interleave at their waits and share the pending edits, the
 * last queued write of each column, and a revision that tells newer fields from older ones.
 */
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

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>

namespace vesk {

namespace {

using nlohmann::ordered_json;

constexpr engine::LogArea sessionControllerLog = engine::LogArea::plain();
using engine::errorText;
QString userDataKey() { return QString::fromLatin1(StorageKeys::userData); }
QString pendingKey() { return QString::fromLatin1(StorageKeys::userPendingChanges); }
QString earlierPendingKey() { return QString::fromLatin1(StorageKeys::userPendingColumns); }

// The backend columns a preference update writes, in the order the profile lists them.
constexpr const char* kColumns[] = {
    "name", "preferred_language", "style_settings", "hot_key_settings", "launch_at_login", "accessibility_granted"};

// loadPending tests stored names with this, so a name the code has no write for does not become a
// pending edit.
bool isColumn(const QString& column) {
    return std::any_of(std::begin(kColumns), std::end(kColumns),
                       [&](const char* c) { return column == QLatin1String(c); });
}

// The column's value in the profile, as the backend row holds it.
ordered_json columnValue(const UserModel& u, const QString& column) {
    // A missing name gives JSON null and not an empty string, so the two compare as different in
    // reconcilePending.
    if (column == u"name") return u.name ? ordered_json(u.name->toStdString()) : ordered_json();
    if (column == u"preferred_language") return u.preferredLanguage.toStdString();
    if (column == u"style_settings") return u.styleSettings.toJson();
    if (column == u"hot_key_settings") return u.hotKeySettings.toJson();
    if (column == u"launch_at_login") return u.launchAtLogin;
    if (column == u"accessibility_granted") return u.accessibilityGranted;
    return {};
}

// Sets the field of the column from its JSON value; false when the value does not fit it.
bool applyColumn(UserModel::Changes& changes, const QString& column, const ordered_json& v) {
    // The type tests come first because get on a value of another type throws. Settings objects
    // can still fail inside fromJson, and the catch turns that into the same false with the field
    // left unset.
    try {
        if (column == u"name" && v.is_string()) changes.name = QString::fromStdString(v.get<std::string>());
        else if (column == u"preferred_language" && v.is_string())
            changes.preferredLanguage = QString::fromStdString(v.get<std::string>());
        else if (column == u"style_settings" && v.is_object())
            changes.styleSettings = StyleMatchingSettings::fromJson(v);
        else if (column == u"hot_key_settings" && v.is_object()) changes.hotKeySettings = HotKeySettings::fromJson(v);
        else if (column == u"launch_at_login" && v.is_boolean()) changes.launchAtLogin = v.get<bool>();
        else if (column == u"accessibility_granted" && v.is_boolean()) changes.accessibilityGranted = v.get<bool>();
        else return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

using ColumnWriter = std::function<QCoro::Task<void>(UserRepository&, QString uid)>;

// The backend write of the column's value; nothing when the value does not fit the column.
ColumnWriter writeOf(const QString& column, const ordered_json& v) {
    // applyColumn serves as the test and as the parser. Once it returns true, the field that
    // belongs to the column is set, so the dereferences below do not meet an empty optional.
    UserModel::Changes fits;
    if (!applyColumn(fits, column, v)) return {};
    if (column == u"name") return [n = *fits.name](UserRepository& r, QString uid) { return r.updateName(uid, n); };
    if (column == u"preferred_language")
        return [c = *fits.preferredLanguage](UserRepository& r, QString uid) { return r.updateLanguage(uid, c); };
    // The JSON goes out as it was given; the parsed settings object served only to show that it
    // fits.
    if (column == u"style_settings")
        return [v](UserRepository& r, QString uid) { return r.updateStyleSettings(uid, v); };
    if (column == u"hot_key_settings")
        return [v](UserRepository& r, QString uid) { return r.updateHotKeySettings(uid, v); };
    if (column == u"launch_at_login")
        return [b = *fits.launchAtLogin](UserRepository& r, QString uid) { return r.updateLaunchAtLogin(uid, b); };
    // Only accessibility_granted is left here, as applyColumn has already refused unknown names.
    return [b = *fits.accessibilityGranted](UserRepository& r, QString uid) {
        return r.updateAccessibilityGranted(uid, b);
    };
}

// The event is not awaited, so a preference change goes on to its backend write without waiting
// for analytics.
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

// The load is started and not awaited, so the profile is still the default one when the
// constructor returns; finishLoad marks the end.
SessionController::SessionController(AppDatabase* database, QObject* parent)
    : engine::ChangeNotifier(parent), _database(database) {
    engine::fireAndForget(loadSessionData(), "SessionController: loading the session");
}

// A version 5 UUID is a hash of namespace and name, so one local id gives the same UUID on every
// run. loadSessionData uses this to recognise a profile stored under the old id of the account now
// signed in.
QString SessionController::legacyUuidV5(const QString& localId) {
    return QUuid::createUuidV5(QUuid(QString::fromLatin1(kLegacyNamespace)), localId.toUtf8())
        .toString(QUuid::WithoutBraces);
}

void SessionController::finishLoad() {
    // The flag goes up before the notification and the future, so both listeners and waiters find
    // the session loaded.
    _isLoaded = true;
    notifyListeners();
    _loaded.complete(true);
}

// Who is signed in at the backend decides what happens to the stored profile. Without a user it is
// cleared. With one, a stored profile of the same account is used at once, while a missing or
// unreadable one is fetched. A profile of another id is cleared and fetched anew, after its
// database rows were moved over if the id is an old one of this account.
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
        {
            // Read before any branch, because the stored profile and the synced row both get these
            // edits laid over them. Without them a sync would put the older backend value back
            // over an edit the backend never took.
            auto pending = loadPending(std::nullopt);
            co_await pending;
            if (!self) co_return;
        }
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
                    // With exceptions switched off, parse returns a discarded value for bad text.
                    // Throwing here sends that case through the same catch as a profile fromJson
                    // refuses: it stays empty and is fetched again.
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
                    // Edits the backend never took stay ahead of the stored copy, which may be older.
                    auto earlier = loadPending(*profile);
                    co_await earlier;
                    if (!self) co_return;
                    // Comes after the earlier format has been read, so the edits found there are
                    // laid on top as well.
                    _user = profile->copyWith(pendingChanges(authId));
                    sessionControllerLog(QStringLiteral("SessionController: Valid local session found for ") + authId);
                    const auto edits = _pendingByAccount.find(authId);
                    if (edits != _pendingByAccount.end())
                        sessionControllerLog(
                            QStringLiteral("Session: %1 profile change(s) still to write").arg(edits->second.size()));
                } else {
                    const QString localId = profile->uid.value_or(QString());
                    // Example: the stored id is hashed with legacyUuidV5, and if the result equals
                    // the backend's id, both name one person and the database rows move to the new
                    // id. If not, the rows stay as they are. Case is ignored because UUID text can
                    // be written either way.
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
                    // Memory and store are both emptied before the sync, since syncFromCloud can
                    // end without a row and without an exception. The old profile would then
                    // remain.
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
            // Started after finishLoad, so the screens come up with the stored profile and the
            // backend row is laid in when it arrives.
            engine::fireAndForget(syncFromCloud(*_user.uid), "SessionController: background sync");
            engine::fireAndForget(PosthogService::identify(*_user.uid, _user.email, _user.name, _user.provider),
                                  "SessionController: identify");
        }
        emit startupLoadFinished();
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("SessionController: Critical error in _loadSessionData: ") + errorText(e));
        // A failed start still ends the load, or those waiting for it would wait for good. The
        // test covers an exception raised after finishLoad, which must not complete the future a
        // second time.
        if (self && !_isLoaded) finishLoad();
    }
}

QCoro::Task<void> SessionController::syncFromCloud(QString uid) {
    QPointer<SessionController> self(this);
    try {
        UserRepository repository(SupabaseService::instance().client());
        // Noted before the query goes out. If it is 4 and the user changes the language during the
        // read, the change counts up to 5 and stamps the language 5; as 5 is above 4, the local
        // language is kept while the other fields come from the row.
        const std::uint64_t revisionAsked = _profileRevision;
        auto read = repository.getUser(uid);
        const std::optional<UserModel> row = co_await read;
        // Without a row the local profile is left as it is, and the flush at the end is skipped
        // too.
        if (!self || !row) co_return;
        // A sign-out or another sign-in meanwhile wins over this older read.
        if (backendUserId() != uid) co_return;
        // A preference changed here while the row was on its way is newer than the row's value,
        // and so is one the backend has not taken yet.
        const bool forgotten = reconcilePending(uid, *row);
        // The pending edits go on last and after reconcilePending has removed the outdated ones;
        // in the other order a stale edit would cover a newer row.
        auto adopt = updateSessionLocally(row->copyWith(changesSince(revisionAsked)).copyWith(pendingChanges(uid)));
        co_await adopt;
        if (forgotten && self) {
            auto save = savePending();
            co_await save;
        }
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Cloud sync skipped: ") + errorText(e));
        // The failure ends here, so a caller cannot tell a skipped sync from a finished one. The
        // profile stays as it was.
        co_return;
    }
    // The backend answers again: what it missed goes now.
    if (!self) co_return;
    auto flush = flushPending();
    co_await flush;
}

QCoro::Task<void> SessionController::updateSessionLocally(UserModel user) {
    QPointer<SessionController> self(this);
    // A sign-in hands over the account's row: what was edited here and not yet taken goes on top.
    const QString uid = user.uid.value_or(QString());
    // True when the profile of another account comes in, which includes a sign-in over the empty
    // profile. An edit or a sync of the same account gives false; those callers have already
    // merged what has to be on top.
    const bool handOver = !uid.isEmpty() && uid != _user.uid.value_or(QString());
    bool forgotten = false;
    if (handOver) {
        forgotten = reconcilePending(uid, user);
        user = user.copyWith(pendingChanges(uid));
    }
    // No wait may come before these two assignments. applyPreference starts this task and calls
    // markChanged before awaiting it, relying on the revision having been counted and the new
    // profile being in place.
    ++_profileRevision;
    _user = user;
    try {
        auto write = _storage.setValue(userDataKey(), QString::fromStdString(user.toJson().dump()));
        // A store that refuses is logged and no more: the profile in memory is already the new
        // one, and the listeners are still told.
        if (!co_await write) throw std::runtime_error("the shared store did not take the profile");
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Update local error: ") + errorText(e));
    }
    if (!self) co_return;
    notifyListeners();
    if (forgotten) {
        auto save = savePending();
        co_await save;
        if (!self) co_return;
    }
    // Needed for a hand-over alone: applyPreference writes its own edit, and a sync flushes at its
    // end.
    if (handOver && _pendingByAccount.count(uid))
        engine::fireAndForget(flushPending(), "SessionController: writing the pending edits");
}

QCoro::Task<void> SessionController::getUserDetails() {
    if (!hasSession()) co_return;
    auto sync = syncFromCloud(*_user.uid);
    co_await sync;
}

// The key carries no account and logout leaves it in place, so the answer holds for whoever signs
// in here next.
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

QCoro::Task<void> SessionController::writeColumn(QString uid, QString column, ColumnWrite write) {
    QPointer<SessionController> self(this);
    // An empty write means that writeOf refused the value. Returning normally lets the caller drop
    // an edit that could not be sent on a later try either.
    if (uid.isEmpty() || !write) co_return;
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
    // Each write leaves its own future as the tail and waits for the one it found: of the writes
    // A, B and C to one column, B waits for A and C for B. No wait lies between reading the old
    // tail and setting the new one, so two writes cannot line up behind the same one.
    _columnTails.insert_or_assign(column, mine.future());
    if (previous) co_await *previous;

    std::exception_ptr failure;
    try {
        UserRepository repository(SupabaseService::instance().client());
        auto task = write(repository, uid);
        co_await task;
    } catch (...) {
        // Kept until the queue has moved on. Leaving here would skip the completion of mine, and
        // the next write to this column would wait for good.
        failure = std::current_exception();
    }
    mine.complete(true);
    if (self) {
        const auto it = _columnTails.find(column);
        // Only a finished tail is removed. With A done and B still writing, the tail is B's future
        // and stays, because flushPending takes the entry as the sign of a write under way.
        if (it != _columnTails.end() && it->second.isReady()) _columnTails.erase(it);
    }
    if (failure) std::rethrow_exception(failure);
}

// The comparison is strict: a field stamped 4 had already changed when a read noted 4, so only a
// later stamp makes the local value newer than that read's row.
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

// Only the fields present in changes are stamped. A sync that adopts a whole row counts up the
// revision but marks no field as edited here.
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
                                                     QString column) {
    QPointer<SessionController> self(this);
    const QString uid = _user.uid.value_or(QString());
    const UserModel next = _user.copyWith(changes);
    // The value is fixed as text at this point. After the write, acknowledge compares this text
    // with the pending one to see whether a newer edit has taken its place.
    const std::string value = columnValue(next, column).dump();
    // Pending from now until the backend takes it, so a quit, a crash or a hung write keeps it. It
    // goes to the store before the profile does: a crash between the two still has the edit.
    std::optional<QCoro::Task<void>> keeping;
    if (!uid.isEmpty()) {
        PendingEdits& edits = _pendingByAccount[uid];
        const auto earlier = edits.find(column);
        // What the backend is taken to hold. If the language goes from en to fr and then to de
        // before any write succeeds, the edit is de and still replaces en. Were fr recorded
        // instead, a row still holding en would look as if it had moved on, and reconcilePending
        // would drop the edit.
        const std::string replaces =
            earlier != edits.end() ? earlier->second.replaces : columnValue(_user, column).dump();
        edits.insert_or_assign(column, PendingEdit{value, replaces});
        // Started here and awaited further down: the task runs to its store write at once, which
        // puts it ahead of the profile's. Awaiting it here would open a gap between copying _user
        // into next and storing next, and another edit made in that gap would be overwritten.
        keeping.emplace(savePending());
    }
    // The local profile and user_data first, then one analytics event, then one backend column.
    auto local = updateSessionLocally(next);
    markChanged(changes); // the revision that updateSessionLocally has just counted
    if (keeping) co_await *keeping;
    co_await local;
    // Comes after the local store and before the backend write, so a change made offline is
    // reported too.
    if (report) report();
    std::exception_ptr failure;
    try {
        auto remote = writeColumn(uid, column, writeOf(column, ordered_json::parse(value)));
        co_await remote;
    } catch (...) {
        failure = std::current_exception();
    }
    // With the controller gone, a successful write leaves its edit in the store. The next sync
    // finds the row already holding that value and drops the edit.
    if (!self) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    // A failed write stays pending for the next write, sync, start or sign-in of the account.
    if (failure) std::rethrow_exception(failure);
    // False means that the pending edits are as they were, so the store is not written again.
    if (acknowledge(uid, column, value)) {
        auto done = savePending();
        co_await done;
        if (!self) co_return;
    }
    // The backend has just answered, so edits of other columns that failed earlier get another
    // try.
    auto flush = flushPending();
    co_await flush;
}

UserModel::Changes SessionController::pendingChanges(const QString& uid) const {
    UserModel::Changes kept;
    const auto edits = _pendingByAccount.find(uid);
    if (edits == _pendingByAccount.end()) return kept;
    // The result of applyColumn is ignored on purpose of the loop: a value that does not parse or
    // fit leaves its field unset and the other edits still apply.
    for (const auto& [column, edit] : edits->second)
        applyColumn(kept, column, ordered_json::parse(edit.value, nullptr, false));
    return kept;
}

// Covers the current account alone; edits waiting for other accounts are kept but not listed.
std::set<QString> SessionController::pendingColumns() const {
    std::set<QString> columns;
    const auto edits = _pendingByAccount.find(_user.uid.value_or(QString()));
    if (edits != _pendingByAccount.end())
        for (const auto& entry : edits->second) columns.insert(entry.first);
    return columns;
}

// Returns whether the pending edits changed and so have to be stored. The value matters because a
// newer edit may have come during the write: when fr is acknowledged while de is pending, de stays
// and what it replaces goes from en to fr. The next row holding fr is then not mistaken for a
// change made elsewhere.
bool SessionController::acknowledge(const QString& uid, const QString& column, const std::string& value) {
    const auto edits = _pendingByAccount.find(uid);
    if (edits == _pendingByAccount.end()) return false;
    const auto edit = edits->second.find(column);
    if (edit == edits->second.end()) return false;
    if (edit->second.value != value) {
        // A newer edit waits for its own write; what it replaces on the backend is this value now.
        if (edit->second.replaces == value) return false;
        edit->second.replaces = value;
        return true;
    }
    edits->second.erase(edit);
    // An account without edits keeps no entry: savePending clears the stored key once the map is
    // empty, and flushPending takes an entry as work to do.
    if (edits->second.empty()) _pendingByAccount.erase(edits);
    return true;
}

bool SessionController::reconcilePending(const QString& uid, const UserModel& row) {
    const auto edits = _pendingByAccount.find(uid);
    if (edits == _pendingByAccount.end()) return false;
    bool forgotten = false;
    for (auto it = edits->second.begin(); it != edits->second.end();) {
        // Take an edit to fr that replaced en. A row holding fr has taken it, a row holding en
        // still needs it, and a row holding de has moved on. The edit is kept in the middle case
        // and dropped in the other two.
        const std::string held = columnValue(row, it->first).dump();
        const bool taken = held == it->second.value;
        // The row moved on from the value this edit replaced: a later edit it took, or another
        // computer's, is newer than this one, which a store write that failed may have left behind.
        const bool overtaken = !it->second.replaces.empty() && held != it->second.replaces;
        // An edit from the earlier format has no replaced value and cannot count as overtaken, so
        // it waits until the row holds its value.
        if (!taken && !overtaken) {
            ++it;
            continue;
        }
        if (overtaken)
            sessionControllerLog(
                QStringLiteral("Session: The backend's %1 is newer than the edit kept here; it stays").arg(it->first));
        // erase returns the following entry, so the loop steps forward itself only when an edit is
        // kept.
        it = edits->second.erase(it);
        forgotten = true;
    }
    if (edits->second.empty()) _pendingByAccount.erase(edits);
    return forgotten;
}

// The argument chooses the format. Without a profile the current record, holding the edits of all
// accounts, is read; with one, the earlier record is turned into the current format.
// loadSessionData calls them in that order, so an edit already in the current format wins.
QCoro::Task<void> SessionController::loadPending(std::optional<UserModel> localProfile) {
    QPointer<SessionController> self(this);
    if (!localProfile) {
        auto read = _storage.readValue(pendingKey());
        const std::optional<QString> stored = co_await read;
        if (!self) co_return;
        _pendingByAccount.clear();
        const ordered_json json = stored ? ordered_json::parse(stored->toStdString(), nullptr, false) : ordered_json();
        // Missing text gives null and unreadable text a discarded value. Neither is an object, so
        // both end with no pending edits.
        if (!json.is_object()) co_return;
        for (const auto& [uid, columns] : json.items()) {
            if (!columns.is_object()) continue;
            for (const auto& [column, edit] : columns.items()) {
                const QString name = QString::fromStdString(column);
                // Each entry is tested on its own, so a damaged one costs only itself.
                if (!isColumn(name) || !edit.is_object() || !edit.contains("value")) continue;
                UserModel::Changes fits;
                // The parsed field is thrown away; the call only asks whether the value could be
                // written later.
                if (!applyColumn(fits, name, edit["value"])) continue;
                const auto replaces = edit.find("replaces");
                // The values are dumped again because edits are compared as text, and this gives
                // the same compact form that columnValue's results are dumped in. A missing
                // replaced value becomes an empty string, which stands for unknown.
                _pendingByAccount[QString::fromStdString(uid)].insert_or_assign(
                    name, PendingEdit{edit["value"].dump(), replaces != edit.end() ? replaces->dump() : std::string()});
            }
        }
        co_return;
    }
    // An earlier build kept only the columns, their values in the profile it stored.
    const QString uid = localProfile->uid.value_or(QString());
    auto read = _storage.readValue(earlierPendingKey());
    const std::optional<QString> stored = co_await read;
    if (!self || !stored) co_return;
    const ordered_json json = ordered_json::parse(stored->toStdString(), nullptr, false);
    // The contains tests have to come first, since json is const and operator[] on a const object
    // requires the key to exist.
    if (json.is_object() && json.contains("uid") && json["uid"] == uid.toStdString() && json.contains("columns")
        && json["columns"].is_array()) {
        for (const auto& c : json["columns"]) {
            if (!c.is_string() || !isColumn(QString::fromStdString(c.get<std::string>()))) continue;
            const QString column = QString::fromStdString(c.get<std::string>());
            PendingEdits& edits = _pendingByAccount[uid];
            // An edit already loaded is kept, as it may also know what it replaces. The earlier
            // record names just the column, so the value is taken from the stored profile.
            if (!edits.count(column)) edits.emplace(column, PendingEdit{columnValue(*localProfile, column).dump(), {}});
        }
        // The new record is written before the old one is cleared, so a crash in between leaves
        // the old one to be read again. Reading it twice adds nothing, because the columns are
        // then already present.
        auto save = savePending();
        co_await save;
        if (!self) co_return;
    }
    // Also cleared when the record is unreadable or belongs to another account: it holds no
    // values, and the profile they would come from is not the one stored here.
    auto forget = _storage.clearValue(earlierPendingKey());
    co_await forget;
}

// Writes the edits of all accounts as one record, account to column to value and replaced value.
// The JSON is built without a wait, so it is a consistent picture of the map even if edits follow
// while the store is busy. Failures end here and do not stop the caller.
QCoro::Task<void> SessionController::savePending() {
    try {
        if (_pendingByAccount.empty()) {
            auto clear = _storage.clearValue(pendingKey());
            if (!co_await clear) throw std::runtime_error("the shared store did not clear the pending changes");
            co_return;
        }
        ordered_json json = ordered_json::object();
        for (const auto& [uid, edits] : _pendingByAccount)
            for (const auto& [column, edit] : edits) {
                // On a JSON object that is not const, operator[] creates the missing account and
                // column levels on first use.
                ordered_json& entry = json[uid.toStdString()][column.toStdString()];
                entry["value"] = ordered_json::parse(edit.value);
                if (!edit.replaces.empty()) entry["replaces"] = ordered_json::parse(edit.replaces);
            }
        auto write = _storage.setValue(pendingKey(), QString::fromStdString(json.dump()));
        if (!co_await write) throw std::runtime_error("the shared store did not take the pending changes");
    } catch (const std::exception& e) {
        // What the store still holds may be older; a start then finds the backend's value newer
        // and keeps that (reconcilePending), so no older value is ever written from it.
        sessionControllerLog(QStringLiteral("Session: Pending changes not stored: ") + errorText(e));
    }
}

QCoro::Task<void> SessionController::flushPending() {
    const QString uid = _user.uid.value_or(QString());
    const auto found = _pendingByAccount.find(uid);
    // One flush runs at a time. A preference write, a sync and a hand-over can each ask for one,
    // and a second run would send the same columns again. The flag is set before the first wait,
    // so two calls cannot both pass this test.
    if (_flushing || uid.isEmpty() || found == _pendingByAccount.end()) co_return;
    QPointer<SessionController> self(this);
    _flushing = true;
    // A copy, because the map changes during the waits: acknowledge erases entries and new edits
    // replace them, which would break a loop over the original.
    const PendingEdits edits = found->second;
    bool changed = false;
    for (const auto& [column, edit] : edits) {
        // An edit's own write is under way and carries its latest value.
        if (_columnTails.count(column)) continue;
        try {
            auto write = writeColumn(uid, column, writeOf(column, ordered_json::parse(edit.value)));
            co_await write;
        } catch (const std::exception& e) {
            sessionControllerLog(
                QStringLiteral("Session: Pending change of %1 not written yet: %2").arg(column, errorText(e)));
            // One failure ends the round, and this edit and those after it stay pending for the
            // next flush.
            break;
        }
        if (!self) co_return;
        // acknowledge stands on the left so that it runs for each column written. With changed in
        // front, the short circuit would skip it after the first true, and the later edits would
        // stay pending.
        changed = acknowledge(uid, column, edit.value) || changed;
    }
    if (!self) co_return;
    // Also reached after the break, so a failed write does not leave the flag up and block later
    // flushes.
    _flushing = false;
    if (changed) {
        auto save = savePending();
        co_await save;
    }
}

// Sets one field, so markChanged stamps that field alone. The column passed along must belong to
// the same field, because applyPreference looks up the value to send by column; the same holds for
// the methods below.
QCoro::Task<void> SessionController::updateName(QString name) {
    UserModel::Changes changes;
    changes.name = name;
    return applyPreference(
        changes, [] { track("name_updated"); }, QStringLiteral("name"));
}

QCoro::Task<void> SessionController::updateLanguage(QString code) {
    UserModel::Changes changes;
    changes.preferredLanguage = code;
    return applyPreference(
        changes,
        [code] {
            track("language_changed", ordered_json{{"language", code.toStdString()}});
        },
        QStringLiteral("preferred_language"));
}

QCoro::Task<void> SessionController::updateHotKeySettings(HotKeySettings settings) {
    UserModel::Changes changes;
    changes.hotKeySettings = settings;
    // Copied out because the report runs later, when this function has returned and its parameter
    // is gone.
    const QString shortcut = settings.dictationShortcut;
    return applyPreference(
        changes,
        [shortcut] {
            track("hotkey_changed", ordered_json{{"shortcut", shortcut.toStdString()}});
        },
        QStringLiteral("hot_key_settings"));
}

// No report is passed, so a style change sends no analytics event.
QCoro::Task<void> SessionController::updateStyleSettings(StyleMatchingSettings settings) {
    UserModel::Changes changes;
    changes.styleSettings = settings;
    return applyPreference(changes, {}, QStringLiteral("style_settings"));
}

// Called for the user's own switch and for the sync with the system's login item, so the event is
// sent for both.
QCoro::Task<void> SessionController::updateLaunchAtLogin(bool value) {
    UserModel::Changes changes;
    changes.launchAtLogin = value;
    return applyPreference(
        changes,
        [value] {
            track("launch_at_login_toggled", ordered_json{{"enabled", value}});
        },
        QStringLiteral("launch_at_login"));
}

QCoro::Task<void> SessionController::updateAccessibilityGranted(bool value) {
    UserModel::Changes changes;
    changes.accessibilityGranted = value;
    return applyPreference(
        changes,
        [value] {
            track("accessibility_status_changed", ordered_json{{"granted", value}});
        },
        QStringLiteral("accessibility_granted"));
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
        // The event goes before the reset, because the reset drops the identity the event belongs
        // to.
        auto event = PosthogService::userSignedOut();
        co_await event;
        auto reset = PosthogService::reset();
        co_await reset;
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Logout error: ") + errorText(e));
    }
    try {
        auto clear = _storage.clearValue(userDataKey());
        // A refusal by the store is raised as an exception so that it is logged like the other
        // failures; the sign-out here goes on in either case.
        if (!co_await clear) throw std::runtime_error("the shared store did not clear user_data");
    } catch (const std::exception& e) {
        sessionControllerLog(QStringLiteral("Session: Logout error: ") + errorText(e));
    }
    if (!self) co_return;
    // The account's pending edits stay for its next sign-in here, and only for its own.
    _user = UserModel();
    // Told last, when the backend session, analytics and store have each had their turn and the
    // profile is empty, so listeners do not see a sign-out half done.
    notifyListeners();
}

} // namespace vesk
