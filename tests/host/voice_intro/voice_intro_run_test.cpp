// One intro run through the whole host on the fake clock: whether it is due, the window over
// the screen, the finish and the skip with their reveal and close times, the library told
// once, and the run's answers kept when the store cannot take them.
#include "voice_intro_test_support.h"

#include "host/channels/user_sync_store.h"
#include "host/pill/window_levels.h"
#include "host/voice_intro/voice_intro_window.h"
#include "support/env_guard.h"
#include "support/log_capture.h"

#include <QImage>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;
using host::VoiceIntroModel;
using host::WindowLevel;

namespace {

class VoiceIntroRunTest : public test::VoiceIntroFixture {
protected:
    // Asks over the channel as the library does, so it checks the host's answer and not just the
    // window pointer.
    bool introOpen() { return call("isIntroActive").value == EncodableValue(true); }
};

} // namespace

TEST_F(VoiceIntroRunTest, IsDueWhenForcedOrNeitherDoneNorSignedIn) {
    struct Row {
        // Three states matter: no value leaves the variable unset, an empty value sets it to
        // nothing, and "0" sets it to a text. The last two both force the intro, because being set
        // is what counts.
        std::optional<QByteArray> force;
        std::optional<QString> done;
        std::optional<QString> user;
        bool due;
    };
    // Unforced, the intro is due unless the store says exactly "true" or holds user data that is a
    // JSON object. An array or broken JSON does not count as signed in. Forcing wins over both
    // reasons.
    const Row rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, true},
        {std::nullopt, "true", std::nullopt, false},
        {std::nullopt, "TRUE", std::nullopt, true},
        {std::nullopt, "false", std::nullopt, true},
        {std::nullopt, std::nullopt, R"({"id":"u1"})", false},
        {std::nullopt, std::nullopt, R"(["not an object"])", true},
        {std::nullopt, std::nullopt, "not json", true},
        {QByteArray(""), "true", R"({"id":"u1"})", true},
        {QByteArray("0"), "true", std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.force ? "forced " + row.force->toStdString() : "not forced") << " done "
                                        << row.done.value_or("-").toStdString() << " user "
                                        << row.user.value_or("-").toStdString());
        // Clears a value inherited from the shell or the test runner, which would make the
        // unforced rows due.
        qunsetenv("VESK_FORCE_INTRO");
        // Declared inside the loop so that the guard ends with its row and the next one starts
        // unforced.
        std::optional<test::EnvGuard> force;
        if (row.force) force.emplace("VESK_FORCE_INTRO", *row.force);
        // The rows share one store, so a row without a value has to remove the key the previous
        // row may have written.
        ASSERT_TRUE(row.done ? host->store().write("voice_intro_done", *row.done) : host->store().remove("voice_intro_done"));
        ASSERT_TRUE(row.user ? host->store().write("user_data", *row.user) : host->store().remove("user_data"));
        EXPECT_EQ(intro().shouldShow(host->channels()->userSync()), row.due);
    }
}

// Uses no fixture, because the store must be filled before the host is built and each pass needs a
// host of its own.
TEST(VoiceIntroSetUpTest, TheHostOpensTheIntroOnAFirstRunOnly) {
    for (const bool done : {false, true}) {
        QTemporaryDir folder;
        engine::FakeScheduler scheduler;
        platform::HeadlessPlatform platform;
        // The temporary store is gone at the end of this statement, before the host opens the same
        // file.
        if (done) ASSERT_TRUE(platform::KeyValueStore(folder.filePath("store.json")).write("voice_intro_done", "true"));
        host::HostApplication app(platform, scheduler, folder.filePath("assets"), folder.filePath("store.json"));
        // The path names no library, since the window can be checked without one.
        app.start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        test::drainEvents(&scheduler);
        EXPECT_EQ(app.intro().window() != nullptr, !done) << (done ? "done" : "first run");
        // Ends an open run as a skip. The second that follows is longer than the 0.6 s a skipped
        // intro takes to close, so the host is not destroyed in the middle of a run.
        if (app.intro().window()) app.intro().finish(true);
        scheduler.advance(1000ms);
    }
}

