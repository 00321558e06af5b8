// The dashboard inside the root view: the sidebar lights the shown tab and switches tabs, its
// phone-app card stays closed for the dashboard's life, its chips open their dialogs, and each
// tab renders at the window's size with the user's history, words and snippets.
#include "app/auth/auth_test_harness.h"

#include "app/config/components/get_mobile_app_dialog.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_chip.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/help_dialog.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/database/app_database.h"
#include "app/main.h"
#include "app/repositories/auth_service.h"
#include "app/repositories/local_transcription_repository.h"
#include "app/view/dashboard/dashboard_sidebar.h"
#include "app/view/dashboard/dashboard_view.h"
#include "app/view/dashboard/home_view.h"
#include "app/view/dashboard/vocabulary_tab.h"
#include "app/view_model/controllers/dashboard/dictionary_controller.h"
#include "app/view_model/controllers/dashboard/snippets_controller.h"
#include "app/view_model/controllers/session/session_controller.h"

#include "engine/fonts.h"
#include "engine/navigator.h"
#include "engine/ticker.h"
#include "support/drain_events.h"
#include "support/reference_image.h"
#include "support/wait_for.h"
#include "support/widget_events.h"
#include "support/mains/main_setup.h"

// Signs a fresh account up through the service's singleton, lets the test seed the process's
// database, then builds a whole MyApp and puts a dashboard on its navigator. That order matters:
// the seed needs the new uid, and its rows must be stored before the root view reads them. Tests
// reach widgets through the navigator's current route, send them synthetic clicks and keys, and
// move time by hand on the shared scheduler, so an animation ends only when a test advances past
// it. Screens are compared as images after motion and pending layouts have settled.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

#include <QDateTime>

#include <functional>

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;

namespace {

// openDashboard returns a page that belongs to the current route. A later showDashboard replaces
// that route, so a test takes the new pointer from it and leaves the old one alone.
class DashboardTest : public LibraryFixture {
protected:
    std::unique_ptr<MyApp> root;
    // Empty until openDashboard has signed the account up. It is set before the seed runs, so a
    // seed can stamp its rows with it.
    QString uid;

    void SetUp() override {
        // A function-local static registers the fonts once per process, however many tests run.
        static const bool fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
        startLibrary();
    }
    void TearDown() override { root.reset(); }

