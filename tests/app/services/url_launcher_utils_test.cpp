/*
 * Feeds links to the launcher utility with a fake desktop behind it and checks that each failure
 * comes back as false instead of an exception. Both ways of opening a link must agree.
 */
#include "app/utils/url_launcher_utils.h"
#include "engine/plugins/url_launcher.h"
#include "support/run_task.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct FakeLauncher final : vesk::engine::UrlLauncher {
    std::vector<QUrl> opened;
    bool answer = true;
    bool openUrl(const QUrl& url) override {
        // Throws before recording, so this link is missing from opened, whereas a refused one is
        // still listed.
        if (url.host() == "throws.example") throw std::runtime_error("desktop gone");
        opened.push_back(url);
        return answer;
    }
};

} // namespace

TEST(UrlLauncherUtilsTest, OpensOnlyLinksThatParseAndNeverFails) {
    EXPECT_FALSE(vesk::test::runTask(vesk::UrlLauncherUtils().openUrl("https://veskvoice.com/terms"))) << "no launcher";
    auto launcher = std::make_shared<FakeLauncher>();
    const vesk::UrlLauncherUtils urls(launcher);

    struct Row {
        const char* link;
        bool opened;
    };
    const Row rows[] = {{"https://veskvoice.com/terms", true},
                        {"  https://veskvoice.com/learn?topic=keys  ", true},
                        {"not a link", false},
                        {"", false},
                        {"http://exa mple.com", false},
                        {"https://throws.example/", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        EXPECT_EQ(vesk::test::runTask(urls.openUrl(row.link)), row.opened);
        EXPECT_EQ(vesk::test::runTask(urls.openInBrowser(row.link)), row.opened);
    }
    // Two rows open, each through both methods, which makes four. Index 2 is therefore the first
    // opening of the padded link, whose query survived the trimming.
    EXPECT_EQ(launcher->opened.size(), 4u);
    EXPECT_EQ(launcher->opened[2].query(), "topic=keys");
    // A refusal by the desktop is passed on, although the link itself is valid.
    launcher->answer = false;
    EXPECT_FALSE(vesk::test::runTask(urls.openUrl("https://veskvoice.com/")));
}
