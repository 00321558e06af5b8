#pragma once

#include "app/models/user_model.h"
#include "app/utils/local_storage.h"

#include "engine/change_notifier.h"
#include "engine/completer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AppDatabase;
class UserRepository;

// The current user's profile for the whole library: restored at start-up, kept in "user_data"
// for the host, changed locally first and then on the backend, cleared at logout.
class SessionController : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // Starts the start-up load without waiting. `database` is where legacy ids are moved
    // (default: the process's one database).
    explicit SessionController(AppDatabase* database = nullptr, QObject* parent = nullptr);

    [[nodiscard]] const UserModel& user() const { return _user; }
    [[nodiscard]] bool isLoaded() const { return _isLoaded; }
    [[nodiscard]] bool hasSession() const { return _user.uid && !_user.uid->isEmpty(); }
    // Ends when the start-up load has.
    [[nodiscard]] engine::Future<bool> loaded() const { return _loaded.future(); }

    QCoro::Task<void> updateSessionLocally(UserModel user);
    QCoro::Task<void> getUserDetails();
    QCoro::Task<bool> isOnboardingCompleted();
    QCoro::Task<void> markOnboardingCompleted();

    // Local profile and "user_data" first, then the analytics event, then the one backend column;
    // a failed backend write reaches the caller and the local change stays. Each edit is pending
    // from the moment it is made until the backend has taken it, across quits, crashes and
    // sign-outs, for its own account only: written at the next write, sync, start or sign-in of
    // that account, and never replaced by the backend's older copy meanwhile.
    QCoro::Task<void> updateName(QString name);
    QCoro::Task<void> updateLanguage(QString code);
    QCoro::Task<void> updateHotKeySettings(HotKeySettings settings);
    QCoro::Task<void> updateStyleSettings(StyleMatchingSettings settings);
    QCoro::Task<void> updateLaunchAtLogin(bool value);
    QCoro::Task<void> updateAccessibilityGranted(bool value);

    // The backend columns whose local value the backend has not taken yet, of the current account.
    [[nodiscard]] std::set<QString> pendingColumns() const;

    // Always ends signed out; the account's pending edits wait for its next sign-in.
    QCoro::Task<void> logout();

signals:
    // The start-up load has ended, whether or not anybody is signed in; the configuration's
    // keys are refreshed then.
    void startupLoadFinished();

public:
    static constexpr const char* kLegacyNamespace = "88cf2436-e0ee-4045-8025-a1ef4c2ef6a8";
    // The account id that an earlier build's local id became.
    [[nodiscard]] static QString legacyUuidV5(const QString& localId);

private:
    QCoro::Task<void> loadSessionData();
    QCoro::Task<void> syncFromCloud(QString uid);
    // Writes one column of the account after the writes to it that started earlier.
    using ColumnWrite = std::function<QCoro::Task<void>(UserRepository&, QString uid)>;
    QCoro::Task<void> writeColumn(QString uid, QString column, ColumnWrite write);
    QCoro::Task<void> applyPreference(UserModel::Changes changes, std::function<void()> report, QString column);
    void finishLoad();

    // An edit the backend has not taken: the column's value, and the backend's value it replaces
    // (empty when not known), both as JSON text.
    struct PendingEdit {
        std::string value;
        std::string replaces;
    };
    using PendingEdits = std::map<QString, PendingEdit>;
    QCoro::Task<void> loadPending(std::optional<UserModel> localProfile);
    QCoro::Task<void> savePending();
    // Writes each pending edit of the current account; stops at the first failure.
    QCoro::Task<void> flushPending();
    // Forgets the account's edits that the row already holds, or that a newer value on the
    // backend has overtaken; true when any went.
    bool reconcilePending(const QString& uid, const UserModel& row);
    // The backend has just taken this value of the column: its edit goes, or a newer edit now
    // replaces this value; true when anything changed.
    bool acknowledge(const QString& uid, const QString& column, const std::string& value);
    [[nodiscard]] UserModel::Changes pendingChanges(const QString& uid) const;
    // The preferences changed here after `revision`, with their current values.
    [[nodiscard]] UserModel::Changes changesSince(std::uint64_t revision) const;
    void markChanged(const UserModel::Changes& changes);

    AppDatabase* _database;
    LocalStorage _storage;
    UserModel _user;
    std::uint64_t _profileRevision = 0; // counts local profile changes, so a slower backend read cannot undo one
    // The revision of each preference's last local change.
    struct ChangeMarks {
        std::uint64_t name = 0, preferredLanguage = 0, styleSettings = 0, hotKeySettings = 0, launchAtLogin = 0,
                      accessibilityGranted = 0;
    } _changedAt;
    bool _isLoaded = false;
    engine::Completer<bool> _loaded;
    std::map<QString, engine::Future<bool>> _columnTails;
    std::map<QString, PendingEdits> _pendingByAccount;
    bool _flushing = false;
};

} // namespace vesk
