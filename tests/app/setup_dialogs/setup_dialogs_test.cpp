// The dictation-key and language dialogs over a real session: window keys with their keysyms,
// the host's modifier-key events on the real messenger, the profile on the real service.
#include "app/auth/auth_test_harness.h"
#include "support/drain_events.h"
#include "support/hot_keys_double.h"
#include "support/log_capture.h"
#include "support/reference_image.h"
#include "support/widget_events.h"

#include "app/config/components/custom_text_field.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_toggle.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/database/app_database.h"
#include "app/repositories/auth_service.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/auth/setup_kit.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/hotkey_binding_dialog.h"
#include "app/view/dashboard/tabs/settings/tabs/general/widgets/language_selection_dialog.h"
#include "app/view_model/controllers/dictation/hot_key_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/modifier_key_service.h"
#include "contract/voice_languages.h"
#include "engine/async.h"
#include "engine/event_channel.h"
#include "engine/fonts.h"
#include "engine/hardware_keyboard.h"
#include "engine/navigator.h"
#include "engine/overlay.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <set>

#include "support/mains/main_setup.h"

// Checks how a key press or a clicked row becomes a stored profile column, and what the user reads
// when that write fails. The fixture signs up an account, builds a session and a hot key
// controller on it and puts a navigator in a small window. A test then opens a dialog as a route,
// sends it clicks and keys, and compares up to three places: the dialog, the session's user and
// the row in the database. Animations and toasts are moved on by hand through the scheduler, while
// server writes finish in their own time and are waited for with settleUntil. TearDown takes
// things down in a fixed order, because the dialogs hold plain pointers to the session and the
// controller.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

using namespace vesk;
using namespace std::chrono_literals;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::HotKeyCode;
using vesk::test::finish;

namespace {

constexpr const char* kPassword = "correct horse 1";
// X keysyms of the keys the tests press.
constexpr quint32 kAltR = 0xffea, kShiftL = 0xffe1, kShiftR = 0xffe2, kCapsLock = 0xffe5;

class SetupDialogsTest : public test::LibraryFixture {
public:
    // Declared before the database and so destroyed after it: db.sqlite lies in this folder.
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    // Holds a plain pointer to the database, so it must stay declared below it and die first.
    std::unique_ptr<SessionController> session;
    QString uid;
    std::unique_ptr<QWidget> window{new QWidget};
    // Handed the window as its parent but deleted by hand in TearDown, before the window goes.
    engine::Navigator* navigator = nullptr;
    // The host's end of the channel: the test plays the host and sends the events itself.
    engine::EventChannel hostKeys{host, QStringLiteral("com.veskvoice/modifier_key_events")};
    // Filled when the library starts to listen and emptied when it cancels, so an empty sink means
    // that nobody hears the host's keys.
    std::optional<engine::EventSink> hostSink;
    // Shared with the controller, so a test can read which keys are held at the moment.
    std::shared_ptr<test::HotKeysDouble> hotKeys = std::make_shared<test::HotKeysDouble>();
    std::unique_ptr<HotKeyController> controller;

    void SetUp() override {
        // The display fonts, as the host registers them; Inter comes from the system.
        static const int fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
        AppDatabase::Options options;
        // Both paths are callbacks into this fixture's own temporary folder, so each test starts
        // on a database file of its own.
        options.databasePath = [this] { return folder.filePath("db.sqlite"); };
        options.temporaryFolder = [this] { return std::optional<QString>(folder.path()); };
        database = std::make_unique<AppDatabase>(options);
        // Set before the library starts and before the controller is built, so that a listen from
        // either finds a handler.
        hostKeys.setStreamHandler(
            [this](const EncodableValue&, engine::EventSink sink) -> std::optional<engine::MethodResult> {
                hostSink = sink;
                return std::nullopt;
            },
            [this](const EncodableValue&) { hostSink.reset(); });

        startLibrary();
        // Each test gets an account of its own, so the row it reads or freezes by uid is touched
        // by no other test.
        const AuthResponse r = finish(SupabaseService::instance().authService().createAccountWithEmail(
            "Keys", test::uniqueEmail("keys"), QString::fromLatin1(kPassword)));
        // A failed assertion leaves SetUp at once, yet gtest still runs TearDown. That works
        // because the navigator starts as null and the unique pointers may be empty.
        ASSERT_TRUE(r.session);
        uid = r.user->id();
        session = std::make_unique<SessionController>(database.get());
        // The session loads asynchronously; hasSession is worth asking only once that has ended.
        finish(awaitLoaded(session->loaded()));
        ASSERT_TRUE(session->hasSession());
        // Only the hot keys are a double. The modifier service is the process-wide instance, which
        // is why TearDown has to dispose it.
        controller = std::make_unique<HotKeyController>(hotKeys, ModifierKeyService::instance(), scheduler);

        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(760, 680);
        // Whatever name is asked for gets a blank page without a transition, so the dashboard
        // route below is just an empty ground for the dialogs.
        navigator = new engine::Navigator(
            [](const engine::RouteSettings& s) {
                return new engine::Route(s, new QWidget, engine::RouteTransition::Instant);
            },
            window.get());
        navigator->resize(window->size());
        window->show();
        navigator->pushNamed(QStringLiteral("dashboard_view"));
        // Code that looks the navigator up through this key must find the one of this test;
        // TearDown detaches it before the delete.
        navigatorKey().attach(navigator);
        window->activateWindow();
        // Qt reports a focus widget only in an active window, and the tests compare
        // QApplication::focusWidget().
        QApplication::setActiveWindow(window.get());
    }

