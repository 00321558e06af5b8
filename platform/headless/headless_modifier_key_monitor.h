#pragma once

#include "platform/modifier_key_monitor.h"

#include <set>

namespace vesk::platform {

// Reports what the test presses; keeps count of starts and stops.
class HeadlessModifierKeyMonitor final : public ModifierKeyMonitor {
public:
    [[nodiscard]] bool start(Handler handler) override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return static_cast<bool>(_handler); }
    [[nodiscard]] bool isAvailable(ModifierKey key) const override { return !_unavailable.contains(key); }

    // Sent to the handler as given, also twice in a row: the host must cope with what a desktop may send.
    void press(ModifierKey key) { send(key, true); }
    void release(ModifierKey key) { send(key, false); }
    void setAvailable(ModifierKey key, bool available);
    void setStartable(bool startable) { _startable = startable; }
    [[nodiscard]] int startCount() const { return _starts; }
    [[nodiscard]] int stopCount() const { return _stops; }

private:
    void send(ModifierKey key, bool pressed);
    Handler _handler;
    std::set<ModifierKey> _unavailable;
    bool _startable = true;
    int _starts = 0;
    int _stops = 0;
};

} // namespace vesk::platform
