// Whole dictations on the desktop: the dictation key held through XTest while a spoken phrase
// plays into the virtual microphone, the providers reached through the backend's routing
// document, the text pasted into another application, the history and the statistics.
#include "e2e/desktop_fixture.h"

#include "support/audio/audio_assertions.h"
#include "support/audio/audio_fixture.h"
#include "support/paste_helper_client.h"
#include "support/qt_print.h"
#include "support/wait_for.h"

#include "platform/x11/x11_platform.h"

#include "platform/media/audio_decoder.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"
#include "support/x_pointer.h"

namespace vesk::e2e {
namespace {

// What the speech-to-text double hears and what the formatter makes of it.
constexpr const char* kHeard = "hello from the desktop test please format this";
// Nine words, while kHeard has eight, so a word count of 9 in the log or the database can only
// come from the formatted text.
constexpr const char* kFormatted = "Hello from the desktop test, formatted by the double.";
// Sets the sound and length of the recording only: the transcription double answers with kHeard
// whatever audio it receives.
constexpr const char* kSpoken = "hello from the desktop test please format this";

// SetUp makes the phrase and a new account for each test, but starts no program: a test calls
// start(), or builds `app` and `target` itself when the order matters. The provider double,
// backend and database are shared by the whole binary, so request counts rely on the reset in
// SetUp and database totals on the account being new.
class DesktopDictation : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    AiProviderDouble& ai = Services::shared().ai();
    Account account;
    std::unique_ptr<App> app;
    platform::X11Platform desktop;
    std::unique_ptr<test::PasteHelperClient> target;
    QString phrase;
    qint64 phraseMs = 0;

    void SetUp() override {
        // Clears what earlier tests left in the shared double; a test that wants failing providers
        // scripts them after this.
        Services::shared().answerEveryDictationWith(kHeard, kFormatted);
        phrase = scratch.filePath(QStringLiteral("phrase.wav"));
        // speakInto gives 0 on failure, so the lower bound catches both a missing tool and a
        // phrase too short to be useful.
        phraseMs = speakInto(phrase, QString::fromLatin1(kSpoken));
        ASSERT_GT(phraseMs, 1000) << "espeak-ng and sox make the phrase";
        account = signUpAndConfirm("Desk");
        // signUpAndConfirm returns a value and so cannot abort the test through an ASSERT;
        // failures it recorded are picked up here.
        ASSERT_FALSE(HasFailure());
    }
    void TearDown() override {
        target.reset();
        // Null when SetUp or the start gave up early; the backend's log is still searched then.
        if (app) {
            const QString log = app->process().output();
            EXPECT_EQ(app->process().quit(), 0) << log.toStdString();
            // The output is read again after quitting, so lines written during shutdown are
            // searched too.
            expectNoSecretIn(app->process().output(), "veskvoice");
        }
        expectNoSecretIn(QString::fromStdString(Services::shared().backend().log()), "vesk-backend");
    }

    // The program up on the dashboard with the key watched, then the target in front.
    void start(const char* targetMode) {
        // An ASSERT in here leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The target comes after the dashboard, so that it, and not the
        // program's own window, has the focus when the text is pasted.
        app = std::make_unique<App>(account);
        ASSERT_TRUE(waitForDashboard(app->process())) << app->process().output().toStdString();
        target = targetInFront(desktop.workspace(), std::string(targetMode) == "blank");
        ASSERT_TRUE(target) << "the target window is shown and in front";
    }

    // The target's field holds the text.
    bool targetShows(const char* text) {
        // The helper reports its field's content as a line "text <content>".
        return target->line(QStringLiteral("text ") + QString::fromUtf8(text)).has_value();
    }

    // Holds the dictation key while the phrase plays into the microphone; the time it was held
    // with the recording running.
    qint64 dictate() {
        // Returns 0 when nothing was recorded, which callers must check before they use the time
        // or wait for a paste.
        test::XKeyboard keyboard;
        if (!pressDictationKey(app->process(), keyboard)) {
            ADD_FAILURE() << "no recording started\n" << app->process().output().toStdString();
            return 0;
        }
        // Started only once the program records, so presses that were ignored before that do not
        // count towards the expected length.
        QElapsedTimer held;
        held.start();
        // An empty string means the phrase was played; anything else is the error, shown by the
        // failed comparison.
        EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
        releaseDictationKey(keyboard);
        return held.elapsed();
    }

    // What the user said and what was pasted count as secrets here, next to the account's own and
    // the provider keys.
    void expectNoSecretIn(const QString& log, const char* who) {
        std::vector<std::string> secrets = account.secrets;
        for (const std::string& key : Services::shared().providerKeys()) secrets.push_back(key);
        secrets.push_back(kHeard);
        secrets.push_back(kFormatted);
        for (const std::string& secret : secrets)
            EXPECT_FALSE(log.contains(QString::fromStdString(secret))) << who << "'s log holds " << secret;
    }

