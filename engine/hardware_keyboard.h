#pragma once

#include <functional>
#include <memory>

class QKeyEvent;

namespace vesk::engine {

// Key handlers of the whole application, asked before a window hands a key event to its focused
// widget. The first handler that answers true takes the event: no widget sees it, so Escape
// closes nothing and Tab moves no focus.
class HardwareKeyboard {
public:
    using Handler = std::function<bool(const QKeyEvent& event)>;

    [[nodiscard]] static HardwareKeyboard& instance();

    // One handler per owner; a second call replaces the owner's handler in its place.
    void addHandler(const void* owner, Handler handler);
    void removeHandler(const void* owner);
    [[nodiscard]] bool hasHandler(const void* owner) const;

    // Asks the handlers in the order they were added; true when one took the event.
    bool dispatch(const QKeyEvent& event);

private:
    HardwareKeyboard();
    ~HardwareKeyboard();
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace vesk::engine
