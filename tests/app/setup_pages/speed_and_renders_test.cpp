// The speed page's numbers and count-up on the fake clock, and the renders of the setup pages
// and the composer's states against the committed references (1120 × 760).
#include "setup_pages_fixture.h"

#include "support/reference_image.h"

#include "app/config/theme/vesk_theme.h"

#include <QDir>
#include <QPlainTextEdit>

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;

namespace {

// Turns practice figures into the speed page's words and checks the setup pages as pictures.
// SpeedResult::of is tested alone; SpeedPageTest puts one page in a bare window and drives a fake
// scheduler in 16 ms frames; SetupRenders walks the setup from the key test to the speed page and
// compares the window at each stop. That walk depends on its order, since each step leaves the
// state that the next picture shows.
TEST(SpeedResultTest, MultiplesRoundHalvesAwayAndFasterStartsAtOneFifteen) {
    struct Row {
        double wpm;
        int words;
        bool faster;
        const char* big;
    } rows[] = {
        {60, 60, true, "1.5x faster!"}, {80, 80, true, "2x faster!"}, {100, 100, true, "3x faster!"},
        {45, 45, false, "45 words"},    {46, 46, true, "1.1x faster!"}, // 46/40 lies just below 1.15
        {50, 50, true, "1.3x faster!"}, // printf would say 1.2x
        {45.5, 12, true, "1.1x faster!"}, // 46 wpm after rounding
        {44.4, 12, false, "12 words"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.wpm);
        // The speed is rounded to whole words per minute, then divided by the average of 40: 45.5
        // becomes 46 and 46 / 40 = 1.15 counts as faster, while 44.4 becomes 44, gives 1.1 and
        // falls back to the word count.
        const SpeedResult result = SpeedResult::of(r.wpm, r.words);
        EXPECT_EQ(result.faster, r.faster);
        EXPECT_EQ(result.big, QString::fromLatin1(r.big));
        EXPECT_EQ(result.lead, r.faster ? "You just spoke" : "You just dictated");
        EXPECT_EQ(result.tail, r.faster ? "than the average typing speed" : "without touching the keyboard");
    }
}

class SpeedPageTest : public ::testing::Test {
protected:
    // Declared before the window, so it is destroyed after it: the page, a child of the window,
    // goes before its clock.
    engine::FakeScheduler scheduler;
    std::unique_ptr<QWidget> window{new QWidget};

    // Goes in whole frames, so a total that is no multiple of 16 overshoots: 300 ms would run 19
    // frames, 304 ms. Zero runs none.
    void run(std::chrono::milliseconds total) {
        for (auto t = 0ms; t < total; t += 16ms) scheduler.advance(16ms);
    }
};

TEST_F(SpeedPageTest, TheUsersNumberCountsUpOverFourteenHundredMillisecondsWhileThePageFadesInOverSevenHundred) {
    VeskTheme::lightTheme().applyTo(window.get());
    auto stats = std::make_shared<SetupStats>(SetupStats{60, std::chrono::minutes(1)});
    auto* page = new SetupSpeedPage({5 / 6.0, stats, {}}, window.get());
    window->resize(1120, 760);
    page->resize(window->size());
    window->show();
    EXPECT_TRUE(page->texts().contains("AVG TYPING SPEED"));
    EXPECT_TRUE(page->texts().contains("40"));
    EXPECT_TRUE(page->texts().contains("1.5x faster!"));
    struct Moment {
        std::chrono::milliseconds at;
        const char* shown; // 60 × ease-out cubic, halves away
        double opacity;
    } moments[] = {// on the ticker's 16 ms frames
                   {0ms, "0", 0},
                   {352ms, "35", 352 / 700.0},
                   {704ms, "53", 1},
                   {1056ms, "59", 1},
                   {1408ms, "60", 1}};
    auto now = 0ms;
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.at.count());
        // Runs just the time since the row before. At 352 ms the count is 60 × (1 − (1 −
        // 352/1400)³), about 34.8 and shown as 35, while the linear fade is half done.
        run(m.at - now);
        now = m.at;
        EXPECT_EQ(page->shownValue(), QString::fromLatin1(m.shown));
        EXPECT_NEAR(page->contentOpacity(), m.opacity, 1e-6);
    }
}

