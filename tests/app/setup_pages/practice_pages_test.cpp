// The practice rounds in a real AuthView: the key drives real recordings transcribed by the
// provider double, words and time add up, the composer gets each transcript, failures ask to
// try again, and the dictation controller's callbacks belong to the newest live practice page.
#include "setup_pages_fixture.h"

#include "app/config/components/glass_panel.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/setup_flow_text.h"
#include "app/view_model/controllers/dictation/practice_round_controller.h"
#include "app/dictation/root_provider.h"
#include "support/mains/main_setup.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QStyleHints>

// Checks the practice pages by driving the whole path of a dictation: a faked host key event
// starts a recording, the pill hands over the recorded file, the scripted provider answers, and
// the page on screen updates its status, counts and composer. Time moves on a fake scheduler, so
// delays, slides and double-press windows are stepped exactly. A provider answer has to be
// scripted before the file is processed, and a press meant as a new one has to wait until the
// double-press window has passed. Two plain tests ahead of these cover the static texts and the
// composer's caret without a setup view.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice", .prepareBackend = vesk::test::useRootProvider);

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;

namespace {

class PracticePagesTest : public SetupPagesFixture {};

TEST(PracticeTexts, TheSamplesWithAndWithoutAFirstNameAndTheStatusTable) {
    // Spaces around and between the words are dropped and the first word is kept. A blank name
    // gives an empty string, for which the bubble text leaves out the name and its space: "Hey!"
    // and not "Hey !".
    EXPECT_EQ(SetupTryDictatingPage::firstName("  Ada  King "), "Ada");
    EXPECT_EQ(SetupTryDictatingPage::firstName("   "), "");
    EXPECT_EQ(SetupTryDictatingPage::bubbleText(""), "Hey! What are you up to today?");
    EXPECT_EQ(SetupTryDictatingPage::bubbleText("Ada"), "Hey Ada! What are you up to today?");
    EXPECT_TRUE(SetupTryDictatingPage::emailSentence("").endsWith("follow up?"));
    EXPECT_TRUE(SetupTryDictatingPage::emailSentence("Ada").endsWith("follow up? Best, Ada"));

    using S = DictationState;
    using M = RecordingMode;
    const auto m = PracticeApp::messages;
    const auto e = PracticeApp::email;
    // The failed flag counts only when the state is idle: the rows that set it while recording or
    // processing still expect the recording or processing line. An idle round without a failure
    // has an empty line.
    struct Row {
        PracticeApp app;
        S state;
        M mode;
        bool failed;
        const char* line;
    } rows[] = {
        {m, S::recording, M::handsFree, false, "Hands-free. Press ctrl (right) once when you're done"},
        {e, S::recording, M::handsFree, true, "Hands-free. Press ctrl (right) once when you're done"},
        {m, S::recording, M::recording, false, "Listening… let go when you're done"},
        {e, S::recording, M::recording, false, "Listening… let go when you're done. Next time, try a double-press"},
        {m, S::processing, M::idle, true, "Writing it down…"},
        {m, S::idle, M::idle, true, "That didn't come through. Hold the key and try again."},
        {e, S::idle, M::idle, true, "That didn't come through. Double-press the key and try again."},
        {e, S::idle, M::idle, false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(SetupTryDictatingPage::statusFor(r.app, r.state, r.mode, r.failed, "ctrl (right)"),
                  QString::fromUtf8(r.line));
    }
}

} // namespace

// The composer's caret: deep teal, 2 px, blinking at the desktop's flash time on the scheduler and
// shown at once when the user types.
TEST(PracticeComposerCaret, DeepTealAndBlinkingAtTheDesktopsFlashTime) {
    // Declared before the window, so it is destroyed after the composer whose blinking it drives.
    engine::FakeScheduler scheduler;
    const int savedFlash = QGuiApplication::styleHints()->cursorFlashTime();
    // Qt's flash time is a whole on and off cycle, so 1000 gives a caret shown for 500 ms and
    // hidden for 500 ms. The setting is shared by the whole application, hence the saved value put
    // back at the end.
    QGuiApplication::styleHints()->setCursorFlashTime(1000);
    QWidget window;
    window.resize(300, 120);
    auto* composer = new PracticeComposer(&window);
    composer->setGeometry(0, 0, 300, 120);
    window.show();
    window.activateWindow();
    composer->setFocus();
    // Focus arrives through window events, so they are pumped, but at most 50 times, which lets
    // the test fail rather than hang when no focus comes.
    for (int i = 0; i < 50 && !composer->hasFocus(); ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(composer->hasFocus());
    // Paints the viewport over white and reads one pixel at the caret's left edge, halfway down,
    // so a hidden caret reads as plain white.
    const auto caretPixel = [&] {
        QImage image(composer->viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        composer->viewport()->render(&image);
        const QRect at = composer->cursorRect();
        return image.pixelColor(at.left(), at.center().y()).rgba();
    };
    EXPECT_TRUE(composer->caretShown());
    EXPECT_EQ(caretPixel(), brandTeal());
    scheduler.advance(500ms);
    EXPECT_FALSE(composer->caretShown());
    EXPECT_EQ(caretPixel(), 0xFFFFFFFFu);
    // Typed at 500 ms, just after the caret went out, this gives it a full new half cycle: still
    // shown at 900 ms and hidden at 1000 ms.
    composer->insertPlainText(QStringLiteral("Hi"));
    EXPECT_TRUE(composer->caretShown()) << "typing shows it at once";
    scheduler.advance(400ms);
    EXPECT_TRUE(composer->caretShown());
    scheduler.advance(100ms);
    EXPECT_FALSE(composer->caretShown());
    QGuiApplication::styleHints()->setCursorFlashTime(savedFlash);
}

TEST_F(PracticePagesTest, AHoldDictatesIntoTheComposerCountingWordsAndTimeAndAPastedTextIsNotAddedAgain) {
    openSetup();
    goToPractice(2);
    SetupTryDictatingPage* round = practice(2);
    ASSERT_TRUE(round);
    EXPECT_EQ(saidCount("try_message"), 1u);
    // The fixture's default account is Ada Lovelace, and the greeting takes the first name alone.
    EXPECT_EQ(round->headerText(), QStringLiteral("Hey Ada! What are you up to today?"));
    EXPECT_FALSE(round->nextButton()->isEnabled()) << "a fresh page has nothing to go on with";
    test::click(round->startButton());
    run(SetupTryDictatingPage::kStartFade);
    EXPECT_TRUE(round->started());
    EXPECT_TRUE(round->composer()->hasFocus());

    // Each row: the composer's text before, what the provider heard, the composer's text after.
    struct Row {
        const char* what;
        QString before;
        std::string transcript;
        // Words in this transcript alone. The running totals checked below are 2, 5 and 9; the
        // last row's 4 words count although its text is not added to the composer.
        int words;
        QString after;
    } rows[] = {
        {"into an empty composer, trimmed", "", "  Planning   ahead  ", 2, "Planning   ahead"},
        {"after the user's text, one space", "Sure  \n", "See you there.", 3, "Sure See you there."},
        {"already pasted into the composer", "Hi, See you there too.", "See you there too.", 4,
         "Hi, See you there too."},
    };
    int words = 0;
    std::chrono::milliseconds spoken{0};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        round->composer()->setPlainText(r.before);
        // Scripted before the hold so that the answers are ready when the file is processed.
        // Transcription and chat completion return the same text.
        scriptTranscript(r.transcript);
        // Results of earlier rows stay in the pill's call list, so the wait below looks for a
        // count above this one.
        const std::size_t results = pill.callsOf("dictationResult").size();
        holdToDictate(1500ms);
        EXPECT_EQ(round->statusText(), QStringLiteral("Writing it down…"));
        pill.processDictation(recording);
        ASSERT_TRUE(settleUntil([&] { return pill.callsOf("dictationResult").size() > results; }));
        settle();
        words += r.words;
        spoken += 1500ms;
        // Words and time are already added here, before the text reaches the composer; the spoken
        // time is the length of the holds, 1500 ms a row.
        EXPECT_EQ(view()->setupStats().words, words);
        EXPECT_EQ(view()->setupStats().duration, spoken);
        EXPECT_TRUE(round->done());
        EXPECT_TRUE(round->nextButton()->isEnabled());
        // Stops one 16 ms frame short of the delay, so the pair of checks pins the append to that
        // last frame.
        run(SetupTryDictatingPage::kAppendDelay - 16ms);
        EXPECT_EQ(round->composer()->toPlainText(), r.before) << "the text waits 900 ms";
        run(16ms);
        EXPECT_EQ(round->composer()->toPlainText(), r.after);
        // The already pasted row inserts nothing, so its caret stays where setPlainText put it and
        // is not checked.
        if (r.after != r.before)
            EXPECT_EQ(round->composer()->textCursor().position(), r.after.size()) << "the caret at the end";
        // Without this wait the next row's press could count as the second half of a double-press
        // and go hands-free.
        run(HotKeyController::kDoublePressWindow);
    }
    EXPECT_EQ(pill.callsOf("showRecording").size(), 3u) << "one recording per hold";
}

TEST_F(PracticePagesTest, TheEmailRoundsDoublePressGoesHandsFreeAndAFailureAsksToTryAgainUntilTheNextRecording) {
    openSetup("Ada");
    goToPractice(3);
    SetupTryDictatingPage* round = practice(3);
    ASSERT_TRUE(round);
    EXPECT_EQ(saidCount("try_email"), 1u);
    test::click(round->startButton());
    run(SetupTryDictatingPage::kStartFade);
    EXPECT_TRUE(round->instruction()->plainText().contains(
        "\"Hi Tavin, it was great meeting with you today. Do you have time on Monday to follow up? Best, Ada\""));

    // A tap and a second press 100 ms later fall inside the double-press window. The release that
    // follows must not end the recording, and both presses together make one showRecording.
    hostKey("down");
    hostKey("up");
    run(100ms);
    hostKey("down");
    ASSERT_EQ(root->hotKeyController()->mode(), RecordingMode::handsFree);
    hostKey("up");
    run(200ms);
    EXPECT_EQ(pill.callsOf("showRecording").size(), 1u);
    EXPECT_EQ(round->statusText(), QStringLiteral("Hands-free. Press ctrl (right) once when you're done"));
    EXPECT_DOUBLE_EQ(round->keyChip()->t(), 1) << "the first chip lights while recording";
    EXPECT_DOUBLE_EQ(round->finishChip()->t(), 0) << "the second never does";
    EXPECT_EQ(round->composerField()->state(), GlassFieldState::focused);

    // A press ends it; the provider fails.
    provider.script("stt", Endpoint::Transcriptions, {Answer::json(500, {{"error", {{"message", "down"}}}})});
    // The recording was started by a double-press and not by holdToDictate, so the file is written
    // by hand before the pill processes it.
    writeRecording("host recording");
    hostKey("down");
    hostKey("up");
    EXPECT_EQ(round->statusText(), QStringLiteral("Writing it down…"));
    pill.processDictation(recording);
    // Both waits are needed: the failure can be known while the state is still processing, and
    // then the status keeps its "Writing it down…" line. The red line needs the failure and an
    // idle controller.
    ASSERT_TRUE(settleUntil([&] { return round->failureMessage().has_value(); }));
    ASSERT_TRUE(settleUntil([&] { return root->dictationController()->isIdle(); }));
    EXPECT_EQ(round->statusText(), QStringLiteral("That didn't come through. Double-press the key and try again."));
    EXPECT_EQ(round->statusColor(), QColor(0xE5, 0x39, 0x35));
    EXPECT_EQ(saidCount("practice_retry"), 1u);
    EXPECT_EQ(view()->setupStats().words, 0);
    EXPECT_FALSE(round->nextButton()->isEnabled());

    // The page stays usable: the next recording clears the red line.
    run(HotKeyController::kDoublePressWindow);
    // The failure is cleared when the recording starts, without waiting for its result.
    hostKey("down");
    EXPECT_FALSE(round->failureMessage());
    EXPECT_EQ(round->statusText(),
              QStringLiteral("Listening… let go when you're done. Next time, try a double-press"));
    EXPECT_EQ(round->statusColor(), QColor(0x2E, 0x9E, 0x8F));
}

TEST_F(PracticePagesTest, BackWhileRecordingCancelsItFirstAndTypingAloneEnablesNext) {
    openSetup();
    goToPractice(2);
    SetupTryDictatingPage* round = practice(2);
    ASSERT_TRUE(round);
    test::click(round->startButton());
    run(SetupTryDictatingPage::kStartFade);
    round->composer()->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(round->nextButton()->isEnabled()) << "blank text is nothing";
    round->composer()->setPlainText(QStringLiteral("typed myself"));
    EXPECT_TRUE(round->nextButton()->isEnabled());
    EXPECT_EQ(view()->setupStats().words, 0) << "typing counts no words";

    hostKey("down");
    ASSERT_TRUE(settleUntil([&] { return root->dictationController()->isRecording(); }));
    // Marks the end of the event list, so the search below sees just what the back button caused.
    const std::size_t before = events.size();
    test::click(round->shell()->backButton());
    // Checked before the slide is run, which shows that the click itself cancels and not the
    // page's later removal.
    EXPECT_TRUE(root->dictationController()->isIdle()) << "cancelled before the page goes";
    EXPECT_EQ(root->hotKeyController()->mode(), RecordingMode::idle);
    run(AuthView::kSlide + 32ms);
    EXPECT_EQ(view()->currentPage(), 1);
    const auto since = eventsFrom(before);
    EXPECT_NE(std::find(since.begin(), since.end(), "pill:cancelRecording"), since.end());
    // No showProcessing means the recording was dropped and not passed on to be transcribed.
    EXPECT_EQ(std::find(since.begin(), since.end(), "pill:showProcessing"), since.end());
}

TEST_F(PracticePagesTest, TheCallbacksAreTheNewestLivePagesAndReturnAfterTheLastOneAlsoAfterABackDuringTheSlide) {
    openSetup();
    int before = 0;
    // Set before the first practice page opens, since that page takes the callbacks over. A
    // transcript adds 1 and a failure 100, so the sum tells which one ran and how often.
    root->dictationController()->onTranscript = [&before](const QString&) { ++before; };
    root->dictationController()->onFailure = [&before](const QString&) { before += 100; };
    goToPractice(2);
    EXPECT_EQ(PracticeRoundController::of(root->dictationController())->openRounds(), 1);

    // One press while both rounds slide, each with its bridge: one recording.
    view()->handleNextPage();
    // Shorter than the slide, so the outgoing and the incoming page are both alive for the press.
    run(100ms);
    EXPECT_EQ(view()->pages().size(), 2u);
    EXPECT_EQ(PracticeRoundController::of(root->dictationController())->openRounds(), 2);
    hostKey("down");
    run(16ms);
    EXPECT_EQ(pill.callsOf("showRecording").size(), 1u);
    hostKey("up");
    // No file was written for this press, so the pill reports idle in place of processing a
    // dictation.
    pill.send("showIdle");
    settle();

    // Back in the middle of that slide: the Email round goes while the Messages round lives on.
    run(100ms);
    view()->handlePreviousPage();
    run(AuthView::kSlide + 32ms);
    ASSERT_EQ(view()->currentPage(), 2);
    EXPECT_EQ(PracticeRoundController::of(root->dictationController())->openRounds(), 1) << "only the page shown is left";

    // A dictation now reaches the page on screen.
    SetupTryDictatingPage* round = practice(2);
    ASSERT_TRUE(round);
    run(HotKeyController::kDoublePressWindow);
    scriptTranscript("still here");
    holdToDictate(1200ms);
    pill.processDictation(recording);
    ASSERT_TRUE(settleUntil([&] { return round->done(); }));
    // "still here" is two words; the short press during the slide added none.
    EXPECT_EQ(view()->setupStats().words, 2);
    EXPECT_EQ(before, 0) << "the callbacks from before the practice stay out while a page lives";

    // Back to the key test: the last practice page is gone.
    view()->handlePreviousPage();
    run(AuthView::kSlide + 32ms);
    ASSERT_EQ(view()->currentPage(), 1);
    EXPECT_EQ(PracticeRoundController::of(root->dictationController())->openRounds(), 0);
    // Calling an empty std::function throws, so both are checked before they are called by hand.
    ASSERT_TRUE(root->dictationController()->onTranscript && root->dictationController()->onFailure);
    root->dictationController()->onTranscript(QStringLiteral("x"));
    root->dictationController()->onFailure(QStringLiteral("x"));
    // 0 + 1 + 100: each earlier callback ran once, through these direct calls.
    EXPECT_EQ(before, 101) << "the earlier callbacks are back";
}
