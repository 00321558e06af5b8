// The Settings tab through synthetic clicks and typing: the general page over the session, the
// history on the test's SQLite file and a scripted updater; the account page over the session
// on the real service.
#include "app/dashboard_tabs/tabs_fixture.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/round_button.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/repositories/local_transcription_repository.h"
#include "app/utils/snackbar_utils.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view/dashboard/tabs/settings/settings_view.h"
#include "app/view/dashboard/tabs/settings/tabs/account/account_view.h"
#include "app/view/dashboard/tabs/settings/tabs/general/general_view.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/language_selection_dialog.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/permissions/permissions_controller.h"
#include "app/view_model/services/update_service.h"
#include "engine/colors.h"
#include "engine/overlay.h"
#include "support/drain_events.h"
#include "support/mains/main_setup.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <nlohmann/json.hpp>

// The service logs one line per request, so tests can tell which writes went out.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice",
               .backendArgs = vesk::test::defaultBackendArgs({"--log-requests"}));

using namespace vesk;
using namespace vesk::test;
using engine::UpdateItem;
using Kind = engine::UpdaterReport::Kind;

namespace {

// A null root and a missing child both give an empty string, so a comparison with the expected
// text fails instead of crashing.
QString textOf(const QWidget* root, const char* name) {
    auto* text = root ? root->findChild<VeskText*>(QString::fromLatin1(name)) : nullptr;
    return text ? text->text() : QString();
}

// Records what the service asks of the updater and plays its reports.
class ScriptedUpdater final : public engine::Updater {
public:
    // Tests compare this with a reading taken just before a click, so checks made earlier do not
    // disturb the result.
    int checks = 0;
    void setFeedUrl(const QString&) override {}
    void setScheduledCheckInterval(std::chrono::seconds) override {}
    // There is one listener slot: a second registration replaces the first, the id is 1 each time,
    // and removeListener clears the slot whatever id it gets.
    int addListener(Listener l) override {
        listener = std::move(l);
        return 1;
    }
    void removeListener(int) override { listener = nullptr; }
    void checkForUpdates() override { ++checks; }
    // The listener runs inside this call, and a report sent with no listener registered is
    // dropped. The last field of the report stays empty, even for Kind::Error.
    void send(Kind kind, std::optional<UpdateItem> item = std::nullopt) {
        if (listener) listener(engine::UpdaterReport{kind, std::move(item), std::nullopt});
    }
    Listener listener;
};

// The host's login item, refusing a change when told (as a desktop without a writable
// autostart folder does), and the permission checks the controller makes at first.
struct HostPermissions {
    // The items handler below captures this struct's address, so the struct has to stay where it
    // was built for as long as the host can call it. The fixture constructs it in place.
    engine::MethodChannel items, accessibility, microphone;
    bool enabled = false;
    bool refuses = false;

    explicit HostPermissions(engine::BinaryMessenger& host)
        : items(host, QStringLiteral("login_items")), accessibility(host, QStringLiteral("accessibility_settings")),
          microphone(host, QStringLiteral("microphone_settings")) {
        items.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResponder r) {
            if (call.method == "isLoginItemEnabled") return r.success(enabled);
            if (call.method == "enableLoginItem" || call.method == "disableLoginItem") {
                // The refusal answers before enabled is touched, so a later isLoginItemEnabled
                // still reports the old state.
                if (refuses) return r.error("FAIL", "the autostart folder is not writable");
                // Both method names share this branch: enableLoginItem makes the comparison true,
                // disableLoginItem makes it false.
                enabled = call.method == "enableLoginItem";
                return r.success();
            }
            r.notImplemented();
        });
        // Accessibility reads as not granted and the microphone as granted. Other calls on these
        // two channels get notImplemented, so a new check in the controller needs its answer added
        // here.
        accessibility.setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResponder r) {
            if (call.method == "checkAccessibilityStatus") return r.success(false);
            r.notImplemented();
        });
        microphone.setMethodCallHandler([](const engine::MethodCall& call, engine::MethodResponder r) {
            if (call.method == "microphoneAuthorizationStatus") return r.success(std::string("granted"));
            if (call.method == "checkMicrophoneStatus") return r.success(true);
            r.notImplemented();
        });
    }
};