    // The order matters. The key is detached before its navigator dies, and the navigator is
    // deleted before the window, which would otherwise delete its child first and leave this
    // pointer dangling. The dialogs go with them, ahead of the controller and the session they
    // point to. The modifier service is disposed after the controller that was built on it, and
    // the last run of the scheduler lets work still queued finish.
    void TearDown() override {
        navigatorKey().attach(nullptr);
        delete navigator;
        window.reset();
        controller.reset();
        ModifierKeyService::instance().dispose();
        scheduler.runUntilIdle();
    }

    // Turns the future into a task that finish() can run, dropping its bool. The future is taken
    // by value so that it lives in the coroutine's frame across the wait.
    static QCoro::Task<void> awaitLoaded(engine::Future<bool> loaded) { co_await loaded; }

    // Past the dialog's entrance or exit and any light of its cap.
    void settle() {
        // Deferred deletes have to be named in the next call: without a type, sendPostedEvents can
        // leave them queued and closed widgets would still be found.
        scheduler.advance(300ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Shows the dialog that make builds and returns it once its entrance is over. The result is
    // null when the top page is no VeskDialog or holds another type of content, so callers assert
    // it before use.
    template <class Dialog>
    Dialog* open(std::function<Dialog*()> make) {
        // The wait on the dialog runs detached, so the test goes on while the dialog is up. The
        // lambda captures nothing on purpose: its closure is a temporary that dies after this
        // statement, whereas parameters are kept in the coroutine's frame.
        engine::fireAndForget(
            [](QWidget* context, std::function<Dialog*()> build) -> QCoro::Task<void> {
                auto shown = showVeskDialog(
                    context, [build](QWidget*) -> QWidget* { return build(); }, QColor(0, 0, 0, 89));
                (void)co_await shown;
            }(navigator, std::move(make)),
            "test dialog");
        // First the queued work that pushes the route, then the clock for its entrance.
        scheduler.runUntilIdle();
        settle();
        auto* page = qobject_cast<VeskDialog*>(navigator->currentRoute()->page());
        return page ? qobject_cast<Dialog*>(page->content()) : nullptr;
    }
    HotKeyBindingDialog* openKeyDialog() {
        return open<HotKeyBindingDialog>([this] { return new HotKeyBindingDialog(session.get(), controller.get()); });
    }
    LanguageSelectionDialog* openLanguageDialog() {
        return open<LanguageSelectionDialog>([this] { return new LanguageSelectionDialog(session.get()); });
    }
    // A dialog in its exit may still be the top page, so a closing one counts as gone. Tests can
    // therefore ask right after a click, without settling first.
    [[nodiscard]] bool dialogShown() const {
        auto* page = qobject_cast<VeskDialog*>(navigator->currentRoute()->page());
        return page && !page->isClosing();
    }

    // Sends one event as the host would, with the type "down" or "up" and the key's stored name.
    // The assertion inside returns from this helper only: the test is marked as failed but its
    // next lines still run.
    void hostKey(const char* type, const char* key) {
        scheduler.runUntilIdle(); // the library's listen reaches the host
        ASSERT_TRUE(hostSink) << "the library listens to the host's keys";
        hostSink->success(EncodableMap{{"type", type}, {"key", key}});
        // The event is worked off before the return, so callers can check its effect on the next
        // line.
        scheduler.runUntilIdle();
    }
    // The keysym carries what Qt's key code lacks: Qt::Key_Shift is the same for both sides, while
    // 0xffe1 is the left and 0xffe2 the right key.
    void tap(int key, quint32 keysym = 0, const QString& text = {}) { test::windowKeyTap(window.get(), key, keysym, text); }

    // Asks the database and not the session, so a match proves that the write arrived. Gives an
    // empty string when the query yields no value.
    [[nodiscard]] std::string storedKey() const {
        return vesk::testing::BackendEnvironment::shared()
            .cluster()
            .query("vesk", "SELECT hot_key_settings->>'dictationShortcut' FROM public.users WHERE id = '"
                               + uid.toStdString() + "'")
            .value_or("");
    }
    [[nodiscard]] std::string storedLanguage() const {
        return vesk::testing::BackendEnvironment::shared()
            .cluster()
            .query("vesk", "SELECT preferred_language FROM public.users WHERE id = '" + uid.toStdString() + "'")
            .value_or("");
    }
    // The message of the first toast that is not hidden, or an empty string when there is none.
    // Pending deletes run first, so that a toast already dismissed is not read again.
    [[nodiscard]] QString toast() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* t : navigator->overlay()->findChildren<VeskToast*>())
            if (!t->isHidden()) return t->message();
        return {};
    }
    // Jumps far enough ahead for the toast on show to run out, then removes its widget.
    void clearToasts() {
        scheduler.advance(7s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    [[nodiscard]] QImage shot() const {
        QCoreApplication::sendPostedEvents(); // the layouts a search changed
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        // The window is rendered onto opaque white, so parts it leaves transparent come out the
        // same in each run.
        image.fill(Qt::white);
        window->render(&image);
        return image;
    }
};

void expectMatchesReference(const QImage& rendered, const QString& name) {
    EXPECT_TRUE(test::matchesReferenceImage(rendered, QStringLiteral("app/setup_dialogs/reference/") + name));
}

// --- Key dialog

TEST_F(SetupDialogsTest, RefusedKeysToastByNameWhileRecordingGoesOnThenRightAltIsStored) {
    auto* dialog = openKeyDialog();
    ASSERT_TRUE(dialog);
    // The key a new account starts with; later tests rely on ctrl_right as the value that must
    // survive.
    EXPECT_EQ(dialog->capText(), QStringLiteral("Ctrl Right"));
    test::click(dialog->keyCap());
    ASSERT_TRUE(dialog->isRecording());
    EXPECT_EQ(dialog->capText(), QStringLiteral("PRESS A KEY"));

    // The text is what the key would type, the label is the name the toast has to quote.
    struct Row {
        const char* what;
        int key;
        quint32 keysym;
        const char* text;
        const char* label;
    } refused[] = {
        {"a letter", Qt::Key_A, 0x61, "a", "A"},
        {"a digit", Qt::Key_7, 0x37, "7", "7"},
        {"Page Up, not blocked but not supported", Qt::Key_PageUp, 0xff55, "", "PAGE UP"},
        {"Caps Lock", Qt::Key_CapsLock, kCapsLock, "", "CAPS LOCK"},
        {"Escape, which would close the dialog", Qt::Key_Escape, 0xff1b, "", "ESCAPE"},
        {"Tab, which would move the focus", Qt::Key_Tab, 0xff09, "\t", "TAB"},
        {"Space", Qt::Key_Space, 0x20, " ", "SPACE"},
        {"F13, past the supported F-keys", Qt::Key_F13, 0xffca, "", "F13"},
    };
    // A refusal does not end the recording, so the single click above serves all rows.
    for (const Row& r : refused) {
        SCOPED_TRACE(r.what);
        // Remembered before the tap: Tab would normally move the focus and Escape would close the
        // dialog. An unchanged focus and an open dialog show that the recording swallowed both.
        QWidget* focused = QApplication::focusWidget();
        tap(r.key, r.keysym, QString::fromLatin1(r.text));
        EXPECT_EQ(toast(), QStringLiteral("Key '%1' is not allowed. Use a modifier or function key.")
                               .arg(QString::fromLatin1(r.label)));
        EXPECT_TRUE(dialog->isRecording());
        EXPECT_TRUE(dialogShown());
        EXPECT_EQ(QApplication::focusWidget(), focused);
        // Without this the next row could read the toast of the row before.
        clearToasts();
    }

    // Qt reports plain Alt; the keysym 0xffea is what makes it alt_right.
    tap(Qt::Key_Alt, kAltR);
    // Recording ends with the key itself, while the write is still on its way; hence the wait that
    // follows.
    EXPECT_FALSE(dialog->isRecording());
    ASSERT_TRUE(test::settleUntil([&] { return storedKey() == "alt_right"; })) << storedKey();
    EXPECT_EQ(session->user().hotKeySettings.dictationShortcut, QStringLiteral("alt_right"));
    settle();
    EXPECT_EQ(dialog->capText(), QStringLiteral("Alt Right"));
    // A stored key is shown by the cap alone, with no toast.
    EXPECT_EQ(toast(), QString());
}

// All rows run on one account, each in a new dialog. No row stores the value of the one before it,
// so the wait for the stored key cannot be met by an old value.
TEST_F(SetupDialogsTest, SupportedKeysFromEitherSourceAreStored) {
    // The stored name and the cap's text are two forms of one key: cmd_left in the database reads
    // "Super Left" on the cap.
    struct Row {
        const char* what;
        std::function<void(SetupDialogsTest&)> press;
        const char* stored;
        const char* cap;
    } rows[] = {
        {"F1", [](SetupDialogsTest& t) { t.tap(Qt::Key_F1, 0xffbe); }, "f1", "F1"},
        {"F12", [](SetupDialogsTest& t) { t.tap(Qt::Key_F12, 0xffc9); }, "f12", "F12"},
        {"left Shift in the window", [](SetupDialogsTest& t) { t.tap(Qt::Key_Shift, kShiftL); }, "shift_left",
         "Shift Left"},
        {"volume up", [](SetupDialogsTest& t) { t.tap(Qt::Key_VolumeUp, 0x1008FF13); }, "volume_up", "Vol Up"},
        {"fn from the host, on its press", [](SetupDialogsTest& t) { t.hostKey("down", "fn"); }, "fn", "Fn / Globe"},
        {"a host name, stored as it came", [](SetupDialogsTest& t) { t.hostKey("down", "cmd_left"); }, "cmd_left",
         "Super Left"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto* dialog = openKeyDialog();
        ASSERT_TRUE(dialog);
        test::click(dialog->keyCap());
        ASSERT_TRUE(dialog->isRecording());
        r.press(*this);
        EXPECT_FALSE(dialog->isRecording());
        ASSERT_TRUE(test::settleUntil([&] { return storedKey() == r.stored; })) << storedKey();
        settle();
        EXPECT_EQ(dialog->capText(), QString::fromUtf8(r.cap));
        // Storing a key leaves the dialog open, so it is closed and its exit run out before the
        // next row opens its own.
        EXPECT_TRUE(closeVeskDialog(dialog));
        settle();
    }
}

TEST_F(SetupDialogsTest, ReleasesRepeatsAndHostKeyUpsDoNotCountAndIdleKeysPassThrough) {
    auto* dialog = openKeyDialog();
    ASSERT_TRUE(dialog);
    // Idle: nothing is taken, Escape reaches the dialog.
    QKeyEvent idle(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    // Dispatched straight to the keyboard instead of through the window, because only this way can
    // the test read whether a handler took the event.
    EXPECT_FALSE(engine::HardwareKeyboard::instance().dispatch(idle));

    test::click(dialog->keyCap());
    // F3 and F4 lie within the supported F1 to F12, so only the kind of event can be the reason
    // they are passed over: the first is a release, the second carries the auto-repeat flag.
    test::windowKey(window.get(), QEvent::KeyRelease, Qt::Key_F3, 0xffc0);
    test::windowKey(window.get(), QEvent::KeyPress, Qt::Key_F4, 0xffc1, {}, true);
    hostKey("up", "alt_left");
    EXPECT_TRUE(dialog->isRecording());
    EXPECT_EQ(toast(), QString());
    EXPECT_EQ(session->user().hotKeySettings.dictationShortcut, QStringLiteral("ctrl_right"));

    // A modifier held in the window arrives from both sources: the first stores, the second finds recording off.
    LogCapture log;
    test::windowKey(window.get(), QEvent::KeyPress, Qt::Key_Shift, kShiftR);
    // The same key once more, now from the host. The window's press has already ended the
    // recording, so this one must store nothing.
    hostKey("down", "shift_right");
    ASSERT_TRUE(test::settleUntil([&] { return storedKey() == "shift_right"; }));
    settle();
    const std::string out = log.take();
    // Either source may come first, and each has a log line of its own. Both lines are counted
    // together and the sum must be one.
    std::size_t stores = 0;
    for (const char* line : {"HotKeyBindingDialog: Recorded key -> ", "HotKeyBindingDialog: Selected modifier key -> "})
        for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++stores;
    EXPECT_EQ(stores, 1u) << out;
    EXPECT_EQ(out.find("Native modifier key detected"), std::string::npos) << "the raw listener was gone";

    // Escape closes an idle dialog again.
    tap(Qt::Key_Escape, 0xff1b);
    EXPECT_FALSE(dialogShown());
}

TEST_F(SetupDialogsTest, ClosingWhileRecordingKeepsTheKeyAndGivesTheKeysBack) {
    controller->updateHotKeys(session->user().hotKeySettings); // ctrl_right, through the host's events
    // Goes past the pause that follows a key change, so that the pause cannot be what keeps the
    // controller idle below.
    scheduler.advance(HotKeyController::kKeyChangeCooldown);
    auto* dialog = openKeyDialog();
    ASSERT_TRUE(dialog);
    test::click(dialog->keyCap());
    hostKey("up", "ctrl_right"); // a release while recording: neither stored nor dictation
    EXPECT_EQ(controller->mode(), RecordingMode::idle);
    // No settle after this click: the exit must still be running when F7 arrives, a key the
    // recording would otherwise accept.
    test::click(dialog->closeButton());
    tap(Qt::Key_F7, 0xffc4); // during its exit the dialog records nothing more
    settle();
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(session->user().hotKeySettings.dictationShortcut, QStringLiteral("ctrl_right"));
    EXPECT_EQ(storedKey(), "ctrl_right");

    hostKey("down", "ctrl_right");
    EXPECT_EQ(controller->mode(), RecordingMode::recording) << "the host's events reach the key logic again";
    // Lets the key go, so the test does not end with the dictation key held.
    hostKey("up", "ctrl_right");
}

TEST_F(SetupDialogsTest, AGrabbedKeyIsLetGoWhileRecordingSoItCanBeRecordedAgain) {
    HotKeySettings f5;
    f5.dictationShortcut = QStringLiteral("f5");
    // The session gets the key first, then the controller, so that the dialog and the key logic
    // start from the same setting.
    finish(session->updateHotKeySettings(f5));
    controller->updateHotKeys(f5);
    // A function key is taken as a system-wide hot key, unlike ctrl_right, which the controller
    // follows through the host's events.
    ASSERT_EQ(hotKeys->keys(), std::vector<HotKeyCode>{HotKeyCode::F5});

    auto* dialog = openKeyDialog();
    ASSERT_TRUE(dialog);
    test::click(dialog->keyCap());
    // Starting to record lets go of the grab. While it held, F5 would go to the hot key and never
    // reach the window.
    EXPECT_TRUE(hotKeys->keys().empty());
    test::click(dialog->keyCap()); // a second click suspends nothing more
    tap(Qt::Key_F5, 0xffc2);
    // Exactly one F5, although the cap was clicked twice: the grab is put back once.
    EXPECT_EQ(hotKeys->keys(), std::vector<HotKeyCode>{HotKeyCode::F5}) << "taken again once recording ends";
    ASSERT_TRUE(test::settleUntil([&] { return toast().isEmpty() && storedKey() == "f5"; }));
}

// Covers the path where the choice counts on this device but the account cannot be written yet.
TEST_F(SetupDialogsTest, AFailedAccountWriteSaysTheKeyIsKeptAndSavedWhenTheConnectionIsBack) {
    // Keeps writes to this account's row from going through until the end of the test, while
    // storedKey can still read it.
    vesk::testing::FrozenUserRow frozen(vesk::testing::BackendEnvironment::shared().cluster(), uid.toStdString());
    auto* dialog = openKeyDialog();
    ASSERT_TRUE(dialog);
    LogCapture log;
    test::click(dialog->keyCap());
    tap(Qt::Key_F9, 0xffc6);
    ASSERT_TRUE(test::settleUntil([&] { return !toast().isEmpty(); }));
    // The server's error is for the log; the user reads what happened.
    EXPECT_EQ(toast(), QStringLiteral("Your dictation key is set. Vesk will save it to your account when the "
                                      "connection is back."));
    EXPECT_NE(log.take().find("HotKeyBindingDialog: Update failed -> "), std::string::npos);
    // toast() gives only the text, so the widget is looked up again for its type: info, not an
    // error.
    auto* shown = navigator->overlay()->findChild<VeskToast*>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type(), SnackbarType::info);
    EXPECT_FALSE(toast().contains(QStringLiteral("not allowed"))) << toast().toStdString();
    // The places now differ by design: the session holds f9, its pending set names the column
    // still to be written, and the database keeps ctrl_right.
    EXPECT_EQ(session->user().hotKeySettings.dictationShortcut, QStringLiteral("f9"));
    EXPECT_EQ(session->pendingColumns(), std::set<QString>{QStringLiteral("hot_key_settings")}) << "kept to be saved";
    EXPECT_EQ(storedKey(), "ctrl_right");
    settle();
    EXPECT_EQ(dialog->capText(), QStringLiteral("F9"));
}

TEST_F(SetupDialogsTest, KeyDialogRenders) {
    auto* dialog = openKeyDialog();
    ASSERT_TRUE(dialog);
    expectMatchesReference(shot(), QStringLiteral("hotkey_dialog_idle"));
    test::click(dialog->keyCap());
    // Lets the cap's light finish, or the image would depend on the frame it was taken at.
    settle();
    expectMatchesReference(shot(), QStringLiteral("hotkey_dialog_recording"));
}

// --- Language dialog

TEST_F(SetupDialogsTest, SearchKeepsLanguagesByNameOrCodeInAnyCase) {
    // Each row names a search and one code that must be among the results; how many results there
    // are is counted below.
    struct Row {
        const char* search;
        const char* mustHold;
    } rows[] = {{"de", "de"}, {"DE", "de"}, {"germ", "de"}, {"", "en"}};
    // The expected count comes from a second, plain matching over all languages, on lower-cased
    // names and codes. The empty search matches everything, since each string contains the empty
    // one, so the whole list has to be kept.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.search);
        const auto kept = LanguageSelectionDialog::filter(QString::fromLatin1(r.search));
        const QString needle = QString::fromLatin1(r.search).toLower();
        std::size_t expected = 0;
        for (const contract::VoiceLanguage& l : contract::voiceLanguages()) {
            const bool match = QString::fromUtf8(l.name).toLower().contains(needle)
                               || QString::fromLatin1(l.code).toLower().contains(needle);
            expected += match;
        }
        EXPECT_EQ(kept.size(), expected);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const contract::VoiceLanguage* l) {
            return QLatin1String(l->code) == QLatin1String(r.mustHold);
        }));
    }
    // By name only, with its code elsewhere: Dutch is "nl".
    const auto dutch = LanguageSelectionDialog::filter(QStringLiteral("dUtCh"));
    // One result only, which shows that the match came from the name: the letters do not occur in
    // the code.
    ASSERT_EQ(dutch.size(), 1u);
    EXPECT_STREQ(dutch.front()->code, "nl");

