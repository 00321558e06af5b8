// The tray item on the headless desktop: the menu as the user sees it while the library stores
// the user and the updater reports, and what each command reaches (the library, the window,
// the pill's paste).
#include "tray_fixture.h"

#include "host/dictation/dictation_overlay_controller.h"
#include "platform/headless/headless_platform.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>

using namespace std::chrono_literals;
using namespace vesk;
using test::describe;
using test::findAction;
using Lines = std::vector<std::string>;

namespace {

// Two ordinary languages and two awkward ones: a name with "&" and no flag, and a code with a
// space in it, from which no link can be made.
const char* kLanguages = R"([{"name":"English","code":"en","flag":"🇬🇧"},{"name":"Deutsch","code":"de","flag":"🇩🇪"},)"
                         R"({"name":"Rhythm & Blues","code":"rb"},{"name":"Broken","code":"x y","flag":"🚫"}])";

} // namespace

// One menu is taken through a sequence of stored values and update reports, so each expectation
// builds on the steps before it.
TEST(MenuBarItem, TheMenuFollowsTheStoredUserAndTheUpdater) {
    platform::HeadlessPlatform platform;
    test::TrayFixture tray(platform);
    ASSERT_NE(tray.menu(), nullptr);
    const auto& items = platform.statusArea().items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.front()->menu(), tray.menu());
    EXPECT_EQ(items.front()->toolTip(), QStringLiteral("VeskVoice – Voice Dictation"));
    EXPECT_FALSE(items.front()->icon().isNull());

    // Two separators stand side by side because the counters and the paste item, which belong
    // between them, are hidden and give no line.
    const Lines atStart = {"VeskVoice (off)",
                           "---",
                           "---",
                           "Preferred Language >",
                           "---",
                           "Dashboard",
                           "Transcribe File…",
                           "Check for Updates...",
                           "---",
                           "Quit VeskVoice\tCtrl+Q"};
    EXPECT_EQ(describe(tray.menu()), atStart) << "counters and the paste item start hidden";
    EXPECT_EQ(describe(tray.host.menuBarItem()->languageMenu()), Lines{"[x] ✨ Auto Detect"});

    tray.store("available_languages", kLanguages);
    // 630 seconds are 10.5 minutes and show as "10m": from ten minutes on the fraction is dropped
    // here. The words have no thousands separator. The code "de" is matched against the stored
    // languages to place the tick.
    tray.store("user_data",
               R"({"uid":"u1","lifetime":{"totalWords":1234,"savedSeconds":630},"preferredLanguage":"de"})");
    tray.host.channels()->menu().showLastTranscriptionItem();
    // The version goes into the label behind a "v", and the entry is ticked while an update is
    // waiting.
    tray.call("update_status", "updateAvailable", engine::EncodableMap{{"version", "1.2"}});
    EXPECT_EQ(describe(tray.menu()),
              (Lines{"VeskVoice (off)", "---", "✦  1234 words dictated (off)", "✦  10m saved (off)",
                     "Paste Previous Transcript", "---", "Preferred Language >", "---", "Dashboard", "Transcribe File…",
                     "[x] ↑ Update Available (v1.2)", "---", "Quit VeskVoice\tCtrl+Q"}));
    // Names are shown as they are: "&" stays, a missing flag leaves the leading space.
    EXPECT_EQ(describe(tray.host.menuBarItem()->languageMenu()),
              (Lines{"✨ Auto Detect", "---", "🇬🇧 English", "[x] 🇩🇪 Deutsch", " Rhythm & Blues", "🚫 Broken"}));

    // A count of zero hides its line instead of showing "0 words". 6 seconds are 0.1 minutes,
    // shown with one decimal. This user has no preferred language at all.
    tray.store("user_data", R"({"uid":"u1","lifetime":{"totalWords":0,"savedSeconds":6}})");
    tray.call("update_status", "updateDownloaded");
    Lines counters = describe(tray.menu());
    // Only the lines down to the separator after the paste item matter here; the rest was compared
    // above.
    counters.resize(5);
    EXPECT_EQ(counters, (Lines{"VeskVoice (off)", "---", "✦  0.1m saved (off)", "Paste Previous Transcript", "---"}));
    EXPECT_NE(findAction(tray.menu(), "↑ Restart to Update"), nullptr);
    EXPECT_TRUE(findAction(tray.host.menuBarItem()->languageMenu(), "🇩🇪 Deutsch")->isChecked())
        << "a user without a language leaves the tick";
    // The entry gets its first label back without a tick, and the version sent along does not
    // appear in it.
    tray.call("update_status", "upToDate", engine::EncodableMap{{"version", "9"}});
    EXPECT_FALSE(findAction(tray.menu(), "Check for Updates...")->isChecked());
    // A build without an update feed offers no check that could only fail.
    tray.call("update_status", "updatesUnavailable");
    const Lines shown = describe(tray.menu());
    // Counted in the visible lines, because findAction() also finds hidden entries.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Check for Updates..."), 0);
    EXPECT_EQ(shown.back(), "Quit VeskVoice\tCtrl+Q");
}

