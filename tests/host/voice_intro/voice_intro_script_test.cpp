// The intro's script on the fake clock: the opening's model over time, the key monitor, the
// conversation's arrival, the name and language steps with their edge cases, and a whole run
// through the views' actions alone.
#include "voice_intro_test_support.h"

#include "platform/media/audio_engine.h"
#include "private_files/private_temp_dir.h"
#include "support/log_capture.h"

#include <QKeyEvent>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using host::IntroLanguage;
using host::MarkState;
using host::VoiceIntroController;
using host::VoiceIntroModel;

namespace {

// Adds to the shared fixture what script tests need: moments measured from one fixed start, and
// keys sent to the intro window with a report of whether they got there.
class VoiceIntroScriptTest : public test::VoiceIntroFixture {
protected:
    VoiceIntroModel& model() { return intro().model(); }
    // Advances to `at` after the moment `from` was taken.
    void advanceTo(std::chrono::milliseconds from, std::chrono::milliseconds at) {
        // Computes the step from the absolute moment, so a test can list times without adding up
        // the gaps between them. The moment must not lie before the present one.
        advance(from + at - scheduler.now());
    }
    // Sends a key to the intro window; true when something before the window took it.
    bool press(int key) {
        QWidget* window = intro().window();
        // Stays 0 when a filter ahead of the window took the key.
        int reached = 0;
        struct Counter : QObject {
            int* reached;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::KeyPress) ++*reached;
                // Lets the key go on, so counting does not change what the window does with it.
                return false;
            }
        } counter;
        counter.reached = &reached;
        // Qt asks filters on the application before filters on the receiving object. A key taken
        // by an application filter therefore does not reach this counter.
        window->installEventFilter(&counter);
        // Key_Enter is the key on the number pad and arrives with the keypad modifier on a real
        // keyboard; the main Return key has none.
        QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
        // The counter is a local object and the window outlives this call, so it is removed once
        // the key has been delivered.
        window->removeEventFilter(&counter);
        return reached == 0;
    }
    std::chrono::milliseconds startedAt{0};
    void startRun() {
        startIntro();
        // The zero point for the moments given to advanceTo. The fake clock moves only when told,
        // so it is not affected by how long the start really takes.
        startedAt = scheduler.now();
    }
};

} // namespace

TEST_F(VoiceIntroScriptTest, TheOpeningDrawsSpeaksFoldsAndTypesTheMark) {
    // Gives each of the four letters a sound file, so the typing runs with its clicks as it would
    // with all files present.
    for (int i = 1; i <= 4; ++i) makeClip(QStringLiteral("intro_type_%1.caf").arg(i), 100, 0.1f);
    startRun();
    // Each row is the full expected state at one moment. The mark draws from 0.7 to 1.6 s, speaks
    // from 1.7 to 3.5 s and folds until 4.0 s, so 1150 ms and 3750 ms are the midpoints, where
    // smoothstep gives 0.5. Letters follow every 130 ms from 4.0 s, which puts the fourth at 4390
    // ms.
    struct Row {
        std::chrono::milliseconds at;
        bool backdrop, visible;
        double draw, fold;
        std::array<double, 3> levels;
        int typedWord;
        bool cursor, tagline, getStarted;
    };
    // Smoothstep s(p) = p² (3 − 2p); speaking's bars at A = 0.9 s under an envelope of sin(π/2) = 1:
    // 0.5 + 0.5 sin(2.07) sin(8.49), 0.5 + 0.5 cos(1.71) sin(8.27), 0.5 + 0.5 sin(3.61) sin(10.28).
    const Row rows[] = {
        {0ms, false, false, 0, 0, {0, 0, 0}, 0, false, false, false},
        {50ms, true, false, 0, 0, {0, 0, 0}, 0, false, false, false},
        {700ms, true, true, 0, 0, {0, 0, 0}, 0, false, false, false},
        {1150ms, true, true, 0.5, 0, {0, 0, 0}, 0, false, false, false},
        {1600ms, true, true, 1, 0, {0, 0, 0}, 0, false, false, false},
        {1700ms, true, true, 1, 0, {0, 0, 0}, 0, false, false, false},
        {2600ms, true, true, 1, 0, {0.8531, 0.4365, 0.6704}, 0, false, false, false},
        {3750ms, true, true, 1, 0.5, {-1, -1, -1}, 0, false, false, false}, // bars: checked below
        {4000ms, true, false, 1, 1, {0, 0, 0}, 1, true, false, false},
        {4130ms, true, false, 1, 1, {0, 0, 0}, 2, true, false, false},
        {4390ms, true, false, 1, 1, {0, 0, 0}, 4, true, false, false},
        {5000ms, true, false, 1, 1, {0, 0, 0}, 4, true, true, false},
        {5900ms, true, false, 1, 1, {0, 0, 0}, 4, true, true, true},
    };
    // The rows must stay in rising order of time, since the clock cannot go back.
    for (const Row& row : rows) {
        advanceTo(startedAt, row.at);
        SCOPED_TRACE(row.at.count());
        const MarkState& mark = model().mark();
        EXPECT_EQ(model().backdropVisible(), row.backdrop);
        EXPECT_EQ(mark.visible, row.visible);
        EXPECT_NEAR(mark.draw, row.draw, 1e-9);
        EXPECT_NEAR(mark.fold, row.fold, 1e-9);
        // A negative first level marks a row whose bars are not compared.
        if (row.levels[0] >= 0)
            for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(mark.levels[i], row.levels[i], 1e-4) << i;
        EXPECT_EQ(model().typedWord(), row.typedWord);
        EXPECT_EQ(model().wordCursor(), row.cursor);
        EXPECT_EQ(model().showTagline(), row.tagline);
        EXPECT_EQ(model().showGetStarted(), row.getStarted);
        // The opening does not fly the mark; that begins with the conversation.
        EXPECT_EQ(mark.flight, 0);
    }
}

