/*
 * Checks how MenuBarNavigationService turns calls from the host into Qt signals and what it
 * replies. Each test sends from the host's end of the channel, and slots connected to the signals
 * write into one list. The service is a shared instance, so the fixture initialises it on its own
 * messenger for each test and removes the test's connections at the end.
 */
#include "channel_fixture.h"

#include "app/view_model/services/menu_bar_navigation_service.h"
#include "support/log_capture.h"

using vesk::MenuBarNavigationService;
using vesk::engine::EncodableValue;
using vesk::engine::MethodChannel;
using vesk::engine::MethodResult;

namespace {

class MenuBarNavigationTest : public ChannelFixture {
protected:
    MethodChannel hostSide{host, "menu_bar_navigation"};
    std::vector<std::string> calls;
    // Context object of every connection made here, so the destructor can drop them all with one
    // disconnect. That runs before the members are destroyed, so no slot can write to a list that
    // is gone.
    QObject receivers;

    MenuBarNavigationTest() { MenuBarNavigationService::initialize(library); }
    ~MenuBarNavigationTest() override { MenuBarNavigationService::instance().disconnect(&receivers); }
    MethodResult send(const char* method, EncodableValue args = {}) {
        // A call that never finished becomes an error with code TEST, so a later ok() check fails
        // instead of reading an empty optional.
        return finish(hostSide.invoke(method, std::move(args))).value_or(MethodResult::error("TEST", "no answer"));
    }
};

} // namespace

TEST_F(MenuBarNavigationTest, CallsOnlyTheCallbacksThatAreSetAndAlwaysAnswers) {
    // Before the dashboard was shown there is no language callback: nothing happens.
    for (const char* m : {"changeLanguage", "onDeepLink", "checkUpdates", "showDashboard", "somethingNew"}) {
        // checkUpdates is sent without an argument. The unknown "somethingNew" also expects a null
        // success, not a not-implemented answer.
        const MethodResult r = send(m, std::string(m) == "checkUpdates" ? EncodableValue() : EncodableValue("de"));
        EXPECT_TRUE(r.ok() && r.value.isNull()) << m;
    }
    QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onChangeLanguage, &receivers,
                     [&](const QString& code) { calls.push_back("lang " + code.toStdString()); });
    QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onDeepLink, &receivers,
                     [&](const QString& url) { calls.push_back("link " + url.toStdString()); });
    QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onCheckUpdates, &receivers,
                     [&] { calls.push_back("updates"); });

    // Created after the loop above, so the expected text covers only the five calls that follow.
    LogCapture logs;
    EXPECT_TRUE(send("changeLanguage", "fr").ok());
    // The call is still logged and answered, which is why the log shows changeLanguage twice but
    // the list has one "lang" entry.
    EXPECT_TRUE(send("changeLanguage").ok()); // no code: nothing
    EXPECT_TRUE(send("onDeepLink", "veskvoice://dashboard").ok());
    EXPECT_TRUE(send("checkUpdates").ok());
    EXPECT_TRUE(send("showDashboard").ok());
    EXPECT_EQ(calls, (std::vector<std::string>{"lang fr", "link veskvoice://dashboard", "updates"}));
    EXPECT_EQ(logs.take(),
              "[MenuBarNavigation] Received: changeLanguage\n[MenuBarNavigation] Received: changeLanguage\n"
              "[MenuBarNavigation] Received: onDeepLink\n[MenuBarNavigation] Received: checkUpdates\n"
              "[MenuBarNavigation] Received: showDashboard\n");
}

TEST_F(MenuBarNavigationTest, AnArgumentThatIsNotTextFailsTheCall) {
    QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onChangeLanguage, &receivers,
                     [&](const QString&) { calls.push_back("lang"); });
    QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onDeepLink, &receivers,
                     [&](const QString&) { calls.push_back("link"); });
    // A missing argument is accepted as nothing to do, but one of the wrong type is an error, and
    // the signal must not be emitted for it.
    EXPECT_TRUE(send("changeLanguage", int32_t(7)).isError());
    EXPECT_TRUE(send("onDeepLink", true).isError());
    EXPECT_TRUE(calls.empty());
}