TEST(MenuBarItem, OtherChangesKeepTheLanguageEntriesAndTheModelKeepsTheirTick) {
    platform::HeadlessPlatform platform;
    test::TrayFixture tray(platform);
    ASSERT_NE(tray.menu(), nullptr);
    tray.store("available_languages", kLanguages);
    tray.store("user_data", R"({"uid":"u1","lifetime":{"totalWords":5,"savedSeconds":60},"preferredLanguage":"de"})");
    // The menu and entry pointers are kept across the next updates, so the test can tell an entry
    // that was left alone from one built anew with the same text.
    QMenu* languages = tray.host.menuBarItem()->languageMenu();
    QAction* german = findAction(languages, "🇩🇪 Deutsch");
    ASSERT_NE(german, nullptr);

    // Other counters, same language. If this rebuilt the language menu, the pointer compared below
    // would differ, and an entry could vanish while the user has the menu open.
    tray.store("user_data", R"({"uid":"u1","lifetime":{"totalWords":9,"savedSeconds":90},"preferredLanguage":"de"})");
    tray.host.channels()->menu().showLastTranscriptionItem();
    EXPECT_EQ(findAction(languages, "🇩🇪 Deutsch"), german) << "counters and the paste item leave the entries alone";
    // Choosing the ticked entry again: the menu unticks it, the model keeps the tick there.
    german->trigger();
    tray.settle();
    // Entry 3 follows Auto Detect, the separator and English.
    EXPECT_EQ(describe(languages).at(3), "[x] 🇩🇪 Deutsch");
}

