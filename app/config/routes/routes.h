#pragma once

#include <QString>

namespace vesk {

namespace engine {
class Navigator;
class Route;
struct RouteSettings;
} // namespace engine

// The route table of the root navigator. Every name gives a page: unknown ones a page that
// says so.
class Routes {
public:
    static constexpr const char* splashView = "splash_view";
    static constexpr const char* authView = "auth_view";
    static constexpr const char* dashboardView = "dashboard_view";
    static constexpr const char* kNoRouteText = "No route defined";

    // A page route with the default page transition; the route carries the settings.
    [[nodiscard]] static engine::Route* generateRoute(const engine::RouteSettings& settings);
    // The same pages shown at once, for replacement navigation.
    [[nodiscard]] static engine::Route* generateInstantRoute(const engine::RouteSettings& settings);
};

// The root navigator, for code that has no widget of its own to find it from.
class NavigatorKey {
public:
    [[nodiscard]] engine::Navigator* currentState() const;
    void attach(engine::Navigator* navigator);
};

[[nodiscard]] NavigatorKey& navigatorKey();

} // namespace vesk
