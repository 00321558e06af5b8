// The updater against the https feed double, with the library's update service listening and
// the host's menu following update_status: the whole road from the tray's "Check for
// Updates..." to the verified package in its folder. Network is real (127.0.0.1), so the test
// waits on the event loop for it; every timer runs on the fake clock.
#include "app/view_model/services/menu_bar_navigation_service.h"
#include "app/view_model/services/update_service.h"
#include "engine/fake_scheduler.h"
#include "host/channels/host_channels.h"
#include "host/host_application.h"
#include "host/tray/menu_bar_item.h"
#include "host/updater/updater_plugin.h"
#include "host/updater/updater_prompts.h"
#include "platform/headless/headless_platform.h"
#include "platform/key_value_store.h"
#include "platform/single_instance.h"
#include "support/update_feed/update_feed_double.h"
#include "support/wait_for.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using namespace vesk;
using host::UpdaterPrompts;
using vesk::test::waitFor;
using vesk::testing::UpdateFeedDouble;

namespace {

// Plays the update windows without a user: each call adds one line to shown and is answered at
// once from the preset fields. Tests set choice and showFolder before a check and read shown after
// it.
class ScriptedPrompts final : public UpdaterPrompts {
public:
    std::vector<std::string> shown;
    UpdateChoice choice = UpdateChoice::Later;
    std::optional<UpdateChoice> answered; // the last offer's answer
    bool showFolder = false;

    void showUpToDate(const QString& version) override { shown.push_back("up to date " + version.toStdString()); }
    void showError(const QString& text) override { shown.push_back("error " + text.toStdString()); }
    engine::Future<UpdateChoice> offerUpdate(const engine::UpdateItem& item, const QString&) override {
        shown.push_back("offer " + item.version.toStdString());
        // Noted for checkSettles, which must know whether a download is still to follow this
        // offer.
        answered = choice;
        return ready(choice);
    }
    engine::Future<bool> offerHandOver(const engine::UpdateItem&, const QString& path) override {
        // Only the file name is recorded, so expectations do not depend on the temporary folder.
        shown.push_back("hand over " + QFileInfo(path).fileName().toStdString());
        return ready(showFolder);
    }

private:
    // Returns a future that is already complete, so the updater never waits for an answer.
    template <class T>
    static engine::Future<T> ready(T value) {
        engine::Completer<T> done;
        done.complete(value);
        return done.future();
    }
};

// A script, so the package would be something runnable if its file were given execute permission.
const std::string kPackage = "#!/bin/sh\necho this must never run\n";

// The enclosure goes in as it is; an empty string gives a release that has a page but no package
// to download.
std::string item(const std::string& version, const std::string& enclosure) {
    return "<item><title>VeskVoice " + version
           + "</title><link>https://veskvoice.test/releases</link>"
             "<sparkle:version>"
           + version + "</sparkle:version>" + enclosure + "</item>";
}

// Binds the sparkle prefix that item() and signedEnclosure() use.
std::string appcast(const std::string& items) {
    return R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)"
           + items + "</channel></rss>";
}

