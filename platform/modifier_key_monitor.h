#pragma once

#include <functional>

namespace vesk::platform {

// The nine keys that can be the dictation key without being a hot key, by side.
enum class ModifierKey { CmdLeft, CmdRight, ShiftLeft, ShiftRight, AltLeft, AltRight, CtrlLeft, CtrlRight, Fn };

// Watches the modifier keys in every application, without a grab and without the focus.
// Only these keys are ever looked at; no other key is reported, logged or kept.
class ModifierKeyMonitor {
public:
    // Called on the event loop when a key goes down or up; each key reports one press and
    // one release however its keys (both Ctrl keys of one side on some keyboards) overlap.
    using Handler = std::function<void(ModifierKey key, bool pressed)>;

    virtual ~ModifierKeyMonitor() = default;
    // False when the desktop offers no way to watch the keys; starting twice keeps the first handler.
    [[nodiscard]] virtual bool start(Handler handler) = 0;
    // Forgets the keys held; a key held across a stop reports no release.
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    // Whether the desktop can see the key at all.
    [[nodiscard]] virtual bool isAvailable(ModifierKey key) const = 0;
};

} // namespace vesk::platform