// open() signs in a new account and builds the controllers on that session; showSettings() then
// builds the view over them and can be called again to get a new view on the same account. The
// view receives raw pointers to the controllers, so window and controllers have to be torn down in
// that order.
class SettingsTabTest : public TabsFixture {
protected:
    std::unique_ptr<TranscriptionController> history;
    std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
    std::unique_ptr<UpdateService> updates;
    HostPermissions hostPermissions{host};
    std::unique_ptr<PermissionsController> permissions;
    SettingsView* view = nullptr;

    void SetUp() override {
        TabsFixture::SetUp();
        referenceFolder = QStringLiteral("app/settings_tab/reference/");
        // Any route other than the tab is resolved by the application's own Routes, which lets the
        // sign-out test arrive at Routes::authView.
        otherRoutes = [](const engine::RouteSettings& s) { return Routes::generateInstantRoute(s); };
    }
    void TearDown() override {
        // The global navigator key lets go of the navigator before the base fixture takes its part
        // down. The controllers are reset only after that, since the view was given raw pointers
        // to them.
        navigatorKey().attach(nullptr);
        TabsFixture::TearDown();
        permissions.reset();
        history.reset();
        updates.reset();
    }

    // A new account and the tab over it, on its page `page`.
    void open(const char* tag, int page = 0) {
        // A test may call open() several times. The old window goes first because its view points
        // at the controllers, and permissions goes before signIn() because it was built on the
        // previous session's raw pointer.
        window.reset();
        permissions.reset();
        signIn(tag);
        permissions = std::make_unique<PermissionsController>(session.get());
        // The scheduler is driven by hand, so each poll has to run its due work for the
        // controller's first checks to proceed. A failed ASSERT here returns from open() only; the
        // calling test carries on with whatever was built.
        ASSERT_TRUE(waitFor([&] {
            scheduler.runUntilIdle();
            return permissions->isLoginItemSyncing();
        }));
        // The user id is looked up at each call instead of being stored, and is an empty string
        // once the session is gone.
        history = std::make_unique<TranscriptionController>(
            [this] { return session ? session->user().uid.value_or(QString()) : QString(); }, database.get());
        // On a second open() this assignment destroys the previous service before initialize()
        // hooks up the new one. The order matters because the updater keeps a single listener, and
        // a late removeListener would clear the new one.
        updates = std::make_unique<UpdateService>();
        updates->initialize(updater, nullptr, QStringLiteral("https://updates.example.test/appcast.xml"));
        showSettings(page);
    }
    void showSettings(int page = 0) {
        SettingsServices services;
        services.session = session.get();
        services.transcriptions = history.get();
        services.updates = updates.get();
        services.permissions = permissions.get();
        services.urls = UrlLauncherUtils(urls);
        // The services are captured by value, so the builder does not depend on this function's
        // locals. The raw pointer in view refers to the newest view only; one kept from before a
        // second call is stale.
        view = showTab<SettingsView>([services] { return new SettingsView(services); });
        navigatorKey().attach(navigator);
        view->select(page);
        settleMotion();
    }
    // Both accessors give null while the other page is shown. Call them again after a page switch
    // instead of keeping the pointer, because the page left behind is destroyed.
    [[nodiscard]] SettingsGeneralView* general() const { return qobject_cast<SettingsGeneralView*>(view->page()); }
    [[nodiscard]] AccountView* account() const { return qobject_cast<AccountView*>(view->page()); }

