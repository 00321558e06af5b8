// The Home tab on its own over the dictation fixture: the seeded history by day, paging on
// scrolls, retry through the real dictation controller, extract, delete, the empty view's key,
// the tips and the links, and the renders.
#include "app/dictation/dictation_fixture.h"

#include "app/config/components/cross_fade.h"
#include "app/config/components/glass_dialog.h"
#include "app/config/components/glass_tooltip.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_popup_menu.h"
#include "app/config/components/vesk_text.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_theme.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/utils/snackbar_utils.h"
#include "app/utils/url_launcher_utils.h"
#include "app/view/dashboard/home_view.h"
#include "app/view/dashboard/learning_center.h"
#include "engine/fonts.h"
#include "engine/navigator.h"
#include "engine/overlay.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/plugins/url_launcher.h"
#include "engine/ticker.h"
#include "support/drain_events.h"
#include "support/qt_print.h"
#include "support/reference_image.h"
#include "support/widget_events.h"
#include "support/mains/main_setup.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;

namespace {

// The save panel, answering from a script (none left: cancelled) and noting what it was asked.
struct ScriptedSaveDialog final : engine::FileDialogs {
    // An entry may itself be empty, which cancels that panel while later ones still get their
    // answers.
    std::vector<std::optional<QString>> answers;
    std::vector<std::pair<QString, QString>> asked;
    QStringList openFiles(const QString&, const QStringList&) override { return {}; }
    std::vector<QStringList> allowed;
    std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                    const QStringList& extensions) override {
        // Both lists grow by one for each panel, cancelled or not, so the same index in `asked`
        // and `allowed` belongs to the same panel.
        asked.emplace_back(title, suggestedName);
        allowed.push_back(extensions);
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

// A file that cannot be opened reads as empty, just like an empty one, so a test that depends on
// the file being there checks that separately.
QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Monday 30 March 2026, the day after Berlin moved to summer time, at noon.
const QDate kToday(2026, 3, 30);

DateTime localAt(QDate day, int hour, int minute) {
    return *DateTime::local(day.year(), day.month(), day.day(), hour, minute);
}

// Puts a real HomeView over the dictation fixture's session, history and controller. A test signs
// in, seeds rows, calls showHome() and then alternates between acting on widgets and letting fake
// time pass with settle() or runFor(). The window owns the widget tree; `navigator` and `view` are
// plain pointers into it and are good only as long as it lives.
class HomeTabTest : public DictationFixture {
protected:
    std::unique_ptr<QWidget> window;
    engine::Navigator* navigator = nullptr;
    HomeView* view = nullptr;
    // Shared with the view, so a test can script further answers while the tab is open.
    std::shared_ptr<ScriptedSaveDialog> saves = std::make_shared<ScriptedSaveDialog>();
    // Read when the route is built, so a test that wants other addresses must set them before
    // showHome().
    LearningLinks links{QStringLiteral("https://vesk.test"), QStringLiteral("https://video.test/demo")};

    void SetUp() override {
        DictationFixture::SetUp();
        // The static makes the registration run once per process, and it comes before any window
        // is built, so that text is measured and drawn with the app's own fonts.
        static const bool fonts =
            engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
        (void)fonts;
        GlassTooltips::install();
    }
    void TearDown() override {
        // The key is global and must let go of the navigator before the window deletes it. The
        // window in turn goes before the base fixture takes down the session, history and
        // controller that the view uses.
        navigatorKey().attach(nullptr);
        window.reset();
        DictationFixture::TearDown();
    }

    // Signs in, then sets the wall clock to noon of `today` (the tokens stay valid: it is earlier).
    void signInOn(const char* tag, QDate today = kToday) {
        signIn(tag);
        scheduler.setWallClockMs(QDateTime(today, QTime(12, 0)).toMSecsSinceEpoch());
    }

    // Writes straight to the local database under the signed-in user, so it needs signInOn()
    // first, and returns the new row's id. Called before showHome(), the row is there when the
    // first page is read.
    QString seed(DateTime at, QString text, std::int64_t seconds = 4, std::optional<QString> audio = std::nullopt,
                 const char* status = "completed") {
        TranscriptionModel m;
        m.userId = uid;
        m.timestamp = at;
        m.transcribedText = std::move(text);
        m.durationSeconds = seconds;
        m.audioPath = std::move(audio);
        m.status = QString::fromLatin1(status);
        return finish(LocalTranscriptionRepository(*database).add(m));
    }

    // The tab as the navigator's one page, its first frame drawn and its first page loaded.
    HomeView* showHome(QSize size = {1120, 760}) {
        // The order follows a real start: the theme before the content, the navigator attached to
        // the global key before the route is pushed, then layout, a first paint and the first
        // page.
        window = std::make_unique<QWidget>();
        VeskTheme::lightTheme().applyTo(window.get());
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Runs during pushNamed() below, so `view` is set from then on. The route takes the page
        // without a transition, and no time has to pass before the tab can be used.
        navigator = new engine::Navigator([this](const engine::RouteSettings& s) {
            HomeView::Deps deps{session.get(), history.get(), dictation.get(), saves, links};
            deps.urls = UrlLauncherUtils(urls);
            view = new HomeView(deps);
            return new engine::Route(s, view, engine::RouteTransition::Instant);
        });
        layout->addWidget(navigator);
        navigatorKey().attach(navigator);
        navigator->pushNamed(QStringLiteral("home"));
        window->show();
        layout->activate();
        settle();
        (void)shot(); // its first frame
        scheduler.runUntilIdle();
        // Waits for loading to end in whatever way; a test that needs the rows checks them itself.
        EXPECT_TRUE(waitForService([&] { return history->transcriptions().status != Status::loading; }));
        settle();
        return view;
    }
    // Posted layouts and due tasks, as the running loop would.
    void settle() {
        drainEvents(&scheduler);
        // The column builds and places its rows here instead of waiting for a paint, so geometry
        // can be read right afterwards. The layout may post events of its own, which the second
        // drain delivers. Without a view, only the event loop is served.
        if (view) view->column()->layoutNow();
        drainEvents();
    }
    // One frame more than asked for, so an animation that lasts exactly `ms` has also had the tick
    // that puts it at its end value.
    void runFor(std::chrono::milliseconds ms) {
        scheduler.advance(ms + engine::AnimationTicker::kFrameInterval);
        settle();
    }
    [[nodiscard]] QImage shot() const {
        // Painting into an image runs the paint code at once, without waiting for the screen. The
        // white fill gives transparent parts a fixed ground, which keeps the comparison stable.
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        window->render(&image);
        return image;
    }
    void expectRender(const QString& name, bool screen = false) {
        runFor(1200ms); // past the entrances and the count-up
        renderNow(name, screen);
    }
    // Compares the picture at the present moment, for states that would be gone after the wait in
    // expectRender(). The copy for the documentation is written only for a render marked as a
    // screen, and only in a run that updates the references.
    void renderNow(const QString& name, bool screen = false) {
        settle();
        const QImage image = shot();
        EXPECT_TRUE(matchesReferenceImage(image, QStringLiteral("app/home/reference/") + name));
        if (screen && qEnvironmentVariableIntValue("VESK_UPDATE_REFERENCES") == 1)
            image.save(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/docs/screens/") + name
                       + QStringLiteral(".png"));
    }

    std::vector<QString> labels() const {
        std::vector<QString> out;
        for (const HistoryDay& d : view->days()) out.push_back(d.label);
        return out;
    }
    // Looks only through groups that have widgets, so a row scrolled far out of view gives null
    // even though it is in the history.
    TranscriptionItem* rowOf(const QString& id) const {
        for (HistoryDayGroup* g : view->builtGroups())
            for (TranscriptionItem* r : g->rows())
                if (r->item().docId == id) return r;
        return nullptr;
    }
    // The toast on screen, if any.
    VeskToast* toast() const {
        // A dismissed toast stays a child of the overlay until its deferred deletion runs;
        // delivering those first keeps it from being taken for the current one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* t : navigator->overlay()->findChildren<VeskToast*>())
            if (!t->isHidden()) return t;
        return nullptr;
    }
    // Puts text and kind into one string, so a single comparison checks both: a plain toast is its
    // text, an error has " (error)" after it, and "-" means no toast.
    [[nodiscard]] std::string toastText() const {
        VeskToast* t = toast();
        return t ? t->message().toStdString() + (t->type() == SnackbarType::error ? " (error)" : "") : "-";
    }
    void clearToasts() {
        // Deletes at once, so a toast found later must come from the next action. findChildren()
        // returns its own list, which the deletions do not disturb.
        for (auto* t : navigator->overlay()->findChildren<VeskToast*>()) delete t;
    }
    // The dialog is the page of the topmost route, so this gives null as long as the Home tab
    // itself is on top.
    VeskDialog* dialog() const {
        const engine::Route* route = navigator->currentRoute();
        return route ? qobject_cast<VeskDialog*>(route->page()) : nullptr;
    }
    // The dialog must have finished entering before the click and leaving after it, so that
    // dialog() no longer finds it. A failed ASSERT here ends only this helper, not the test that
    // called it.
    void answerDialog(const char* button) {
        runFor(VeskDialog::kEnter);
        ASSERT_NE(dialog(), nullptr);
        click(dialog()->findChild<QWidget*>(QString::fromLatin1(button)));
        runFor(VeskDialog::kExit);
    }
    // A failed dictation with its kept copy, as the pill leaves it; its id.
    QString failedDictation(std::chrono::milliseconds length, const QByteArray& audio) {
        // The error answer must be scripted before dictate() sends anything. The wait needs both
        // conditions, the error shown and the controller back at rest, so that the next step does
        // not meet a dictation still under way. The id is taken from the latest showError call.
        ai.script("stt", Endpoint::Transcriptions, {Answer::json(500, {})});
        dictate(length, audio);
        EXPECT_TRUE(waitForService(
            [&] { return !pill.callsOf("showError").empty() && dictation->state() == DictationState::idle; }));
        return QString::fromStdString(PillPeer::arg(pill.callsOf("showError").back(), "transcriptionId"));
    }
};

} // namespace

// A row's height is measured once a width, yet follows its text: a new text or another width
// is measured anew, folded to two lines or whole.
TEST(TranscriptTextHeights, FollowTheTextAtEveryWidthAskedFor) {
    TranscriptText text;
    // Measures from scratch each time and so serves as the truth for the remembered heights. A
    // line count of 0 stands for the whole text.
    const auto direct = [](const QString& t, int width, int lines) {
        return engine::TextLayout::measure(t, TranscriptText::style(), width, lines).height();
    };
    const QString short_ = QStringLiteral("A short line.");
    const QString long_ = QStringLiteral("A dictation long enough to need many lines at a narrow width, and more "
                                         "lines still, so that folding it to two lines shows.");
    // The short text comes back at the end, after the long one has been measured at the same
    // widths, so a height left over from either text would show.
    for (const QString& t : {short_, long_, short_}) {
        text.setText(t);
        // 120 and 300 come up again after other widths: the repeat may use a remembered height,
        // but it must be the one for that width.
        for (int width : {120, 300, 120, 640, 90, 200, 300}) {
            SCOPED_TRACE(width);
            const double two = direct(t, width, TranscriptText::kCollapsedLines);
            // Widgets have whole-pixel heights, so a fractional text height is rounded up;
            // rounding down would cut into the last line. The half pixel in the next check keeps
            // tiny measuring differences from counting as overflow.
            EXPECT_EQ(text.heightForWidth(width), int(std::ceil(two)));
            EXPECT_EQ(text.overflows(width), direct(t, width, 0) > two + 0.5);
        }
    }
}

TEST_F(HomeTabTest, TheHistoryIsGroupedByCalendarDayWithTheStatisticsAndTheKeyAbove) {
    signInOn("HomeDays");
    const QDate yesterday = kToday.addDays(-1);
    const QString morning = seed(localAt(kToday, 9, 5),
                                 QStringLiteral("Quick note for the team: the release goes out on Thursday after the "
                                                "final review, so please have every open change merged by Wednesday "
                                                "evening and tell me about anything that might hold it up, including "
                                                "the translations, the store texts and the screenshots we still owe."),
                                 75);
    const QString earlyToday = seed(localAt(kToday, 0, 10), QStringLiteral("Ten past midnight."), 5);
    const QString lateYesterday = seed(localAt(yesterday, 23, 30), QStringLiteral("Half past eleven."), 12);
    seed(localAt(kToday.addDays(-3), 14, 20), QStringLiteral("Three days ago."), 30);

    showHome();
    EXPECT_FALSE(view->showsSkeleton());
    EXPECT_FALSE(view->showsEmptyState());
    // Nothing was seeded for 28 March, so that day has no heading. The row from 23:30 counts as
    // yesterday although it is only 40 minutes older than the one from 00:10.
    EXPECT_EQ(labels(), (std::vector<QString>{"TODAY", "YESTERDAY", "MARCH 27, 2026"}));
    ASSERT_EQ(view->builtGroups().size(), 3u);
    EXPECT_EQ(view->builtGroup(0)->rows().size(), 2u);
    // Hairlines stand between rows: two rows need one, a single row none.
    EXPECT_EQ(view->builtGroup(0)->hairlineCount(), 1);
    EXPECT_EQ(view->builtGroup(1)->hairlineCount(), 0);
    EXPECT_EQ(view->builtGroup(1)->rows().at(0)->item().docId, lateYesterday);
    EXPECT_EQ(rowOf(earlyToday)->timeText(), "12:10 AM");
    EXPECT_FALSE(view->showsMoreDots()) << "one page held everything";

    // The time's tooltip waits 600 ms; the long transcript folds to two lines behind "See more".
    TranscriptionItem* first = rowOf(morning);
    EXPECT_EQ(GlassTooltips::delayOf(first->timeLabel()), 600ms);
    EXPECT_EQ(first->timeLabel()->toolTip(), "Mar 30, 2026 • 75s");
    EXPECT_TRUE(first->showsSeeMore());
    EXPECT_FALSE(rowOf(earlyToday)->showsSeeMore());
    ASSERT_NE(first->copyButton(), nullptr);
    EXPECT_TRUE(first->copyButton()->isVisibleTo(first));
    EXPECT_EQ(first->menuLabels(), std::vector<QString>{"Delete transcript"}) << "no kept audio";
    // Taken before the click, because the expanded text is only required to be taller than this,
    // not to have a certain height.
    const int folded = first->transcript()->height();
    click(first->seeMoreLink());
    runFor(TranscriptText::kFade);
    EXPECT_EQ(first->seeMoreLink()->text(), "See less");
    EXPECT_GT(first->transcript()->height(), folded);

    // Copy: its glass disc fades in under the pointer; a click puts the text on the clipboard and says so.
    hover(first->copyButton());
    runFor(ActionIcon::kFade);
    EXPECT_TRUE(first->copyButton()->isHovered());
    EXPECT_EQ(first->copyButton()->discOpacity(), 1.0);
    leave(first->copyButton());
    runFor(ActionIcon::kFade);
    EXPECT_EQ(first->copyButton()->discOpacity(), 0.0);
    click(first->copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), first->item().transcribedText);
    EXPECT_EQ(toastText(), "Copied!");