    auto* dialog = openLanguageDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->rows().size(), contract::voiceLanguages().size());
    // The field takes the same path as filter(): "De" typed here must leave as many rows as "de"
    // asked directly, and at once.
    dialog->searchField()->setText(QStringLiteral("De"));
    EXPECT_EQ(dialog->rows().size(), LanguageSelectionDialog::filter(QStringLiteral("de")).size());
}

TEST_F(SetupDialogsTest, TheSwitchStoresAutoOrEnglishAndTheDialogStaysOpen) {
    auto* dialog = openLanguageDialog();
    ASSERT_TRUE(dialog);
    // A new account starts on auto-detect, with the list dimmed behind the switch.
    EXPECT_TRUE(dialog->autoDetectToggle()->value());
    EXPECT_TRUE(dialog->isListDimmed());

    test::click(dialog->autoDetectToggle());
    // Switching off needs a definite language, and that is English.
    ASSERT_TRUE(test::settleUntil([&] { return storedLanguage() == "en"; }));
    EXPECT_TRUE(dialogShown());
    EXPECT_FALSE(dialog->autoDetectToggle()->value());
    EXPECT_FALSE(dialog->isListDimmed());
    // Read only after the write, so the rows show the new choice.
    const auto rows = dialog->rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front()->code(), QStringLiteral("en"));
    EXPECT_TRUE(rows.front()->isChosen());
    // The first row being chosen is not enough; no other may be marked beside it.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](LanguageRow* r) { return r->isChosen(); }), 1);

    test::click(dialog->autoDetectToggle());
    ASSERT_TRUE(test::settleUntil([&] { return storedLanguage() == "auto"; }));
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(dialog->isListDimmed());
}

