/*
 * Sends a screen view for the route a navigator change leaves on show: the pushed one, the one a
 * pop returns to, or the replacement. The three callbacks share one helper, which also accepts a
 * null route.
 */
#include "app/view_model/services/posthog_observer.h"

#include "app/view_model/services/posthog_service.h"

#include <QCoroTask>

namespace vesk {

namespace {

void screenView(const engine::Route* route) {
    if (!route || route->isModal() || route->name().isEmpty()) return;
    // Completes at once: the service never waits on the network.
    auto task = PosthogService::screen(route->name());
    (void)task;
}

} // namespace

void PosthogObserver::didPush(const engine::Route& route, const engine::Route*) { screenView(&route); }

void PosthogObserver::didPop(const engine::Route&, const engine::Route* previous) { screenView(previous); }

void PosthogObserver::didReplace(const engine::Route* newRoute, const engine::Route*) { screenView(newRoute); }

} // namespace vesk