    // The statistics and the key come from the session and follow it.
    EXPECT_EQ(view->header()->keyLabel(), "Ctrl Right");
    std::vector<QString> cards;
    for (StatCard* c : view->statsRow()->cards()) cards.push_back(c->label());
    EXPECT_EQ(cards, (std::vector<QString>{"Dictated Words", "Saved Minutes", "Dictated WPM"}));
    // The view is not told directly; it has to pick up the new key from the session's change.
    finish(session->updateHotKeySettings(session->user().hotKeySettings.copyWith(QStringLiteral("alt_left"))));
    settle();
    EXPECT_EQ(view->header()->keyLabel(), "Alt Left");
    EXPECT_FALSE(view->statsRow()->isStacked());
    UserModel user = session->user();
    user.lifetime = LifetimeStats{.totalSeconds = 754, .totalWords = 1250, .savedSeconds = 598};
    finish(session->updateSessionLocally(user));
    // The numbers count up to their new values, so reading the labels earlier would give something
    // in between.
    runFor(CountUpText::kDuration);
    std::vector<QString> numbers;
    for (StatCard* c : view->statsRow()->cards()) numbers.push_back(c->number()->text());
    // 1250 words round to 1.3k, 598 saved seconds are 9.97 minutes and show as 10, and 1250 words
    // in 754 seconds are 99.47 a minute, shown as 99.
    EXPECT_EQ(numbers, (std::vector<QString>{"1.3k", "10", "99"}));

