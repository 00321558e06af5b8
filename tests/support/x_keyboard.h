#pragma once

// Include last: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include "support/x_own_connection.h"
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vesk::test {

// Key events sent through XTest by keycode, on a connection of the test's own, as a
// keyboard would send them: one key at a time (xdotool's keydown Control_R presses the
// left Control key as well).
class XKeyboard : public XOwnConnection {
public:
    // The server's auto-repeat is turned off on the display: on a busy machine the test may wait
    // longer than the repeat delay between a press and its release, and a tapped key would be
    // typed twice.
    XKeyboard() {
        if (!display()) return;
        XAutoRepeatOff(display());
        XSync(display(), False);
    }
    [[nodiscard]] int keycode(KeySym keysym) const { return XKeysymToKeycode(display(), keysym); }
    void press(KeySym keysym) { send(keysym, true); }
    void release(KeySym keysym) { send(keysym, false); }
    void tap(KeySym keysym) {
        press(keysym);
        release(keysym);
    }
    // Caps Lock (LockMask) or Num Lock on or off, as its key would leave it.
    void lock(unsigned mask, bool on) {
        XkbLockModifiers(display(), XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(display(), False);
    }
    [[nodiscard]] unsigned numLockMask() const { return XkbKeysymToModifiers(display(), XK_Num_Lock); }

private:
    void send(KeySym keysym, bool down) {
        XTestFakeKeyEvent(display(), static_cast<unsigned>(keycode(keysym)), down ? True : False, CurrentTime);
        XSync(display(), False);
    }
};

} // namespace vesk::test
