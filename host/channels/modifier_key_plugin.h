#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <set>

namespace vesk::engine {
class BinaryMessenger;
class EventChannel;
class EventSink;
class MethodChannel;
class Scheduler;
} // namespace vesk::engine
namespace vesk::platform {
enum class ModifierKey;
class ModifierKeyMonitor;
class Permissions;
} // namespace vesk::platform

namespace vesk::host {

// Reports each press and release of the nine modifier keys, by side, on
// `com.veskvoice/modifier_key_events` while the library listens; `com.veskvoice/modifier_key`
// starts and stops the monitor by hand. Events are maps {"type": "down"|"up", "key": name}.
class ModifierKeyPlugin {
public:
    ModifierKeyPlugin(engine::BinaryMessenger& messenger, platform::ModifierKeyMonitor& monitor,
                      platform::Permissions& permissions, engine::Scheduler& scheduler);
    // Stops listening and closes both channels.
    ~ModifierKeyPlugin();
    ModifierKeyPlugin(const ModifierKeyPlugin&) = delete;
    ModifierKeyPlugin& operator=(const ModifierKeyPlugin&) = delete;

    void startListening();
    // Forgets the keys held, so a key held across a stop reports no "up" later.
    void stopListening();
    [[nodiscard]] const std::set<QString>& pressedModifiers() const { return _pressedModifiers; }

    // The key's name in the events and in the stored settings.
    [[nodiscard]] static QString nameOf(platform::ModifierKey key);

private:
    void handleEvent(platform::ModifierKey key, bool pressed);
    void send(const char* type, const QString& name);

    platform::ModifierKeyMonitor& _monitor;
    platform::Permissions& _permissions;
    engine::Scheduler& _scheduler;
    // Shared with the scheduled sends, which find it empty once the listener has gone.
    std::shared_ptr<std::optional<engine::EventSink>> _eventSink;
    std::set<QString> _pressedModifiers;
    std::unique_ptr<engine::EventChannel> _events;
    std::unique_ptr<engine::MethodChannel> _control;
};

} // namespace vesk::host
