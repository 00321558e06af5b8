#pragma once

#include "engine/app_lifecycle.h"
#include "engine/change_notifier.h"
#include "engine/completer.h"
#include "engine/scheduler.h"

#include <QPointer>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class SessionController;

// The library's view of the microphone and Accessibility permissions and of launch at login:
// asked of the host, polled until granted, checked again on every resume, copied into the
// signed-in profile. One per run, made by the root view on first read.
class PermissionsController : public engine::ChangeNotifier, public engine::AppLifecycleObserver {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPermissionPoll{1000};
    static constexpr std::chrono::milliseconds kLoginItemSync{5000};
    static constexpr std::chrono::milliseconds kRequestSettle{200};

    // Starts the first checks at once, without waiting for them.
    explicit PermissionsController(SessionController* session, QObject* parent = nullptr);
    ~PermissionsController() override;

    [[nodiscard]] bool isAccessibilityGranted() const { return _isAccessibilityGranted; }
    // What the desktop lacks for Accessibility as of the last check ("XTEST", "an X11 session");
    // empty while the user can still grant it.
    [[nodiscard]] const QStringList& accessibilityMissing() const { return _accessibilityMissing; }
    [[nodiscard]] bool isMicrophoneGranted() const { return _isMicrophoneGranted; }
    [[nodiscard]] bool isMicrophoneDenied() const { return _isMicrophoneDenied; }
    // The last request found no sound settings program to send the user to.
    [[nodiscard]] bool isSoundSettingsMissing() const { return _isSoundSettingsMissing; }
    [[nodiscard]] bool isCheckingAccessibility() const { return _isCheckingAccessibility; }
    [[nodiscard]] bool isCheckingMicrophone() const { return _isCheckingMicrophone; }
    [[nodiscard]] bool isAccessibilityPolling() const { return _accessibilityTimer.isActive(); }
    [[nodiscard]] bool isMicrophonePolling() const { return _microphoneTimer.isActive(); }
    [[nodiscard]] bool isLoginItemSyncing() const { return _loginItemTimer.isActive(); }
    // Ends once the first checks have and the polls run.
    [[nodiscard]] engine::Future<bool> initialized() const { return _initialized.future(); }

    // One check each; a call while one runs joins it, so one host query is out at most.
    QCoro::Task<void> checkAccessibilityStatus();
    QCoro::Task<void> checkMicrophoneStatus();
    // Undetermined: the system prompt, then a fresh check; denied: the helper, else the settings.
    QCoro::Task<void> requestMicrophonePermission();
    // The host's helper panel, else the system prompt and the settings.
    QCoro::Task<void> openAccessibilityHelper();
    // Asks the desktop afresh (the user may have turned the missing parts on), then checks.
    QCoro::Task<void> retryAccessibility();

    // The signed-in profile's flag (false while nobody is signed in).
    [[nodiscard]] bool launchAtLogin() const;
    // Switches the login item, stores the choice and notifies; a failed account write still
    // notifies and then reaches the caller.
    QCoro::Task<void> setLaunchAtLogin(bool value);

    void didChangeAppLifecycleState(engine::AppLifecycleState state) override;

    void setIsCheckingAccessibility(bool value);
    void setIsCheckingMicrophone(bool value);

private:
    // A periodic timer on the scheduler's clock; copies are not meant.
    class Repeating {
    public:
        void start(std::chrono::milliseconds period, std::function<void(std::uint64_t id)> tick);
        void cancel();
        [[nodiscard]] bool isActive() const { return _next.isActive(); }
        [[nodiscard]] std::uint64_t id() const { return _id; }

    private:
        void arm();
        engine::TaskHandle _next;
        std::chrono::milliseconds _period{0};
        std::function<void(std::uint64_t)> _tick;
        std::uint64_t _id = 0;
    };

    QCoro::Task<void> _init();
    // The check of one permission in flight, started when none is.
    QCoro::Task<void> sharedCheck(bool accessibility);
    QCoro::Task<void> _checkAccessibility();
    QCoro::Task<void> _checkMicrophone();
    QCoro::Task<void> _syncLoginItemFromSystem();
    QCoro::Task<void> pollTick(bool accessibility, std::uint64_t timerId);
    void _startAccessibilityPolling();
    void _startMicrophonePolling();
    void _startLoginItemPolling();
    // The profile is written only for a signed-in account: logout removed it for the host.
    [[nodiscard]] SessionController* signedInSession() const;

    QPointer<SessionController> _session;
    bool _isAccessibilityGranted = false;
    QStringList _accessibilityMissing;
    bool _isMicrophoneGranted = false;
    bool _isMicrophoneDenied = false;
    bool _isSoundSettingsMissing = false;
    bool _isCheckingAccessibility = false;
    bool _isCheckingMicrophone = false;
    Repeating _accessibilityTimer;
    Repeating _microphoneTimer;
    Repeating _loginItemTimer;
    std::optional<engine::Future<bool>> _accessibilityCheck;
    std::optional<engine::Future<bool>> _microphoneCheck;
    engine::Completer<bool> _initialized;
};

} // namespace vesk
