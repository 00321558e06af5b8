#include "host/url_router.h"

#include <gtest/gtest.h>

using vesk::host::redactedUrl;
using vesk::host::routeUrl;
using Action = vesk::host::UrlRoute::Action;

namespace {

struct Row {
    const char* text;
    Action action;
    const char* route;
    const char* code;
};

class UrlRouting : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(UrlRouting, FollowsTheRouteTable) {
    const Row& row = GetParam();
    const auto result = routeUrl(QString::fromUtf8(row.text));
    EXPECT_EQ(result.action, row.action);
    if (row.action != Action::Ignore) EXPECT_EQ(result.route.toStdString(), row.route);
    EXPECT_EQ(result.code.toStdString(), row.code);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, UrlRouting,
    ::testing::Values(
        Row{"veskvoice://dashboard", Action::BringForward, "dashboard", ""},
        Row{"veskvoice://callback?code=abc#state", Action::BringForward, "callback", ""},
        Row{"veskvoice://reset-password#access_token=t&refresh_token=r", Action::BringForward, "reset-password", ""},
        Row{"veskvoice://dashboard/some/path", Action::BringForward, "dashboard", ""},
        Row{"veskvoice://change-language?code=de", Action::ChangeLanguage, "change-language", "de"},
        Row{"veskvoice://change-language?code=de&code=fr", Action::ChangeLanguage, "change-language", "de"},
        Row{"veskvoice://change-language?lang=de", Action::ChangeLanguage, "change-language", ""},
        Row{"veskvoice://change-language?code", Action::ChangeLanguage, "change-language", ""},
        Row{"veskvoice://change-language?code=", Action::ChangeLanguage, "change-language", ""},
        Row{"veskvoice://change-language?x=1&code=pt%2DBR", Action::ChangeLanguage, "change-language", "pt-BR"},
        Row{"veskvoice://change-language", Action::ChangeLanguage, "change-language", ""},
        Row{"veskvoice://check-updates", Action::CheckUpdates, "check-updates", ""},
        Row{"veskvoice://Dashboard", Action::Unknown, "Dashboard", ""},
        Row{"veskvoice://settings", Action::Unknown, "settings", ""}, Row{"veskvoice:", Action::Unknown, "", ""},
        Row{"veskvoice://", Action::Unknown, "", ""}, Row{"veskvoice:dashboard", Action::Unknown, "", ""},
        Row{"VESKVOICE://dashboard", Action::Ignore, "", ""}, Row{"Veskvoice://dashboard", Action::Ignore, "", ""},
        Row{"https://dashboard", Action::Ignore, "", ""}, Row{"dashboard", Action::Ignore, "", ""},
        Row{"", Action::Ignore, "", ""}, Row{"veskvoice://dash board", Action::Ignore, "", ""}));

TEST(UrlRedaction, LinksAreLoggedByHostAndRouteOnly) {
    const std::pair<const char*, const char*> rows[] = {
        {"veskvoice://callback?code=secret-sign-in-code", "veskvoice://callback"},
        {"veskvoice://user:secret@callback/path/with/secret-token", "veskvoice://callback"},
        {"veskvoice://callback:8080/secret", "veskvoice://callback"},
        {"veskvoice://dash%0Aboard/x", "veskvoice://dash%0Aboard"},
        {"veskvoice:dashboard/secret", "veskvoice:"},
        {"veskvoice://reset-password#access_token=a&refresh_token=b", "veskvoice://reset-password"},
        {"veskvoice://callback#frag?x", "veskvoice://callback"},
        {"veskvoice://dashboard", "veskvoice://dashboard"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(redactedUrl(in).toStdString(), out);
}