TEST_F(VoiceIntroScriptTest, EachLetterOfTheWordmarkClicksItsOwnSoundAtItsMoment) {
    // One run per letter with only that letter's clip on disk, so a sound heard tells which clip
    // played: the i-th letter's click must start exactly at 4 s + (i - 1) × 0.13 s.
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        // Removes all four files, including one left by the previous pass, before the one under
        // test is written.
        for (int other = 1; other <= 4; ++other)
            QFile::remove(folder.filePath(QStringLiteral("assets/voice/intro_type_%1.caf").arg(other)));
        makeClip(QStringLiteral("intro_type_%1.caf").arg(i), 60, 0.1f);
        startRun();
        // Gives 4000, 4130, 4260 and 4390 ms for the four letters.
        const auto at = std::chrono::milliseconds(4000 + (i - 1) * 130);
        // One millisecond early there must be silence, and at the moment itself one sound.
        // Together the two checks allow no tolerance.
        advanceTo(startedAt, at - 1ms);
        EXPECT_EQ(host->audio().mixer().activeSounds(), 0) << "nothing before its letter";
        advance(1ms);
        EXPECT_EQ(model().typedWord(), i);
        EXPECT_EQ(host->audio().mixer().activeSounds(), 1) << "its click starts with its letter";
        // A skipped run closes after 0.6 s, so the second that follows leaves no window and the
        // next pass can start.
        intro().actions().skip();
        advance(1s);
        ASSERT_EQ(intro().window(), nullptr);
    }
}

TEST_F(VoiceIntroScriptTest, SpeakingEndsWithItsBarsAtZeroAndDrawingUnfoldsAFoldedMark) {
    startRun();
    // Ends the script's own run first. Its animations would otherwise change the same mark as the
    // ones started by hand below.
    intro().actions().skip();
    advance(1s);
    // A folded mark with a partly drawn outline and three different bar levels: each value differs
    // from where the animations end, so whatever one of them touches or leaves alone can be seen.
    MarkState folded{true, 0.2, 1, {0.3, 0.6, 0.9}, 0};
    model().setMark(folded);
    intro().animateMark(VoiceIntroController::MarkTarget::Speaking, 1.8);
    // Exactly the length passed in. The bars have to be back at zero at the end itself, with no
    // later step to clear them.
    advance(1800ms);
    for (double level : model().mark().levels) EXPECT_NEAR(level, 0, 1e-9);
    EXPECT_EQ(model().mark().draw, 0.2) << "speaking leaves the outline and the fold";
    EXPECT_EQ(model().mark().fold, 1);
    // Starts from the state speaking left behind, draw 0.2 and fold 1, so both values have to
    // travel in opposite directions.
    intro().animateMark(VoiceIntroController::MarkTarget::Drawn, 0.45);
    advance(450ms);
    EXPECT_EQ(model().mark().draw, 1);
    EXPECT_EQ(model().mark().fold, 0);

    // The flight's cubic in and out, at ticks that fall on p = 0.25, 0.5 and 1.
    const auto flightStart = scheduler.now();
    // With 1.2 s of flight, 300 ms is p = 0.25. The rising half of a cubic in-and-out curve is
    // 4p³, which gives 4 × 0.015625 = 0.0625, and 600 ms gives 0.5.
    intro().flyIntoPill(1.2);
    for (const auto& [at, flight] : {std::pair{300ms, 0.0625}, {600ms, 0.5}, {1200ms, 1.0}}) {
        advanceTo(flightStart, at);
        EXPECT_NEAR(model().mark().flight, flight, 1e-9) << at.count();
    }
}