    // The "Copied!" toast from above would otherwise be part of the picture.
    clearToasts();
    expectRender(QStringLiteral("home"), true);

    // An expanded row's menu.
    click(first->moreButton());
    runFor(300ms);
    ASSERT_NE(first->menu(), nullptr);
    expectRender(QStringLiteral("home_menu"));
    first->menu()->dismiss();
}

// The 45 rows arrive as pages of 20, 20 and 5. The test walks to the end of each and checks when a
// page is asked for, not only that it comes.
TEST_F(HomeTabTest, PagesLoadNearTheEndOneAtATimeAndNeverAfterTheLast) {
    signInOn("HomePages");
    // One dictation a day for 45 days: a group per row.
    for (int i = 0; i < 45; ++i) seed(localAt(kToday.addDays(-i), 10, 0), QStringLiteral("Day %1").arg(i));
    showHome();
    ASSERT_EQ(history->transcriptions().data->size(), 20u);
    EXPECT_TRUE(history->hasMore());

    // Only the groups in view (and a margin) have widgets.
    const auto built = view->column()->builtRows();
    // Twenty groups are loaded at this point, so fewer than twelve widgets shows that the rest
    // exist as data alone.
    EXPECT_LT(built.size(), 12u);
    for (const auto& [index, widget] : built) {
        EXPECT_GT(widget->geometry().bottom(), -PinnedScrollColumn::kCacheExtent) << index;
        EXPECT_LT(widget->geometry().top(), view->column()->height() + PinnedScrollColumn::kCacheExtent) << index;
    }

    // Scrolling pins the statistics at the top and the title below them.
    view->column()->setOffset(400);
    settle();
    EXPECT_EQ(view->statsBand()->geometry().top(), 0);
    EXPECT_EQ(view->historyTitle()->geometry().top(), HomeView::kStatsHeight);
    EXPECT_LT(view->header()->geometry().bottom(), 0);
    EXPECT_EQ(history->transcriptions().data->size(), 20u);

    // Far from the end nothing loads.
    view->column()->setOffset(view->column()->maxOffset() - HomeView::kLoadAhead - 50);
    settle();
    EXPECT_EQ(history->transcriptions().status, Status::completed);

    // Within 200 px: one page, however often the scroll moves while it loads. (Rows built on the
    // way may turn out taller than assumed and move the end away.)
    int pagesAsked = 0;
    // Counts change signals sent while the status is loading, which makes a second request visible
    // even if it ended before the test looked. With the view as context, the connection ends when
    // the view does.
    QObject::connect(history.get(), &TranscriptionController::changed, view, [&] {
        pagesAsked += history->transcriptions().status == Status::loading ? 1 : 0;
    });
    // Aims 10 px inside the loading distance. Each move can build rows that push the end further
    // down, so it aims again until a page is asked for, ten times at most.
    for (int i = 0; i < 10 && pagesAsked == 0; ++i)
        view->column()->setOffset(view->column()->maxOffset() - HomeView::kLoadAhead + 10);
    // A further scroll while the page is on its way, the case that must not ask for another one.
    if (history->transcriptions().status == Status::loading) view->column()->setOffset(view->column()->maxOffset());
    ASSERT_TRUE(waitForService([&] { return history->transcriptions().status == Status::completed; }));
    settle();
    EXPECT_EQ(pagesAsked, 1);
    EXPECT_EQ(history->transcriptions().data->size(), 40u);

    view->column()->setOffset(view->column()->maxOffset());
    ASSERT_TRUE(waitForService([&] { return history->transcriptions().status == Status::completed; }));
    settle();
    EXPECT_EQ(history->transcriptions().data->size(), 45u);
    EXPECT_FALSE(history->hasMore());
    EXPECT_EQ(view->days().size(), 45u);
    // 44 days before 30 March: 30 days back is 28 February, and 14 more is the 14th.
    EXPECT_EQ(view->days().back().label, "FEBRUARY 14, 2026");

    // The last page came: the end loads nothing more and the dots are gone.
    view->column()->setOffset(view->column()->maxOffset() - 1);
    view->column()->setOffset(view->column()->maxOffset());
    EXPECT_EQ(history->transcriptions().status, Status::completed);
    settle();
    EXPECT_FALSE(view->showsMoreDots());
    // The day groups take indexes 0 to 44, so 45 is the row after the last of them.
    ASSERT_NE(view->column()->builtRow(45), nullptr) << "the footer is in view";
}

