/*
 * Checks the rules behind start-up one at a time, mostly as tables of input and expected answer:
 * window size and scale, sign-in links, what a log may show of a link, where the splash leads and
 * which page a route name gives. These rules are static functions that can be called without
 * starting the library. Only the applied state of the window is remembered between calls, so its
 * test depends on the order of its own steps and on nothing having applied a size earlier in the
 * process.
 */
#include "app/config/routes/routes.h"
#include "app/view/auth/auth_view.h"
#include "app/view/dashboard/dashboard_view.h"
#include "app/view/splash/splash_view.h"
#include "app/view_model/services/app_window.h"
#include "app/view_model/services/deep_link_service.h"

#include "engine/fake_scheduler.h"
#include "engine/navigator.h"
#include "engine/plugins/window_manager.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include "support/mains/main_setup.h"

VESK_TEST_MAIN(.privateConfig = true);

using namespace vesk;

// The rows agree with the display width less 80, held to 900..1120, and the height less 110, held
// to 650..760: 1100 x 820 gives 1020 x 710. The lower bound wins even over a smaller display, as
// 800 x 600 shows. An unknown display gets the largest size, not the smallest.
TEST(AppWindow, SizeFollowsTheDisplayWithinItsBounds) {
    struct Row {
        QSize display, window;
    } rows[] = {
        {{1920, 1080}, {1120, 760}}, {{1024, 640}, {944, 650}},  {{}, {1120, 760}},
        {{800, 600}, {900, 650}},    {{1100, 820}, {1020, 710}}, {{3840, 2160}, {1120, 760}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(AppWindow::sizeFor(r.display), r.window) << r.display.width() << "x" << r.display.height();
}

// The scale stays within 0.65..1.0: 900 / 1200 is 0.75, 600 / 1200 would be 0.5 and is raised to
// 0.65, and 1500 / 1200 would be 1.25 and is cut to 1.0.
TEST(AppWindow, ResponsiveScaleIsTheWidthOver1200Clamped) {
    const std::pair<double, double> rows[] = {{900, 0.75}, {600, 0.65}, {1500, 1.0},
                                              {1200, 1.0}, {780, 0.65}, {0, 0.65}};
    for (auto [width, scale] : rows) EXPECT_DOUBLE_EQ(responsiveScaleForWidth(width), scale) << width;

    QWidget window;
    window.resize(900, 700);
    auto* child = new QWidget(&window);
    // The child's own 100 pixels would give 0.65, so the expected 0.75 proves that the width of
    // its window counts.
    child->resize(100, 100);
    EXPECT_DOUBLE_EQ(responsiveScale(child), 0.75);
}

namespace {

// Fails the first time it is asked to size the window.
struct FlakyWindows : engine::WindowManager {
    int sizeCalls = 0, centerCalls = 0;
    QSize last;
    void ensureInitialized() override {}
    void waitUntilReadyToShow(const engine::WindowOptions&, std::function<void()>) override {}
    void setSize(QSize s) override {
        // The count goes up before the throw, so the second call succeeds, and a failed call
        // leaves last untouched.
        if (++sizeCalls == 1) throw std::runtime_error("no window yet");
        last = s;
    }
    QSize size() const override { return last; }
    QSize screenSize() const override { return {}; }
    void center() override { ++centerCalls; }
    void setResizable(bool) override {}
    bool isResizable() const override { return true; }
    void setOpacity(double) override {}
    double opacity() const override { return 0; }
    void show() override {}
    void focus() override {}
    bool isVisible() const override { return false; }
    void startDragging() override {}
};

} // namespace

// apply keeps the exception to itself and stays unapplied, so a later call can try again. Centring
// comes after sizing and is therefore skipped on the failed attempt.
TEST(AppWindow, ApplyRetriesAfterAFailureAndThenOnlyOnce) {
    FlakyWindows windows;
    AppWindow::apply(&windows);
    EXPECT_FALSE(AppWindow::isApplied());
    EXPECT_EQ(windows.centerCalls, 0);
    AppWindow::apply(&windows);
    EXPECT_TRUE(AppWindow::isApplied());
    EXPECT_EQ(windows.last, AppWindow::size());
    EXPECT_EQ(windows.centerCalls, 1);
    AppWindow::apply(&windows);
    // The third apply did nothing: the count is still two, one failure and one success.
    EXPECT_EQ(windows.sizeCalls, 2);
}

// A match needs the app's scheme and either the host "callback", the host "auth" with exactly the
// path "/callback", or no host and that path. Longer names and deeper paths are refused, so the
// test is not one of prefixes.
TEST(DeepLinks, OnlyTheSignInReturnMatches) {
    const std::pair<const char*, bool> rows[] = {
        {"veskvoice://callback?code=abc", true},
        {"veskvoice://auth/callback#access_token=a&refresh_token=r", true},
        {"veskvoice:///callback", true},
        {"veskvoice://dashboard", false},
        {"veskvoice://reset-password?code=x", false},
        {"veskvoice://callbacks", false},
        {"veskvoice://auth/callback/more", false},
        {"https://callback/callback", false},
        {"VESKVOICE://CALLBACK", true}, // scheme and host are case-insensitive in URLs
    };
    for (auto [link, matches] : rows) EXPECT_EQ(DeepLinkService::isAuthCallback(QUrl(link)), matches) << link;
}

// A secret can sit in the user info, path, query or fragment, so all four are dropped. Text that
// gives no scheme and host is logged as nothing, not as it came.
TEST(DeepLinks, LogsShowTheSchemeAndHostOnly) {
    const std::pair<const char*, const char*> rows[] = {
        {"veskvoice://callback?code=secret", "veskvoice://callback"},
        {"veskvoice://auth/callback#access_token=a&refresh_token=r", "veskvoice://auth"},
        {"veskvoice://dashboard", "veskvoice://dashboard"},
        {"veskvoice://user:pw@callback/secret-token?y", "veskvoice://callback"},
        {"not a url ?token=1", ""},
        {"#only-fragment", ""},
    };
    for (auto [in, out] : rows)
        EXPECT_EQ(DeepLinkService::forLog(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    EXPECT_EQ(DeepLinkService::forLog(QUrl("veskvoice://callback?code=x#y")), "veskvoice://callback");
}

// The first flag outranks the others: while it is false the route is empty, meaning no move yet.
// The third flag selects the e-mail rules, where the fourth and fifth must both hold; without it
// they are ignored. The last two rows differ only in the sixth flag, which decides between
// dashboard and sign-in.
TEST(Splash, RoutesOnTheSession) {
    struct Row {
        SplashSession s;
        const char* route;
    } rows[] = {
        {{false, true, false, true, true, true}, ""},
        {{true, false, false, false, false, false}, "auth_view"},
        {{true, true, true, false, true, true}, "auth_view"}, // e-mail account, profile not verified
        {{true, true, true, true, false, true}, "auth_view"}, // backend e-mail not confirmed
        {{true, true, true, true, true, true}, "dashboard_view"},
        {{true, true, false, false, false, true}, "dashboard_view"}, // social account
        {{true, true, false, false, false, false}, "auth_view"},     // setup unfinished
    };
    for (const auto& r : rows) EXPECT_EQ(SplashView::nextRoute(r.s), QString::fromLatin1(r.route));
}

// Names are matched exactly: the empty name and "Dashboard_View" still give a page, but one
// carrying the no-route text.
TEST(Routes, EveryNameGivesAPageAndKeepsItsSettings) {
    engine::FakeScheduler scheduler;
    for (auto make : {&Routes::generateRoute, &Routes::generateInstantRoute}) {
        const auto instant = make == &Routes::generateInstantRoute;
        for (const char* name : {"splash_view", "auth_view", "dashboard_view", "settings_view", "", "Dashboard_View"}) {
            // The route and its page are gone at the end of each pass, so the page pointer must
            // not be kept beyond it.
            std::unique_ptr<engine::Route> route(make(engine::RouteSettings{name, "arg"}));
            ASSERT_NE(route->page(), nullptr);
            QWidget* page = route->page(); // the route deletes it
            EXPECT_EQ(route->name(), QString::fromLatin1(name));
            EXPECT_EQ(route->settings().arguments, engine::EncodableValue("arg"));
            EXPECT_EQ(route->transition(),
                      instant ? engine::RouteTransition::Instant : engine::RouteTransition::Animated);
            const QString n = QString::fromLatin1(name);
            const bool known = n == "splash_view" || n == "auth_view" || n == "dashboard_view";
            // Compares two truths, so it fails both when a known name gets the fallback page and
            // when an unknown one does not.
            EXPECT_EQ(page->accessibleName() == Routes::kNoRouteText, !known) << name;
            if (n == "splash_view") EXPECT_NE(qobject_cast<SplashView*>(page), nullptr);
            if (n == "auth_view") EXPECT_NE(qobject_cast<AuthView*>(page), nullptr);
            if (n == "dashboard_view") {
                ASSERT_NE(qobject_cast<DashboardView*>(page), nullptr);
                // The argument "arg" is no tab index, and the dashboard then starts at 0.
                EXPECT_EQ(qobject_cast<DashboardView*>(page)->initialIndex(), 0);
            }
        }
    }
}
