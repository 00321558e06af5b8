/*
 * Takes single keys from the X server for this program and calls a handler with true on press and
 * false on release. A grab turns the key into a keysym, then into a keycode, and asks the server
 * for that keycode; events come back through the connection's event handler and are matched to
 * entries by keycode. Entries may share a keycode, which is grabbed once and let go with its last
 * entry. The connection opens with the first grab and closes when no entry is left. Handlers run
 * last, after the entries are updated, because they may change the entries or close the
 * connection.
 */
#include "platform/x11/x11_global_hot_keys.h"

#include "platform/x11/x11_connection.h"

#include <array>
#include <map>
#include <set>

// Xlib's macros (None, Bool, Status) clash with Qt names; it comes last.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vesk::platform {

using engine::HotKeyCode;

namespace {

// The map has eight rows of max_keypermod keycodes, one row for each modifier bit. Num Lock found
// in row 4 gives 1 << 4 = 16; 0 means that it is bound to no modifier.
unsigned numLockMaskOf(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    if (map && numLock != 0) {
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (map->modifiermap[modifier * map->max_keypermod + i] == numLock) mask = 1u << modifier;
    }
    if (map) XFreeModifiermap(map);
    return mask;
}

} // namespace

// Defined here, where X11Connection is a complete type, as the unique_ptr to it needs for
// deletion.
X11GlobalHotKeys::X11GlobalHotKeys() = default;
X11GlobalHotKeys::~X11GlobalHotKeys() = default;

// With LockMask 2 and a Num Lock mask of 16 the result is 0, 2, 16, 18. A mask of 0 or one equal
// to LockMask would only repeat states, so two remain.
std::vector<unsigned> X11GlobalHotKeys::lockVariants(unsigned numLockMask) {
    std::vector<unsigned> variants{0, LockMask};
    if (numLockMask != 0 && numLockMask != LockMask) {
        variants.push_back(numLockMask);
        variants.push_back(numLockMask | LockMask);
    }
    return variants;
}

// The three ranges rely on the enum and the keysyms running in the same order: KeyC is 2 past
// KeyA, so it gives XK_a + 2, which is XK_c.
unsigned long X11GlobalHotKeys::keysymOf(HotKeyCode key) {
    const int k = static_cast<int>(key);
    if (key >= HotKeyCode::KeyA && key <= HotKeyCode::KeyZ) return XK_a + (k - static_cast<int>(HotKeyCode::KeyA));
    if (key >= HotKeyCode::Digit0 && key <= HotKeyCode::Digit9)
        return XK_0 + (k - static_cast<int>(HotKeyCode::Digit0));
    if (key >= HotKeyCode::F1 && key <= HotKeyCode::F12) return XK_F1 + (k - static_cast<int>(HotKeyCode::F1));
    switch (key) {
    case HotKeyCode::MetaLeft: return XK_Super_L;
    case HotKeyCode::MetaRight: return XK_Super_R;
    case HotKeyCode::ControlLeft: return XK_Control_L;
    case HotKeyCode::ControlRight: return XK_Control_R;
    case HotKeyCode::AltLeft: return XK_Alt_L;
    case HotKeyCode::AltRight: return XK_Alt_R;
    case HotKeyCode::ShiftLeft: return XK_Shift_L;
    case HotKeyCode::ShiftRight: return XK_Shift_R;
    case HotKeyCode::CapsLock: return XK_Caps_Lock;
    case HotKeyCode::Escape: return XK_Escape;
    case HotKeyCode::Tab: return XK_Tab;
    case HotKeyCode::Delete: return XK_Delete;
    case HotKeyCode::Backspace: return XK_BackSpace;
    case HotKeyCode::Insert: return XK_Insert;
    case HotKeyCode::Home: return XK_Home;
    case HotKeyCode::End: return XK_End;
    case HotKeyCode::PageUp: return XK_Prior;
    case HotKeyCode::PageDown: return XK_Next;
    case HotKeyCode::ArrowUp: return XK_Up;
    case HotKeyCode::ArrowDown: return XK_Down;
    case HotKeyCode::ArrowLeft: return XK_Left;
    case HotKeyCode::ArrowRight: return XK_Right;
    case HotKeyCode::Period: return XK_period;
    case HotKeyCode::Comma: return XK_comma;
    case HotKeyCode::Semicolon: return XK_semicolon;
    case HotKeyCode::Slash: return XK_slash;
    case HotKeyCode::Backslash: return XK_backslash;
    case HotKeyCode::Minus: return XK_minus;
    case HotKeyCode::Equal: return XK_equal;
    case HotKeyCode::Quote: return XK_apostrophe;
    case HotKeyCode::AudioVolumeMute: return XF86XK_AudioMute;
    case HotKeyCode::AudioVolumeUp: return XF86XK_AudioRaiseVolume;
    case HotKeyCode::AudioVolumeDown: return XF86XK_AudioLowerVolume;
    case HotKeyCode::MicrophoneToggle: return XF86XK_AudioMicMute;
    default: return 0; // Fn and unidentified keys
    }
}

