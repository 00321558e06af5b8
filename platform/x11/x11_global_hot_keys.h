#pragma once

#include "platform/global_hot_keys.h"

#include <map>
#include <memory>
#include <vector>

union _XEvent; // NOLINT(bugprone-reserved-identifier): Xlib's own name, declared ahead of its macros

namespace vesk::platform {

class X11Connection;

// XGrabKey on the root window of a connection of its own, once for each state of Caps Lock
// and Num Lock, since a grab without modifiers would miss the key while either is on.
// Detectable auto-repeat makes a held key one press and one release. A keyboard mapping
// change (MappingNotify, XkbNewKeyboardNotify) moves every grab to the keycode that has its
// symbol now.
class X11GlobalHotKeys final : public GlobalHotKeys {
public:
    X11GlobalHotKeys();
    ~X11GlobalHotKeys() override;

    [[nodiscard]] Grab grab(engine::HotKeyCode key, Handler handler) override;
    void release(int id) override;
    void releaseAll() override;

    // The modifier states a key is grabbed under: none, Caps Lock, Num Lock, both.
    [[nodiscard]] static std::vector<unsigned> lockVariants(unsigned numLockMask);
    // The key's symbol on X11, or 0 for a key X11 does not have.
    [[nodiscard]] static unsigned long keysymOf(engine::HotKeyCode key);

private:
    struct Entry {
        unsigned long keysym = 0;
        int keycode = 0; // 0 while no key has the symbol or another program holds it
        Handler handler;
        bool down = false;
    };
    bool ensureConnection();
    void handle(_XEvent& event);
    void ungrabKeycode(int keycode);
    // Takes the keycode in every lock state; false (and nothing kept) when refused.
    bool grabKeycode(int keycode);
    void regrab();
    [[nodiscard]] bool isRepeat(const _XEvent& release);

    std::unique_ptr<X11Connection> _connection;
    std::map<int, Entry> _grabs;
    unsigned _numLockMask = 0;
    bool _detectableRepeat = false;
    int _xkbEventBase = -1;
    int _nextId = 1;
};

} // namespace vesk::platform