    // A new account signed in, then (`seed`) what the test puts in the process's database, and
    // the root view showing a dashboard past its first frame.
    DashboardView* openDashboard(const char* tag, const std::function<void()>& seed = {}) {
        // The account is made before MyApp exists, so the root view starts with a session to load
        // instead of passing through a sign-in screen.
        const AuthResponse r = finish(SupabaseService::instance().authService().createAccountWithEmail(
            tag, uniqueEmail(tag), QStringLiteral("correct horse 1")));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(r.session);
        uid = r.user->id();
        if (seed) seed();
        root = std::make_unique<MyApp>(nullptr);
        root->resize(1120, 760);
        root->show();
        // The route is pushed only after the session has loaded, so the dashboard is built for a
        // known user.
        EXPECT_TRUE(waitFor([&] { return root->sessionController()->isLoaded(); }));
        return showDashboard();
    }
    // Also serves to replace a dashboard with a new one: the instant route leaves no transition to
    // wait for, and the pushed page starts with fresh widget state.
    DashboardView* showDashboard() {
        root->navigator()->pushReplacement(
            Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(Routes::dashboardView), {}}));
        // The condition itself runs the scheduler, since work queued on the fake clock would
        // otherwise never move while the test waits. The null check comes first because the route
        // on top may not hold a dashboard.
        EXPECT_TRUE(settleUntil([&] {
            scheduler.runUntilIdle();
            return dashboard() && dashboard()->isDictationConnected();
        }));
        return dashboard();
    }
    // Null while a dialog is on top, because the dialog is then the current route's page. Close it
    // before asking for the dashboard again.
    [[nodiscard]] DashboardView* dashboard() const {
        const engine::Route* route = root->navigator()->currentRoute();
        return route ? qobject_cast<DashboardView*>(route->page()) : nullptr;
    }
    // The dialog's page on top, or null.
    template <class Dialog>
    [[nodiscard]] Dialog* dialogOnTop() {
        // One frame interval beyond the entrance, so that a tick falls at or after its end and not
        // just before it.
        scheduler.advance(VeskDialog::kEnter + engine::AnimationTicker::kFrameInterval);
        const engine::Route* route = root->navigator()->currentRoute();
        return route && route->page() ? route->page()->findChild<Dialog*>() : nullptr;
    }
    void closeDialog() {
        // Escape goes to whatever page is on top, so a dialog must be open when this is called.
        key(root->navigator()->currentRoute()->page(), Qt::Key_Escape);
        scheduler.advance(VeskDialog::kExit + engine::AnimationTicker::kFrameInterval);
    }

    // The window as the host shows it: the engine's view over the window's own opaque surface.
    [[nodiscard]] QImage shot() {
        scheduler.advance(800ms);
        drainEvents(); // the layouts the change asked for
        QImage image(root->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(236, 236, 241));
        // DrawChildren alone leaves out the root's own window background, so the colour filled in
        // above is what shows through translucent glass.
        root->render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    }
    void expectScreen(const QString& name) {
        const QImage image = shot();
        EXPECT_TRUE(matchesReferenceImage(image, QStringLiteral("app/dashboard/reference/") + name));
        // An unset or non-numeric variable reads as 0, so an ordinary run compares and writes
        // nothing to docs/screens.
        if (qEnvironmentVariableIntValue("VESK_UPDATE_REFERENCES") == 1)
            image.save(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/docs/screens/") + name
                       + QStringLiteral(".png"));
    }

    // Counts instead of stopping at the first lit entry, so two lit entries fail a test as surely
    // as none.
    static int litEntries(const DashboardSidebar& sidebar) {
        int lit = 0;
        for (int i = 0; i < DashboardSidebar::kEntries; ++i) lit += sidebar.item(i)->isSelected() ? 1 : 0;
        return lit;
    }
};

} // namespace

TEST(DashboardSidebarText, TheVersionLineNamesTheBuildOnlyWhenThereIsOne) {
    // The build goes in brackets after a known version: "0.1.0" with "42" gives "v0.1.0 (42)".
    // Without a version the line is "..." even when a build is given.
    const struct {
        const char* version;
        const char* build;
        const char* line;
    } cases[] = {{"0.1.0", "", "v0.1.0"}, {"0.1.0", "42", "v0.1.0 (42)"}, {"", "", "..."}, {"", "42", "..."}};
    for (const auto& c : cases)
        EXPECT_EQ(DashboardSidebar::versionLine(QString::fromLatin1(c.version), QString::fromLatin1(c.build)),
                  QString::fromLatin1(c.line))
            << c.version << "/" << c.build;

    // The application version is global to the process, so it is put back for the tests that
    // follow. It must be set before the sidebar is constructed, which takes its line from it.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    DashboardSidebar sidebar(0);
    EXPECT_EQ(sidebar.versionText()->text(), QStringLiteral("v0.1.0")) << "this build has no build number";
    QCoreApplication::setApplicationVersion(saved);
}