TEST_F(SetupDialogsTest, ARowStoresItsLanguageAndCloses) {
    // Starts from French, so the first pass is a real change and the second picks the language
    // already set.
    finish(session->updateLanguage(QStringLiteral("fr")));
    for (const char* code : {"de", "de"}) { // the chosen one again still stores and closes
        SCOPED_TRACE(code);
        auto* dialog = openLanguageDialog();
        ASSERT_TRUE(dialog);
        dialog->searchField()->setText(QStringLiteral("german"));
        const auto rows = dialog->rows();
        ASSERT_EQ(rows.size(), 1u);
        test::click(rows.front());
        // The dialog closes with the click and does not wait for the server, which is asked only
        // afterwards.
        EXPECT_FALSE(dialogShown());
        ASSERT_TRUE(test::settleUntil([&] { return storedLanguage() == code; }));
        // Lets the exit end before the next pass opens a dialog on the same navigator.
        settle();
    }
    EXPECT_EQ(session->user().preferredLanguage, QStringLiteral("de"));
}

TEST_F(SetupDialogsTest, ASearchWithoutMatchesQuotesItAsPlainText) {
    auto* dialog = openLanguageDialog();
    ASSERT_TRUE(dialog);
    // Holds a tag and an open bracket: shown as rich text the tag would vanish, and read as a
    // regular expression the bracket would be an error.
    dialog->searchField()->setText(QStringLiteral("<b>("));
    EXPECT_TRUE(dialog->rows().empty());
    ASSERT_TRUE(dialog->emptyMessage());
    // isVisibleTo asks about the view's own state within the dialog, whatever its ancestors do.
    EXPECT_TRUE(dialog->emptyView()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->emptyMessage()->text(), QStringLiteral("We couldn't find any languages\nmatching \"<b>(\""));
    expectMatchesReference(shot(), QStringLiteral("language_dialog_empty"));
    // Clearing the search has to bring back the full list and take the message away again.
    dialog->searchField()->setText(QString());
    EXPECT_EQ(dialog->rows().size(), contract::voiceLanguages().size());
    EXPECT_FALSE(dialog->emptyView()->isVisibleTo(dialog));
}