    // The recording the provider received: a valid M4A as long as the key was held, holding
    // the phrase.
    void expectRecordingOf(const AiProviderDouble::Request& upload, qint64 heldMs) {
        ASSERT_EQ(upload.files.size(), 1u);
        const QString copy = scratch.filePath(QStringLiteral("received.m4a"));
        QFile out(copy);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(upload.files[0].content.data(), qint64(upload.files[0].content.size()));
        // Closed before probing, so that buffered bytes are in the file the probe and the decoder
        // open by path.
        out.close();
        const auto probe = test::probeAudioFile(copy);
        ASSERT_TRUE(test::isSpeechM4a(probe));
        // A hold of 4000 ms accepts recordings from 3700 to 4300 ms.
        EXPECT_NEAR(double(probe.durationMs), double(heldMs), 300.0) << "the whole hold and nothing more";
        // Both files are decoded to the same rate and channel count, so their spans can be
        // compared directly.
        auto decoded = platform::media::decodeAudioFile(copy, 16000, 1);
        auto original = platform::media::decodeAudioFile(phrase, 16000, 1);
        ASSERT_TRUE(decoded.pcm && original.pcm);
        // The microphone's level is not the file's: speech is found against each one's own peak.
        normalise(*decoded.pcm);
        normalise(*original.pcm);
        const auto heard = test::soundSpan(*decoded.pcm);
        const auto spoken = test::soundSpan(*original.pcm);
        ASSERT_TRUE(heard && spoken) << "the phrase reached the recording";
        // The start cue plays into the same sound server, so the microphone may hear it first.
        EXPECT_GE(heard->lengthMs(), spoken->lengthMs() - 150) << "the whole phrase was heard";
    }

    // Scales the samples so the loudest has magnitude 1: 0.1 and -0.25 become 0.4 and -1. A silent
    // buffer stays as it is, which avoids dividing by zero.
    static void normalise(platform::media::PcmBuffer& pcm) {
        float peak = 0;
        for (const float v : pcm.samples) peak = std::max(peak, std::abs(v));
        if (peak > 0)
            for (float& v : pcm.samples) v /= peak;
    }

    // Reads one field of the account's statistics as text, straight from the server's database;
    // empty when the query yields no value.
    [[nodiscard]] std::string lifetime(const char* field) const {
        return Services::shared()
            .cluster()
            .query("vesk",
                   "SELECT lifetime->>'" + std::string(field) + "' FROM public.users WHERE id = '" + account.uid + "'")
            .value_or("");
    }
};

TEST_F(DesktopDictation, AHeldKeyRecordsTheMicrophoneAndPastesTheFormattedTextIntoTheFocusedField) {
    ASSERT_NO_FATAL_FAILURE(start("field"));
    const qint64 held = dictate();
    ASSERT_GT(held, 0);
    // Waiting for the paste comes first: by then both provider calls have been made, so the
    // requests can be counted.
    ASSERT_TRUE(targetShows(kFormatted)) << app->process().output().toStdString();

    const auto uploads = ai.requests(kFirstStt, Endpoint::Transcriptions);
    ASSERT_EQ(uploads.size(), 1u);
    expectRecordingOf(uploads[0], held);
    EXPECT_EQ(ai.requests(kSecondStt, Endpoint::Transcriptions).size(), 0u);
    ASSERT_EQ(ai.requests(kFormatter, Endpoint::ChatCompletions).size(), 1u);

    Process& p = app->process();
    const int synced = p.waitForLine(QStringLiteral("Dictation finished and synced: "));
    ASSERT_GE(synced, 0) << p.output().toStdString();
    // waitForLine's index is used on the output split at newlines. From "… synced: 9 words" the
    // first section leaves "9 words", the second "9".
    const QString words = p.output()
                              .split(QLatin1Char('\n'))[synced]
                              .section(QStringLiteral("synced: "), 1)
                              .section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(words, QStringLiteral("9"));
    const auto rows = app->historyRows(account.uid);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "completed");
    EXPECT_EQ(rows[0].text, kFormatted);
    EXPECT_EQ(lifetime("totalWords"), words.toStdString());
    // The leading zero keeps std::stoi from throwing on a missing value: "" becomes "0" and fails
    // the check, "4" becomes "04" and reads as 4.
    EXPECT_GE(std::stoi("0" + lifetime("totalSeconds")), 1);
}

TEST_F(DesktopDictation, WhenTheFirstProviderFailsTheNextOneTranscribes) {
    ai.script(kFirstStt, Endpoint::Transcriptions, {Answer::json(503, {{"error", "overloaded"}})});
    ASSERT_NO_FATAL_FAILURE(start("field"));
    const qint64 held = dictate();
    ASSERT_GT(held, 0);
    ASSERT_TRUE(targetShows(kFormatted)) << app->process().output().toStdString();
    // Exactly one request: the failing provider is not tried again before the chain moves on.
    ASSERT_EQ(ai.requests(kFirstStt, Endpoint::Transcriptions).size(), 1u);
    const auto second = ai.requests(kSecondStt, Endpoint::Transcriptions);
    ASSERT_EQ(second.size(), 1u);
    expectRecordingOf(second[0], held);
    // Each provider gets its own key; index 1 is the second transcriber's.
    EXPECT_EQ(second[0].header("authorization"), "Bearer " + Services::shared().providerKeys()[1]);
}