// Joins a real host, updater and update service in one process. A tray click travels through the
// host's channel to the service, the service asks the updater, and the status comes back to the
// host's menu. Network replies need the real event loop, so tests wait for them; timers move only
// when a test advances the scheduler.
class UpdateFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A start after the intro was done: no intro runs its frames through the hours below.
        ASSERT_TRUE(platform::KeyValueStore(home.filePath(QStringLiteral("config/store.json")))
                        .write(QStringLiteral("voice_intro_done"), QStringLiteral("true")));
        // Opens the store file written just above, so the write has to come first.
        host = std::make_unique<host::HostApplication>(platform, scheduler, QStringLiteral("/nonexistent/assets"),
                                                       home.filePath(QStringLiteral("config/store.json")));
        // Neither the assets nor the library exist at these paths; the service and
        // MenuBarNavigationService play the library's end of the channels instead.
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
        updater = makeUpdater(trustingTheDouble());
        // The messenger is what carries the status to the host's menu.
        service.initialize(updater, &host->engine().libraryMessenger(),
                           QString::fromStdString(feed.url() + "/appcast.xml"));
        // Connected after initialize, so statuses holds the changes from here on, in order.
        QObject::connect(&service, &UpdateService::changed,
                         [this] { statuses.push_back(toString(service.status()).toStdString()); });
        // The tray's command arrives as onCheckUpdates and starts the same check as a direct call
        // of checkNow.
        MenuBarNavigationService::initialize(host->engine().libraryMessenger());
        QObject::connect(&MenuBarNavigationService::instance(), &MenuBarNavigationService::onCheckUpdates, &service,
                         &UpdateService::checkNow);
    }
    // The navigation service is shared by the whole process and outlives this test, so its link to
    // the test's service is cut before the members are destroyed.
    void TearDown() override { MenuBarNavigationService::instance().disconnect(&service); }

    // Replaces the list of authorities rather than adding to it: only the double's own certificate
    // authority is accepted.
    QSslConfiguration trustingTheDouble() const {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(feed.caCertificatePem())));
        return tls;
    }
    // The version 1.0.0 set here is what every feed in these tests is compared with. The
    // configuration is a parameter so that a test can also build an updater that does not know the
    // double's authority.
    std::shared_ptr<host::UpdaterPlugin> makeUpdater(const QSslConfiguration& tls) {
        host::UpdaterOptions options;
        options.currentVersion = QStringLiteral("1.0.0");
        options.publicKey = QByteArray::fromStdString(key.publicKey());
        options.packageFolder = packageFolder();
        options.tls = tls;
        // Records the folder instead of opening it on the desktop; true tells the updater that it
        // opened.
        options.openFolder = [this](const QString& folder) {
            openedFolders.push_back(folder);
            return true;
        };
        options.openWebPage = [this](const QUrl& page) {
            openedPages.push_back(page.toString());
            return true;
        };
        return std::make_shared<host::UpdaterPlugin>(scheduler, prompts, options);
    }
    QString packageFolder() const { return home.filePath(QStringLiteral("updates")); }
    // Hidden files are listed too, since QDir leaves them out by default and a leftover under a
    // dot name would go unnoticed.
    QStringList keptFiles() const { return QDir(packageFolder()).entryList(QDir::Files | QDir::Hidden); }

    // Waits until the updater is idle and the status is final. It also passes when no check has
    // begun, so call it only after one has started.
    bool checkSettles() {
        // After a Download answer the status stays "available" until the download starts, one
        // turn of the event loop later.
        return waitFor([this] {
            // The answer is kept from the last offer. If a later check ends as available without
            // asking again, an old Download answer would keep this true and the wait would fail.
            const bool downloadDue = service.status() == UpdateStatus::available
                                     && prompts->answered == UpdaterPrompts::UpdateChoice::Download;
            return !updater->isChecking() && !updater->isDownloading() && service.status() != UpdateStatus::checking
                   && !downloadDue;
        });
    }
    // Finds an entry by its exact text, or returns null. The title changes with the update status,
    // so look the action up again after a change instead of keeping the pointer.
    QAction* trayAction(const QString& title) const {
        for (QAction* action : host->menuBarItem()->menu()->actions())
            if (action->text() == title) return action;
        return nullptr;
    }
    // The host's own record of the entry, apart from the QAction drawn from it. Run the scheduler
    // first so that the latest status has arrived.
    const host::MenuItemState& updateItem() { return host->channels()->menu().checkUpdatesItem(); }
    // Does two things: serves the bytes under the name and returns the enclosure that points to
    // them. The length is taken from the served bytes and so agrees with them, while the signature
    // is passed through unchecked and may be wrong or empty.
    std::string signedEnclosure(const std::string& bytes, const std::string& signature,
                                const char* name = "VeskVoice-1.2.0.tar.gz") {
        feed.serve(std::string("/") + name, bytes);
        return "<enclosure url=\"" + feed.url() + "/" + name + "\" length=\"" + std::to_string(bytes.size())
               + "\" sparkle:shortVersionString=\"1.2\" sparkle:edSignature=\"" + signature + "\"/>";
    }

    // The scheduler and the platform come before the host built on them, so they are destroyed
    // after it.
    engine::FakeScheduler scheduler;
    platform::HeadlessPlatform platform;
    QTemporaryDir home;
    std::unique_ptr<host::HostApplication> host;
    UpdateFeedDouble feed;
    vesk::testing::TestSigningKey key;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<host::UpdaterPlugin> updater;
    UpdateService service;
    std::vector<std::string> statuses;
    std::vector<QString> openedFolders;
    std::vector<QString> openedPages;
};

} // namespace

