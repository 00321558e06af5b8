#pragma once

namespace vesk::engine {

// System-wide hot keys of this application; the host implements it.
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // Releases every system-wide hot key this application has registered.
    virtual void unregisterAll() = 0;
};

} // namespace vesk::engine