// One recording goes through its whole life: kept after a failed dictation, copied out, used for a
// retry and finally removed. The steps build on each other, and `row` must remain the same widget
// throughout.
TEST_F(HomeTabTest, RetryAndExtractWorkOnTheKeptRecording) {
    signInOn("HomeRetry");
    // The dictation fails before the tab opens, so the row arrives with the first page. Its 75
    // seconds are the 1:15 in the retry line.
    const QString id = failedDictation(75s, "kept recording");
    showHome();
    runFor(800ms); // the group's entrance
    TranscriptionItem* row = rowOf(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->retryLineText(), "Retry your 1:15 transcription");
    EXPECT_TRUE(row->retryLink()->isActive());
    EXPECT_FALSE(row->copyButton()->isVisibleTo(row)) << "a failed row has nothing to copy";
    EXPECT_EQ(row->menuLabels(), (std::vector<QString>{"Retry transcription", "Extract audio", "Delete transcript"}));
    // Copied out of the item, because the row gets a new item once the retry succeeds and the path
    // is needed after that.
    const QString kept = *row->item().audioPath;
    ASSERT_TRUE(QFileInfo::exists(kept));

    // Extract: cancelled, then over an existing file, then into a folder we may not write.
    QTemporaryDir out;
    const QString name = extractedAudioName(row->item(), QStringLiteral("m4a"));
    row->openMenu();
    runFor(300ms);
    ASSERT_NE(row->menu(), nullptr);
    clearToasts();
    // Entry 1 is "Extract audio" in the order of menuLabels() above. With no scripted answer the
    // panel counts as cancelled.
    click(row->menu()->entryWidget(1));
    ASSERT_EQ(saves->asked.size(), 1u);
    EXPECT_EQ(saves->asked[0], (std::pair<QString, QString>("Extract audio", name)));
    EXPECT_EQ(saves->allowed[0], QStringList{"m4a"}) << "only the recording's own kind is offered";
    EXPECT_EQ(toast(), nullptr) << "cancelling says nothing";

    const QString existing = out.filePath(QStringLiteral("mine.m4a"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an older file");
    }
    saves->answers = {existing};
    // Calls the view directly from here on, as the way through the menu has been covered.
    view->extractAudio(row->item());
    EXPECT_EQ(toastText(), "Audio saved!");
    EXPECT_EQ(contentOf(existing), contentOf(kept));
    // The recording is copied and not moved: it must still be there for the retry.
    EXPECT_EQ(contentOf(kept), QByteArray("kept recording"));

    // A folder we may not write (root may write anywhere: a "folder" that is a file stands in).
    const QString locked = out.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(locked.toLocal8Bit().constData(), 0500), 0);
    // Permission bits do not stop root, but nobody can create a file beneath a path that is itself
    // a file, so `existing` fails for root in the same place.
    const QString unwritable = ::geteuid() == 0 ? existing : locked;
    saves->answers = {unwritable + QStringLiteral("/x.m4a")};
    clearToasts();
    view->extractAudio(row->item());
    EXPECT_EQ(toastText(), "Could not save the audio file. (error)");
    EXPECT_EQ(contentOf(kept), QByteArray("kept recording"));
    // A failed save must leave nothing behind at the target.
    EXPECT_FALSE(QFileInfo::exists(unwritable + QStringLiteral("/x.m4a")));
    (void)::chmod(locked.toLocal8Bit().constData(), 0700);

    // Retry: "Transcribing…" while it runs, a second one refused, then the text in place.
    // The retry waits in its key refresh while the key is missing and the gate shut.
    config.keys.erase("stt_api_key");
    config.gate.emplace();
    ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("recovered words")});
    click(row->retryLink());
    // Waits until the retry has reached the closed gate, so the checks that follow are made while
    // it is certainly running.
    ASSERT_TRUE(waitForService([&] { return config.waiting; }));
    settle();
    EXPECT_EQ(row->retryLineText(), "Transcribing…");
    // "Retry transcription" is gone from the menu during the retry, while the audio can still be
    // extracted.
    EXPECT_EQ(row->menuLabels(), (std::vector<QString>{"Extract audio", "Delete transcript"}));
    clearToasts();
    // Goes past the row, which no longer offers a retry, to test that the second one is refused
    // further down as well. The first must carry on undisturbed, as the recovered text shows
    // later.
    view->retryTranscription(row->item());
    ASSERT_TRUE(settleUntil([&] { return toast() != nullptr; }));
    EXPECT_EQ(toastText(), "Retry failed — please try again. (error)");
    // The key has to be back before the gate opens, or the waiting refresh would find it still
    // missing.
    config.keys["stt_api_key"] = "key-stt";
    // The gate is taken out before it is completed, so whatever runs on from complete() does not
    // find a gate to wait at again.
    std::exchange(config.gate, std::nullopt)->complete(true);
    // The toast of the refused retry may still be up, so the wait is for one that begins as the
    // success does.
    ASSERT_TRUE(waitForService([&] { return toast() && toast()->message().startsWith("Transcript"); }));
    EXPECT_EQ(toastText(), "Transcript recovered and copied to clipboard!");
    settle();
    // Compares the widgets themselves: the row may change its content but must not be built anew,
    // which would lose its state and leave `row` dangling.
    ASSERT_EQ(rowOf(id), row) << "the row is replaced in place";
    EXPECT_EQ(row->retryLineText(), "");
    EXPECT_EQ(row->transcript()->text(), "recovered words");
    EXPECT_TRUE(row->copyButton()->isVisibleTo(row));
    // A row that has a text offers "Retry transcript", where the failed one offered "Retry
    // transcription".
    EXPECT_EQ(row->menuLabels(), (std::vector<QString>{"Retry transcript", "Extract audio", "Delete transcript"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "recovered words");

    // The kept file gone: extract says so.
    ASSERT_TRUE(QFile::remove(kept));
    clearToasts();
    view->extractAudio(row->item());
    EXPECT_EQ(toastText(), "The audio for this dictation is no longer available. (error)");
    // The three panels are the cancelled one, the one over the older file and the unwritable one.
    // The fourth attempt stops before asking for a place to save.
    EXPECT_EQ(saves->asked.size(), 3u) << "no panel for a missing file";
}

TEST_F(HomeTabTest, DeleteAsksFirstAndAFailedRowWithoutAudioOffersOnlyThat) {
    signInOn("HomeDelete");
    // The newer of the two rows, so it stands on top and the other must move up when it is
    // deleted.
    const QString failed = seed(localAt(kToday, 11, 0), QString(), 5, std::nullopt, "failed");
    const QString done = seed(localAt(kToday, 10, 0), QStringLiteral("Keep me"), 3);
    showHome();
    runFor(800ms); // the group's entrance

    TranscriptionItem* item = rowOf(failed);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->retryLineText(), "Retry your 0:05 transcription");
    EXPECT_FALSE(item->retryLink()->isActive()) << "plain text without kept audio";
    EXPECT_FALSE(item->copyButton()->isVisibleTo(item));
    EXPECT_EQ(item->menuLabels(), std::vector<QString>{"Delete transcript"});
    click(item->retryLink());
    // The line looks like an offer to retry, but with no audio a click must not start anything.
    EXPECT_FALSE(dictation->retryingTranscriptionId());

    // Cancels first and confirms second on the same row, which also shows that a cancelled
    // deletion leaves it usable. After the second round `item` points to a deleted row and is not
    // used again.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "confirmed" : "cancelled");
        item->openMenu();
        runFor(300ms);
        ASSERT_NE(item->menu(), nullptr);
        click(item->menu()->entryWidget(0));
        runFor(VeskDialog::kEnter);
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(dialog()->findChild<VeskText*>("veskConfirmTitle")->text(), "Delete Transcription?");
        EXPECT_EQ(dialog()->findChild<VeskText*>("veskConfirmMessage")->text(),
                  "This action cannot be undone. Are you sure you want to delete this specific transcription?");
        answerDialog(yes ? "veskConfirmButton" : "veskConfirmCancel");
        // Only a confirmed deletion has something to wait for; after a cancel both rows must still
        // be there right away.
        if (yes) ASSERT_TRUE(waitForService([&] { return history->transcriptions().data->size() == 1; }));
        settle();
        EXPECT_EQ(row(failed).has_value(), !yes);
        EXPECT_EQ(view->builtGroup(0)->rows().size(), yes ? 1u : 2u);
    }
    EXPECT_EQ(view->builtGroup(0)->rows().at(0)->item().docId, done);
    EXPECT_EQ(toast(), nullptr) << "a deletion shows no toast";
}