TEST_F(VoiceIntroScriptTest, ReturnStartsTheConversationOnlyOnTheGetStartedStep) {
    // Return and the number pad's Enter are different key codes in Qt, and both must start the
    // conversation.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        SCOPED_TRACE(key);
        startRun();
        // One millisecond before the button shows at 5.9 s, when the whole word is already typed.
        // The key has to be refused because of the step, not because the opening is busy.
        advanceTo(startedAt, 5899ms);
        EXPECT_FALSE(press(key)) << "before 5.9 s the key goes on to the window";
        EXPECT_EQ(model().typedWord(), 4);
        advance(1ms);
        EXPECT_FALSE(press(Qt::Key_A)) << "other keys go on";
        // The key acts in the same call: the button is gone and the first letter is erased before
        // any time passes.
        EXPECT_TRUE(press(key)) << "taken by the monitor";
        EXPECT_FALSE(model().showGetStarted());
        EXPECT_EQ(model().typedWord(), 3) << "the erasing began";
        EXPECT_FALSE(press(key)) << "a second press goes on: the conversation began once";
        // Ends the conversation that just began, so the second key gets a fresh run.
        intro().actions().skip();
        advance(1s);
        EXPECT_EQ(intro().window(), nullptr);
    }
}

TEST_F(VoiceIntroScriptTest, ASkipWhileTypingLeavesNothingPending) {
    // The clip belongs to the second letter, due at 4130 ms, after the skip at 4050 ms. Both the
    // letter and its sound are still waiting when the skip comes.
    makeClip("intro_type_2.caf", 100, 0.1f);
    startRun();
    advanceTo(startedAt, 4050ms);
    EXPECT_EQ(model().typedWord(), 1);
    intro().actions().skip();
    pump();
    // The word is cleared by the skip itself, before the window closes.
    EXPECT_EQ(model().typedWord(), 0);
    // Far beyond the 5.9 s of the opening, so any step still scheduled would have run and shown
    // itself in the checks below.
    advance(20s);
    EXPECT_EQ(model().typedWord(), 0) << "no later letter";
    EXPECT_FALSE(model().showGetStarted());
    EXPECT_FALSE(model().mark().visible);
}

TEST_F(VoiceIntroScriptTest, TheConversationErasesRefoldsFliesArrivesAndAsksTheName) {
    // Captions without voice files: each line is then timed by its words, which makes the moments
    // below predictable.
    writeCaptions(R"({"intro_welcome": "Welcome words", "intro_ask_name": "Your name?"})");
    makeClip("intro_arrive.caf", 300, 0.1f);
    startRun();
    advanceTo(startedAt, 5900ms);
    intro().actions().getStarted();
    // The moments below count from the press and not from the start of the run.
    const auto begun = scheduler.now();
    struct Row {
        std::chrono::milliseconds at;
        int typedWord;
    };
    // One letter goes at once and one every 55 ms after it, so four letters take 3 × 55 = 165 ms.
    for (const Row& row : {Row{0ms, 3}, Row{55ms, 2}, Row{110ms, 1}, Row{165ms, 0}}) {
        advanceTo(begun, row.at);
        EXPECT_EQ(model().typedWord(), row.typedWord) << row.at.count();
    }
    // The mark comes back folded at 0.3 s and needs 0.45 s to unfold and draw, which leads to the
    // check at 750 ms.
    advanceTo(begun, 300ms);
    EXPECT_FALSE(model().wordCursor());
    EXPECT_TRUE(model().mark().visible);
    EXPECT_EQ(model().mark().fold, 1) << "back, folded";
    advanceTo(begun, 750ms);
    EXPECT_EQ(model().mark().fold, 0);
    EXPECT_EQ(model().mark().draw, 1);
    // Still at rest at 0.85 s. The flight falls between this moment and the landing checked at 1.9
    // s.
    advanceTo(begun, 850ms);
    EXPECT_EQ(model().mark().flight, 0);
    // The change-over at 1.75 s comes before the flight is complete: the mark is hidden and the
    // pill takes over while the flight value is still running towards 1.
    advanceTo(begun, 1749ms);
    EXPECT_TRUE(model().mark().visible);
    EXPECT_FALSE(pill().hudModel().arriving());
    // Counted just before the arrival, so the check asks for one more sound, whatever else may be
    // playing.
    const int soundsBefore = host->audio().mixer().activeSounds();
    advanceTo(begun, 1750ms);
    EXPECT_FALSE(model().mark().visible);
    EXPECT_TRUE(pill().hudModel().arriving()) << "the pill arrives";
    EXPECT_EQ(host->audio().mixer().activeSounds(), soundsBefore + 1) << "with its sound";
    advanceTo(begun, 1900ms);
    EXPECT_EQ(model().mark().flight, 1) << "landed";
    // The first line waits until 3.0 s after the press, well after the landing.
    advanceTo(begun, 2999ms);
    EXPECT_TRUE(model().lines().isEmpty());
    advanceTo(begun, 3000ms);
    ASSERT_EQ(model().lines().size(), 1);
    EXPECT_EQ(model().lines().last().text, QStringLiteral("Welcome words"));
    // Timed: two words, 1.4 s and 0.35 s; then the question, not clearing.
    advanceTo(begun, 3000ms + 1750ms);
    ASSERT_EQ(model().lines().size(), 2);
    EXPECT_EQ(model().lines().last().text, QStringLiteral("Your name?"));
    // The entry stays closed while the question is being said. It opens 1.75 s later, when the
    // question's own time is over.
    EXPECT_EQ(model().input(), VoiceIntroModel::Input::None);
    advanceTo(begun, 3000ms + 3500ms);
    EXPECT_EQ(model().input(), VoiceIntroModel::Input::Name) << "the name entry";
}

