#pragma once

#include <functional>
#include <string>

class QWidget;
namespace QCoro {
template <typename T>
class Task;
}

namespace vesk::engine {

// Lets a started task run on without waiting for it; what it throws is logged as
// "<what> failed: <error>". The "still shown" guard after a co_await is a QPointer to the
// widget or controller, checked before touching it.
void fireAndForget(QCoro::Task<void> task, std::string what);

// Runs the callback once, on the event loop, after the widget has first been painted.
void afterFirstFrame(QWidget* widget, std::function<void()> callback);

} // namespace vesk::engine