// The setup shows a page as it builds it, before the stage gives it its size: the fade's first
// picture must not be taken of nothing.
TEST_F(SpeedPageTest, ShownBeforeItHasASizeThePageWarnsOfNoPainting) {
    // Qt takes the message handler as a plain function pointer, so the lambda cannot capture and
    // the list has to be static. It is emptied in case the test is repeated in one process.
    static std::vector<std::string> warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        warnings.push_back(m.toStdString());
    });
    VeskTheme::lightTheme().applyTo(window.get());
    window->resize(1120, 760);
    window->show();
    auto stats = std::make_shared<SetupStats>(SetupStats{60, std::chrono::minutes(1)});
    auto* page = new SetupSpeedPage({5 / 6.0, stats, {}}, window.get());
    // A child added to a window already on screen stays hidden until it is shown itself. Turning
    // the event loop before the resize gives the page a moment on screen without its final size.
    page->show();
    QCoreApplication::processEvents();
    page->resize(window->size());
    run(400ms);
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    window->render(&image);
    qInstallMessageHandler(previous);
    for (const std::string& w : warnings) {
        EXPECT_EQ(w.find("QPainter::begin"), std::string::npos) << w;
        EXPECT_EQ(w.find("Cannot render"), std::string::npos) << w;
    }
    // Proves that the fade did start; otherwise the lack of warnings would mean nothing.
    EXPECT_GT(page->contentOpacity(), 0);
}

class SetupRenders : public SetupPagesFixture {
protected:
    // A new QImage holds undefined pixels, so the white fill keeps whatever the widgets leave
    // unpainted the same from run to run.
    QImage shot() {
        settle();
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        window->render(&image);
        return image;
    }
    // With `screen` set, a run that updates the references saves the same picture for docs/screens
    // too.
    void expectReference(const QString& name, bool screen = false) {
        const QImage image = shot();
        EXPECT_TRUE(matchesReferenceImage(image, QStringLiteral("app/setup_pages/reference/") + name)) << name.toStdString();
        if (screen && qEnvironmentVariableIntValue("VESK_UPDATE_REFERENCES") == 1)
            image.save(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/docs/screens/setup_") + name
                       + QStringLiteral(".png"));
    }
};

TEST_F(SetupRenders, TheKeyTestBothRoundsTheComposerStatesAndTheSpeedPage) {
    openSetup("Ada Lovelace");
    goTo(1);
    run(SetupProgressBar::kGrow);
    expectReference(QStringLiteral("key_test"), true);
    ASSERT_TRUE(settleUntil([&] { return keys.has_value(); }));
    // The key stays down across the picture, which is what the lit state needs, and is released
    // before the flow moves on.
    hostKey("down", "ctrl_right");
    run(SetupKeyTestPage::kStatusFade);
    expectReference(QStringLiteral("key_test_lit"));
    hostKey("up", "ctrl_right");

    goToPractice(2);
    run(SetupProgressBar::kGrow);
    expectReference(QStringLiteral("practice_messages"), true);
    SetupTryDictatingPage* round = practice(2);
    ASSERT_TRUE(round);
    test::click(round->startButton());
    run(SetupTryDictatingPage::kStartFade);
    hostKey("down");
    run(300ms);
    expectReference(QStringLiteral("practice_recording"));
    run(300ms);
    hostKey("up");
    run(100ms);
    expectReference(QStringLiteral("practice_processing"));
    // Put in before the failure arrives, so the picture shows the failed state with text in the
    // composer.
    round->composer()->setPlainText(QStringLiteral("Planning on going to the gym later"));
    root->dictationController()->onFailure(QStringLiteral("Transcript failed to load."));
    pill.send("showIdle");
    run(300ms);
    expectReference(QStringLiteral("practice_failed"));

    // Set by hand before page 4 is reached, so the speed page shows 60 words per minute on every
    // run.
    view()->setupStats() = SetupStats{60, std::chrono::minutes(1)};
    goTo(3);
    run(SetupProgressBar::kGrow);
    expectReference(QStringLiteral("practice_email"));
    test::click(practice(3)->startButton());
    run(SetupTryDictatingPage::kStartFade);
    expectReference(QStringLiteral("practice_email_composer"), true);
    goTo(4);
    run(SetupSpeedPage::kReveal);
    expectReference(QStringLiteral("speed"), true);
}

} // namespace