TEST_F(VoiceIntroRunTest, CoversTheActiveScreenAboveTheMainWindowWithThePillAbove) {
    platform.desktopPicture().setPicture({{}, false});
    // Two screens side by side, with the pointer at x 2000 on the second, so picking the first one
    // would fail. The second has a usable area smaller than the screen, which separates the
    // window's geometry (whole screen) from the pill's target (usable area). That target comes to
    // (-40, 383) from the screen's centre.
    intro().setScreenSource(
        [] {
            return QList<host::ScreenArea>{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                                           {QRect(1920, 0, 1280, 800), QRect(1920, 30, 1200, 770)}};
        },
        [] { return QPoint(2000, 400); });
    startIntro();
    QWidget* window = intro().window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->geometry(), QRect(1920, 0, 1280, 800)) << "the pointer's screen, whole";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(platform.windows().isCoveringWindow(window));
    EXPECT_EQ(platform.windows().lastFocused(), window);
    EXPECT_EQ(host->windowLevels().levelOf(window), WindowLevel::introWindow);
    EXPECT_FALSE(mainWindow().isVisible());
    EXPECT_EQ(mainWindow().alpha(), 0.0);
    EXPECT_TRUE(pill().introActive());
    // The usable area's centre x, 17 above its bottom, from the screen's centre.
    EXPECT_EQ(intro().model().pillTarget, QPointF(1920 + 600 - (1920 + 640), 30 + 770 - 17 - 400));
    EXPECT_TRUE(introOpen());

    // Taken during the run: a start that was not ignored would raise it, even if the same window
    // stayed.
    const qint64 generation = intro().generation();
    intro().start(mainWindow());
    pump();
    EXPECT_EQ(intro().window(), window) << "a second start during a run does nothing";
    EXPECT_EQ(intro().generation(), generation);
    EXPECT_EQ(call("replayIntro").value, EncodableValue(false)) << "a window is open";
}

TEST_F(VoiceIntroRunTest, ASkipTellsTheLibraryRevealsAtOnceAndClosesWithoutAGreeting) {
    // Written before the run, so the report to the library below has a name and language to carry
    // though the skip came before either was asked.
    ASSERT_TRUE(host->store().write("intro_name", "Ada Lovelace"));
    ASSERT_TRUE(host->store().write("intro_language", "de"));
    startIntro();
    QWidget* window = intro().window();
    ASSERT_NE(window, nullptr);
    // Two seconds in, the opening is still animating, so the skip has to interrupt it.
    advance(2s);
    intro().actions().skip();
    pump();
    ASSERT_EQ(calls("introCompleted").size(), 1u);
    EXPECT_EQ(calls("introCompleted")[0].arguments,
              EncodableValue(EncodableMap{{"done", true}, {"name", "Ada Lovelace"}, {"language", "de"}, {"skipped", true}}));
    EXPECT_EQ(stored("voice_intro_done"), QStringLiteral("true"));
    EXPECT_TRUE(intro().model().finishing());

    // The clock has not been advanced since the skip, so 49 ms and 1 ms meet the 50 ms limit
    // exactly.
    advance(49ms);
    EXPECT_FALSE(mainWindow().isVisible());
    advance(1ms);
    EXPECT_TRUE(mainWindow().isVisible()) << "revealed 0.05 s after the skip";
    EXPECT_EQ(platform.windows().lastFocused(), &mainWindow());
    // One above the intro, because the intro's window still covers the screen for another 0.55 s
    // and would hide the main window at an equal or lower level.
    EXPECT_EQ(host->windowLevels().levelOf(&mainWindow()), WindowLevel::introWindow + 1);
    EXPECT_TRUE(introOpen()) << "the intro lasts until its window closes";
    // 50 + 549 = 599 ms after the skip, the last millisecond with the window open.
    advance(549ms);
    EXPECT_EQ(intro().window(), window);
    EXPECT_TRUE(pill().introActive());
    advance(1ms);
    EXPECT_EQ(intro().window(), nullptr) << "closed 0.6 s after the skip";
    EXPECT_FALSE(introOpen());
    EXPECT_FALSE(pill().introActive()) << "the pill rests again";
    EXPECT_EQ(host->windowLevels().levelOf(&mainWindow()), WindowLevel::normal);
    EXPECT_EQ(platform.windows().lastFocused(), &mainWindow()) << "re-mapped at its level, it keeps the focus";
    EXPECT_NE(pill().hudModel().state(), host::StatusHUDState::Notice) << "no greeting after a skip";
    advance(1s);
    EXPECT_DOUBLE_EQ(mainWindow().alpha(), 1.0);
    // Counted again after the close, to catch a second report sent by the closing itself.
    EXPECT_EQ(calls("introCompleted").size(), 1u);
}