TEST(VoiceIntroNameTest, ProblemsAreFoundInOrderWithTheirMessages) {
    const QString first = QStringLiteral("Please enter your first name.");
    const QString full = QStringLiteral("Please enter your full first name.");
    const QString longer = QString::fromUtf8("That's a little long — 40 characters at most.");
    const QString letters = QStringLiteral("Names can only use letters, spaces, hyphens and apostrophes.");
    struct Row {
        QString text;
        // Tells the two name fields apart. A first name is required and needs two characters; a
        // last name may be empty or a single letter, but the limit of 40 applies to both.
        bool isFirst;
        std::optional<QString> problem;
    };
    // Space around a name is ignored, yet a tab inside it is a bad character. Length counts
    // characters as a reader sees them, so "e" with a combining accent is one and too short,
    // although it is two code units. A full stop or apostrophe is accepted inside a name but not
    // at its start.
    const Row rows[] = {
        {"", true, first},
        {" \t\n ", true, first},
        {"", false, std::nullopt},
        {"A", true, full},
        {" A ", true, full},
        {"A", false, std::nullopt},
        {QString::fromUtf8("e\u0301"), true, full}, // one character as the user sees it
        {QString::fromUtf8("李"), true, full},
        {QString(40, QLatin1Char('a')), true, std::nullopt},
        {QString(41, QLatin1Char('a')), true, longer},
        {QString(41, QLatin1Char('a')), false, longer},
        {"Ada2", true, letters},
        {"-Ada", true, letters},
        {"'Ada", true, letters},
        {".Ada", true, letters},
        {"Ada\tLove", true, letters},
        {"O'Neil", true, std::nullopt},
        {"St. John", true, std::nullopt},
        {"Mary-Jane", true, std::nullopt},
        {QString::fromUtf8("José"), true, std::nullopt},
        {QString::fromUtf8("李小龍"), true, std::nullopt},
        {QString::fromUtf8("Zoë"), false, std::nullopt},
    };
    // Each text has one expected problem, the first that applies: a lone space is reported as
    // missing and not as a bad character.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(VoiceIntroController::nameProblem(row.text, row.isFirst), row.problem);
    }
}

