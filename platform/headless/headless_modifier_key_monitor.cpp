/*
 * Passes scripted key events to a single handler, whose presence is what marks the monitor as
 * running.
 */
#include "platform/headless/headless_modifier_key_monitor.h"

namespace vesk::platform {

bool HeadlessModifierKeyMonitor::start(Handler handler) {
    if (!_startable) return false;
    // A second start succeeds but keeps the first handler, drops the new one and is not counted.
    if (_handler) return true;
    ++_starts;
    _handler = std::move(handler);
    return true;
}

void HeadlessModifierKeyMonitor::stop() {
    if (!_handler) return;
    ++_stops;
    _handler = nullptr;
}

void HeadlessModifierKeyMonitor::setAvailable(ModifierKey key, bool available) {
    if (available) _unavailable.erase(key);
    else _unavailable.insert(key);
}

void HeadlessModifierKeyMonitor::send(ModifierKey key, bool pressed) {
    if (!_handler || _unavailable.contains(key)) return;
    // A copy: the handler may stop the monitor.
    Handler handler = _handler;
    handler(key, pressed);
}

} // namespace vesk::platform
