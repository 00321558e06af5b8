/*
 * Watches the modifier keys through the platform's monitor and reports presses and releases by
 * name. A stream listener and a control call both start the same monitor, and a stop from either
 * side ends it for both. handleEvent drops repeats with the help of `_pressedModifiers`, then send
 * posts the event to the scheduler, which delivers it to the sink in the shared slot at that
 * moment.
 */
#include "host/channels/modifier_key_plugin.h"

#include "contract/channels.h"
#include "engine/event_channel.h"
#include "engine/log.h"
#include "engine/method_channel.h"
#include "engine/scheduler.h"
#include "platform/modifier_key_monitor.h"
#include "platform/permissions.h"

namespace vesk::host {

using platform::ModifierKey;

namespace {

constexpr engine::LogArea modifierKeyPluginLog{"ModifierKeyPlugin", engine::LogArea::Form::Bracketed};

} // namespace

// The name serves both as the key's entry in `_pressedModifiers` and as the value sent, so two
// keys sharing one would hide each other's events.
QString ModifierKeyPlugin::nameOf(ModifierKey key) {
    switch (key) {
    case ModifierKey::CmdLeft: return QStringLiteral("cmd_left");
    case ModifierKey::CmdRight: return QStringLiteral("cmd_right");
    case ModifierKey::ShiftLeft: return QStringLiteral("shift_left");
    case ModifierKey::ShiftRight: return QStringLiteral("shift_right");
    case ModifierKey::AltLeft: return QStringLiteral("alt_left");
    case ModifierKey::AltRight: return QStringLiteral("alt_right");
    case ModifierKey::CtrlLeft: return QStringLiteral("ctrl_left");
    case ModifierKey::CtrlRight: return QStringLiteral("ctrl_right");
    case ModifierKey::Fn: return QStringLiteral("fn");
    }
    return {};
}

ModifierKeyPlugin::ModifierKeyPlugin(engine::BinaryMessenger& messenger, platform::ModifierKeyMonitor& monitor,
                                     platform::Permissions& permissions, engine::Scheduler& scheduler)
    : _monitor(monitor), _permissions(permissions), _scheduler(scheduler),
      _eventSink(std::make_shared<std::optional<engine::EventSink>>()),
      _events(std::make_unique<engine::EventChannel>(messenger,
                                                     QString::fromLatin1(contract::modifier_key_events::kChannel))),
      _control(
          std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(contract::modifier_key::kChannel))) {
    _events->setStreamHandler(
        [this](const engine::EncodableValue&, engine::EventSink sink) -> std::optional<engine::MethodResult> {
            *_eventSink = std::move(sink);
            // The sink is stored before the monitor starts, so the first key event already has a
            // receiver.
            startListening();
            return std::nullopt;
        },
        [this](const engine::EncodableValue&) {
            // Emptying the slot also silences events that were posted but not yet delivered.
            _eventSink->reset();
            stopListening();
        });
    _control->setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (call.method == contract::modifier_key::kStartListening) {
            startListening();
            // Acknowledges the call; whether the monitor started is told only in the log.
            reply.success(true);
        } else if (call.method == contract::modifier_key::kStopListening) {
            stopListening();
            reply.success(true);
        } else {
            reply.notImplemented();
        }
    });
}

// The handlers go first so that no call can start the monitor again. It must then be stopped,
// because its callback holds `this`; one that is not running is left alone.
ModifierKeyPlugin::~ModifierKeyPlugin() {
    _events->setStreamHandler(nullptr);
    _control->removeMethodCallHandler();
    _eventSink->reset();
    if (_monitor.isRunning()) stopListening();
}

void ModifierKeyPlugin::startListening() {
    // Keeps a second start, such as a control call after a stream listener, from registering
    // another callback or checking the permission again.
    if (_monitor.isRunning()) return;
    // Missing permission and an unseen fn key are only logged; the monitor's own start decides
    // whether listening begins.
    if (!_permissions.isAccessibilityTrusted(true))
        modifierKeyPluginLog(QStringLiteral("⚠️ Accessibility permissions are required for global hotkeys."));
    if (!_monitor.isAvailable(ModifierKey::Fn))
        modifierKeyPluginLog(QStringLiteral("fn cannot be seen on this desktop; it sends no events"));
    if (!_monitor.start([this](ModifierKey key, bool pressed) { handleEvent(key, pressed); })) {
        modifierKeyPluginLog(QStringLiteral("⚠️ The modifier keys cannot be watched on this display"));
        return;
    }
    modifierKeyPluginLog(QStringLiteral("✅ Started listening for modifier keys (global and local)"));
}

void ModifierKeyPlugin::stopListening() {
    _monitor.stop();
    // A key held down at this point may be released unseen. Left in the set, it would make its
    // next press after a restart look like a repeat and be dropped.
    _pressedModifiers.clear();
    modifierKeyPluginLog(QStringLiteral("Stopped listening for modifier keys"));
}

void ModifierKeyPlugin::handleEvent(ModifierKey key, bool pressed) {
    const QString name = nameOf(key);
    if (pressed) {
        // insert reports false for a key already held, so down, down, up, up for shift_left sends
        // one down and one up.
        if (!_pressedModifiers.insert(name).second) return;
        modifierKeyPluginLog(name + QStringLiteral(" DOWN"));
        send(contract::modifier_key_events::kDown, name);
    } else {
        // A release whose press was not seen, as for a key held since before listening began,
        // sends nothing.
        if (_pressedModifiers.erase(name) == 0) return;
        modifierKeyPluginLog(name + QStringLiteral(" UP"));
        send(contract::modifier_key_events::kUp, name);
    }
}

void ModifierKeyPlugin::send(const char* type, const QString& name) {
    namespace events = contract::modifier_key_events;
    const engine::EncodableValue event =
        engine::EncodableMap{{events::kType, std::string(type)}, {events::kKey, name.toStdString()}};
    // The posted task holds the slot weakly and not `this`, so it may run after the plug-in is
    // gone: lock then gives null and the event is dropped. The event is captured by value because
    // `name` is only a reference to the caller's string.
    std::weak_ptr<std::optional<engine::EventSink>> slot = _eventSink;
    _scheduler.post([slot, event] {
        // The sink of the moment of sending: a listener that has gone by then gets nothing.
        if (const auto sink = slot.lock(); sink && *sink) (*sink)->success(event);
    });
}

} // namespace vesk::host