    // The stored profile's column on the service.
    [[nodiscard]] std::string column(const char* name) const {
        // The value is read straight from the database as text, so a boolean column compares as
        // "t" or "f". When the query yields no value the result is "<null>", which a failing
        // expectation can print.
        return vesk::testing::BackendEnvironment::shared()
            .cluster()
            .query("vesk", std::string("SELECT ") + name + " FROM public.users WHERE id = '" + uid.toStdString() + "'")
            .value_or("<null>");
    }
    [[nodiscard]] QString toast() const {
        // Toasts already scheduled for deletion are destroyed first, so the search below cannot
        // return the message of one that is on its way out. An empty result means that no toast is
        // showing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* t : navigator->overlay()->findChildren<VeskToast*>())
            if (!t->isHidden()) return t->message();
        return {};
    }
    // Answers the open confirmation dialog through its real buttons and waits for it to go. If no
    // dialog opened, the ASSERT leaves this helper only, and the test goes on to its own checks.
    void confirm(bool yes) {
        ASSERT_TRUE(openedDialog());
        click(inDialog(yes ? "veskConfirmButton" : "veskConfirmCancel"));
        dialogGone();
    }
};

// --- General page

TEST_F(SettingsTabTest, UpdateRowFollowsTheServiceAndItsButtonActsOrIsDisabled) {
    open("Updates");
    // The three items cover the naming fallbacks: the first field wins and gives "v2.1", the
    // second is used when the first is empty and gives "v305", and with both empty the text names
    // no version. The third field is the package link that the Download button opens.
    const UpdateItem named{"2.1", "210", "https://example.test/v.tar.gz", ""};
    const UpdateItem bare{"", "", "", ""};
    const UpdateItem buildOnly{"", "305", "", "https://example.test/notes"};
    const QColor teal(0xFF034F46), grey(0xFF757575), green(0xFF34C759), orange(0xFFFF9800);
    struct Row {
        const char* what;
        std::function<void()> drive;
        const char* description;
        const char* button;
        QColor color;
        bool enabled;
    };
    // The rows run in order on one service and depend on it remembering the last item.
    // UpdateDownloaded and Error carry no item of their own, so "v2.1 is ready" comes from the row
    // before, and the second installer error is disabled because the remembered item has no link.
    // Reordering rows changes what they should show.
    const std::vector<Row> rows{
        {"idle", [] {}, "Keep Vesk up to date for the best experience", "Check for Updates", teal, true},
        {"checking", [&] { updater->send(Kind::CheckStarted); }, "Checking for updates...", "Checking...", grey, false},
        {"up to date", [&] { updater->send(Kind::NoUpdate); }, "You are on the latest version", "Check for Updates",
         teal, true},
        {"available, display version", [&] { updater->send(Kind::UpdateAvailable, named); },
         "v2.1 is available. Click to view details and install", "Update Now", teal, true},
        {"downloaded", [&] { updater->send(Kind::UpdateDownloaded); },
         "v2.1 is ready. Click to install and relaunch", "Install & Relaunch", green, true},
        {"installer error with a package", [&] { updater->send(Kind::Error); },
         "Auto-install failed. Download and install manually", "Download", orange, true},
        {"available, no version", [&] { updater->send(Kind::UpdateAvailable, bare); },
         "A new version is available. Click to view details and install", "Update Now", teal, true},
        {"downloaded, no version", [&] { updater->send(Kind::UpdateDownloaded); },
         "Update ready. Click to install and relaunch", "Install & Relaunch", green, true},
        {"installer error without a link", [&] { updater->send(Kind::Error); },
         "Auto-install failed. Download and install manually", "Download", orange, false},
        {"available, build version only", [&] { updater->send(Kind::UpdateAvailable, buildOnly); },
         "v305 is available. Click to view details and install", "Update Now", teal, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.drive();
        // Whatever the report queued for the page has to run before its texts, colours and enabled
        // state are read.
        drainEvents();
        SettingsGeneralView* page = general();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->updateDescription()->text(), QString::fromUtf8(row.description));
        EXPECT_EQ(page->updateButton().label->text(), QString::fromUtf8(row.button));
        EXPECT_EQ(page->updateButton().label->color(), row.color);
        // rgb() leaves out the alpha, so a disabled button whose content is merely more
        // transparent still matches. The label above is compared with its alpha included.
        EXPECT_EQ(page->updateButton().button->contentColor().rgb(), row.color.rgb()) << "dimmed, not recoloured, when disabled";
        EXPECT_EQ(page->updateButton().button->isEnabled(), row.enabled);
    }

    // A downloaded update's press asks the updater, whose own window offers the kept package.
    updater->send(Kind::UpdateDownloaded, named);
    // The table ended on the build-only item, so this announces the named one again before the
    // download report that follows.
    updater->send(Kind::UpdateAvailable, named);
    updater->send(Kind::UpdateDownloaded);
    drainEvents();
    ASSERT_EQ(updates->status(), UpdateStatus::downloaded);
    const int before = updater->checks;
    click(general()->updateButton().button);
    EXPECT_EQ(updater->checks, before + 1);
    // The scripted updater only counts the request and sends no CheckStarted, so this text comes
    // from the press itself.
    EXPECT_EQ(general()->updateDescription()->text(), QStringLiteral("Checking for updates..."));

    // The installer's failure with a package offers it in the browser.
    updater->send(Kind::UpdateAvailable, named);
    updater->send(Kind::Error);
    drainEvents();
    click(general()->updateButton().button);
    ASSERT_TRUE(waitFor([&] { return !urls->opened.empty(); }));
    EXPECT_EQ(urls->opened.back(), QUrl(QStringLiteral("https://example.test/v.tar.gz")));
    // The count has not moved since the earlier press: the Download button opens the link without
    // asking the updater for another check.
    EXPECT_EQ(updater->checks, before + 1);
}

