#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vesk::engine {

// A key that can be taken as a system-wide hot key, by its place on the keyboard.
enum class HotKeyCode {
    Unidentified,
    Fn,
    MetaLeft,
    MetaRight,
    ControlLeft,
    ControlRight,
    AltLeft,
    AltRight,
    ShiftLeft,
    ShiftRight,
    CapsLock,
    Escape,
    Tab,
    Delete,
    Backspace,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Period,
    Comma,
    Semicolon,
    Slash,
    Backslash,
    Minus,
    Equal,
    Quote,
    AudioVolumeMute,
    AudioVolumeUp,
    AudioVolumeDown,
    MicrophoneToggle,
    KeyA,
    KeyB,
    KeyC,
    KeyD,
    KeyE,
    KeyF,
    KeyG,
    KeyH,
    KeyI,
    KeyJ,
    KeyK,
    KeyL,
    KeyM,
    KeyN,
    KeyO,
    KeyP,
    KeyQ,
    KeyR,
    KeyS,
    KeyT,
    KeyU,
    KeyV,
    KeyW,
    KeyX,
    KeyY,
    KeyZ,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
};

// One key taken without modifier keys; the handlers run on the event loop, one press and
// one release for each time the key is held.
struct HotKeyRegistration {
    std::string identifier;
    HotKeyCode key = HotKeyCode::Unidentified;
    std::function<void()> onKeyDown;
    std::function<void()> onKeyUp;
};

// System-wide hot keys of this application; the host implements it.
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // Nothing when the key is registered, else why the desktop refused it (another program
    // holds it, no such key on this keyboard).
    [[nodiscard]] virtual std::optional<std::string> registerHotKey(HotKeyRegistration registration) = 0;
    virtual void unregisterHotKey(const std::string& identifier) = 0;
    // Releases every system-wide hot key this application has registered.
    virtual void unregisterAll() = 0;
};

} // namespace vesk::engine