TEST(VoiceIntroNameTest, CapitalisingChangesOnlyEachWordsFirstCharacter) {
    // Words begin after a space or a tab but not after a hyphen, hence "Mary-jane". Runs of spaces
    // shrink to one, while a tab is kept. The rest of a word keeps its case, and "ß" becomes the
    // two letters "SS", so a name can grow longer.
    const std::pair<QString, QString> rows[] = {
        {"  ada  ", "Ada"},
        {"mary-jane", "Mary-jane"},
        {"van  der   berg", "Van Der Berg"},
        {QString::fromUtf8("ßtraße"), QString::fromUtf8("SStraße")},
        {QString::fromUtf8("élan"), QString::fromUtf8("Élan")},
        {QString::fromUtf8("e\u0301lan"), QString::fromUtf8("E\u0301lan")},
        {"a\tb c", "A\tb C"},
        {"mcDONALD", "McDONALD"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(VoiceIntroController::capitalized(in), out) << in.toStdString();
}

TEST_F(VoiceIntroScriptTest, NamesAreCheckedTidiedStoredAndGreeted) {
    // Keeps the reply objects alive without using them, so the greeting request stays open and the
    // wait has to run out.
    std::vector<engine::MethodResponder> unanswered;
    answer = [&](const engine::MethodCall&, engine::MethodResponder reply) { unanswered.push_back(std::move(reply)); };
    startRun();
    model().setInput(VoiceIntroModel::Input::Name);
    model().setFirstName("ada");
    // A digit makes the last name invalid while the first is fine, which separates the check of
    // one field from the check of both.
    model().setLastName("7");
    // Later checks compare with this start value, because the count is not reset between runs.
    const int shakes = model().nameShake();
    EXPECT_TRUE(intro().actions().advanceFromFirstName()) << "Return in the first field checks the first name only";
    // Unlike the step before, this checks both fields. It stores nothing and stays on the name
    // when either is bad.
    intro().actions().submitName();
    EXPECT_EQ(model().nameError(), QStringLiteral("Names can only use letters, spaces, hyphens and apostrophes."));
    EXPECT_EQ(model().nameShake(), shakes + 1);
    EXPECT_EQ(model().input(), VoiceIntroModel::Input::Name) << "a bad name keeps its step";
    EXPECT_EQ(model().lastName(), QStringLiteral("7")) << "and its text";
    model().setFirstName("");
    // Refusing an empty first name also shakes the entry, which makes two shakes since the start
    // value.
    EXPECT_FALSE(intro().actions().advanceFromFirstName());
    EXPECT_EQ(model().nameShake(), shakes + 2);

    // Needs tidying in three ways: outer spaces, a double space inside, and small initials. Both
    // parts are joined by one space, which gives "Ada Lovelace Byron".
    model().setFirstName("  ada ");
    model().setLastName("lovelace  byron");
    // Starts before the submit, so that anything logged about the name falls inside the capture.
    LogCapture log;
    intro().actions().submitName();
    EXPECT_EQ(model().nameError(), std::nullopt);
    EXPECT_EQ(model().firstName(), QStringLiteral("Ada"));
    EXPECT_EQ(stored("intro_name"), QStringLiteral("Ada Lovelace Byron"));
    EXPECT_EQ(model().input(), VoiceIntroModel::Input::None);
    EXPECT_TRUE(model().lines().isEmpty()) << "waiting for the greeting";
    // The full wait is 3.5 s. One millisecond less must still show nothing.
    advance(3499ms);
    EXPECT_TRUE(model().lines().isEmpty());
    advance(1ms);
    ASSERT_EQ(model().lines().size(), 1) << "no answer in 3.5 s: the recorded greeting";
    // The line on screen addresses the user by first name although the sound is the recorded one.
    EXPECT_EQ(model().lines().last().text, QStringLiteral("Hey Ada, it's great to meet you!"));
    const std::string printed = log.take();
    EXPECT_NE(printed.find("[VoiceIntro] Greeting: fallback"), std::string::npos);
    EXPECT_EQ(printed.find("Ada"), std::string::npos) << "the name is never logged";
}

TEST_F(VoiceIntroScriptTest, TheGreetingPlaysWhenItCameBeforeOrDuringTheWaitAndDecodes) {
    std::vector<engine::MethodResponder> pending;
    // Holds back greeting requests alone, so each row can choose when to answer. Other calls are
    // answered at once and cannot stall the run.
    answer = [&](const engine::MethodCall& call, engine::MethodResponder reply) {
        if (call.method == "greetingAudio") pending.push_back(std::move(reply));
        else reply.success();
    };
    const QString folderPath = private_files::PrivateTempDir::path();
    // Names of this process alone: the private folder is shared with every other test running now,
    // and the library clears its own greeting files from it when it starts.
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString good = folderPath + "/intro_test_greeting_" + tag + "_good.wav";
    const QString bad = folderPath + "/intro_test_greeting_" + tag + "_bad.wav";
    // A tone of 0.8 s, a file that does decode.
    ASSERT_TRUE(test::writeWav(good, 48000, test::toneBetweenSilences(48000, 0, 800, 0)));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Starts like a WAV file, so it is the decoding that has to fail and not the opening of
        // the file.
        file.write("RIFF but nothing a decoder can read");
    }
    struct Row {
        const char* when;
        QString file;
        std::chrono::milliseconds answerAfterSubmit; // negative: before the submit
        const char* log;
    };
    // Both waits are shorter than the 3.5 s limit, so the greeting comes from the answer and not
    // from the time running out. In the last row the answer arrives in time, but its file is
    // useless and the recorded greeting takes over.
    const Row rows[] = {
        {"before the submit", good, -1000ms, "Greeting: personal"},
        {"during the wait", good, 2000ms, "Greeting: personal"},
        {"a file that does not decode", bad, 500ms, "Greeting: fallback"},
    };
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        startRun();
        // Drops replies from the previous row, so the count below covers this run alone.
        pending.clear();
        model().setInput(VoiceIntroModel::Input::Name);
        // The test jumps straight to the name step, so it has to start the watching itself.
        intro().watchNameForPrefetch();
        // A different name in each run, so no row can be served by a greeting requested for an
        // earlier one. The suffix is a letter because digits are refused in names.
        const QString name = QStringLiteral("Name%1").arg(QChar(u'a' + run++));
        model().setFirstName(name);
        pump();
        // By 0.9 s after the name was typed exactly one request has gone out, before anything is
        // submitted.
        advance(900ms);
        ASSERT_EQ(pending.size(), 1u);
        // The early row answers before the submit, so the greeting is already there when the wait
        // would begin.
        if (row.answerAfterSubmit < 0ms) {
            pending.back().success(EncodableValue(row.file));
            pump();
        }
        LogCapture log;
        intro().actions().submitName();
        pump();
        if (row.answerAfterSubmit >= 0ms) {
            advance(row.answerAfterSubmit);
            // Still waiting, neither given up nor greeted, up to the moment the answer comes.
            EXPECT_TRUE(model().lines().isEmpty());
            pending.back().success(EncodableValue(row.file));
        }
        pump();
        // The line appears as soon as the answer is handled, with no advance of the clock after
        // it.
        ASSERT_EQ(model().lines().size(), 1);
        EXPECT_EQ(model().lines().last().text, QStringLiteral("Hey ") + name + QStringLiteral(", it's great to meet you!"));
        // The line reads the same for both kinds of greeting, so the log is what tells them apart.
        EXPECT_NE(log.take().find(row.log), std::string::npos);
        intro().actions().skip();
        // Closes the skipped run, so the next row can open its own window.
        advance(1s);
    }
    QFile::remove(good);
    QFile::remove(bad);
}

