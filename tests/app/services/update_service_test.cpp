/*
 * Drives the update service from both ends: a scripted updater plays the reports, and a fake host
 * channel records what the menu is told. A report goes through the listener the service
 * registered, changes its status and item, and may post a message that arrives once the scheduler
 * has run. Time is the fixture's scheduler, so the 20-second limit on a check is tested by
 * advancing it. Initialization has to come first, because reports reach the service only through
 * that listener.
 */
#include "channel_fixture.h"

#include "app/view_model/services/update_service.h"
#include "support/log_capture.h"

#include <algorithm>
#include <stdexcept>

using namespace std::chrono_literals;
using vesk::UpdateService;
using vesk::UpdateStatus;
using vesk::engine::EncodableMap;
using vesk::engine::EncodableValue;
using vesk::engine::MethodResult;
using vesk::engine::UpdateItem;
using vesk::engine::UpdaterReport;
using Kind = UpdaterReport::Kind;

namespace {

// Records what the service asks and lets the test play the updater's reports.
class ScriptedUpdater final : public vesk::engine::Updater {
public:
    // One list for all kinds of call, so a test can compare the order between them and not only
    // their presence.
    std::vector<std::string> calls;
    bool refuseFeed = false;

    void setFeedUrl(const QString& url) override {
        // The call is recorded before the refusal, so a refused feed still shows in the list.
        calls.push_back("feed " + url.toStdString());
        if (refuseFeed) throw std::invalid_argument("not https");
    }
    void setScheduledCheckInterval(std::chrono::seconds interval) override {
        calls.push_back("interval " + std::to_string(interval.count()));
    }
    int addListener(Listener l) override {
        calls.push_back("listen");
        listener = std::move(l);
        // An arbitrary id. The service has to hand the same one back in removeListener, which the
        // dispose test sees as "unlisten 7".
        return 7;
    }
    void removeListener(int id) override {
        calls.push_back("unlisten " + std::to_string(id));
        listener = nullptr;
    }
    // Only notes the request. No report follows on its own, so the test decides whether a check
    // gets an answer, and when.
    void checkForUpdates() override { calls.push_back("check"); }

    // Does nothing without a listener, so a report sent before initialize or after dispose is
    // dropped.
    void send(Kind kind, std::optional<UpdateItem> item = std::nullopt, std::optional<QString> error = std::nullopt) {
        if (listener) listener(UpdaterReport{kind, std::move(item), std::move(error)});
    }
    Listener listener;
};

const UpdateItem kItemA{"1.2", "120", "https://example.test/a.tar.gz", "https://example.test/a"};
// No display version and no release page: messages about this item must fall back to "130".
const UpdateItem kItemB{"", "130", "https://example.test/b.tar.gz", ""};

class UpdateServiceTest : public ChannelFixture {
protected:
    std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
    FakeHostChannel status{host, "update_status"};
    UpdateService service;

    UpdateServiceTest() {
        // Each message gets a success answer up front, so that no channel error is logged unless a
        // test replaces an answer, as the failed-send test does.
        for (const char* m : {"updateAvailable", "updateDownloaded", "upToDate", "updatesUnavailable"})
            status.answers[m] = MethodResult::success();
        service.initialize(updater, &library, QStringLiteral("https://updates.example.test/appcast.xml"));
    }
    // "method version" for each message the host received.
    std::vector<std::string> messages() {
        // Messages are posted through the scheduler, so it must run dry before the calls are read.
        // The list covers everything since the fixture was built, not just what came after the
        // last call.
        scheduler.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& call : status.calls) {
            const auto* args = call.arguments.getIf<EncodableMap>();
            const auto it = args ? args->find(EncodableValue("version")) : EncodableMap::const_iterator{};
            const auto* version = args && it != args->end() ? it->second.getIf<std::string>() : nullptr;
            out.push_back(call.method + " " + (version ? *version : "<none>"));
        }
        return out;
    }
};

} // namespace

