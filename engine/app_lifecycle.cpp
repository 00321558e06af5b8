/*
 * Turns one watched window's activation events into a process-wide state and passes each change to
 * the registered observers. Observers are held as plain pointers, so each must remove itself
 * before it is destroyed.
 */
#include "engine/app_lifecycle.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace vesk::engine {

AppLifecycle& AppLifecycle::instance() {
    // Never deleted, so destructors that run at exit can still call removeObserver().
    static AppLifecycle* lifecycle = new AppLifecycle;
    return *lifecycle;
}

void AppLifecycle::addObserver(AppLifecycleObserver* observer) {
    if (std::find(_observers.begin(), _observers.end(), observer) == _observers.end()) _observers.push_back(observer);
}

void AppLifecycle::removeObserver(AppLifecycleObserver* observer) { std::erase(_observers, observer); }

void AppLifecycle::setState(AppLifecycleState state) {
    if (state == _state) return;
    _state = state;
    // An observer may remove itself while it is told.
    const auto observers = _observers;
    // Walks the copy but checks the live list, so an observer removed by an earlier one is
    // skipped; one added meanwhile waits for the next change.
    for (AppLifecycleObserver* observer : observers)
        if (std::find(_observers.begin(), _observers.end(), observer) != _observers.end())
            observer->didChangeAppLifecycleState(state);
}

void AppLifecycle::watchWindow(QWidget* window) {
    if (_window) _window->removeEventFilter(this);
    _window = window;
    if (!window) return;
    window->installEventFilter(this);
    // A window that is already active sends no new activation event, so its state is read here.
    setState(window->isActiveWindow() ? AppLifecycleState::resumed : AppLifecycleState::inactive);
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window) {
        if (event->type() == QEvent::WindowActivate) setState(AppLifecycleState::resumed);
        else if (event->type() == QEvent::WindowDeactivate) setState(AppLifecycleState::inactive);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vesk::engine