TEST_F(VoiceIntroScriptTest, TheLanguageListComesFromTheStoreOrTheBuiltInOne) {
    struct Row {
        const char* what;
        std::optional<QString> stored;
        QList<IntroLanguage> languages; // empty with builtIn: the 100
        bool builtIn;
    };
    // A value that is not text rejects the whole stored list, and so does an empty or unreadable
    // one; the built-in list then takes its place. An entry without a code or a name is merely
    // skipped. Entries for "auto" are dropped, and a list of nothing else gives an empty result,
    // not the built-in one.
    const Row rows[] = {
        {"absent", std::nullopt, {}, true},
        {"not JSON", "[{", {}, true},
        {"an empty array", "[]", {}, true},
        {"not an array", R"({"code": "de"})", {}, true},
        {"a value that is no text", R"([{"code": "de", "name": "German", "rank": 1}])", {}, true},
        {"only auto", R"([{"code": "auto", "name": "Detect"}, {"code": "auto", "name": "Again"}])", {}, false},
        {"entries kept and skipped",
         R"([{"code": "de", "name": "German", "flag": "🇩🇪"}, {"name": "No code"}, {"code": "xx"},
             {"code": "zz", "name": "Zedish"}])",
         {{"de", "German", "Deutsch", "🇩🇪"}, {"zz", "Zedish", "Zedish", ""}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The absent case needs the key removed, since the rows share a store.
        ASSERT_TRUE(row.stored ? host->store().write("available_languages", *row.stored)
                               : host->store().remove("available_languages"));
        // Reads the store on each call, so the rows need no new run.
        const QList<IntroLanguage> languages = intro().loadLanguages();
        if (!row.builtIn) {
            EXPECT_EQ(languages, row.languages);
            continue;
        }
        ASSERT_EQ(languages.size(), 100);
        EXPECT_EQ(languages.first(), (IntroLanguage{"en", "English", "English", QString::fromUtf8("🇺🇸")}));
        EXPECT_EQ(languages.last().code, QStringLiteral("yue"));
        // "auto" is a choice the card offers beside the list, so the list itself must not contain
        // it.
        for (const IntroLanguage& l : languages) EXPECT_NE(l.code, QStringLiteral("auto"));
    }
    // An unknown code, "auto" and "C" have no native name. The loader then repeats the plain name,
    // as the "Zedish" entry above shows.
    struct Native {
        const char* code;
        std::optional<QString> name;
    };
    for (const Native& n : {Native{"de", "Deutsch"}, Native{"fr", QString::fromUtf8("Français")},
                            Native{"ru", QString::fromUtf8("Русский")}, Native{"zz", std::nullopt},
                            Native{"auto", std::nullopt}, Native{"C", std::nullopt}}) {
        EXPECT_EQ(VoiceIntroController::nativeName(n.code), n.name) << n.code;
    }
}