TEST_F(SetupDialogsTest, AFailedLanguageWriteSaysTheChoiceIsKeptAndSavedWhenTheConnectionIsBack) {
    // Must come before the freeze, since this write has to succeed: "en" is the value the database
    // should still hold at the end.
    finish(session->updateLanguage(QStringLiteral("en")));
    vesk::testing::FrozenUserRow frozen(vesk::testing::BackendEnvironment::shared().cluster(), uid.toStdString());
    auto* dialog = openLanguageDialog();
    ASSERT_TRUE(dialog);
    dialog->searchField()->setText(QStringLiteral("italian"));
    ASSERT_EQ(dialog->rows().size(), 1u);
    LogCapture log;
    test::click(dialog->rows().front());
    ASSERT_TRUE(test::settleUntil([&] { return !toast().isEmpty(); }));
    EXPECT_EQ(navigator->overlay()->findChild<VeskToast*>()->type(), SnackbarType::info);
    EXPECT_EQ(toast(),
              QStringLiteral("Your language is set. Vesk will save it to your account when the connection is back."));
    EXPECT_NE(log.take().find("LanguageSelectionDialog: Update failed -> "), std::string::npos);
    EXPECT_EQ(session->user().preferredLanguage, QStringLiteral("it"));
    EXPECT_EQ(session->pendingColumns(), std::set<QString>{QStringLiteral("preferred_language")}) << "kept to be saved";
    EXPECT_EQ(storedLanguage(), "en");
}