TEST_F(HomeTabTest, TheEmptyHistoryPressesTheUsersKeyAtRestUnderReduceMotion) {
    signInOn("HomeEmpty");
    showHome();
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_FALSE(view->showsSkeleton());
    PressingKey* key = view->emptyState()->pressingKey();
    EXPECT_EQ(key->keycap()->spec(), KeySpec::of(QStringLiteral("ctrl_right")));
    EXPECT_EQ(key->keycap()->spec().label, "ctrl");
    clearToasts();

    // First pressed 2.6 s after it showed, then held 1.2 s of every 2.6 s.
    struct Step {
        std::chrono::milliseconds at;
        // The presses run from 2600 to 3800 ms and from 5200 to 6400 ms. The steps sit 50 ms to
        // either side of the edges, so a shift of that size would be caught.
        bool pressed;
    } steps[] = {{2000ms, false}, {2650ms, true}, {3750ms, true}, {3850ms, false}, {5150ms, false}, {5250ms, true}};
    const auto shownAt = scheduler.now();
    for (const Step& step : steps) {
        // Advances by what is left until the step and not by a fixed amount, so time used up in
        // between does not add up.
        scheduler.advance(shownAt + step.at - scheduler.now());
        settle();
        EXPECT_EQ(key->isPressed(), step.pressed) << step.at.count();
        if (step.at == 2000ms) renderNow(QStringLiteral("home_empty"));
    }
    // 5550 ms after it showed, well inside the second press, so the key has had time to go down
    // and is still held.
    scheduler.advance(300ms);
    settle();
    renderNow(QStringLiteral("home_empty_pressed"));

    // A new key under reduce motion stays at rest.
    qputenv("VESK_REDUCE_MOTION", "1");
    // Built after the variable is set, as an earlier key could already have its presses scheduled.
    PressingKey still(KeySpec::of(QStringLiteral("fn")));
    still.show();
    // Six seconds cover the start of two presses, at 2.6 s and 5.2 s, so a key that ignored the
    // setting would be down now.
    scheduler.advance(6s);
    EXPECT_FALSE(still.isPressed());
    // The variable belongs to the whole process and would carry over into later tests.
    qputenv("VESK_REDUCE_MOTION", "0");
}