bool X11GlobalHotKeys::ensureConnection() {
    if (_connection) return true;
    auto connection = std::make_unique<X11Connection>(false);
    Display* display = connection->display();
    if (!display) return false;
    // The connection is kept only once its display has opened, so a failure leaves the member null
    // and the next grab tries again.
    connection->setEventHandler([this](XEvent& event) { handle(event); });
    _connection = std::move(connection);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    _detectableRepeat = supported == True;
    _numLockMask = numLockMaskOf(display);
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &_xkbEventBase, &errorBase, &major, &minor))
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask, XkbNewKeyboardNotifyMask);
    else
        _xkbEventBase = -1;
    return true;
}

// XGrabKey reports no failure itself: errors arrive later from the server, so a round trip before
// and one after tie them to these requests.
bool X11GlobalHotKeys::grabKeycode(int keycode) {
    Display* display = _connection->display();
    const Window root = DefaultRootWindow(display);
    (void)_connection->syncWithoutErrors(); // forget errors of earlier requests
    for (const unsigned modifiers : lockVariants(_numLockMask))
        XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    // Another client's grab of any variant comes back as BadAccess.
    if (_connection->syncWithoutErrors()) return true;
    // Some variants may have been granted before one was refused. Ungrabbing all of them is
    // harmless, since it touches only this connection's grabs.
    ungrabKeycode(keycode);
    return false;
}

void X11GlobalHotKeys::regrab() {
    Display* display = _connection->display();
    std::set<int> held;
    for (const auto& [id, entry] : _grabs)
        if (entry.keycode) held.insert(entry.keycode);
    // Must come before the Num Lock mask is read again: the old grabs can be undone only with the
    // modifier states they were made under.
    for (const int keycode : held) ungrabKeycode(keycode);
    _numLockMask = numLockMaskOf(display);
    // Entries that share a keycode use one attempt and its result, so the key is not requested
    // twice.
    std::map<int, bool> taken; // keycode → grabbed
    std::vector<Handler> released;
    for (auto& [id, entry] : _grabs) {
        const int keycode = XKeysymToKeycode(display, entry.keysym);
        if (keycode && !taken.count(keycode)) taken[keycode] = grabKeycode(keycode);
        // 0 leaves the entry in place without a key, and the next mapping change tries it again.
        const int now = keycode && taken[keycode] ? keycode : 0;
        // A key held across the change would never see its release under the new keycode.
        if (entry.down && now != entry.keycode && entry.handler) released.push_back(entry.handler);
        if (now != entry.keycode) entry.down = false;
        entry.keycode = now;
    }
    // Called from copies once the loop is over, since a handler that releases its key erases from
    // the map.
    for (const Handler& handler : released) handler(false);
}