TEST_F(SetupDialogsTest, TheSetupsLanguagePillOpensTheDialogAndFollowsTheSession) {
    // Sits on the blank page under the dialog and outlives it, so its text can be watched while
    // the dialog opens and closes.
    auto* pill = new SetupLanguagePill(session.get(), navigator->currentRoute()->page());
    pill->show();
    EXPECT_EQ(pill->text(), QStringLiteral("Auto-detect"));
    // The pill opens the dialog itself, so the waiting that open() does is repeated here.
    test::click(pill);
    scheduler.runUntilIdle();
    settle();
    auto* page = qobject_cast<VeskDialog*>(navigator->currentRoute()->page());
    ASSERT_TRUE(page);
    // 0.35 of 255 is 89.25, hence an alpha of 89.
    EXPECT_EQ(page->barrierColor(), QColor(0, 0, 0, 89)) << "black at 35 %";
    auto* dialog = qobject_cast<LanguageSelectionDialog*>(page->content());
    ASSERT_TRUE(dialog);
    test::click(dialog->autoDetectToggle());
    // The dialog is still open here: the pill changes with the session and not with the closing.
    ASSERT_TRUE(test::settleUntil([&] { return pill->text() == QStringLiteral("English"); }));
    dialog->searchField()->setText(QStringLiteral("de"));
    auto rows = dialog->rows();
    // "de" can match more than one language by name, so the row is picked by its code.
    auto german = std::find_if(rows.begin(), rows.end(), [](LanguageRow* r) { return r->code() == "de"; });
    ASSERT_NE(german, rows.end());
    test::click(*german);
    EXPECT_FALSE(dialogShown());
    ASSERT_TRUE(test::settleUntil([&] { return pill->text() == QStringLiteral("German"); }));
    ASSERT_TRUE(test::settleUntil([&] { return storedLanguage() == "de"; }));
    settle();
}

