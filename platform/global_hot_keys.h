#pragma once

#include "engine/plugins/hot_keys.h"

#include <QString>

#include <functional>

namespace vesk::platform {

// Keys taken for this application in every other one, without modifier keys.
class GlobalHotKeys {
public:
    // `pressed` true on the press, false on the release; a held key repeats nothing.
    using Handler = std::function<void(bool pressed)>;
    struct Grab {
        int id = 0;
        // Why the key could not be taken; empty when `id` holds it.
        QString error;
        [[nodiscard]] bool ok() const { return error.isEmpty(); }
    };

    virtual ~GlobalHotKeys() = default;
    // Takes the key whatever the state of Caps Lock and Num Lock; a refusal leaves nothing taken.
    [[nodiscard]] virtual Grab grab(engine::HotKeyCode key, Handler handler) = 0;
    virtual void release(int id) = 0;
    virtual void releaseAll() = 0;
};

} // namespace vesk::platform