TEST_F(UpdateFeedTest, FromTheTrayToAVerifiedPackageHandedOverInItsFolder) {
    // Both releases are newer than 1.0.0, but only the newest may be offered, so 1.1.0 must not
    // appear in the prompts.
    feed.serve("/appcast.xml",
               appcast(item("1.1.0", "") + item("1.2.0", signedEnclosure(kPackage, key.signBase64(kPackage)))));
    prompts->choice = UpdaterPrompts::UpdateChoice::Download;
    prompts->showFolder = true;

    QAction* check = trayAction(QStringLiteral("Check for Updates..."));
    ASSERT_NE(check, nullptr);
    check->trigger();
    // Waiting for the status first matters: checkSettles alone would pass while the click has not
    // yet started a check. It then lets the updater finish its work.
    ASSERT_TRUE(waitFor([this] { return service.status() == UpdateStatus::downloaded; }));
    ASSERT_TRUE(checkSettles());

    EXPECT_EQ(statuses,
              (std::vector<std::string>{"UpdateStatus.checking", "UpdateStatus.available", "UpdateStatus.downloaded"}));
    EXPECT_EQ(prompts->shown, (std::vector<std::string>{"offer 1.2.0", "hand over VeskVoice-1.2.0.tar.gz"}));
    EXPECT_EQ(service.downloadURL(), QString::fromStdString(feed.url() + "/VeskVoice-1.2.0.tar.gz"));
    // The status reaches the menu as a message, which is delivered when the scheduler runs.
    scheduler.runUntilIdle();
    // The title shows the feed's short version, 1.2, not the full 1.2.0.
    EXPECT_EQ(updateItem().title, QStringLiteral("↑ Restart to Update (v1.2)"));
    EXPECT_TRUE(updateItem().checked);
    EXPECT_NE(trayAction(QStringLiteral("↑ Restart to Update (v1.2)")), nullptr) << "the tray shows it too";

    // Handed over, never run: the folder is opened and the package is not even executable.
    ASSERT_EQ(keptFiles(), QStringList{QStringLiteral("VeskVoice-1.2.0.tar.gz")});
    EXPECT_EQ(openedFolders, std::vector<QString>{packageFolder()});
    // The file must hold exactly the signed bytes, with nothing added or cut by the download.
    QFile kept(packageFolder() + QStringLiteral("/VeskVoice-1.2.0.tar.gz"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), kPackage);
    EXPECT_FALSE(kept.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));

    // A later check finds it kept and offers the folder again without a second download.
    service.checkNow();
    // The status is already downloaded here, so the request count and the last prompt are what
    // prove the second check.
    ASSERT_TRUE(checkSettles());
    EXPECT_EQ(service.status(), UpdateStatus::downloaded);
    EXPECT_EQ(feed.requestCount("/VeskVoice-1.2.0.tar.gz"), 1);
    EXPECT_EQ(prompts->shown.back(), "hand over VeskVoice-1.2.0.tar.gz");
}

