/*
 * Stores grabs by id, so one key may be held by several grabs and a key event reaches each of
 * their handlers.
 */
#include "platform/headless/headless_global_hot_keys.h"

namespace vesk::platform {

GlobalHotKeys::Grab HeadlessGlobalHotKeys::grab(engine::HotKeyCode key, Handler handler) {
    // A refusal uses up no id; ids start at 1, which leaves 0 for a failed grab.
    if (auto refused = _refused.find(key); refused != _refused.end()) return Grab{0, refused->second};
    const int id = _nextId++;
    _grabs[id] = Entry{key, std::move(handler)};
    return Grab{id, {}};
}

std::vector<engine::HotKeyCode> HeadlessGlobalHotKeys::grabbedKeys() const {
    std::vector<engine::HotKeyCode> keys;
    for (const auto& [id, entry] : _grabs) keys.push_back(entry.key);
    return keys;
}

void HeadlessGlobalHotKeys::send(engine::HotKeyCode key, bool pressed) {
    // Copied first, because a handler may grab or release keys and so change the map being walked.
    std::vector<Handler> handlers;
    for (const auto& [id, entry] : _grabs)
        if (entry.key == key && entry.handler) handlers.push_back(entry.handler);
    for (const Handler& handler : handlers) handler(pressed);
}

} // namespace vesk::platform