TEST_F(SetupDialogsTest, ARowShowsToAReaderOnlyWhileItIsInTheListsView) {
    // A definite language keeps the list undimmed, as the switch test shows.
    finish(session->updateLanguage(QStringLiteral("en")));
    auto* dialog = openLanguageDialog();
    ASSERT_TRUE(dialog);
    // Positions are compared below, so the layout must have run.
    test::drainEvents();
    QScrollArea* list = dialog->list();
    auto rows = dialog->rows();
    ASSERT_GT(rows.size(), 20u);
    // The test speaks of first, last and thirtieth row by their place on screen, so they are
    // sorted by it.
    std::sort(rows.begin(), rows.end(), [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    // The row's rectangle in the viewport's coordinates. Touching the view is enough: a row 40 px
    // high with its top at -30 still shows 10 px and counts, at -40 it no longer does.
    const auto inView = [&](const LanguageRow* row) {
        return list->viewport()->rect().intersects(QRect(row->mapTo(list->viewport(), QPoint(0, 0)), row->size()));
    };
    // A row without an accessible interface counts as not showing, as does one flagged invisible
    // or offscreen.
    const auto showing = [](LanguageRow* row) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row);
        return face && !face->state().invisible && !face->state().offscreen;
    };
    // Every row's showing state is its place in the view; a handful show at a time.
    const auto expectShowingFollowsTheView = [&](const char* when) {
        SCOPED_TRACE(when);
        std::size_t shown = 0;
        for (LanguageRow* row : rows) {
            EXPECT_EQ(showing(row), inView(row)) << row->code().toStdString();
            shown += showing(row) ? 1 : 0;
        }
        // The comparison alone would also hold with no row in view or with all of them; the bounds
        // rule both out.
        EXPECT_GT(shown, 0u);
        EXPECT_LT(shown, 15u);
    };
    expectShowingFollowsTheView("opened");
    EXPECT_TRUE(showing(rows.front()));
    EXPECT_FALSE(showing(rows.back()));

    // The arrows walk the list and the view follows the focus.
    test::focusByKeyboard(rows.front());
    // The focus widget is asked anew for each press, since the press before has moved it. Thirty
    // steps from row 0 end on row 30.
    for (int i = 0; i < 30; ++i) test::key(QApplication::focusWidget(), Qt::Key_Down);
    test::drainEvents();
    ASSERT_EQ(QApplication::focusWidget(), rows[30]);
    EXPECT_TRUE(showing(rows[30]));
    EXPECT_FALSE(showing(rows.front()));
    expectShowingFollowsTheView("after the arrows");

    // Scrolled to the end by the pointer.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // The scroll's effects have to be worked off before a row's place and state are read.
    test::drainEvents();
    EXPECT_TRUE(showing(rows.back()));
    EXPECT_FALSE(showing(rows[30]));
    expectShowingFollowsTheView("scrolled to the end");
}

TEST_F(SetupDialogsTest, LanguageDialogRenders) {
    auto* dialog = openLanguageDialog();
    ASSERT_TRUE(dialog);
    expectMatchesReference(shot(), QStringLiteral("language_dialog_auto"));
    // Closed before the language changes, so the second image shows a dialog that was opened with
    // German already chosen.
    closeVeskDialog(dialog);
    settle();
    finish(session->updateLanguage(QStringLiteral("de")));
    dialog = openLanguageDialog();
    ASSERT_TRUE(dialog);
    // Narrows the list to a few rows with the chosen one, German, among them.
    dialog->searchField()->setText(QStringLiteral("ge"));
    expectMatchesReference(shot(), QStringLiteral("language_dialog_chosen"));
}

} // namespace
