#pragma once

// Include last: Xlib's macros (None, Bool, Status) clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vesk::test {

// Key events sent through XTest by keycode, on a connection of the test's own, as a
// keyboard would send them: one key at a time (xdotool's keydown Control_R presses the
// left Control key as well).
class XKeyboard {
public:
    XKeyboard() : _display(XOpenDisplay(nullptr)) {}
    ~XKeyboard() {
        if (_display) XCloseDisplay(_display);
    }
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    [[nodiscard]] Display* display() const { return _display; }
    [[nodiscard]] int keycode(KeySym keysym) const { return XKeysymToKeycode(_display, keysym); }
    void press(KeySym keysym) { send(keysym, true); }
    void release(KeySym keysym) { send(keysym, false); }
    void tap(KeySym keysym) {
        press(keysym);
        release(keysym);
    }
    // Caps Lock (LockMask) or Num Lock on or off, as its key would leave it.
    void lock(unsigned mask, bool on) {
        XkbLockModifiers(_display, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(_display, False);
    }
    [[nodiscard]] unsigned numLockMask() const { return XkbKeysymToModifiers(_display, XK_Num_Lock); }

private:
    void send(KeySym keysym, bool down) {
        XTestFakeKeyEvent(_display, static_cast<unsigned>(keycode(keysym)), down ? True : False, CurrentTime);
        XSync(_display, False);
    }
    Display* _display;
};

} // namespace vesk::test