// The interval of 14400 seconds is 4 hours. The feed comes first because the updater may refuse
// it: the exception then leaves initialize before a listener is registered, and the updater holds
// no callback into a service that failed to start.
TEST_F(UpdateServiceTest, InitializeSetsFeedThenScheduleThenListens) {
    EXPECT_EQ(updater->calls,
              (std::vector<std::string>{"feed https://updates.example.test/appcast.xml", "interval 14400", "listen"}));
    EXPECT_EQ(service.status(), UpdateStatus::idle);
    EXPECT_EQ(vesk::toString(UpdateStatus::upToDate), QStringLiteral("UpdateStatus.upToDate"));

    auto refusing = std::make_shared<ScriptedUpdater>();
    refusing->refuseFeed = true;
    UpdateService other;
    EXPECT_THROW(other.initialize(refusing, &library, QStringLiteral("http://plain.example.test")),
                 std::invalid_argument);
    EXPECT_EQ(refusing->listener, nullptr);
}

TEST_F(UpdateServiceTest, ABuildWithoutAFeedNeverChecksAndTellsTheMenu) {
    EXPECT_TRUE(service.hasFeed());
    auto scripted = std::make_shared<ScriptedUpdater>();
    UpdateService bare;
    bare.initialize(scripted, &library, QString());
    EXPECT_FALSE(bare.hasFeed());
    // The fixture's own service has a feed and has sent nothing yet, so this single message comes
    // from the bare one.
    EXPECT_EQ(messages(), std::vector<std::string>{"updatesUnavailable "});
    bare.checkNow();
    // Longer than the 20-second limit, so a check that had been started wrongly would have run out
    // as well.
    scheduler.advance(30s);
    EXPECT_EQ(bare.status(), UpdateStatus::idle) << "no checking that ends in an error box";
    EXPECT_EQ(std::count(scripted->calls.begin(), scripted->calls.end(), "check"), 0);
}

TEST_F(UpdateServiceTest, ACheckWithoutReportFallsBackToTheEarlierStatusAfter20Seconds) {
    updater->send(Kind::NoUpdate);
    ASSERT_EQ(service.status(), UpdateStatus::upToDate);
    // Asking for a check remembers the current status, here upToDate, and starts the timer. At
    // 19999 ms the check still counts as running, and the next millisecond brings the remembered
    // status back.
    service.checkNow();
    EXPECT_EQ(updater->calls.back(), "check");
    EXPECT_EQ(service.status(), UpdateStatus::checking);
    scheduler.advance(19999ms);
    EXPECT_EQ(service.status(), UpdateStatus::checking);
    scheduler.advance(1ms);
    EXPECT_EQ(service.status(), UpdateStatus::upToDate);

    // The updater's own "check started" restarts the timer but keeps the remembered status.
    service.checkNow();
    // The restart at 15 s moves the end from 20 s to 35 s: after 19 s more the clock is at 34 s
    // and the check still runs. If the report also replaced the remembered status, the service
    // would fall back to "checking" and stay there.
    scheduler.advance(15s);
    updater->send(Kind::CheckStarted);
    scheduler.advance(19s);
    EXPECT_EQ(service.status(), UpdateStatus::checking);
    scheduler.advance(1s);
    EXPECT_EQ(service.status(), UpdateStatus::upToDate);

    // A report in time stops the timer.
    service.checkNow();
    updater->send(Kind::UpdateAvailable, kItemA);
    scheduler.advance(60s);
    EXPECT_EQ(service.status(), UpdateStatus::available);
}

TEST_F(UpdateServiceTest, AScheduledCheckThatNeverReportsGoesBackToTheStatusBeforeTheLastAskedCheck) {
    updater->send(Kind::UpdateAvailable, kItemA);
    // This check was started by the updater itself, without checkNow, so "available" was not
    // remembered and the fallback is the initial idle.
    updater->send(Kind::CheckStarted);
    EXPECT_EQ(service.status(), UpdateStatus::checking);
    scheduler.advance(20s);
    EXPECT_EQ(service.status(), UpdateStatus::idle) << "no check was asked for yet";
}