TEST_F(UpdateFeedTest, FeedOutcomesGiveTheirStatusAndTheirWindow) {
    // Ten levels of ten: expanded, a title of 10^10 characters.
    std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "ha">)";
    // Builds entities b to k, each made of ten references to the one before: for b, char(c - 1) is
    // a, so its value is &a; ten times.
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string value;
        for (int i = 0; i < 10; ++i) value += std::string("&") + char(c - 1) + ";";
        laughs += std::string("<!ENTITY ") + c + " \"" + value + "\">";
    }
    laughs += "]><rss><channel><item><title>&k;</title></item></channel></rss>";
    // The rows share one service, so each starts from the status the row before left. The entities
    // row follows an available update and must still end as idle.
    const struct {
        const char* name;
        std::string body;
        int status;
        UpdateStatus expected;
        std::string shown;
    } cases[] = {
        {"up to date", appcast(item("1.0.0", "") + item("0.9.0", "")), 200, UpdateStatus::upToDate, "up to date 1.0.0"},
        {"newer without a package", appcast(item("2.0.0", "")), 200, UpdateStatus::available, "offer 2.0.0"},
        {"entities", laughs, 200, UpdateStatus::idle,
         "error The update feed declares a document type, which is not accepted."},
        {"a huge item", appcast(item("3.0.0", "") + "<item><title>" + std::string(2 << 20, 'x') + "</title></item>"),
         200, UpdateStatus::idle, "error The update feed is larger than 1 MiB."},
        {"not found", "", 404, UpdateStatus::idle, "error The update feed answered with HTTP status 404."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->shown.clear();
        // LearnMore opens the release's page. Only the 2.0.0 row gets an offer, so exactly one
        // page is expected after the loop.
        prompts->choice = UpdaterPrompts::UpdateChoice::LearnMore;
        feed.serve("/appcast.xml", c.body, c.status);
        // The oversized feed holds 2 MiB of text, twice the limit, after a complete item 3.0.0.
        // That item must not be offered: the feed is refused as a whole.
        service.checkNow();
        ASSERT_TRUE(checkSettles());
        EXPECT_EQ(service.status(), c.expected);
        // front() on an empty vector is undefined, so the test has to stop here if no window came
        // up.
        ASSERT_FALSE(prompts->shown.empty());
        EXPECT_EQ(prompts->shown.front(), c.shown);
    }
    EXPECT_EQ(openedPages, std::vector<QString>{QStringLiteral("https://veskvoice.test/releases")})
        << "the release without a package offers its page";
    EXPECT_TRUE(keptFiles().isEmpty());
}