TEST_F(DashboardTest, TheSidebarLightsExactlyTheShownTabAndATapOnItCallsAgain) {
    DashboardView* view = openDashboard("Sidebar");
    ASSERT_NE(view, nullptr);
    DashboardSidebar* sidebar = view->sidebar();
    EXPECT_EQ(sidebar->width(), DashboardSidebar::kWidth);
    const char* labels[] = {"Home", "Style Matching", "Dictionary", "Snippets", "Settings"};
    std::vector<int> taps;
    // Listens beside the dashboard's own handling, so the test sees taps that change nothing as
    // well as those that switch tabs.
    QObject::connect(sidebar, &DashboardSidebar::itemSelected, sidebar, [&](int index) { taps.push_back(index); });
    // The walk jumps about instead of going in order, and ends on Home so that the repeated click
    // below lands on the entry already lit.
    for (int i : {2, 4, 1, 3, 0}) {
        click(sidebar->item(i));
        // Lets the fade between the two pages finish before the stack is read.
        scheduler.advance(FadeIndexedStack::kDuration);
        EXPECT_EQ(view->selectedIndex(), i);
        EXPECT_EQ(view->tabStack()->index(), i);
        EXPECT_EQ(view->tabStack()->currentPage(), view->tab(i));
        EXPECT_EQ(litEntries(*sidebar), 1) << i;
        EXPECT_TRUE(sidebar->item(i)->isSelected()) << i;
        EXPECT_EQ(sidebar->item(i)->labelText()->text(), QString::fromLatin1(labels[i]));
        EXPECT_EQ(sidebar->item(i)->labelText()->textStyle().weight, QFont::Bold);
    }
    // The lit entry again: the frame hears it once more and keeps its tab.
    click(sidebar->item(0));
    // Five switches and one repeat give six signals, the last two both 0, while the selected index
    // stays 0.
    EXPECT_EQ(taps, (std::vector<int>{2, 4, 1, 3, 0, 0}));
    EXPECT_EQ(view->selectedIndex(), 0);
    // Every tab was built with the dashboard and is still the same widget.
    for (int i = 0; i < DashboardView::kTabCount; ++i) EXPECT_EQ(view->tab(i)->parentWidget(), view->tabStack());
}

TEST_F(DashboardTest, TheKeyboardsRingLeavesOnceThePointerChoosesAnotherEntry) {
    DashboardView* view = openDashboard("FocusRing");
    DashboardSidebar* sidebar = view->sidebar();
    // Focus has to arrive as the keyboard would bring it, because focus gained by a click shows no
    // ring.
    focusByKeyboard(sidebar->item(0));
    ASSERT_TRUE(sidebar->item(0)->showsFocusRing());
    click(sidebar->item(1));
    scheduler.advance(FadeIndexedStack::kDuration);
    EXPECT_TRUE(sidebar->item(1)->isSelected());
    EXPECT_FALSE(sidebar->item(0)->showsFocusRing()) << "Home would look chosen beside the chosen entry";
    EXPECT_FALSE(sidebar->item(1)->showsFocusRing()) << "a click shows no ring";
    focusByKeyboard(sidebar->item(2));
    EXPECT_TRUE(sidebar->item(2)->showsFocusRing()) << "the keyboard brings it back";
}

TEST_F(DashboardTest, TheAndroidGlyphStandsClearAboveTheAppButton) {
    DashboardView* view = openDashboard("Glyph");
    QWidget* button = view->sidebar()->appButton();
    auto* glyph = view->sidebar()->findChild<QWidget*>(QStringLiteral("androidGlyph"));
    ASSERT_NE(glyph, nullptr);
    // Both must share a parent: geometry() is in the parent's coordinates, and stacking order
    // exists only among siblings.
    EXPECT_EQ(glyph->parentWidget(), button->parentWidget());
    // QRect's bottom() is the last row inside the rectangle. A glyph at y 100 with height 20 has
    // bottom 119, so a button touching it starts at 120.
    EXPECT_EQ(glyph->geometry().bottom() + 1, button->geometry().top()) << "the rest of it is behind the button";
    EXPECT_EQ(glyph->height(), 20);
    // Over every sibling: the button's glass reaches above its edge and would veil the glyph.
    EXPECT_EQ(button->parentWidget()->children().last(), glyph);
}

