#include "platform/x11/x11_paste_keystroke.h"

#include "platform/workspace.h"
#include "platform/x11/x11_connection.h"

#include <algorithm>
#include <vector>

// Xlib's macros (None, Bool, Status) clash with Qt names; it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vesk::platform {

namespace {

// Evdev keycodes of the keys on a US layout.
constexpr KeyCode kUsV = 55;
constexpr KeyCode kUsInsert = 118;
constexpr KeyCode kUsControlL = 37;
constexpr KeyCode kUsShiftL = 50;

// The keyboard's current group, asked once a keystroke: each question is a round trip to the
// server while the paste waits.
int currentGroup(Display* dpy) {
    XkbStateRec state;
    return XkbGetState(dpy, XkbUseCoreKbd, &state) == Success ? state.group : 0;
}

KeyCode keycodeFor(Display* dpy, int group, KeySym keysym, KeyCode usPosition) {
    int min = 0, max = 0;
    XDisplayKeycodes(dpy, &min, &max);
    for (int code = min; code <= max; ++code)
        if (XkbKeycodeToKeysym(dpy, KeyCode(code), group, 0) == keysym) return KeyCode(code);
    return usPosition >= min && usPosition <= max ? usPosition : 0;
}

// The modifier keys that are down now, whoever pressed them.
std::vector<KeyCode> heldModifiers(Display* dpy) {
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code && (keys[code / 8] >> (code % 8)) & 1) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

} // namespace

PasteKeystrokeResult X11PasteKeystroke::post() {
    PasteKeystrokeResult result;
    const auto front = _workspace.frontmostApplication();
    result.shortcut = pasteShortcutFor(front);
    if (front) result.frontName = front->name;
    Display* dpy = _x.display();
    if (!dpy) {
        result.error = QStringLiteral("no X display");
        return result;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        result.error = QStringLiteral("the X server has no XTEST");
        return result;
    }
    // Modifiers, then the key, released in reverse order.
    std::vector<KeyCode> chord;
    const int group = currentGroup(dpy);
    const auto key = [dpy, group](KeySym keysym, KeyCode usPosition) {
        return keycodeFor(dpy, group, keysym, usPosition);
    };
    switch (result.shortcut) {
    case PasteShortcut::CtrlV: chord = {key(XK_Control_L, kUsControlL), key(XK_v, kUsV)}; break;
    case PasteShortcut::CtrlShiftV:
        chord = {key(XK_Control_L, kUsControlL), key(XK_Shift_L, kUsShiftL), key(XK_v, kUsV)};
        break;
    case PasteShortcut::ShiftInsert: chord = {key(XK_Shift_L, kUsShiftL), key(XK_Insert, kUsInsert)}; break;
    }
    if (std::find(chord.begin(), chord.end(), KeyCode(0)) != chord.end()) {
        result.error = QStringLiteral("the keyboard has no key for the shortcut");
        return result;
    }
    (void)_x.syncWithoutErrors(); // forget errors of earlier requests

    bool sent = true;
    for (const KeyCode code : heldModifiers(dpy)) sent &= XTestFakeKeyEvent(dpy, code, False, CurrentTime) != 0;
    for (const KeyCode code : chord) sent &= XTestFakeKeyEvent(dpy, code, True, CurrentTime) != 0;
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        sent &= XTestFakeKeyEvent(dpy, *it, False, CurrentTime) != 0;
    result.posted = _x.syncWithoutErrors() && sent;
    if (!result.posted) result.error = QStringLiteral("the X server refused the keystroke");
    return result;
}

} // namespace vesk::platform