TEST_F(SettingsTabTest, LaunchAtLoginWritesTheLoginItemAndTheProfileAndFollowsTheSystem) {
    open("Login");
    GlassToggle* toggle = general()->launchToggle();
    ASSERT_FALSE(toggle->value());
    click(toggle);
    // The profile write goes to the real service and finishes later, so the column is polled. Once
    // it has arrived, the host's state and the toggle are checked against it.
    ASSERT_TRUE(waitFor([&] { return column("launch_at_login") == "t"; }));
    EXPECT_TRUE(hostPermissions.enabled);
    EXPECT_TRUE(toggle->value());
    click(toggle);
    ASSERT_TRUE(waitFor([&] { return column("launch_at_login") == "f"; }));
    EXPECT_FALSE(hostPermissions.enabled);
    EXPECT_FALSE(toggle->value());

    // A login item the system refuses: the choice shows until the next look at the system.
    hostPermissions.refuses = true;
    // This click leaves the three places disagreeing: the profile and the toggle say on, while the
    // host's login item stays off.
    click(toggle);
    ASSERT_TRUE(waitFor([&] { return column("launch_at_login") == "t"; }));
    EXPECT_TRUE(toggle->value());
    EXPECT_FALSE(hostPermissions.enabled);
    // Moving the clock by one sync interval triggers the next look at the system. The host still
    // reports off, so both the toggle and the stored column have to return to off.
    scheduler.advance(PermissionsController::kLoginItemSync);
    EXPECT_TRUE(waitFor([&] {
        scheduler.runUntilIdle();
        return column("launch_at_login") == "f" && !toggle->value();
    })) << column("launch_at_login");
}