// Windows the library hands the updater replace its own, until it takes them back.
TEST_F(UpdateFeedTest, TheLibrarysWindowsReplaceTheUpdatersOwnWhileGiven) {
    auto library = std::make_shared<ScriptedPrompts>();
    feed.serve("/appcast.xml", appcast(item("1.0.0", "")));
    // The order matters: the second step takes back what the first one gave. Its given pointer is
    // null, so the windows that must be asked need a column of their own.
    const struct {
        const char* name;
        std::shared_ptr<ScriptedPrompts> given;
        ScriptedPrompts* asked;
    } steps[] = {
        {"given", library, library.get()},
        {"taken back", nullptr, prompts.get()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Both logs are emptied, so the sum at the end counts the windows of this step alone.
        prompts->shown.clear();
        library->shown.clear();
        // Null puts the updater's own prompts back in charge.
        updater->setPrompts(step.given);
        service.checkNow();
        ASSERT_TRUE(checkSettles());
        EXPECT_EQ(step.asked->shown, std::vector<std::string>{"up to date 1.0.0"});
        EXPECT_EQ(prompts->shown.size() + library->shown.size(), 1u) << "one window, not two";
    }
}

TEST_F(UpdateFeedTest, APackageThatFailsItsCheckIsDeletedAndReported) {
    const vesk::testing::TestSigningKey otherKey;
    std::string tampered = kPackage;
    // Changes the first byte from # to ? and keeps the length, so the size cannot give the change
    // away and the signature has to.
    tampered[0] = '?';
    const struct {
        const char* name;
        std::string served;
        std::string signature;
        std::string error;
    } cases[] = {
        {"signed by another key", kPackage, otherKey.signBase64(kPackage),
         "The update package's signature is not valid."},
        {"bytes changed after signing", tampered, key.signBase64(kPackage),
         "The update package's signature is not valid."},
        {"no signature", kPackage, "", "The update package carries no valid signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->shown.clear();
        prompts->choice = UpdaterPrompts::UpdateChoice::Download;
        // Every row serves the same path, and the double's request count adds up over the rows.
        feed.serve("/appcast.xml", appcast(item("1.2.0", signedEnclosure(c.served, c.signature))));
        service.checkNow();
        ASSERT_TRUE(checkSettles());
        EXPECT_EQ(service.status(), UpdateStatus::installerError);
        // The offer comes first in every row, since the signature is looked at only after the user
        // has chosen to download.
        EXPECT_EQ(prompts->shown, (std::vector<std::string>{"offer 1.2.0", "error " + c.error}));
        // A refused package must leave nothing behind, not even a hidden partial file.
        EXPECT_TRUE(keptFiles().isEmpty()) << keptFiles().join(u' ').toStdString();
    }
    // Two of the three rows reach the download; the unsigned one stops before any request.
    EXPECT_EQ(feed.requestCount("/VeskVoice-1.2.0.tar.gz"), 2) << "an unsigned package is not even fetched";
    EXPECT_TRUE(openedFolders.empty());
    scheduler.runUntilIdle();
    // After the failure the menu still offers the update and does not ask for a restart.
    EXPECT_EQ(updateItem().title, QStringLiteral("↑ Update Available (v1.2)"));
}

TEST_F(UpdateFeedTest, AFeedThatNeverAnswersRestoresTheEarlierStatusAfter20Seconds) {
    feed.serve("/appcast.xml", appcast(item("1.0.0", "")));
    // A first check that succeeds gives the service a status to go back to; starting from idle, a
    // restore would look the same as a reset.
    service.checkNow();
    ASSERT_TRUE(checkSettles());
    ASSERT_EQ(service.status(), UpdateStatus::upToDate);

    feed.hang("/appcast.xml");
    service.checkNow();
    // The second request is the one that hangs. It travels over the real network, so the test
    // waits for it to arrive before moving the fake clock.
    ASSERT_TRUE(waitFor([this] { return feed.requestCount("/appcast.xml") == 2; }));
    // 19 seconds must change nothing and one more must end the wait, which pins the limit at
    // exactly 20.
    scheduler.advance(19s);
    EXPECT_EQ(service.status(), UpdateStatus::checking);
    scheduler.advance(1s);
    EXPECT_EQ(service.status(), UpdateStatus::upToDate);

    // The updater itself gives up on the feed later and says so.
    scheduler.advance(host::UpdaterPlugin::kFeedTimeout);
    // The updater keeps its own, separate timeout. The clock was moved by its full length on top
    // of the 20 seconds, so it has surely passed; the end of the request may still need the event
    // loop.
    ASSERT_TRUE(waitFor([this] { return !updater->isChecking(); }));
    EXPECT_EQ(prompts->shown.back(), "error The update feed did not answer in time.");
}

TEST_F(UpdateFeedTest, OnlyTheFeedsOwnAuthorityAndHttpsAreTrusted) {
    feed.serve("/appcast.xml", appcast(item("1.0.0", "")));
    UpdateService other;
    // The default configuration does not know the double's authority, so the TLS handshake has to
    // fail.
    auto systemTrust = makeUpdater(QSslConfiguration::defaultConfiguration());
    // Without a messenger this service keeps its status to itself and does not touch the host's
    // menu.
    other.initialize(systemTrust, nullptr, QString::fromStdString(feed.url() + "/appcast.xml"));
    other.checkNow();
    ASSERT_TRUE(waitFor([&] { return !systemTrust->isChecking(); }));
    scheduler.runUntilIdle();
    // No earlier check gave a result, so the failure leaves the status at idle.
    EXPECT_EQ(other.status(), UpdateStatus::idle);
    ASSERT_FALSE(prompts->shown.empty());
    // rfind from position 0 tests for a prefix. The rest of the message is the network layer's own
    // text, which can differ between systems.
    EXPECT_EQ(prompts->shown.back().rfind("error The update feed failed: ", 0), 0u) << prompts->shown.back();

    // A plain http address is rejected when it is set, before any request could go out.
    EXPECT_THROW(systemTrust->setFeedUrl(QStringLiteral("http://127.0.0.1/appcast.xml")), std::invalid_argument);
}

TEST_F(UpdateFeedTest, ScheduledChecksRunEveryFourHoursWithoutAnyWindow) {
    feed.serve("/appcast.xml", appcast(item("1.2.0", "")));
    // One second short of the interval there must be no request, which also shows that starting up
    // does not check by itself.
    scheduler.advance(UpdateService::kScheduledCheckInterval - 1s);
    EXPECT_EQ(feed.requestCount("/appcast.xml"), 0);
    scheduler.advance(1s);
    ASSERT_TRUE(checkSettles());
    EXPECT_EQ(feed.requestCount("/appcast.xml"), 1);
    EXPECT_EQ(service.status(), UpdateStatus::available);
    // The newer version shows only in the status: a scheduled check asks the user nothing, though
    // checkNow would make an offer for the same feed.
    EXPECT_TRUE(prompts->shown.empty());
    // One more full interval gives exactly one more request, so the timer repeats and does not
    // fire just once.
    scheduler.advance(UpdateService::kScheduledCheckInterval);
    ASSERT_TRUE(checkSettles());
    EXPECT_EQ(feed.requestCount("/appcast.xml"), 2);
}
