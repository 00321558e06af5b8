/*
 * Turns presses and releases of one configured key into a recording mode: holding records until
 * release, and a quick second press switches to hands-free, which the next press ends. Key events
 * come from the modifier key service or from a registered hot key, depending on the key's name,
 * and both routes meet in the same two handlers. Those share the mode, the time of the last first
 * press and a timer that delays the stop after a short tap. Listeners hear of mode changes through
 * the change notifier.
 */
#include "app/view_model/controllers/dictation/hot_key_controller.h"

#include "app/models/hot_key_settings.h"
#include "app/view_model/services/modifier_key_service.h"

#include "engine/log.h"
#include "engine/plugins/hot_keys.h"

#include <QHash>
#include <QPointer>
#include <QUuid>

namespace vesk {

using engine::HotKeyCode;
using namespace std::chrono_literals;

namespace {

constexpr engine::LogArea hotKeyControllerLog{"HotKeyController", engine::LogArea::Form::Colon};

// Maps setting names to key codes, built once on first use. Names without a side, such as "ctrl",
// mean the left key.
const QHash<QString, HotKeyCode>& hotKeyTable() {
    static const QHash<QString, HotKeyCode> table = [] {
        QHash<QString, HotKeyCode> t{
            {QStringLiteral("fn"), HotKeyCode::Fn},
            {QStringLiteral("cmd_left"), HotKeyCode::MetaLeft},
            {QStringLiteral("cmd"), HotKeyCode::MetaLeft},
            {QStringLiteral("cmd_right"), HotKeyCode::MetaRight},
            {QStringLiteral("ctrl_left"), HotKeyCode::ControlLeft},
            {QStringLiteral("ctrl"), HotKeyCode::ControlLeft},
            {QStringLiteral("ctrl_right"), HotKeyCode::ControlRight},
            {QStringLiteral("alt_left"), HotKeyCode::AltLeft},
            {QStringLiteral("alt"), HotKeyCode::AltLeft},
            {QStringLiteral("alt_right"), HotKeyCode::AltRight},
            {QStringLiteral("shift_left"), HotKeyCode::ShiftLeft},
            {QStringLiteral("shift"), HotKeyCode::ShiftLeft},
            {QStringLiteral("shift_right"), HotKeyCode::ShiftRight},
            {QStringLiteral("caps_lock"), HotKeyCode::CapsLock},
            {QStringLiteral("escape"), HotKeyCode::Escape},
            {QStringLiteral("tab"), HotKeyCode::Tab},
            {QStringLiteral("delete"), HotKeyCode::Delete},
            {QStringLiteral("backspace"), HotKeyCode::Backspace},
            {QStringLiteral("insert"), HotKeyCode::Insert},
            {QStringLiteral("home"), HotKeyCode::Home},
            {QStringLiteral("end"), HotKeyCode::End},
            {QStringLiteral("page_up"), HotKeyCode::PageUp},
            {QStringLiteral("page_down"), HotKeyCode::PageDown},
            {QStringLiteral("up"), HotKeyCode::ArrowUp},
            {QStringLiteral("down"), HotKeyCode::ArrowDown},
            {QStringLiteral("left"), HotKeyCode::ArrowLeft},
            {QStringLiteral("right"), HotKeyCode::ArrowRight},
            {QStringLiteral("period"), HotKeyCode::Period},
            {QStringLiteral("comma"), HotKeyCode::Comma},
            {QStringLiteral("semicolon"), HotKeyCode::Semicolon},
            {QStringLiteral("slash"), HotKeyCode::Slash},
            {QStringLiteral("backslash"), HotKeyCode::Backslash},
            {QStringLiteral("minus"), HotKeyCode::Minus},
            {QStringLiteral("equal"), HotKeyCode::Equal},
            {QStringLiteral("quote"), HotKeyCode::Quote},
            {QStringLiteral("mute"), HotKeyCode::AudioVolumeMute},
            {QStringLiteral("volume_up"), HotKeyCode::AudioVolumeUp},
            {QStringLiteral("volume_down"), HotKeyCode::AudioVolumeDown},
            {QStringLiteral("mic"), HotKeyCode::MicrophoneToggle},
        };
        // Relies on the function keys, letters and digits each having consecutive codes: "f5" is
        // inserted at i = 4 as F1 + 4, and "c" at i = 2 as KeyA + 2.
        const auto offset = [](HotKeyCode first, int i) {
            return static_cast<HotKeyCode>(static_cast<int>(first) + i);
        };
        for (int i = 0; i < 12; ++i) t.insert(QStringLiteral("f%1").arg(i + 1), offset(HotKeyCode::F1, i));
        for (int i = 0; i < 26; ++i) t.insert(QString(QChar(u'a' + i)), offset(HotKeyCode::KeyA, i));
        for (int i = 0; i < 10; ++i) t.insert(QString(QChar(u'0' + i)), offset(HotKeyCode::Digit0, i));
        return t;
    }();
    return table;
}

} // namespace

QString toString(RecordingMode mode) {
    switch (mode) {
    case RecordingMode::idle: return QStringLiteral("RecordingMode.idle");
    case RecordingMode::recording: return QStringLiteral("RecordingMode.recording");
    case RecordingMode::handsFree: return QStringLiteral("RecordingMode.handsFree");
    }
    return {};
}

// The match is exact: "ctrl_left" counts as a modifier, while "ctrl" does not and goes through
// hot-key registration.
bool HotKeyController::isModifierKeyName(const QString& name) {
    static const QStringList names{
        QStringLiteral("fn"),        QStringLiteral("shift_left"), QStringLiteral("shift_right"),
        QStringLiteral("ctrl_left"), QStringLiteral("ctrl_right"), QStringLiteral("alt_left"),
        QStringLiteral("alt_right"), QStringLiteral("cmd_left"),   QStringLiteral("cmd_right")};
    return names.contains(name);
}

// Case is ignored; an unknown name gives Unidentified, which registerHotKey turns into a logged
// failure.
HotKeyCode HotKeyController::hotKeyCodeOf(const QString& name) {
    return hotKeyTable().value(name.toLower(), HotKeyCode::Unidentified);
}

HotKeyController::HotKeyController(std::shared_ptr<engine::HotKeys> hotKeys, ModifierKeyService& modifierKeys,
                                   engine::Scheduler& scheduler, QObject* parent)
    : engine::ChangeNotifier(parent), _hotKeys(std::move(hotKeys)), _modifierKeys(modifierKeys), _scheduler(scheduler) {
    // The service is only referenced here and keeps these callbacks, so they check a guarded
    // pointer rather than capture the bare controller.
    QPointer<HotKeyController> self(this);
    _modifierKeys.onKeyDown = [self] {
        hotKeyControllerLog(QStringLiteral("Native modifier key DOWN"));
        if (self) self->handleKeyDown();
    };
    _modifierKeys.onKeyUp = [self] {
        hotKeyControllerLog(QStringLiteral("Native modifier key UP"));
        if (self) self->handleKeyUp();
    };
}

HotKeyController::~HotKeyController() { dispose(); }

void HotKeyController::dispose() {
    // The destructor calls this too, so an earlier explicit dispose must make the second call do
    // nothing.
    if (_disposed) return;
    _disposed = true;
    _modifierKeys.dispose();
    if (_hotKeys) _hotKeys->unregisterAll();
    _tapTimer.cancel();
}

void HotKeyController::setMode(RecordingMode mode) {
    // Setting the same mode again stays silent, so listeners are not told to start or stop twice.
    if (_mode == mode) return;
    _mode = mode;
    notifyListeners();
}

void HotKeyController::start(RecordingMode mode) {
    // These two lines carry no prefix: they are the ones watchers of the log look for.
    engine::logLine(QStringLiteral(">> HOTKEY START: ") + toString(mode));
    setMode(mode);
}

void HotKeyController::stop() {
    engine::logLine(QStringLiteral(">> HOTKEY STOP: ") + toString(_mode));
    setMode(RecordingMode::idle);
}

void HotKeyController::updateHotKeys(const HotKeySettings& settings) {
    const QString name = settings.dictationShortcut;
    // The same name again changes nothing: a running recording goes on and no new cooldown begins.
    if (_keyName == name) return;
    releaseHotKey();

    _keyName = name;
    // Written directly because setMode would notify here, before the new key is in place. A
    // recording in progress is ended by the notice at the end, when listeners read idle.
    _mode = RecordingMode::idle; // told once, at the end
    _keyDown = false;
    _tapTimer.cancel();
    _lastPressTime.reset();
    // Until this moment handleKeyDown drops presses, so those arriving right after the change
    // cannot start a recording.
    _cooldownEnd = _scheduler.now() + kKeyChangeCooldown;
    hotKeyControllerLog(QStringLiteral("Updating keys -> Dictation: ") + name);

    if (isModifierKeyName(name)) {
        _modifierKeys.targetKey = name;
        _modifierKeys.startListening();
        hotKeyControllerLog(QStringLiteral("Using native modifier key listener for ") + name);
    } else {
        _modifierKeys.stopListening();
        // While the grab is suspended only the name is kept; the last resumeGrab registers it.
        if (_grabSuspensions == 0) registerHotKey(name);
    }
    notifyListeners();
}

void HotKeyController::suspendGrab() {
    // Suspensions nest, and only the first releases the key. The modifier listener is left
    // running.
    if (_grabSuspensions++ == 0) releaseHotKey();
}

void HotKeyController::resumeGrab() {
    // After two suspensions the first resume lowers the count to 1 and returns; the second reaches
    // 0 and registers the key again. A resume without a suspension is ignored, so the count never
    // goes below zero.
    if (_grabSuspensions == 0 || --_grabSuspensions > 0 || _disposed) return;
    if (_keyName && !isModifierKeyName(*_keyName)) registerHotKey(*_keyName);
}

void HotKeyController::releaseHotKey() {
    if (_hotKeys) _hotKeys->unregisterAll();
}

void HotKeyController::registerHotKey(const QString& name) {
    const HotKeyCode key = hotKeyCodeOf(name);
    // Holds the first reason for failure, from the checks here or from the plug-in. A failure is
    // only logged, and the name stays set.
    std::optional<std::string> error;
    if (!_hotKeys) error = "no hot-key plug-in";
    else if (key == HotKeyCode::Unidentified) error = "unidentified key";
    if (!error) {
        QPointer<HotKeyController> self(this);
        engine::HotKeyRegistration registration;
        registration.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        registration.key = key;
        registration.onKeyDown = [self] {
            if (self) self->handleKeyDown();
        };
        registration.onKeyUp = [self] {
            if (self) self->handleKeyUp();
        };
        error = _hotKeys->registerHotKey(std::move(registration));
    }
    if (error)
        hotKeyControllerLog(
            QStringLiteral("Registration failed for '%1': %2").arg(name, QString::fromStdString(*error)));
}

void HotKeyController::resetPressState() {
    _keyDown = false;
    _tapTimer.cancel();
    _lastPressTime.reset();
    setMode(RecordingMode::idle);
}

void HotKeyController::handleKeyDown() {
    // A down event without a release in between, such as a key repeat, must not count as a second
    // press.
    if (_keyDown) return;
    const auto now = _scheduler.now();
    if (_cooldownEnd && now < *_cooldownEnd) {
        hotKeyControllerLog(QStringLiteral("Ignoring event during cooldown"));
        return;
    }
    // Set only after the cooldown check, so an ignored press does not leave the key marked as
    // held.
    _keyDown = true;
    // The press that ends hands-free is not recorded as a first press; entering hands-free had
    // cleared the time, so the press after it starts a fresh recording.
    if (_mode == RecordingMode::handsFree) {
        stop();
        return;
    }
    // A gap of exactly the window already counts as a new first press. The time is renewed even if
    // a recording is still running, but that recording is not started again.
    if (!_lastPressTime || now - *_lastPressTime >= kDoublePressWindow) {
        _lastPressTime = now;
        if (_mode == RecordingMode::idle) start(RecordingMode::recording);
        return;
    }
    // The first tap's pending stop is cancelled, and clearing its time keeps a third press from
    // pairing with it.
    _tapTimer.cancel();
    _lastPressTime.reset();
    start(RecordingMode::handsFree);
}

void HotKeyController::handleKeyUp() {
    _keyDown = false;
    // Releasing the second press of a double press lands here in hands-free mode, and recording
    // goes on.
    if (_mode != RecordingMode::recording) return;
    // Measured from the first press; without a recorded time the key counts as held for one
    // second.
    const auto held = _lastPressTime ? _scheduler.now() - *_lastPressTime : std::chrono::milliseconds(1s);
    if (held > kTapLimit) {
        stop();
        return;
    }
    // A short tap does not stop at once: the delay leaves room for a second press, which moves the
    // mode from recording straight to hands-free without passing through idle. If none comes, the
    // timer ends the recording.
    _tapTimer.cancel();
    _tapTimer = _scheduler.postDelayed(this, kTapStopDelay, [this] {
        if (_mode == RecordingMode::recording) stop();
    });
}

} // namespace vesk