TEST_F(DashboardTest, TheClosedPhoneCardStaysClosedUntilTheNextDashboardAndTheChipsOpenTheirDialogs) {
    DashboardView* view = openDashboard("Card");
    ASSERT_TRUE(view->sidebar()->showsAppPromo());
    click(view->sidebar()->appButton());
    EXPECT_NE(dialogOnTop<GetMobileAppDialog>(), nullptr);
    closeDialog();
    click(view->sidebar()->helpChip());
    EXPECT_NE(dialogOnTop<HelpDialog>(), nullptr);
    closeDialog();

    click(view->sidebar()->promoCloseButton());
    // Pending events are handled first, because the next lines look for the card's widget itself
    // and not just for the flag.
    drainEvents();
    EXPECT_FALSE(view->sidebar()->showsAppPromo());
    EXPECT_EQ(view->sidebar()->findChild<QWidget*>(QStringLiteral("appPromo")), nullptr);
    // Leaving Home and coming back must not bring the card back: its closed state belongs to the
    // dashboard and not to a tab.
    click(view->sidebar()->item(DashboardView::settings));
    click(view->sidebar()->item(DashboardView::home));
    EXPECT_FALSE(view->sidebar()->showsAppPromo());

    // The replacement is a new dashboard, and its open card shows that closing the earlier one was
    // not remembered beyond it.
    DashboardView* next = showDashboard();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->sidebar()->showsAppPromo());
}

TEST_F(DashboardTest, EachTabRendersBesideTheSidebar) {
    const QString savedVersion = QCoreApplication::applicationVersion();
    // Fixed before the sidebar is built, so the version line in the reference images does not
    // change with each release.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    openDashboard("Screens", [&] {
        // Noon of a fixed Monday; the session's tokens stay valid, the clock being earlier.
        const QDate today(2026, 3, 30);
        // Set after the sign-up and before the root view is built, so the first history page is
        // already read against this day. Both this time and the rows' times are local, which keeps
        // them on the same calendar in any time zone.
        scheduler.setWallClockMs(QDateTime(today, QTime(12, 0)).toMSecsSinceEpoch());
        const struct {
            int daysAgo, hour, minute;
            const char* text;
            std::int64_t seconds;
        } rows[] = {{0, 9, 41, "Let's move the design review to Thursday afternoon so everyone can join.", 6},
                    {0, 11, 5, "Thanks for the quick turnaround on the contract, it all looks good to me.", 5},
                    {1, 16, 30, "Reminder: pick up the dry cleaning and call the dentist before five.", 4}};
        for (const auto& row : rows) {
            TranscriptionModel m;
            m.userId = uid;
            // Days 0, 0 and 1 ago give 30, 30 and 29 March: three rows on two days, the two that
            // Home is awaited with below.
            const QDate day = today.addDays(-row.daysAgo);
            m.timestamp = *DateTime::local(day.year(), day.month(), day.day(), row.hour, row.minute);
            m.transcribedText = QString::fromLatin1(row.text);
            m.durationSeconds = row.seconds;
            m.status = QStringLiteral("completed");
            (void)finish(LocalTranscriptionRepository(AppDatabase::instance()).add(m));
        }
    });
    DictionaryController* words = root->dictionaryController();
    for (const char* word : {"Kubernetes", "PostgreSQL", "Anthropic"}) {
        finish(words->addOrUpdateEntry(std::nullopt, QString::fromLatin1(word), std::nullopt, false, false, false, uid));
        // Keeps the words from being added at one and the same moment of the fake clock. The
        // replacement entry that follows is a second later than the last word too.
        scheduler.advance(1s);
    }
    finish(words->addOrUpdateEntry(std::nullopt, QStringLiteral("vesk voice"), QStringLiteral("VeskVoice"), true, false,
                                   false, uid));
    SnippetsController* snippets = root->snippetsController();
    finish(snippets->addOrUpdateSnippet(std::nullopt, QStringLiteral("addr"), QStringLiteral("1 Main Street"), uid));
    finish(snippets->addOrUpdateSnippet(std::nullopt, QStringLiteral("sig"),
                                        QStringLiteral("Best wishes, and thank you for your time"), uid));

    const char* names[] = {"dashboard_home", "dashboard_style_matching", "dashboard_dictionary",
                           "dashboard_snippets", "dashboard_settings"};
    // Indexed by tab, not by order of visit. The dictionary's 4 are three words and one
    // replacement, and the 2 are the snippets "addr" and "sig". The zeros fill the places of the
    // other tabs.
    const std::size_t rows[] = {0, 0, 4, 2, 0};
    for (int i : {1, 2, 3, 4, 0}) {
        click(dashboard()->sidebar()->item(i));
        // A vocabulary tab loads its rows after its first frame, showing the skeleton meanwhile.
        if (auto* list = qobject_cast<VocabularyTab*>(dashboard()->tab(i))) {
            (void)shot();
            EXPECT_TRUE(waitFor([&] {
                scheduler.runUntilIdle();
                const bool loaded = i == DashboardView::dictionary
                                        ? words->entries().status == Status::completed
                                        : snippets->snippets().status == Status::completed;
                // The controller can be done before the widgets have caught up, so the picture
                // waits for the skeleton to be gone, the panel to be visible and the tile count to
                // match. The skeleton may be null.
                return loaded && !(list->skeleton() && list->skeleton()->isVisible()) && list->listPanel()
                       && list->listPanel()->isVisible() && list->tiles().size() == rows[i];
            }));
        }
        if (auto* home = qobject_cast<HomeView*>(dashboard()->tab(i))) {
            EXPECT_TRUE(waitFor([&] {
                scheduler.runUntilIdle();
                return !home->showsSkeleton() && home->days().size() == 2;
            }));
            // Places the days' rows now, so the picture cannot catch a column whose layout is
            // still pending.
            home->column()->layoutNow();
        }
        expectScreen(QString::fromLatin1(names[i]));
    }
    QCoreApplication::setApplicationVersion(savedVersion);
}