TEST_F(VoiceIntroRunTest, AFinishRevealsAfterAMomentAndGreetsFromThePill) {
    struct Row {
        QString firstName;
        QString title;
    };
    // The first row also checks that the name is trimmed for the title. Without a name the title
    // is a different sentence, not one with a gap.
    for (const Row& row : {Row{" \tAda ", "Hi Ada, I live down here"}, Row{"", "I live down here now"}}) {
        SCOPED_TRACE(row.title.toStdString());
        startIntro();
        intro().model().setFirstName(row.firstName);
        // False stands for an ordinary finish as opposed to a skip: later reveal, later close, and
        // a greeting.
        intro().finish(false);
        pump();
        advance(299ms);
        EXPECT_FALSE(mainWindow().isVisible());
        advance(1ms);
        EXPECT_TRUE(mainWindow().isVisible()) << "revealed 0.3 s after the finish";
        // 300 + 699 = 999 ms, so the next millisecond is the close at 1.0 s.
        advance(699ms);
        EXPECT_NE(intro().window(), nullptr);
        EXPECT_TRUE(pill().introActive());
        advance(1ms);
        EXPECT_EQ(intro().window(), nullptr) << "closed 1.0 s after the finish";
        EXPECT_FALSE(pill().introActive());
        EXPECT_EQ(pill().hudModel().state(), host::StatusHUDState::Notice);
        EXPECT_EQ(pill().hudModel().notice().kind, host::NoticeKind::Vesk);
        EXPECT_EQ(pill().hudModel().notice().title, row.title);
        EXPECT_EQ(pill().hudModel().notice().message, QStringLiteral("Finish setting up in the window above."));
        // The name is empty here even in the first row: the greeting reads the model, while the
        // report reads stored answers, and nothing was submitted. The last call is taken because
        // both rows report to the same library.
        EXPECT_EQ(calls("introCompleted").back().arguments,
                  EncodableValue(EncodableMap{{"done", true}, {"name", ""}, {"language", ""}, {"skipped", false}}));
        // Runs the clock on so that the next row's run does not start on top of this greeting.
        advance(6s);
    }
}

TEST_F(VoiceIntroRunTest, ASkipWhileFinishingChangesNothing) {
    startIntro();
    intro().finish(false);
    pump();
    // Half way to the finish's close at 1.0 s. A skip that took effect would move the close to 1.1
    // s and drop the greeting; both are checked below.
    advance(500ms);
    intro().actions().skip();
    pump();
    // The finish has already reported, so a second report from the skip would make this two.
    EXPECT_EQ(calls("introCompleted").size(), 1u) << "told once";
    advance(499ms);
    EXPECT_NE(intro().window(), nullptr) << "the finish's own close time holds";
    advance(1ms);
    EXPECT_EQ(intro().window(), nullptr);
    EXPECT_EQ(pill().hudModel().notice().title, QStringLiteral("I live down here now"));
}

TEST_F(VoiceIntroRunTest, AReplayAfterTheCloseStartsANewRun) {
    startIntro();
    intro().actions().skip();
    advance(600ms);
    ASSERT_EQ(intro().window(), nullptr);
    // Shows that the replay below opens a run although the store says the intro is done.
    ASSERT_EQ(stored("voice_intro_done"), QStringLiteral("true"));
    // Set between the runs: the new run resets the model but must keep this count.
    intro().model().setNameShake(3);
    EXPECT_EQ(call("replayIntro").value, EncodableValue(true));
    EXPECT_NE(intro().window(), nullptr);
    EXPECT_FALSE(intro().model().finishing()) << "a fresh run";
    EXPECT_EQ(intro().model().nameShake(), 3);
    EXPECT_FALSE(mainWindow().isVisible());
}