TEST_F(DesktopDictation, AFailedDictationIsKeptWithItsAudioAndTheRetryOnThePillPastesIt) {
    // Replaces the default answer, not just the next one, so both providers keep failing until the
    // defaults are set back below.
    for (const char* id : {kFirstStt, kSecondStt})
        ai.setDefault(id, Endpoint::Transcriptions, Answer::json(500, {{"error", "down"}}));
    ASSERT_NO_FATAL_FAILURE(start("field"));
    ASSERT_GT(dictate(), 0);
    Process& p = app->process();
    ASSERT_GE(p.waitForLine(QStringLiteral("[DictationOverlay] Notice: error [Retry] [History]")), 0)
        << p.output().toStdString();
    const auto rows = app->historyRows(account.uid);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
    ASSERT_FALSE(rows[0].audioPath.empty());
    EXPECT_GT(QFileInfo(QString::fromStdString(rows[0].audioPath)).size(), 1000) << "the kept recording";
    EXPECT_EQ(target->lineCount(), 1) << "nothing but \"ready\": nothing was pasted";

    // The providers are back; the user clicks Retry on the pill's card.
    for (const char* id : {kFirstStt, kSecondStt})
        ai.setDefault(id, Endpoint::Transcriptions, Answer::transcript(kHeard));
    const auto panel = pillPanel(p.pid());
    ASSERT_TRUE(panel) << "the pill's panel is on screen";
    const QPoint retry = failureCardRetryPoint(*panel);
    test::XPointer pointer;
    pointer.moveTo(retry);
    // The pill grows into the card, so a click made too early would miss the panel.
    ASSERT_TRUE(test::waitFor([&] { return pillPanelTakesClickAt(*panel, retry); }, 30'000))
        << "the card is shown whole";
    // Taken before the click, so the wait below matches only lines the retry caused.
    const int before = p.lineCount();
    pointer.click(retry);
    ASSERT_TRUE(targetShows(kFormatted)) << p.output().toStdString();
    const auto retried = ai.requests(kFirstStt, Endpoint::Transcriptions);
    // One upload from the failed dictation and one from the retry.
    ASSERT_EQ(retried.size(), 2u);
    EXPECT_EQ(retried[1].files.at(0).content, retried[0].files.at(0).content) << "the kept recording is sent again";
    ASSERT_GE(p.waitForLine(QStringLiteral("Dictation finished and synced: 9 words"), before), 0)
        << p.output().toStdString();
    const auto after = app->historyRows(account.uid);
    ASSERT_EQ(after.size(), 1u);
    // The retry completes the existing row instead of adding a second one.
    EXPECT_EQ(after[0].id, rows[0].id);
    EXPECT_EQ(after[0].status, "completed");
    EXPECT_EQ(after[0].text, kFormatted);
    EXPECT_EQ(lifetime("totalWords"), "9") << "the recovered words count once";
}

TEST_F(DesktopDictation, WithTheMainWindowClosedTheHeldKeyStillDictatesIntoTheFocusedField) {
    // start() is not used, because the main window has to be closed before the target is brought
    // to the front.
    app = std::make_unique<App>(account);
    Process& p = app->process();
    ASSERT_TRUE(waitForDashboard(p)) << p.output().toStdString();
    std::optional<ProcessWindow> window;
    // The condition also stores the window it found, which closeWindow needs afterwards.
    ASSERT_TRUE(test::waitFor([&] { return (window = mainWindow(p.pid())).has_value(); }, 30'000))
        << "the main window is shown";
    closeWindow(*window);
    ASSERT_TRUE(test::waitFor([&] { return !mainWindow(p.pid()); }, 30'000)) << "closing hides the window";
    ASSERT_TRUE(p.isRunning());
    target = targetInFront(desktop.workspace(), false);
    ASSERT_TRUE(target);
    ASSERT_GT(dictate(), 0);
    ASSERT_TRUE(targetShows(kFormatted)) << p.output().toStdString();
    EXPECT_FALSE(mainWindow(p.pid())) << "the dictation did not bring the window back";
}

TEST_F(DesktopDictation, ATargetThatReadsNothingGetsTheTranscriptNoticeAndTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(start("blank"));
    ASSERT_GT(dictate(), 0);
    Process& p = app->process();
    ASSERT_GE(p.waitForLine(QStringLiteral("[DictationOverlay] Notice: info transcript [Copy]")), 0)
        << p.output().toStdString();
    // Polled, since the clipboard is filled by another process and may lag behind the logged
    // notice.
    EXPECT_TRUE(
        test::waitFor([] { return QGuiApplication::clipboard()->text() == QString::fromLatin1(kFormatted); }, 30'000))
        << QGuiApplication::clipboard()->text().toStdString();
}

} // namespace
} // namespace vesk::e2e