TEST_F(HomeTabTest, TipsRotateEveryEightSecondsAndLinksWithoutAnAddressAreLeftOut) {
    signInOn("HomeTips");
    showHome();
    LearningCenterPanel* learning = view->learningCenter();
    ASSERT_EQ(learning->items().size(), 4u);
    EXPECT_EQ(learning->items()[0]->resource().title, "VeskVoice App Demo");
    click(learning->items()[1]);
    settle();
    ASSERT_EQ(urls->opened.size(), 1u);
    EXPECT_EQ(urls->opened[0].toString(), "https://vesk.test/blog/voice-coding-finally-good-enough/");

    // Each tip 8 s after the one before, cross-fading; after the fourth the first again (32 s).
    const auto shownAt = scheduler.now();
    scheduler.advance(2s);
    settle();
    clearToasts();
    renderNow(QStringLiteral("tip_0"));
    // Stops one millisecond short of the change, so the next step pins the switch to exactly 8 s.
    scheduler.advance(shownAt + LearningCenterPanel::kTipPeriod - 1ms - scheduler.now());
    EXPECT_EQ(learning->tipIndex(), 0);
    scheduler.advance(1ms);
    EXPECT_EQ(learning->tipIndex(), 1);
    EXPECT_EQ(learning->tipText(), learningTips()[1].text);
    EXPECT_LT(learning->tipCard()->progress(), 1.0) << "cross-fading";
    for (int k = 1; k <= 4; ++k) {
        // Samples 50 ms after the fade has ended, when the new tip must be fully shown.
        scheduler.advance(shownAt + k * LearningCenterPanel::kTipPeriod + LearningCenterPanel::kTipFade + 50ms
                          - scheduler.now());
        settle();
        // At k = 4, 32 s have passed and 4 % 4 is 0, the first tip again. It already has its
        // picture from before the loop, so it is not rendered a second time.
        EXPECT_EQ(learning->tipIndex(), k % 4);
        EXPECT_EQ(learning->tipCard()->progress(), 1.0);
        if (k < 4) renderNow(QStringLiteral("tip_%1").arg(k));
    }

}

