#pragma once

#include "engine/change_notifier.h"
#include "engine/navigator.h"

#include <QString>

#include <optional>

namespace vesk {

// Tells the voice guide's mute button which page is on top of the root navigator. The name
// changes after the frame that shows the page has been drawn; unnamed routes change nothing.
class VoiceRouteObserver final : public engine::NavigatorObserver {
public:
    // The name of the route on top; none at first.
    [[nodiscard]] static const std::optional<QString>& current();
    // Tells its listeners whenever current() changes.
    [[nodiscard]] static engine::ChangeNotifier& changes();

    void didPush(const engine::Route& route, const engine::Route* previous) override;
    void didPop(const engine::Route& route, const engine::Route* previous) override;
    void didReplace(const engine::Route* newRoute, const engine::Route* oldRoute) override;
    void didRemove(const engine::Route& route, const engine::Route* previous) override;

    // Sets current() now; for the navigator's callbacks after the frame.
    static void setCurrent(const QString& name);

private:
    static void showing(const engine::Route* route);
};

} // namespace vesk
