/*
 * Keeps one process-wide route name and a notifier beside it, fed by the navigator's callbacks.
 * Each callback picks the route that is left on top and hands it to showing(), which puts off
 * setCurrent() until that page has been drawn. setCurrent() then stores the name and tells the
 * listeners.
 */
#include "app/view_model/services/voice/voice_route_observer.h"

#include "engine/async.h"
#include "engine/scheduler.h"

#include <QPointer>
#include <QWidget>

namespace vesk {

namespace {

std::optional<QString>& currentName() {
    static std::optional<QString> name;
    return name;
}

} // namespace

const std::optional<QString>& VoiceRouteObserver::current() { return currentName(); }

engine::ChangeNotifier& VoiceRouteObserver::changes() {
    static engine::ChangeNotifier notifier;
    return notifier;
}

void VoiceRouteObserver::setCurrent(const QString& name) {
    // A repeated name stops here, so listeners hear only real changes; the new name is stored
    // first, so current() already answers with it.
    if (currentName() == name) return;
    currentName() = name;
    changes().notifyListeners();
}

void VoiceRouteObserver::showing(const engine::Route* route) {
    if (route == nullptr || route->name().isEmpty()) return;
    // Copied, because the deferred call runs later, when the route may be gone.
    const QString name = route->name();
    QWidget* page = route->page();
    if (page != nullptr && page->isVisible()) {
        engine::afterFirstFrame(page, [name] { setCurrent(name); });
        return;
    }
    // Nothing on screen to wait for: the next turn of the event loop.
    engine::Scheduler::instance().post([name] { setCurrent(name); });
}

void VoiceRouteObserver::didPush(const engine::Route& route, const engine::Route*) { showing(&route); }

void VoiceRouteObserver::didPop(const engine::Route&, const engine::Route* previous) { showing(previous); }

void VoiceRouteObserver::didReplace(const engine::Route* newRoute, const engine::Route*) { showing(newRoute); }

void VoiceRouteObserver::didRemove(const engine::Route&, const engine::Route* previous) { showing(previous); }

} // namespace vesk