TEST_F(SettingsTabTest, LanguageButtonNamesTheStoredCodeAndBothDialogsOpenOverTheirBarrier) {
    open("Language");
    struct Row {
        const char* code;
        const char* flag;
        const char* name;
    };
    // "auto" has an entry of its own, while "xx" stands for a code the application does not know
    // and falls back to the English flag and name.
    for (const Row& row : {Row{"de", "🇩🇪", "German"}, Row{"auto", "✨", "Auto Detect"}, Row{"xx", "🇺🇸", "English"}}) {
        SCOPED_TRACE(row.code);
        finish(session->updateLanguage(QString::fromLatin1(row.code)));
        drainEvents();
        EXPECT_EQ(general()->languageButton().leading->text(), QString::fromUtf8(row.flag));
        EXPECT_EQ(general()->languageButton().label->text(), QString::fromUtf8(row.name));
    }

    // Both dialogs are expected to dim the page with black at 40 percent opacity, so one colour
    // serves for the two checks.
    const QColor barrier = engine::colors::withOpacity(Qt::black, 0.4);
    click(general()->hotKeyButton().button);
    ASSERT_TRUE(openedDialog());
    EXPECT_TRUE(qobject_cast<HotKeyBindingDialog*>(dialog()->content()));
    EXPECT_EQ(dialog()->barrierColor(), barrier);
    key(dialog(), Qt::Key_Escape);
    dialogGone();
    ASSERT_TRUE(dialogClosing());

    click(general()->languageButton().button);
    ASSERT_TRUE(openedDialog());
    auto* languages = qobject_cast<LanguageSelectionDialog*>(dialog()->content());
    ASSERT_TRUE(languages);
    EXPECT_EQ(dialog()->barrierColor(), barrier);
    // A choice in the dialog reaches the button behind it.
    for (LanguageRow* row : languages->rows())
        if (row->code() == QLatin1String("fr")) click(row);
    dialogGone();
    // The dialog closed on the choice alone, with no confirming button. The label is read after
    // the stored column has changed.
    ASSERT_TRUE(waitFor([&] { return column("preferred_language") == "fr"; }));
    EXPECT_EQ(general()->languageButton().label->text(), QStringLiteral("French"));
}