TEST(MenuBarItem, CommandsReachTheLibraryTheWindowAndTheHooks) {
    platform::HeadlessPlatform platform;
    test::TrayFixture tray(platform);
    ASSERT_NE(tray.menu(), nullptr);
    tray.store("available_languages", kLanguages);
    // No user is stored in this test, so the tick can only come from the choices made below.
    QMenu* languages = tray.host.menuBarItem()->languageMenu();

    findAction(languages, "🇩🇪 Deutsch")->trigger();
    tray.settle();
    EXPECT_EQ(describe(languages).at(3), "[x] 🇩🇪 Deutsch") << "the tick moves at once";
    findAction(languages, "✨ Auto Detect")->trigger();
    tray.settle();
    // A code that makes no link moves the tick and sends nothing.
    findAction(languages, "🚫 Broken")->trigger();
    tray.settle();
    EXPECT_EQ(describe(languages).back(), "[x] 🚫 Broken");
    findAction(tray.menu(), "Dashboard")->trigger();
    tray.settle();
    findAction(tray.menu(), "Check for Updates...")->trigger();
    tray.settle();
    // Five commands were chosen but four calls arrived: the code "x y" left none between
    // "changeLanguage auto" and the dashboard link. The order is that of the clicks.
    EXPECT_EQ(tray.library,
              (Lines{"changeLanguage de", "changeLanguage auto", "onDeepLink veskvoice://dashboard", "checkUpdates"}));
    EXPECT_TRUE(tray.host.window().isOrderedIn()) << "the dashboard link brings the window forward";

    // Choosing a file belongs to the bridge's file chooser, which connects here.
    int transcribe = 0;
    // The slot runs inside trigger(), so the count can be checked at once, with no settle()
    // between.
    QObject::connect(tray.host.menuBarItem(), &host::MenuBarItem::transcribeFileRequested, [&] { ++transcribe; });
    findAction(tray.menu(), "Transcribe File…")->trigger();
    EXPECT_EQ(transcribe, 1);

    // Quitting ends the event loop (a quit that did nothing would leave the test to its timeout).
    QMetaObject::invokeMethod(
        qApp, [&] { findAction(tray.menu(), "Quit VeskVoice")->trigger(); }, Qt::QueuedConnection);
    // The click is queued because quitting has an effect only on a loop that is already running:
    // it is delivered once exec() has started, and exec() then returns 0.
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST(MenuBarItem, PastePreviousTranscriptAppearsWithTheFirstResultAndPastesItAgain) {
    platform::HeadlessPlatform platform;
    test::TrayFixture tray(platform);
    ASSERT_NE(tray.menu(), nullptr);
    // The user, the accessibility trust and the microphone permission are all in place before the
    // dictation starts.
    tray.store("user_data", R"({"provider":"email","verified":true})");
    platform.permissions().setAccessibilityTrusted(true);
    platform.permissions().setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
    // The item exists from the start and is merely hidden; findAction() finds it all the same.
    EXPECT_EQ(findAction(tray.menu(), "Paste Previous Transcript")->isVisible(), false);
    tray.call("dictation_overlay", "showRecording");
    // The result's text is what brings the item into view, and it is the text pasted again below.
    tray.call("dictation_overlay", "dictationResult", engine::EncodableMap{{"text", "first words"}});
    QAction* paste = findAction(tray.menu(), "Paste Previous Transcript");
    ASSERT_TRUE(paste->isVisible());

    // Through the headless desktop's clipboard and keystroke.
    tray.scheduler.advance(1s);
    // Counted after a full second, so a keystroke caused by the result itself is not taken for the
    // one from the menu.
    const qsizetype posted = platform.pasteKeystroke().posted().size();
    paste->trigger();
    // At 99 ms nothing has been posted; one more millisecond completes the 100 ms and the
    // keystroke follows.
    tray.scheduler.advance(99ms);
    EXPECT_EQ(platform.pasteKeystroke().posted().size(), posted) << "the paste waits a tenth of a second";
    tray.scheduler.advance(1ms);
    tray.settle();
    EXPECT_EQ(platform.pasteKeystroke().posted().size(), posted + 1);
    // The transcript must also be on the clipboard, since a paste keystroke alone carries no text.
    EXPECT_EQ(platform.pasteboard().readAsProgram(), QStringLiteral("first words"));
}

TEST(MenuBarItem, WithoutATrayThereIsNoItemAndTheChannelsStillServe) {
    platform::HeadlessPlatform platform;
    // Must come before the fixture is built, because the host looks for a tray when it starts.
    platform.statusArea().setTrayPresent(false);
    test::TrayFixture tray(platform);
    EXPECT_EQ(tray.host.menuBarItem(), nullptr);
    EXPECT_TRUE(platform.statusArea().items().isEmpty());
    tray.store("user_data", R"({"lifetime":{"totalWords":5,"savedSeconds":60}})");
    tray.call("update_status", "updateAvailable");
    // The menu's model is updated by the same stored values and has its title ready, although no
    // tray item shows it.
    EXPECT_EQ(tray.host.channels()->menu().totalWordsItem().title, QStringLiteral("✦  5 words dictated"));
}

TEST(MenuBarItem, WithoutATrayCtrlQInTheWindowAndARightClickOnTheHoverCardGiveTheMenu) {
    for (const bool trayPresent : {true, false}) {
        SCOPED_TRACE(trayPresent ? "with a tray" : "without a tray");
        platform::HeadlessPlatform platform;
        platform.statusArea().setTrayPresent(trayPresent);
        test::TrayFixture tray(platform);
        // trayMenu() gives the commands in both cases, whereas menuBarItem() is null when there is
        // no tray.
        host::MenuBarItem* commands = tray.host.trayMenu();
        ASSERT_NE(commands, nullptr) << "the menu is built either way";
        EXPECT_EQ(commands->inTray(), trayPresent);
        const Lines lines = describe(commands->menu());
        EXPECT_EQ(lines.back(), "Quit VeskVoice\tCtrl+Q");
        EXPECT_TRUE(tray.host.window().actions().contains(commands->quitAction())) << "Ctrl+Q serves the window";

        // A right click on the pill while no card is open opens nothing; one on the open card
        // (the controller's signal) opens the menu at the pointer unless the tray has it.
        host::DictationOverlayController& overlay = *tray.host.overlay();
        ASSERT_FALSE(overlay.hudModel().isHovering());
        // Goes through the controller, which drops the request while no card is open, with or
        // without a tray.
        overlay.requestHoverCardMenu(QPoint(300, 700));
        EXPECT_FALSE(commands->menu()->isVisible());
        // Emitting the signal directly stands in for a click on an open card and passes by the
        // check that stopped the request above.
        emit overlay.hoverCardMenuRequested(QPoint(300, 700));
        EXPECT_EQ(commands->menu()->isVisible(), !trayPresent) << "with a tray the menu stays in the tray";
        // Hidden before the fixture goes, so that no open popup is left for the next round.
        commands->menu()->hide();
    }

    // A fixture of its own, as quitting ends the event loop and those of the loop above are
    // already gone.
    platform::HeadlessPlatform platform;
    platform.statusArea().setTrayPresent(false);
    test::TrayFixture tray(platform);
    // The window's Ctrl+Q quits as the menu's item does.
    QAction* quit = nullptr;
    // Looked up by its shortcut among the window's own actions, which proves that the key is bound
    // there and not only shown in the menu.
    for (QAction* action : tray.host.window().actions())
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) quit = action;
    ASSERT_NE(quit, nullptr);
    // Queued for the same reason as in the commands test: the quit must meet a running loop.
    QMetaObject::invokeMethod(qApp, [quit] { quit->trigger(); }, Qt::QueuedConnection);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}
