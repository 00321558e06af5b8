#pragma once

#include "platform/modifier_key_monitor.h"
#include "platform/x11/modifier_key_tracker.h"

#include <map>
#include <memory>

union _XEvent; // NOLINT(bugprone-reserved-identifier): Xlib's own name, declared ahead of its macros

namespace vesk::platform {

class X11Connection;

// XInput 2 raw key events on the root window of a connection of its own: every key press
// reaches it whatever window has the focus, with no grab. Only the keycodes of the modifier
// keys are looked at; any other key is dropped unread, except that while a modifier is held
// its arrival prompts a look at the keyboard state for a release that never came (a server
// that keeps raw events from us during another program's grab, a switch of virtual terminal).
class X11ModifierKeyMonitor final : public ModifierKeyMonitor {
public:
    X11ModifierKeyMonitor();
    ~X11ModifierKeyMonitor() override;

    [[nodiscard]] bool start(Handler handler) override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return _connection != nullptr; }
    // X11 has no Fn key: the keyboard handles it itself and sends what it stands for.
    [[nodiscard]] bool isAvailable(ModifierKey key) const override { return key != ModifierKey::Fn; }

private:
    void handle(_XEvent& event);
    // True for a raw key event, whatever its key.
    bool handleKey(_XEvent& event);
    void loadKeyTable();
    // Releases the keys that the keyboard state shows up, once the events sent before it are handled.
    void takeSnapshot();
    void report(ModifierKeyChange change);

    std::unique_ptr<X11Connection> _connection;
    int _inputOpcode = 0;
    std::map<int, ModifierKey> _keyOfKeycode;
    ModifierKeyTracker _tracker;
    Handler _handler;
};

} // namespace vesk::platform