// An error met while an update is available or downloaded counts as an installer error, and a
// second error keeps it. After a started check or an upToDate report it leads back to idle.
TEST_F(UpdateServiceTest, ErrorsGiveIdleOrInstallerErrorByTheStatusTheyMeet) {
    struct Case {
        std::vector<Kind> before;
        UpdateStatus expected;
    };
    const std::vector<Case> cases = {
        {{Kind::CheckStarted}, UpdateStatus::idle},
        {{Kind::NoUpdate}, UpdateStatus::idle},
        {{Kind::UpdateAvailable}, UpdateStatus::installerError},
        {{Kind::UpdateDownloaded}, UpdateStatus::installerError},
        {{Kind::UpdateAvailable, Kind::Error}, UpdateStatus::installerError},
    };
    for (const Case& c : cases) {
        UpdateService fresh;
        auto scripted = std::make_shared<ScriptedUpdater>();
        // Without a library or a feed the service still listens to reports, which is all these
        // cases need.
        fresh.initialize(scripted, nullptr, {});
        for (Kind k : c.before) scripted->send(k, kItemA);
        // The capture starts after the preparing reports. The last case sends an error among them,
        // and its line would otherwise break the exact comparison.
        LogCapture logs;
        scripted->send(Kind::Error, std::nullopt, QStringLiteral("feed unreachable"));
        EXPECT_EQ(logs.take(), "[UpdateService] Updater error: feed unreachable\n");
        EXPECT_EQ(fresh.status(), c.expected) << vesk::toString(c.expected).toStdString();
    }
    // The error also ends a running check: its timer no longer restores anything.
    service.checkNow();
    updater->send(Kind::Error);
    scheduler.advance(30s);
    EXPECT_EQ(service.status(), UpdateStatus::idle);
}

// Six reports give five messages, because WillQuitToInstall changes no status and tells the host
// nothing. The first download message says 1.2 although its report carried item B, since the item
// from the available report wins. After NoUpdate has cleared the item, the same report gives 130.
TEST_F(UpdateServiceTest, ReportsSetTheItemAndTellTheHost) {
    updater->send(Kind::UpdateAvailable, kItemA);
    updater->send(Kind::UpdateDownloaded, kItemB);
    EXPECT_EQ(service.currentItem(), kItemA) << "the available report's item is kept";
    EXPECT_EQ(service.status(), UpdateStatus::downloaded);
    updater->send(Kind::WillQuitToInstall);
    EXPECT_EQ(service.status(), UpdateStatus::downloaded);
    updater->send(Kind::NoUpdate);
    EXPECT_EQ(service.currentItem(), std::nullopt);
    updater->send(Kind::UpdateDownloaded, kItemB);
    EXPECT_EQ(service.currentItem(), kItemB) << "without an earlier item the report's own is taken";
    updater->send(Kind::UpdateAvailable, std::nullopt);
    EXPECT_EQ(service.currentItem(), std::nullopt);
    // The display version when there is one, else the version, else "".
    EXPECT_EQ(messages(), (std::vector<std::string>{"updateAvailable 1.2", "updateDownloaded 1.2", "upToDate ",
                                                    "updateDownloaded 130", "updateAvailable "}));
}

// With no item at all there is no address either. An empty string counts as missing, so the result
// is a usable link or nullopt, not an empty one.
TEST_F(UpdateServiceTest, DownloadUrlFallsBackToTheReleasePage) {
    EXPECT_EQ(service.downloadURL(), std::nullopt);
    const std::vector<std::pair<UpdateItem, std::optional<QString>>> cases = {
        {{"1", "1", "https://d", "https://i"}, QStringLiteral("https://d")},
        {{"1", "1", "", "https://i"}, QStringLiteral("https://i")},
        {{"1", "1", "", ""}, std::nullopt},
    };
    for (const auto& [item, expected] : cases) {
        updater->send(Kind::UpdateAvailable, item);
        EXPECT_EQ(service.downloadURL(), expected);
    }
}

TEST_F(UpdateServiceTest, AFailedSendIsLoggedAndDisposeStopsListening) {
    status.answers["updateAvailable"] = MethodResult::error("BROKEN", "menu gone");
    LogCapture logs;
    updater->send(Kind::UpdateAvailable, kItemA);
    // The failed answer arrives through the scheduler, so the log line exists only after this run.
    scheduler.runUntilIdle();
    EXPECT_EQ(logs.take(), "[UpdateService] Native channel error: BROKEN: menu gone\n");

    // The check is left running on purpose. If dispose kept its timer, the status would change
    // within the 30 seconds.
    service.checkNow();
    service.dispose();
    EXPECT_EQ(updater->calls.back(), "unlisten 7");
    scheduler.advance(30s);
    EXPECT_EQ(service.status(), UpdateStatus::checking) << "the timer went with the service";
}