TEST(VoiceIntroLanguageTest, TheSystemsLanguageIsPreselectedByItsPrimarySubtag) {
    QList<IntroLanguage> list;
    // Contains pairs where one code begins another, "ha" with "haw", and "fi" as the start of
    // "fil", so a comparison by prefix would choose wrongly.
    for (const char* code : {"en", "de", "fi", "ha", "haw", "yue", "pt", "sr"}) list.append({code, code, code, ""});
    struct Row {
        QStringList preferred;
        const char* code;
    };
    // The part before the first "-", "_", "@" or "." is compared whole and without regard to case.
    // "haw-US" gives "haw" and not "ha", and "fil-PH" gives "auto" because "fi" is another
    // language. In the first row "de" wins over "en" by the user's order, although the list has
    // "en" first.
    const Row rows[] = {
        {{"de-DE", "en-US"}, "de"}, {{"de_DE.UTF-8"}, "de"}, {{"sr@latin"}, "sr"}, {{"pt-BR"}, "pt"},
        {{"haw-US"}, "haw"},        {{"yue-Hant-HK"}, "yue"}, {{"fil-PH"}, "auto"}, {{"C"}, "auto"},
        {{}, "auto"},               {{"xx"}, "auto"},         {{"EN-gb"}, "en"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VoiceIntroController::systemLanguage(list, row.preferred), QString::fromLatin1(row.code))
            << row.preferred.join(',').toStdString();
}

TEST_F(VoiceIntroScriptTest, TheArrowsMoveTheHighlightWithinWhatTheCardShows) {
    startRun();
    // With no search the card shows four choices in this order: auto, en, de, fr.
    model().setLanguages({{"en", "English", "English", ""}, {"de", "German", "Deutsch", ""}, {"fr", "French", "Français", ""}});
    struct Row {
        const char* search;
        const char* from;
        int step;
        const char* to;
    };
    // The highlight stops at both ends and does not wrap. A blank search still counts as no
    // search. Under "fr" the choice "auto" is not shown, so a step in either direction lands on
    // the first match. Under "e" the order is en, de, fr, and with no match at all the highlight
    // stays where it was.
    const Row rows[] = {
        {"", "auto", -1, "auto"}, {"", "auto", 1, "en"},  {"", "fr", 1, "fr"},   {"", "en", -1, "auto"},
        {" ", "de", -1, "en"},    {"fr", "auto", 1, "fr"}, {"fr", "auto", -1, "fr"}, {"e", "en", 1, "de"},
        {"e", "de", 1, "fr"},     {"zz", "de", 1, "de"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "'" << row.search << "' " << row.from << " " << row.step);
        // The search is set before the highlight, so each row begins from exactly the pair it
        // names.
        model().setSearch(row.search);
        model().setSelectedLanguage(row.from);
        intro().actions().moveLanguage(row.step);
        EXPECT_EQ(model().selectedLanguage(), QString::fromLatin1(row.to));
    }
}

TEST_F(VoiceIntroScriptTest, TheChosenLanguageIsStoredConfirmedAndTheIntroEnds) {
    // German has its own caption and French has none, so the French line is built from the
    // language's name. "auto" has no language to name and uses the general one.
    writeCaptions(R"({"intro_lang_de": "Perfect, German it is.", "intro_lang_generic": "Perfect, that's settled.",
                      "intro_setup": "Now the set-up."})");
    struct Row {
        const char* search;
        const char* highlighted;
        const char* stored;
        const char* confirmation;
    };
    // The highlight is stored when the search shows it. If the search hides it, the first match is
    // taken instead, and if nothing matches, the hidden highlight still counts.
    const Row rows[] = {
        {"", "de", "de", "Perfect, German it is."},
        {"", "fr", "fr", "Perfect, French it is."},
        {"", "auto", "auto", "Perfect, that's settled."},
        {"fre", "de", "fr", "Perfect, French it is."}, // the first match, the highlight being outside
        {"zzz", "de", "de", "Perfect, German it is."}, // no match: the earlier highlight
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.search << " " << row.highlighted);
        startRun();
        model().setLanguages({{"de", "German", "Deutsch", ""}, {"fr", "French", "Français", ""}});
        model().setInput(VoiceIntroModel::Input::Language);
        model().setSearch(row.search);
        model().setSelectedLanguage(row.highlighted);
        // Reports add up over the rows, so the check below looks for one more than before.
        const size_t told = calls("introCompleted").size();
        intro().actions().submitLanguage();
        // Stored at the submit itself, before the confirmation is said.
        EXPECT_EQ(stored("intro_language"), QString::fromLatin1(row.stored));
        EXPECT_EQ(model().input(), VoiceIntroModel::Input::None);
        // A pause of 0.4 s comes before the confirmation.
        advance(399ms);
        EXPECT_TRUE(model().lines().isEmpty());
        advance(1ms);
        ASSERT_EQ(model().lines().size(), 1);
        EXPECT_EQ(model().lines().last().text, QString::fromUtf8(row.confirmation));
        // The confirmation and the set-up line take 1.75 s each, so the finish falls 400 + 1750 +
        // 1750 = 3900 ms after the submit.
        advance(1750ms);
        EXPECT_EQ(model().lines().last().text, QStringLiteral("Now the set-up."));
        advance(1750ms);
        EXPECT_TRUE(model().finishing());
        ASSERT_EQ(calls("introCompleted").size(), told + 1);
        EXPECT_EQ(engine::stringArg(calls("introCompleted").back().arguments, "language"), row.stored);
        // This run ends by finishing and not by a skip, so it needs the full second to close.
        advance(1s);
        EXPECT_EQ(intro().window(), nullptr);
    }
}

