/*
 * Lets registered handlers answer key presses and releases before the focused widget gets them. An
 * event filter on the application object catches the event at its window and passes it to
 * dispatch(), whose answer decides whether Qt delivers it further. Handlers and filter share one
 * State, and addHandler() installs the filter once an application object exists.
 */
#include "engine/hardware_keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

namespace vesk::engine {

namespace {

// Sees every key event at its first receiver: the window it came to, before the window hands it
// to the focused widget (which would be a second, non-window receiver of the same event).
class WindowKeyFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWindowType()) return false;
        return HardwareKeyboard::instance().dispatch(static_cast<const QKeyEvent&>(*event));
    }
};

} // namespace

struct HardwareKeyboard::State {
    std::vector<std::pair<const void*, std::shared_ptr<Handler>>> handlers;
    // Goes null when the application object deletes the filter, so a later addHandler() installs a
    // new one.
    QPointer<QObject> filter;
};

HardwareKeyboard& HardwareKeyboard::instance() {
    static HardwareKeyboard keyboard;
    return keyboard;
}

HardwareKeyboard::HardwareKeyboard() : _state(std::make_unique<State>()) {}
HardwareKeyboard::~HardwareKeyboard() = default;

void HardwareKeyboard::addHandler(const void* owner, Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto& list = _state->handlers;
    auto it = std::find_if(list.begin(), list.end(), [owner](const auto& h) { return h.first == owner; });
    // Swaps the pointer, not the function behind it: a dispatch() under way may still be running
    // the old one.
    if (it != list.end()) it->second = std::move(shared);
    else list.emplace_back(owner, std::move(shared));
    if (!_state->filter && QCoreApplication::instance()) {
        auto* filter = new WindowKeyFilter;
        filter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
        _state->filter = filter;
    }
}

void HardwareKeyboard::removeHandler(const void* owner) {
    auto& list = _state->handlers;
    list.erase(std::remove_if(list.begin(), list.end(), [owner](const auto& h) { return h.first == owner; }),
               list.end());
}

bool HardwareKeyboard::hasHandler(const void* owner) const {
    return std::any_of(_state->handlers.begin(), _state->handlers.end(),
                       [owner](const auto& h) { return h.first == owner; });
}

bool HardwareKeyboard::dispatch(const QKeyEvent& event) {
    // A handler may add or remove handlers while it runs.
    const auto handlers = _state->handlers;
    for (const auto& [owner, handler] : handlers) {
        // An earlier handler of this round may have removed this owner. One added during the round
        // waits for the next event, as the copied list lacks it.
        if (!hasHandler(owner)) continue;
        if ((*handler)(event)) return true;
    }
    return false;
}

} // namespace vesk::engine