TEST_F(HomeTabTest, EveryResourceShowsAndOneWithoutAnAddressIsNoLink) {
    signInOn("HomeLinks");
    // The trailing slash must not be doubled when the blog path is added, as the url check further
    // down shows. The empty second address is the video's.
    links = {QStringLiteral("https://vesk.test/"), QString()};
    showHome();
    LearningCenterPanel* learning = view->learningCenter();
    ASSERT_EQ(learning->items().size(), 4u) << "the heading never stands over nothing";
    LearningItem* video = learning->items()[0];
    EXPECT_EQ(video->resource().title, "VeskVoice App Demo");
    EXPECT_FALSE(video->hasLink());
    EXPECT_NE(video->cursor().shape(), Qt::PointingHandCursor) << "no link look without a link";
    click(video);
    settle();
    EXPECT_TRUE(urls->opened.empty()) << "a link that cannot be opened does nothing";
    EXPECT_EQ(toast(), nullptr);
    EXPECT_EQ(learning->items()[1]->resource().url, "https://vesk.test/blog/voice-coding-finally-good-enough/");
    EXPECT_EQ(learning->items()[1]->cursor().shape(), Qt::PointingHandCursor);

    // With neither address nor launcher the items that need the site's base address lose their
    // links too, yet they are still listed.
    LearningCenterPanel bare(LearningLinks{}, UrlLauncherUtils());
    ASSERT_EQ(bare.items().size(), 4u);
    for (LearningItem* item : bare.items()) EXPECT_FALSE(item->hasLink()) << item->resource().title.toStdString();
}

