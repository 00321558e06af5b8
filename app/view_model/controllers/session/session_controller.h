#pragma once

#include "app/models/user_model.h"
#include "app/utils/local_storage.h"

#include "engine/change_notifier.h"
#include "engine/completer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>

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
    // a failed backend write reaches the caller and the local change stays, kept as pending (also
    // across starts) until the backend takes it: at the next write, sync or start. A pending
    // column is never replaced by the backend's older copy.
    QCoro::Task<void> updateName(QString name);
    QCoro::Task<void> updateLanguage(QString code);
    QCoro::Task<void> updateHotKeySettings(HotKeySettings settings);
    QCoro::Task<void> updateStyleSettings(StyleMatchingSettings settings);
    QCoro::Task<void> updateLaunchAtLogin(bool value);
    QCoro::Task<void> updateAccessibilityGranted(bool value);

    // The backend columns whose local value the backend has not taken yet.
    [[nodiscard]] const std::set<QString>& pendingColumns() const { return _pending; }

    // Always ends signed out.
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
    // Writes one column after the writes to it that started earlier.
    using ColumnWrite = std::function<QCoro::Task<void>(UserRepository&, QString uid)>;
    QCoro::Task<void> writeColumn(QString column, ColumnWrite write);
    QCoro::Task<void> applyPreference(UserModel::Changes changes, std::function<void()> report, QString column,
                                      ColumnWrite write);
    void finishLoad();
    QCoro::Task<void> loadPending(QString uid);
    QCoro::Task<void> savePending();
    QCoro::Task<void> setPending(QString column, bool pending);
    // Writes each pending column's current value; stops at the first failure.
    QCoro::Task<void> flushPending();
    [[nodiscard]] ColumnWrite writeOfColumn(const QString& column) const;
    [[nodiscard]] std::uint64_t changedAt(const QString& column) const;
    [[nodiscard]] UserModel::Changes pendingChanges() const;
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
    std::set<QString> _pending;
    bool _flushing = false;
};

} // namespace vesk