TEST_F(VoiceIntroRunTest, WithoutAScreenTheMainWindowShowsAtOnce) {
    intro().setScreenSource([] { return QList<host::ScreenArea>{}; }, [] { return QPoint(); });
    // A value other than the reset one, so the check below can tell that a reset took place.
    intro().model().setTypedChars(3);
    // The generation goes up by one even though no window opens, so a start without a screen still
    // counts as a run.
    const qint64 generation = intro().generation();
    startIntro();
    EXPECT_EQ(intro().window(), nullptr);
    EXPECT_EQ(intro().generation(), generation + 1);
    EXPECT_EQ(intro().model().typedChars(), VoiceIntroModel::allTyped) << "the model is reset";
    EXPECT_TRUE(mainWindow().isVisible());
    EXPECT_EQ(platform.windows().lastFocused(), &mainWindow());
    EXPECT_FALSE(pill().introActive());
    EXPECT_FALSE(introOpen());
}

namespace {

// Writes bigger than the file-size limit fail inside write(2).
struct FileSizeLimit {
    // The limit found at the start, put back by the destructor.
    rlimit saved{};
    void (*previous)(int) = nullptr;
    // The limit applies to the whole process and not just the store, so an instance should live
    // only around the writes that are meant to fail.
    explicit FileSizeLimit(rlim_t bytes) {
        // By default the signal for an oversized write ends the process. Ignored, the write
        // returns an error instead, so this has to come before the limit is lowered.
        previous = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        // Lowers just the soft limit. The hard limit stays, so an unprivileged process can raise
        // the soft one again afterwards.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first: with the old signal handling restored while the limit was
        // still low, a large write in between could end the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
};

} // namespace

TEST_F(VoiceIntroRunTest, AnAnswerTheStoreCannotTakeStillReachesTheLibrary) {
    // Makes the store's content 16 KiB, twice the limit set below, so that writing it out again
    // cannot succeed. It is written before the limit applies.
    ASSERT_TRUE(host->store().write("padding", QString(16 * 1024, QLatin1Char('x'))));
    startIntro();
    LogCapture log;
    {
        // Covers the skip and the events it posts, then ends before the log and the store are
        // read.
        FileSizeLimit limit(8 * 1024);
        intro().actions().skip();
        pump();
    }
    const std::string printed = log.take();
    EXPECT_NE(printed.find("[VoiceIntro] Could not store voice_intro_done"), std::string::npos) << printed;
    EXPECT_EQ(stored("voice_intro_done"), std::nullopt) << "not on disk";
    ASSERT_EQ(calls("introCompleted").size(), 1u);
    // The library hears that the intro is done although the disk does not say so.
    EXPECT_EQ(engine::boolArg(calls("introCompleted")[0].arguments, "done"), true);
    // A later question gets the same answer: done is true from the run itself, with nothing stored
    // behind it.
    EXPECT_EQ(call("getIntroResult").value,
              EncodableValue(EncodableMap{{"done", true}, {"name", ""}, {"language", ""}, {"skipped", false}}));
}

TEST_F(VoiceIntroRunTest, TheDesktopPictureOfTheRunIsItsBackdrop) {
    const QString file = folder.filePath("desk.png");
    // Three times as wide as high, so the scaled size shows that the proportions are kept: 1600 /
    // 2 = 800 wide, and 1000 × 800 / 3000 = 266.7, rounded to 267 high.
    QImage picture(3000, 1000, QImage::Format_RGB32);
    picture.fill(QColor(10, 120, 200));
    ASSERT_TRUE(picture.save(file));
    platform.desktopPicture().setPicture({{file}, false});
    intro().setScreenSource([] { return QList<host::ScreenArea>{{QRect(0, 0, 1600, 900), QRect(0, 0, 1600, 860)}}; },
                            [] { return QPoint(10, 10); });
    startIntro();
    // Half the screen's longer side at pixel ratio 1.
    EXPECT_EQ(intro().model().wallpaper().size(), QSize(800, 267));
    intro().actions().skip();
    advance(600ms);

    // With the picture gone, a backdrop in the second run could only be left over from the first.
    platform.desktopPicture().setPicture({});
    startIntro();
    EXPECT_TRUE(intro().model().wallpaper().isNull()) << "each run looks again";
}