TEST_F(VoiceIntroScriptTest, AWholeRunThroughTheActionsAlone) {
    writeCaptions(R"({"intro_welcome": "Welcome.", "intro_ask_name": "Your name?", "intro_ask_language": "Language?",
                      "intro_lang_generic": "Settled.", "intro_setup": "Set-up next."})");
    // A single language keeps the steps short: one move down from "auto" reaches "en".
    ASSERT_TRUE(host->store().write("available_languages", R"([{"code":"en","name":"English","flag":""}])"));
    QStringList said;
    // The model signals many changes while one line stands, so a text is added only when it
    // differs from the last one noted.
    QObject::connect(&model(), &VoiceIntroModel::changed, [&] {
        if (!model().lines().isEmpty() && (said.isEmpty() || said.last() != model().lines().last().text))
            said.append(model().lines().last().text);
    });
    // The pill's side of the run as a sequence of its intro states, each change once.
    QStringList hooks;
    // Joins the three flags into one text and ignores repeats, so the expected sequence does not
    // depend on how often the models signal.
    const auto notePill = [&] {
        QStringList now;
        if (pill().introActive()) now << "active";
        if (pill().hudModel().arriving()) now << "arriving";
        if (pill().hudModel().introSpeaking()) now << "speaking";
        const QString state = now.isEmpty() ? QStringLiteral("rest") : now.join('+');
        if (hooks.isEmpty() || hooks.last() != state) hooks.append(state);
    };
    QObject::connect(&model(), &VoiceIntroModel::changed, notePill);
    // The pill's state can change without the intro's model changing, so both are listened to. The
    // connections are made before the start, or the first "rest" would be missed.
    QObject::connect(&pill().hudModel(), &host::StatusHUDModel::changed, notePill);
    startRun();
    EXPECT_TRUE(pill().introActive());
    advanceTo(startedAt, 5900ms);
    // Taken once and used to the end, as a view would hold it: the actions must stay valid from
    // step to step.
    const host::VoiceIntroActions actions = intro().actions();
    actions.getStarted();
    advance(1750ms);
    EXPECT_TRUE(pill().hudModel().arriving());
    // Brings the conversation to 6.75 s, past the 6.5 s at which the name entry opens after two
    // short captions.
    advance(5s);
    ASSERT_EQ(model().input(), VoiceIntroModel::Input::Name);
    model().setFirstName("grace");
    model().setLastName("hopper");
    EXPECT_TRUE(actions.advanceFromFirstName());
    actions.submitName();
    // Allows for the longest wait for a greeting, then the greeting and the language question at
    // 1.75 s each.
    advance(3500ms + 1750ms + 1750ms);
    ASSERT_EQ(model().input(), VoiceIntroModel::Input::Language);
    EXPECT_EQ(model().selectedLanguage(), QStringLiteral("auto")) << "no preferred language of the list here";
    actions.moveLanguage(1);
    actions.submitLanguage();
    // The pause, the confirmation and the set-up line, after which the run finishes by itself.
    advance(400ms + 1750ms + 1750ms);
    ASSERT_TRUE(model().finishing());
    // The answers typed through the actions arrive tidied and complete, and the run does not count
    // as skipped.
    EXPECT_EQ(calls("introCompleted").back().arguments,
              EncodableValue(EncodableMap{{"done", true}, {"name", "Grace Hopper"}, {"language", "en"}, {"skipped", false}}));
    EXPECT_EQ(said, QStringList({"Welcome.", "Your name?", "Hey Grace, it's great to meet you!", "Language?",
                                 "Perfect, English it is.", "Set-up next."}));
    advance(1s);
    EXPECT_EQ(intro().window(), nullptr);
    EXPECT_FALSE(pill().introActive());
    EXPECT_EQ(pill().hudModel().notice().title, QStringLiteral("Hi Grace, I live down here"));
    EXPECT_EQ(stored("voice_intro_done"), QStringLiteral("true"));
    // Notes the state once more by hand, so the return to rest is recorded even if no signal
    // followed it.
    notePill();
    // Taken over, the arrival glow, then the voice in three spans (welcome and name question;
    // greeting and language question; confirmation and set-up) with the user's turns between,
    // and handed back.
    EXPECT_EQ(hooks.join(' '), QStringLiteral("rest active active+arriving active active+speaking active "
                                              "active+speaking active active+speaking active rest"));
}
