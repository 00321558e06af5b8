/*
 * Asks the host about the Accessibility and microphone permissions and the login item, and keeps
 * the answers as state that listeners read. Construction starts a first round of checks, and when
 * that ends three repeating timers take over: the two permission timers stop once their permission
 * is granted, the login item's runs until destruction. First checks, poll ticks, resumes and
 * retries all pass through sharedCheck, where a later caller joins the check in flight. A
 * coroutine that touches members after a wait holds a QPointer to the controller and tests it
 * first, because the controller may be destroyed meanwhile.
 */
#include "app/view_model/controllers/permissions/permissions_controller.h"

#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/native_service.h"

#include "engine/async.h"
#include "engine/log.h"

#include <QCoroTask>

#include <exception>

namespace vesk {

namespace {

constexpr engine::LogArea permissionsControllerLog{"Permissions", engine::LogArea::Form::Bracketed};

using engine::errorText;

} // namespace

// A restart drops the tick that was due and counts up the id, which marks the new run. If a tick
// of run 3 is still waiting for its check when run 4 starts, it carries 3, and pollTick's
// comparison with 4 leaves the new run alone.
void PermissionsController::Repeating::start(std::chrono::milliseconds period,
                                             std::function<void(std::uint64_t)> tick) {
    cancel();
    _period = period;
    _tick = std::move(tick);
    ++_id;
    arm();
}

// Drops the due tick and nothing else: the id stays as it was, and work that an earlier tick has
// started goes on to its end.
void PermissionsController::Repeating::cancel() { _next.cancel(); }

void PermissionsController::Repeating::arm() {
    const std::uint64_t id = _id;
    // The next tick is due a period after this one, however long this one's work takes.
    _next = engine::Scheduler::instance().postDelayed(_period, [this, id] {
        // Arming comes first so that _next already holds the next tick while _tick runs. A cancel
        // made from the tick's work then ends the run; in the other order the arming would bring
        // it back.
        arm();
        _tick(id);
    });
}

PermissionsController::PermissionsController(SessionController* session, QObject* parent)
    : engine::ChangeNotifier(parent), _session(session) {
    engine::AppLifecycle::instance().addObserver(this);
    // A QCoro task runs up to its first wait as soon as it is called, so the host queries are
    // already under way when the constructor returns.
    engine::fireAndForget(_init(), "Permissions: start");
}

PermissionsController::~PermissionsController() {
    engine::AppLifecycle::instance().removeObserver(this);
    // The ticks capture this as a raw pointer, so the timers have to be cancelled before the
    // members go.
    _accessibilityTimer.cancel();
    _microphoneTimer.cancel();
    _loginItemTimer.cancel();
}

SessionController* PermissionsController::signedInSession() const {
    return _session && _session->hasSession() ? _session.data() : nullptr;
}

QCoro::Task<void> PermissionsController::_init() {
    QPointer<PermissionsController> self(this);
    // All three are started before the first is awaited, so they overlap and the wait lasts as
    // long as the slowest one, not as long as their sum.
    auto accessibility = checkAccessibilityStatus();
    auto microphone = checkMicrophoneStatus();
    auto loginItem = _syncLoginItemFromSystem();
    co_await accessibility;
    co_await microphone;
    co_await loginItem;
    if (!self) co_return;
    // Also when granted: the first tick finds it so and stops.
    _startAccessibilityPolling();
    _startMicrophonePolling();
    _startLoginItemPolling();
    notifyListeners();
    // Completed last: whoever waits on initialized goes on with the flags set, the timers started
    // and the listeners told.
    _initialized.complete(true);
}

namespace {

// Runs one check to its end and then lets everyone who joined it go on.
QCoro::Task<void> runShared(QCoro::Task<void> check, std::function<void()> ended, engine::Completer<bool> done) {
    // A check that throws is logged and still counts as ended. Otherwise its slot would stay
    // filled, its joined callers would wait for good and later calls would join a dead check.
    try {
        co_await check;
    } catch (const std::exception& e) {
        permissionsControllerLog(QStringLiteral("check failed: ") + errorText(e));
    }
    // The slot is emptied before the future completes, so a caller woken by it that checks again
    // starts a new query and does not join the finished one.
    ended();
    done.complete(true);
}

// Gives each caller a task of its own on the one shared future. The future is held by value, so
// the wait outlasts the reset of the slot.
QCoro::Task<void> awaitShared(engine::Future<bool> shared) { co_await shared; }

} // namespace

QCoro::Task<void> PermissionsController::sharedCheck(bool accessibility) {
    std::optional<engine::Future<bool>>& slot = accessibility ? _accessibilityCheck : _microphoneCheck;
    if (slot) return awaitShared(*slot);
    engine::Completer<bool> done;
    const engine::Future<bool> shared = done.future();
    // Filled before the check starts, because the check runs at once up to its first wait and
    // notifies listeners on the way. A listener that asks for the same check then joins it. A
    // check that ended without waiting would also need this order, or its finished future would be
    // stored after the reset.
    slot = shared;
    QPointer<PermissionsController> self(this);
    engine::fireAndForget(runShared(
                              accessibility ? _checkAccessibility() : _checkMicrophone(),
                              [self, accessibility] {
                                  if (!self) return;
                                  if (accessibility) {
                                      self->_accessibilityCheck.reset();
                                      // The check has normally lowered this flag itself, and the
                                      // call does nothing. After an exception this is what ends
                                      // the checking state.
                                      self->setIsCheckingAccessibility(false);
                                  } else {
                                      self->_microphoneCheck.reset();
                                      self->setIsCheckingMicrophone(false);
                                  }
                              },
                              done),
                          accessibility ? "Permissions: accessibility check" : "Permissions: microphone check");
    return awaitShared(shared);
}

QCoro::Task<void> PermissionsController::checkAccessibilityStatus() { return sharedCheck(true); }

QCoro::Task<void> PermissionsController::checkMicrophoneStatus() { return sharedCheck(false); }

QCoro::Task<void> PermissionsController::_checkAccessibility() {
    QPointer<PermissionsController> self(this);
    setIsCheckingAccessibility(true);
    auto query = NativeService::checkAccessibilityStatus();
    const bool granted = co_await query;
    if (!self) co_return;
    // Without the comparison each poll, one a second, would write the profile and send another
    // analytics event.
    if (SessionController* session = signedInSession(); session && granted != session->user().accessibilityGranted) {
        // The local profile holds the value even when the account write fails, so the next
        // check writes nothing; this check still ends with what the host said.
        try {
            auto write = session->updateAccessibilityGranted(granted);
            co_await write;
        } catch (const std::exception& e) {
            permissionsControllerLog(QStringLiteral("profile write failed: ") + errorText(e));
        }
        if (!self) co_return;
    }
    QStringList missing;
    if (!granted) {
        auto ask = NativeService::accessibilityMissing();
        missing = co_await ask;
        if (!self) co_return;
    }
    // Both are set before the checking flag is lowered, since that setter's notification is the
    // one that tells listeners of the new values.
    _isAccessibilityGranted = granted;
    _accessibilityMissing = missing;
    setIsCheckingAccessibility(false);
}

QCoro::Task<void> PermissionsController::retryAccessibility() {
    QPointer<PermissionsController> self(this);
    auto ask = NativeService::recheckAccessibility();
    co_await ask;
    if (!self) co_return;
    auto check = checkAccessibilityStatus();
    co_await check;
}

QCoro::Task<void> PermissionsController::_checkMicrophone() {
    QPointer<PermissionsController> self(this);
    setIsCheckingMicrophone(true);
    auto query = NativeService::microphoneStatus();
    const QString status = co_await query;
    if (!self) co_return;
    // Any other answer, "undetermined" for one, leaves both flags false, so not granted does not
    // mean denied.
    _isMicrophoneGranted = status == QLatin1String("granted");
    _isMicrophoneDenied = status == QLatin1String("denied");
    setIsCheckingMicrophone(false);
}

// Here the system's state wins over the profile, while setLaunchAtLogin goes from the user's
// choice to the system. A login item changed outside the app reaches the profile this way.
QCoro::Task<void> PermissionsController::_syncLoginItemFromSystem() {
    QPointer<PermissionsController> self(this);
    auto query = NativeService::isLoginItemEnabled();
    const bool enabled = co_await query;
    if (!self) co_return;
    SessionController* session = signedInSession();
    // When the two agree, the sync ends here without a write or a notification.
    if (!session || enabled == session->user().launchAtLogin) co_return;
    try {
        auto write = session->updateLaunchAtLogin(enabled);
        co_await write;
    } catch (const std::exception& e) {
        permissionsControllerLog(QStringLiteral("profile write failed: ") + errorText(e));
    }
    if (self) notifyListeners();
}

QCoro::Task<void> PermissionsController::pollTick(bool accessibility, std::uint64_t timerId) {
    QPointer<PermissionsController> self(this);
    // A tick that finds a check still out joins it, so a host slower than the poll period does not
    // pile up queries.
    auto check = accessibility ? checkAccessibilityStatus() : checkMicrophoneStatus();
    co_await check;
    if (!self) co_return;
    Repeating& timer = accessibility ? _accessibilityTimer : _microphoneTimer;
    const bool granted = accessibility ? _isAccessibilityGranted : _isMicrophoneGranted;
    // A timer started since (by a resume) is not this tick's to stop.
    if (granted && timer.id() == timerId) timer.cancel();
}

void PermissionsController::_startAccessibilityPolling() {
    _accessibilityTimer.start(kPermissionPoll, [this](std::uint64_t id) {
        engine::fireAndForget(pollTick(true, id), "Permissions: accessibility poll");
    });
}

void PermissionsController::_startMicrophonePolling() {
    _microphoneTimer.start(kPermissionPoll, [this](std::uint64_t id) {
        engine::fireAndForget(pollTick(false, id), "Permissions: microphone poll");
    });
}

void PermissionsController::_startLoginItemPolling() {
    _loginItemTimer.start(kLoginItemSync, [this](std::uint64_t) {
        engine::fireAndForget(_syncLoginItemFromSystem(), "Permissions: login item sync");
    });
}

void PermissionsController::didChangeAppLifecycleState(engine::AppLifecycleState state) {
    if (state != engine::AppLifecycleState::resumed) return;
    // The flags as they stand now, before the fresh checks end.
    const bool accessibility = _isAccessibilityGranted;
    const bool microphone = _isMicrophoneGranted;
    engine::fireAndForget(checkAccessibilityStatus(), "Permissions: resume check");
    engine::fireAndForget(checkMicrophoneStatus(), "Permissions: resume check");
    // A timer that is still active is left alone: starting it again would put its next tick off by
    // a full period.
    if (!accessibility && !_accessibilityTimer.isActive()) _startAccessibilityPolling();
    if (!microphone && !_microphoneTimer.isActive()) _startMicrophonePolling();
}

QCoro::Task<void> PermissionsController::requestMicrophonePermission() {
    QPointer<PermissionsController> self(this);
    auto query = NativeService::microphoneStatus();
    const QString status = co_await query;
    if (status == QLatin1String("granted")) co_return;
    if (status == QLatin1String("undetermined")) {
        // The prompt's own answer is not used: the status after it is.
        auto ask = NativeService::requestMicrophonePermission();
        co_await ask;
        auto settle = engine::delay(kRequestSettle);
        co_await settle;
        if (!self) co_return;
        auto check = checkMicrophoneStatus();
        co_await check;
        co_return;
    }
    // Reached for "denied" and for any status other than the two handled above.
    auto helper = NativeService::showMicrophoneHelper();
    bool opened = co_await helper;
    if (!opened) {
        auto settings = NativeService::openMicrophoneSettings();
        opened = co_await settings;
    }
    // The flag is the opposite of opened, so equal values mean nothing changed. A first request
    // with both ways failing sets it and notifies; a second such request returns here.
    if (!self || _isSoundSettingsMissing == !opened) co_return;
    _isSoundSettingsMissing = !opened;
    notifyListeners();
}

// Nothing of the controller is touched after the waits, so no QPointer is held. A permission
// granted this way shows up through the poll or the check on resume.
QCoro::Task<void> PermissionsController::openAccessibilityHelper() {
    auto helper = NativeService::showAccessibilityHelper();
    const bool shown = co_await helper;
    if (shown) co_return;
    auto request = NativeService::requestAccessibilityPermission();
    co_await request;
}

bool PermissionsController::launchAtLogin() const { return _session && _session->user().launchAtLogin; }

QCoro::Task<void> PermissionsController::setLaunchAtLogin(bool value) {
    QPointer<PermissionsController> self(this);
    // A refused switch is not reported here: the next sync sets the profile to the system's state.
    auto change = value ? NativeService::enableLoginItem() : NativeService::disableLoginItem();
    co_await change;
    if (!self) co_return;
    // The failure is kept until the listeners are notified: the local profile already holds the
    // new value by then, and the screen has to follow it even when the account write failed.
    std::exception_ptr failure;
    if (SessionController* session = signedInSession()) {
        try {
            auto write = session->updateLaunchAtLogin(value);
            co_await write;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (self) notifyListeners();
    if (failure) std::rethrow_exception(failure);
}

// Setting the same value again is silent, which lets both the check and sharedCheck lower the flag
// with a single notification.
void PermissionsController::setIsCheckingAccessibility(bool value) {
    if (_isCheckingAccessibility == value) return;
    _isCheckingAccessibility = value;
    notifyListeners();
}

void PermissionsController::setIsCheckingMicrophone(bool value) {
    if (_isCheckingMicrophone == value) return;
    _isCheckingMicrophone = value;
    notifyListeners();
}

} // namespace vesk