// Returns a positive id for release(), or 0 with the reason.
GlobalHotKeys::Grab X11GlobalHotKeys::grab(HotKeyCode key, Handler handler) {
    const unsigned long keysym = keysymOf(key);
    if (keysym == 0) {
        return Grab{0, key == HotKeyCode::Fn ? QStringLiteral("the Fn key cannot be seen on X11")
                                             : QStringLiteral("unidentified key")};
    }
    if (!ensureConnection()) return Grab{0, QStringLiteral("no X display")};
    Display* display = _connection->display();
    const int keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0) {
        // Closes a connection that was opened just for this failed attempt, and leaves one that
        // serves other grabs.
        if (_grabs.empty()) _connection.reset();
        return Grab{0, QStringLiteral("no key on this keyboard has the symbol %1")
                           .arg(QString::fromLatin1(XKeysymToString(keysym)))};
    }

    bool heldAlready = false;
    for (const auto& [id, entry] : _grabs) heldAlready = heldAlready || entry.keycode == keycode;
    // A refusal undoes whichever variants were ours, so nothing is left half taken.
    if (!heldAlready && !grabKeycode(keycode)) {
        if (_grabs.empty()) _connection.reset();
        return Grab{0, QStringLiteral("another program holds the key (BadAccess)")};
    }
    const int id = _nextId++;
    _grabs[id] = Entry{keysym, keycode, std::move(handler), false};
    return Grab{id, {}};
}

// Relies on the mask still being the one used for the grab. A keycode of 0 stands for an entry
// that holds no key.
void X11GlobalHotKeys::ungrabKeycode(int keycode) {
    if (!keycode) return;
    Display* display = _connection->display();
    for (const unsigned modifiers : lockVariants(_numLockMask))
        XUngrabKey(display, keycode, modifiers, DefaultRootWindow(display));
    (void)_connection->syncWithoutErrors();
}

void X11GlobalHotKeys::release(int id) {
    const auto it = _grabs.find(id);
    if (it == _grabs.end()) return;
    const int keycode = it->second.keycode;
    _grabs.erase(it);
    if (_grabs.empty()) {
        // Closing the connection ends its grabs.
        _connection.reset();
        return;
    }
    // The server knows one grab for each keycode, so it stays while another entry needs it.
    for (const auto& [other, entry] : _grabs)
        if (entry.keycode == keycode) return;
    ungrabKeycode(keycode);
}

void X11GlobalHotKeys::releaseAll() {
    // The id counter is not reset, so an old id cannot match a later grab.
    _grabs.clear();
    _connection.reset();
}

bool X11GlobalHotKeys::isRepeat(const XEvent& release) {
    // Without detectable auto-repeat a held key sends a release and a press with one time.
    Display* display = _connection->display();
    // Asks for the queue length first because XPeekEvent blocks on an empty queue.
    // QueuedAfterReading also takes in what the socket already holds, without waiting for more.
    if (_detectableRepeat || XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    return next.type == KeyPress && next.xkey.keycode == release.xkey.keycode && next.xkey.time == release.xkey.time;
}

// Mapping changes are dealt with first, as they decide which keycodes later key events are
// compared with.
void X11GlobalHotKeys::handle(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        // A new order of the pointer buttons moves no key.
        if (event.xmapping.request != MappingPointer) regrab();
        return;
    }
    // XKB sends its events under a single type number, so the subtype has to be checked too.
    if (_xkbEventBase >= 0 && event.type == _xkbEventBase
        && reinterpret_cast<XkbEvent&>(event).any.xkb_type == XkbNewKeyboardNotify) {
        regrab();
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const bool pressed = event.type == KeyPress;
    if (!pressed && isRepeat(event)) {
        XEvent repeatedPress;
        // Takes the matching press off the queue as well; left there, it would be handled as an
        // event of its own. The entry stays down throughout.
        XNextEvent(_connection->display(), &repeatedPress);
        return;
    }
    std::vector<Handler> handlers;
    for (auto& [id, entry] : _grabs) {
        // Passes on changes only: a press for an entry already down, or a release for one already
        // up, is skipped.
        if (entry.keycode != static_cast<int>(event.xkey.keycode) || entry.down == pressed) continue;
        entry.down = pressed;
        if (entry.handler) handlers.push_back(entry.handler);
    }
    // Copies: a handler may release its key.
    for (const Handler& handler : handlers) handler(pressed);
}

} // namespace vesk::platform
