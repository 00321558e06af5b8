#include "platform/x11/x11_modifier_key_monitor.h"

#include "platform/x11/x11_connection.h"

#include <array>

// Xlib's macros (None, Bool, Status) clash with Qt names; it comes last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace vesk::platform {

namespace {

struct KeysymKey {
    KeySym keysym;
    ModifierKey key;
};

// The keys' symbols on the keyboard's base level; Super stands for the Command keys.
constexpr std::array<KeysymKey, 8> kModifierKeysyms{{
    {XK_Super_L, ModifierKey::CmdLeft},
    {XK_Super_R, ModifierKey::CmdRight},
    {XK_Shift_L, ModifierKey::ShiftLeft},
    {XK_Shift_R, ModifierKey::ShiftRight},
    {XK_Alt_L, ModifierKey::AltLeft},
    {XK_Alt_R, ModifierKey::AltRight},
    {XK_Control_L, ModifierKey::CtrlLeft},
    {XK_Control_R, ModifierKey::CtrlRight},
}};

bool selectRawKeys(Display* display, int* opcode) {
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
    // 2.1 and later deliver raw events whatever grab another program holds.
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) return false;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{};
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = static_cast<int>(bits.size());
    mask.mask = bits.data();
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
    return true;
}

} // namespace

X11ModifierKeyMonitor::X11ModifierKeyMonitor() = default;
X11ModifierKeyMonitor::~X11ModifierKeyMonitor() = default;

bool X11ModifierKeyMonitor::start(Handler handler) {
    if (_connection) return true;
    auto connection = std::make_unique<X11Connection>(false);
    if (!connection->display() || !selectRawKeys(connection->display(), &_inputOpcode)) return false;
    connection->setEventHandler([this](XEvent& event) { handle(event); });
    _connection = std::move(connection);
    _handler = std::move(handler);
    _tracker.clear();
    loadKeyTable();
    _connection->drainSoon();
    return true;
}

void X11ModifierKeyMonitor::stop() {
    _connection.reset();
    _handler = nullptr;
    _tracker.clear();
}

void X11ModifierKeyMonitor::loadKeyTable() {
    _keyOfKeycode.clear();
    Display* display = _connection->display();
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    if (!map) return;
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        const KeySym base = map[(keycode - minKeycode) * perKeycode];
        for (const KeysymKey& entry : kModifierKeysyms)
            if (entry.keysym == base) _keyOfKeycode[keycode] = entry.key;
    }
    XFree(map);
}

void X11ModifierKeyMonitor::handle(XEvent& event) {
    const bool rawKey = handleKey(event);
    if (_connection && rawKey && !_tracker.empty()) takeSnapshot();
}

bool X11ModifierKeyMonitor::handleKey(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingKeyboard) loadKeyTable();
        return false;
    }
    if (event.type != GenericEvent || event.xcookie.extension != _inputOpcode) return false;
    Display* display = _connection->display();
    if (!XGetEventData(display, &event.xcookie)) return false;
    const int type = event.xcookie.evtype;
    int device = 0, keycode = 0;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        device = raw->sourceid;
        keycode = raw->detail;
    }
    XFreeEventData(display, &event.xcookie);
    if (type != XI_RawKeyPress && type != XI_RawKeyRelease) return false;

    const auto key = _keyOfKeycode.find(keycode);
    if (key == _keyOfKeycode.end()) return true;
    if (type == XI_RawKeyPress) {
        for (const ModifierKeyChange& change : _tracker.press(device, keycode, key->second)) report(change);
    } else if (const auto change = _tracker.release(device, keycode)) {
        report(*change);
    }
    return true;
}

void X11ModifierKeyMonitor::takeSnapshot() {
    // An event's serial is the last request the server had handled when it sent the event:
    // below the query's own, it came before the snapshot and is handled first. Events sent
    // after it may already wait in the queue (read together with the answer); they follow the
    // snapshot, so a key pressed just after it is not taken as released.
    Display* display = _connection->display();
    const unsigned long serial = NextRequest(display);
    std::array<char, 32> keys{};
    XQueryKeymap(display, keys.data());
    while (XPending(display) > 0) {
        XEvent next;
        XPeekEvent(display, &next);
        if (next.xany.serial >= serial) break;
        XNextEvent(display, &next);
        handleKey(next);
        if (!_connection) return; // the handler stopped the monitor
    }
    const auto changes = _tracker.resync([&keys](int keycode) {
        return keycode >= 0 && keycode < 256 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    });
    for (const ModifierKeyChange& change : changes) {
        report(change);
        if (!_connection) return;
    }
}

void X11ModifierKeyMonitor::report(ModifierKeyChange change) {
    if (_handler) _handler(change.key, change.pressed);
}

} // namespace vesk::platform