TEST_F(SettingsTabTest, DeleteAllRemovesTheUsersRowsAndAudioOnlyWhenConfirmed) {
    open("History");
    const LocalTranscriptionRepository repository(*database);
    std::vector<QString> audio;
    for (int i = 0; i < 50; ++i) {
        // Each pass writes the same source name again; the row keeps the path that persist()
        // returns, and that path is what the later file count looks at.
        const QString source = folder.filePath(QStringLiteral("veskvoice_recording.m4a"));
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        TranscriptionModel row;
        row.durationSeconds = 2;
        row.transcribedText = QStringLiteral("row %1").arg(i);
        row.userId = uid;
        // The timestamps are one second apart, which gives the fifty rows a definite order in
        // time.
        row.timestamp = DateTime::fromSecondsSinceEpoch(1'700'000'000 + i);
        row.audioPath = *finish(DictationAudioStore::persist(source));
        audio.push_back(*row.audioPath);
        finish(repository.add(row));
    }
    // This row belongs to another user and has no audio. It makes the table 51 rows before the
    // deletion, and it is the one row that has to survive.
    TranscriptionModel other;
    other.transcribedText = QStringLiteral("someone else's");
    other.userId = QStringLiteral("another-user");
    other.timestamp = DateTime::fromSecondsSinceEpoch(1'700'000'000);
    finish(repository.add(other));
    finish(history->fetchTranscriptions(true));
    // The controller holds the first 20 of the user's 50 rows. Deleting only what is loaded would
    // leave 30 behind, so the counts below look at the table and the files, not at this list.
    ASSERT_EQ(history->transcriptions().data->size(), 20u);

    // Counts the rows of all users, which is how the other user's row shows up in the result.
    const auto rows = [&] { return scalar("SELECT COUNT(*) FROM transcriptions"); };
    const auto filesLeft = [&] {
        int n = 0;
        // The bool from exists() adds one for each file still on disk.
        for (const QString& path : audio) n += QFileInfo::exists(path);
        return n;
    };
    // Cancel, then the dim clicked, then Escape: nothing goes.
    for (const char* how : {"cancel", "outside", "escape"}) {
        SCOPED_TRACE(how);
        click(general()->deleteAllButton().button);
        ASSERT_TRUE(openedDialog());
        EXPECT_EQ(textOf(dialog(), "veskConfirmTitle"), QStringLiteral("Delete All Transcripts?"));
        if (how == std::string("cancel")) click(inDialog("veskConfirmCancel"));
        else if (how == std::string("outside")) click(dialog(), QPointF(5, 5));
        else key(dialog(), Qt::Key_Escape);
        dialogGone();
        scheduler.runUntilIdle();
        ASSERT_TRUE(dialogClosing());
        // All three ways out must leave the 51 rows, the 50 files and the 20 loaded entries as
        // they were.
        EXPECT_EQ(rows(), 51);
        EXPECT_EQ(filesLeft(), 50);
        EXPECT_EQ(history->transcriptions().data->size(), 20u);
    }

    click(general()->deleteAllButton().button);
    confirm(true);
    // Rows and files are polled together because the deletion runs after the dialog has closed.
    // The remaining 1 is the other user's row.
    ASSERT_TRUE(waitFor([&] { return rows() == 1 && filesLeft() == 0; })) << rows() << " " << filesLeft();
    EXPECT_TRUE(history->transcriptions().data->empty());
    EXPECT_EQ(toast(), QString()) << "no toast follows";
}

// --- Account page

TEST_F(SettingsTabTest, NameFieldsShowTheSplitNameAndSaveOnceASecondAfterTheLastEdit) {
    // Each step: a field ('f' or 'l') typed into (a leading "-" erases the field first), then
    // the clock moved; 'g' leaves for the General page, 's' signs out.
    struct Step {
        char what;
        const char* text;
        int thenMs;
    };
    struct Row {
        const char* what;
        const char* stored;
        const char* shownFirst;
        const char* shownLast;
        std::vector<Step> steps;
        const char* saved; // the service's name afterwards
        int writes;        // PATCHes of the profile
    };
    // The save waits for one quiet second, counted from the last edit in either field. In "fast
    // typing" the letters land at 0, 300, 600 and 900 ms, so one write goes out at 1900 ms. In
    // "unchanged" the field reads "Ad" for only 300 ms before it is "Ada" again, so the save finds
    // nothing to write.
    const std::vector<Row> rows{
        {"three words", "Mary Ann Evans", "Mary", "Ann Evans", {}, "Mary Ann Evans", 0},
        {"one word", "Plato", "Plato", "", {}, "Plato", 0},
        {"first then last within a second: both kept",
         "Ada Lovelace",
         "Ada",
         "Lovelace",
         {{'f', "-Grace", 500}, {'l', "-Hopper", 1000}},
         "Grace Hopper",
         1},
        {"fast typing saves once",
         "Ada Lovelace",
         "Ada",
         "Lovelace",
         {{'l', "-K", 300}, {'l', "i", 300}, {'l', "n", 300}, {'l', "g", 1000}},
         "Ada King",
         1},
        {"an unchanged result writes nothing",
         "Ada Lovelace",
         "Ada",
         "Lovelace",
         {{'f', "-Ad", 300}, {'f', "a", 1000}},
         "Ada Lovelace",
         0},
        {"an edit just before leaving the page is saved",
         "Ada Lovelace",
         "Ada",
         "Lovelace",
         {{'l', "-Byron", 500}, {'g', "", 0}},
         "Ada Byron",
         1},
        {"an edit just before signing out is saved for the account",
         "Ada Lovelace",
         "Ada",
         "Lovelace",
         {{'l', "-Byron", 500}, {'s', "", 0}},
         "Ada Byron",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new account, so neither a stored name nor a pending change from the row
        // before can affect it.
        open("Names");
        // The name is stored before the page is built, because the fields are filled from the
        // profile when the account page is made.
        finish(session->updateName(QString::fromUtf8(row.stored)));
        showSettings(1);
        ASSERT_TRUE(account());
        EXPECT_EQ(account()->firstNameField()->text(), QString::fromUtf8(row.shownFirst));
        EXPECT_EQ(account()->lastNameField()->text(), QString::fromUtf8(row.shownLast));
        // Taken after updateName(), so that the setup's own PATCH is not counted among the row's
        // writes.
        const std::size_t mark = logMark();
        for (const Step& step : row.steps) {
            if (step.what == 'g') {
                // The first entry is the General page. Switching destroys the account page 500 ms
                // after the edit, halfway through its delay, so the edit has to be written on
                // leaving.
                click(view->entries()[0]);
            } else if (step.what == 's') {
                click(account()->signOutButton());
                confirm(true);
                ASSERT_TRUE(waitFor([&] { return !session->hasSession(); }));
            } else {
                CustomTextField* field =
                    step.what == 'f' ? account()->firstNameField() : account()->lastNameField();
                QString text = QString::fromUtf8(step.text);
                if (text.startsWith(QLatin1Char('-'))) {
                    // Without the leading "-" the text is added to what the field holds, which is
                    // how "K", "i", "n" and "g" build up "King".
                    erase(field->lineEdit());
                    text = text.mid(1);
                }
                typeInto(field, text);
            }
            scheduler.advance(std::chrono::milliseconds(step.thenMs));
        }
        // Two more seconds run past any delay still open, so a save that fires twice would show in
        // the write count.
        scheduler.advance(2s);
        const std::string saved = row.saved;
        if (!row.steps.empty() && row.steps.back().what == 's') {
            // The write races the sign-out: the row has it, or it waits for the account's next
            // sign-in here.
            const auto kept = [&] {
                // With exceptions switched off, malformed JSON gives a discarded value, which the
                // is_object() test then rejects. The contains() checks come before each lookup, so
                // a missing key makes this false.
                const auto pending =
                    nlohmann::json::parse(stored("user_pending_changes").value_or("{}"), nullptr, false);
                return pending.is_object() && pending.contains(uid.toStdString())
                       && pending[uid.toStdString()].contains("name")
                       && pending[uid.toStdString()]["name"]["value"] == saved;
            };
            EXPECT_TRUE(waitFor([&] { return column("name") == saved || kept(); }, 3000)) << column("name");
            // The checks below need a signed-in session, and which side of the race wins decides
            // whether a PATCH was logged, so this row ends here.
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return column("name") == saved && requests(mark, "PATCH /rest/v1/users") == row.writes; },
                            3000))
            << column("name") << " after " << requests(mark, "PATCH /rest/v1/users") << " writes";
        if (row.steps.empty() || row.steps.back().what != 's')
            EXPECT_EQ(session->user().name.value_or(QString()), QString::fromUtf8(row.saved));
    }
}

TEST_F(SettingsTabTest, CopyButtonsPutTheValueOnTheClipboardWithTheirToast) {
    open("Copies", 1);
    struct Row {
        const char* what;
        QAbstractButton* press;
        QString value;
        const char* toast;
    };
    const QString email = session->user().email.value_or(QString());
    ASSERT_FALSE(email.isEmpty());
    EXPECT_EQ(account()->emailValue()->text(), email);
    EXPECT_EQ(account()->emailValue()->toolTip(), email);
    EXPECT_EQ(account()->userIdValue()->text(), uid);
    for (const Row& row : {Row{"email text", account()->emailValue(), email, "Email copied to clipboard"},
                           Row{"email button", account()->copyEmailButton(), email, "Email copied to clipboard"},
                           Row{"id text", account()->userIdValue(), uid, "User ID copied to clipboard"},
                           Row{"id button", account()->copyUserIdButton(), uid, "User ID copied to clipboard"}}) {
        SCOPED_TRACE(row.what);
        // Two rows in a sequence copy the same value. Resetting the clipboard keeps a button that
        // does nothing from passing on what the previous row left there.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click(row.press);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), row.value);
        EXPECT_EQ(toast(), QString::fromLatin1(row.toast));
    }

    // Wide or narrow (the id cut short), a value keeps 8 px from its button's glass as drawn,
    // the focus ring included; the layer's outermost pixel is only the ring's soft edge.
    for (const int width : {1120, 820}) {
        window->resize(width, 760);
        drainEvents();
        for (const auto& [value, button] :
             {std::pair<QWidget*, GlassButton*>{account()->emailValue(), account()->copyEmailButton()},
              {account()->userIdValue(), account()->copyUserIdButton()}}) {
            // The layer is trimmed by one pixel on each side to drop the ring's soft edge before
            // measuring.
            const QRect glass = button->glassLayer()->layer()->geometry().marginsRemoved(QMargins(1, 1, 1, 1));
            // QRect::right() is the last column inside the rectangle, so one is added to get the
            // edge. A value at x 100 and 200 wide has right() 299 and its edge at 300, so the
            // glass may start at 308 or later.
            EXPECT_GE(glass.left() - (value->geometry().right() + 1), 8) << width;
        }
    }
}

TEST_F(SettingsTabTest, SignOutAsksFirstAndReachesSignInEvenWithTheServiceDown) {
    open("SignOut", 1);
    // The first pass leaves through the Cancel button and the second through Escape; both must
    // keep the session and stay on the tab.
    for (const bool dismiss : {false, true}) {
        click(account()->signOutButton());
        ASSERT_TRUE(openedDialog());
        EXPECT_EQ(textOf(dialog(), "veskConfirmMessage"), QStringLiteral("Are you sure you want to sign out?"));
        if (dismiss) key(dialog(), Qt::Key_Escape);
        else click(inDialog("veskConfirmCancel"));
        dialogGone();
        scheduler.runUntilIdle();
        EXPECT_TRUE(session->hasSession());
        EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("tab"));
    }

    backend().kill();
    click(account()->signOutButton());
    confirm(true);
    // The outcome is stored instead of asserted at once, because a failed ASSERT would leave the
    // test before restart() and the tests after it would find the service down.
    const bool reached = waitFor([&] {
        scheduler.runUntilIdle();
        return navigator->currentRouteName() == QLatin1String(Routes::authView);
    });
    backend().restart();
    ASSERT_TRUE(reached) << navigator->currentRouteName().toStdString();
    EXPECT_FALSE(session->hasSession());
    // A depth of 1 means that the sign-in route replaced the tab, so there is no signed-in page
    // underneath to go back to.
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(SettingsTabTest, SwitchingPagesKeepsTheChoiceForTheViewsLife) {
    open("Entries");
    EXPECT_EQ(view->selectedIndex(), 0) << "General first";
    EXPECT_TRUE(general());
    EXPECT_TRUE(view->entries()[0]->isSelected());
    click(view->entries()[1]);
    EXPECT_EQ(view->selectedIndex(), 1);
    EXPECT_TRUE(account());
    EXPECT_FALSE(view->entries()[0]->isSelected());
    // The General page is deleted on the switch, not hidden, so edits still waiting on a page have
    // to be dealt with as it goes.
    EXPECT_EQ(view->findChildren<SettingsGeneralView*>().size(), 0) << "the page not chosen does not exist";
}

// --- Renders

TEST_F(SettingsTabTest, Renders) {
    open("Render");
    // A fixed name and language keep the rendered pages the same from run to run.
    finish(session->updateName(QStringLiteral("Ada Lovelace")));
    finish(session->updateLanguage(QStringLiteral("de")));
    expectRender(QStringLiteral("settings_general_idle"));
    // The states below build on each other as in the update row test: this item supplies the
    // version for the downloaded image and the package link for the installer error.
    updater->send(Kind::UpdateAvailable, UpdateItem{"2.1", "210", "https://example.test/v.tar.gz", ""});
    updater->send(Kind::UpdateDownloaded);
    expectRender(QStringLiteral("settings_general_downloaded"));
    updater->send(Kind::Error);
    expectRender(QStringLiteral("settings_general_installer_error"));
    updater->send(Kind::CheckStarted);
    expectRender(QStringLiteral("settings_general_checking"));
    updater->send(Kind::NoUpdate);
    expectRender(QStringLiteral("settings_tab"), true);
    // The account's address and id as every run has them, on a page made after they changed.
    UserModel shown = session->user();
    shown.email = QStringLiteral("ada.lovelace@example.test");
    shown.uid = QStringLiteral("6f1c2a9e-4b7d-4e0a-9c35-2d8e1f7a5b60");
    finish(session->updateSessionLocally(shown));
    view->select(1);
    expectRender(QStringLiteral("settings_account"), true);
}

} // namespace