TEST_F(DashboardTest, ANewDashboardBuildsNoRowsOfTheListBeforeItUntilItsOwnFirstPage) {
    openDashboard("Again", [&] {
        TranscriptionModel m;
        m.userId = uid;
        // Milliseconds become seconds, less a minute, which puts the note in the past: a clock at
        // 1,000,000,000 ms gives 999,940 s.
        m.timestamp = DateTime::fromSecondsSinceEpoch(scheduler.wallClockMs() / 1000 - 60);
        m.transcribedText = QStringLiteral("A note of the first dashboard.");
        m.durationSeconds = 3;
        m.status = QStringLiteral("completed");
        (void)finish(LocalTranscriptionRepository(AppDatabase::instance()).add(m));
    });
    auto homeOf = [](DashboardView* view) { return qobject_cast<HomeView*>(view->tab(DashboardView::home)); };
    // The first list must have arrived, or an empty second dashboard would prove nothing about
    // leftover rows.
    ASSERT_TRUE(waitFor([&] {
        scheduler.runUntilIdle();
        return homeOf(dashboard())->days().size() == 1;
    }));

    // The controller still holds the list the first dashboard read (after a sign-out, another
    // account's): the next one shows its loading state until it has read its own first page.
    root->navigator()->pushReplacement(
        Routes::generateInstantRoute(engine::RouteSettings{QString::fromLatin1(Routes::dashboardView), {}}));
    // Read straight after the push, with no scheduler run or event drain between, to catch the
    // state before the first page. showDashboard would wait past that moment, which is why the
    // route is pushed by hand here.
    HomeView* home = homeOf(dashboard());
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->days().empty());
    EXPECT_TRUE(home->showsSkeleton());
    // The loading state must also end, and with one day, so the earlier list is neither lost nor
    // added twice.
    EXPECT_TRUE(settleUntil([&] {
        scheduler.runUntilIdle();
        return dashboard()->isDictationConnected() && !home->showsSkeleton() && home->days().size() == 1;
    }));
}