// Builds the window by hand, because showHome() waits for the first page to finish loading and
// here it must never arrive.
TEST_F(HomeTabTest, TheSkeletonShowsWhileTheFirstPageLoadsAndTheStatisticsStackWhenNarrow) {
    signInOn("HomeSkeleton");
    // Before the first page: the controller is loading with nothing loaded.
    window = std::make_unique<QWidget>();
    VeskTheme::lightTheme().applyTo(window.get());
    window->resize(1120, 760);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a user the first page never comes.
    TranscriptionController nobody([] { return QString(); }, database.get());
    view = new HomeView(HomeView::Deps{session.get(), &nobody, dictation.get(), saves, links});
    layout->addWidget(view);
    window->show();
    layout->activate();
    drainEvents();
    view->column()->layoutNow();
    (void)shot();
    settle();
    EXPECT_TRUE(view->showsSkeleton());
    EXPECT_FALSE(view->showsEmptyState());
    renderNow(QStringLiteral("home_skeleton"));
    // The view refers to `nobody`, so it has to go before that controller leaves scope. Clearing
    // the pointer keeps settle() from touching the deleted view.
    window.reset();
    view = nullptr;

    // Has no parent that would delete it, hence the delete at the end.
    auto* narrow = new StatsRow(HomeStats{1250, 9.96, 0});
    // The height depends on the width, since stacked cards need more of it, so it is asked for
    // anew at each width.
    narrow->resize(280, narrow->heightForWidth(280));
    EXPECT_TRUE(narrow->isStacked());
    // Stacked, the row must hold all three cards one above the other with some room to spare. The
    // change to a single line lies somewhere between the two widths tried, 280 and 320.
    EXPECT_GT(narrow->heightForWidth(280), 3 * narrow->cards()[0]->sizeHint().height());
    narrow->resize(320, narrow->heightForWidth(320));
    EXPECT_FALSE(narrow->isStacked());
    delete narrow;
}

