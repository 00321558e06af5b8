// `dictation_overlay` as the library drives it: every method with its defaults, the order of
// the pill's changes, the recording's length rule, the paste's outcomes and the calls back.
#include "overlay_test_support.h"

#include "host/overlay/pill_layout.h"
#include "host/overlay/window_levels.h"
#include "support/audio/audio_fixture.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QWidget>

#include <cmath>
#include <thread>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;
using host::DictationPaste;
using host::NoticeKind;
using host::NoticeStyle;
using host::StatusHUDState;

namespace {

// The fixture supplies the controller with its fakes and `peer`, the library's end of the channel.
// `call` sends and returns the answer, while `send` does not wait for one, so several messages can
// arrive together at the next `flush`.
class OverlayControllerTest : public test::OverlayFixture {};

// The application the tests dictate into; its process id is the 4242 that the activation test
// looks for after a successful switch.
const platform::RunningApplication editor = test::application(4242, QStringLiteral("Editor"), QStringLiteral("Gedit"));

} // namespace

// The rows run one after another on one controller without a reset, so each method has to give its
// answer from the state the rows before it left, a notice or a running recording included. In this
// table `dictationResult` alone insists on an argument: without a string under `text` it fails.
// `processDictation` goes from host to library, so asking the host for it is not implemented, and
// `ShowIdle` shows that names are matched by case.
TEST_F(OverlayControllerTest, EveryMethodAnswersOnceWithItsDefaultsForMissingOrMistypedArguments) {
    struct Row {
        const char* method;
        EncodableValue arguments;
        MethodResult::Kind kind;
        EncodableValue value;
    };
    const auto ok = MethodResult::Kind::Success;
    const auto error = MethodResult::Kind::Error;
    const auto none = MethodResult::Kind::NotImplemented;
    const Row rows[] = {
        {"showRecording", EncodableValue(), ok, EncodableValue(true)},
        {"showRecording", EncodableValue("junk"), ok, EncodableValue(true)},
        {"showProcessing", EncodableMap{{"mode", 3}}, ok, EncodableValue()},
        {"cancelRecording", EncodableList{EncodableValue(1)}, ok, EncodableValue()},
        {"dictationResult", EncodableMap{{"text", "hi"}}, ok, EncodableValue()},
        {"dictationResult", EncodableMap{{"text", 5}}, error, EncodableValue()},
        {"dictationResult", EncodableValue(), error, EncodableValue()},
        {"dictationResult", EncodableList{EncodableValue("hi")}, error, EncodableValue()},
        {"showError", EncodableValue(), ok, EncodableValue()},
        {"showIdle", EncodableMap{{"x", 1}}, ok, EncodableValue()},
        {"setHotkeyLabel", EncodableMap{{"hotkeyLabel", 1.5}}, ok, EncodableValue()},
        {"setHandsFree", EncodableMap{{"enabled", "yes"}}, ok, EncodableValue()},
        {"showGreeting", EncodableValue(), ok, EncodableValue()},
        {"showFileProcessing", EncodableMap{{"percent", 2.0}}, ok, EncodableValue()},
        {"updateFileProgress", EncodableValue("x"), ok, EncodableValue()},
        {"processDictation", EncodableValue(), none, EncodableValue()},
        {"ShowIdle", EncodableValue(), none, EncodableValue()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        const MethodResult result = peer.call(row.method, row.arguments);
        ASSERT_EQ(result.kind, row.kind);
        // A value is compared on success and the fixed error on failure; for a method that is not
        // implemented the kind says it all.
        if (row.kind == ok) EXPECT_EQ(result.value, row.value);
        if (row.kind == error) {
            EXPECT_EQ(result.errorCode, "ARGS");
            EXPECT_EQ(result.errorMessage, "Missing text");
            EXPECT_TRUE(result.errorDetails.isNull());
        }
    }
}

TEST_F(OverlayControllerTest, MistypedArgumentsTakeTheirDefaults) {
    struct Percent {
        EncodableValue arguments;
        int shown;
    };
    // An integer is what the percent must be: a double counts as missing.
    const Percent percents[] = {{EncodableMap{{"percent", 150}}, 100},
                                {EncodableMap{{"percent", -3}}, 0},
                                {EncodableValue(), 0},
                                {EncodableValue("50"), 0},
                                {EncodableMap{{"percent", 42.0}}, 0},
                                {EncodableMap{{"percent", int64_t(77)}}, 77},
                                {EncodableMap{{"percent", 42}}, 42}};
    // Out-of-range integers are clamped, 150 to 100 and -3 to 0, whereas a missing value, a string
    // or the double 42.0 shows as 0. Both integer widths are accepted, 42 as well as the 64-bit
    // 77.
    for (const Percent& row : percents) {
        (void)peer.call("showFileProcessing", row.arguments);
        EXPECT_EQ(model().progress(), row.shown);
        EXPECT_EQ(model().state(), StatusHUDState::Transcribing);
    }
    (void)peer.call("updateFileProgress", EncodableMap{{"percent", 55}});
    EXPECT_EQ(model().progress(), 55);
    (void)peer.call("updateFileProgress", EncodableMap{{"percent", 12.5}});
    // A mistyped update does not keep the 55 shown before; it resets the progress to the default.
    EXPECT_EQ(model().progress(), 0);

    (void)peer.call("setHotkeyLabel", EncodableMap{{"hotkeyLabel", "Ctrl Right"}});
    EXPECT_EQ(model().hotkeyLabel(), QStringLiteral("Ctrl Right"));
    (void)peer.call("setHotkeyLabel", EncodableMap{{"hotkeyLabel", 5}});
    EXPECT_EQ(model().hotkeyLabel(), QString());

    (void)peer.call("showError", EncodableMap{{"message", 12}});
    // Without an id the text becomes the title and there is nothing to retry.
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Dictation failed."));
    EXPECT_EQ(model().noticeActionLabel(), std::nullopt);
    // The host does not look into the id: an empty one still offers Retry.
    (void)peer.call("showError", EncodableMap{{"transcriptionId", ""}});
    // With an id the title is fixed and the text moves to the message, which is why the default,
    // ending in a full stop, now appears there.
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Dictation failed"));
    EXPECT_EQ(model().noticeMessage(), QStringLiteral("Dictation failed."));
    EXPECT_EQ(model().noticeActionLabel(), QStringLiteral("Retry"));
    EXPECT_EQ(model().noticeSecondaryActionLabel(), QStringLiteral("History"));

    // An unknown method must leave the notice on screen alone: same id, same state.
    const qint64 id = model().noticeID();
    EXPECT_TRUE(peer.call("explode", EncodableMap{{"text", "x"}}).isNotImplemented());
    EXPECT_EQ(model().noticeID(), id);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
}

TEST_F(OverlayControllerTest, HandsFreeAfterShowRecordingHoldsAndItsHintLastsFourSeconds) {
    // Both are on their way before either is handled. The start clears hands-free, so the flag
    // lasts only because it is applied second.
    peer.send("showRecording");
    peer.send("setHandsFree", EncodableMap{{"enabled", true}, {"hotkeyLabel", "Ctrl Right"}});
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Recording);
    EXPECT_TRUE(model().handsFree());
    EXPECT_TRUE(model().handsFreeHint());
    EXPECT_EQ(model().hotkeyLabel(), QStringLiteral("Ctrl Right"));
    EXPECT_EQ(model().phase(), host::PillPhase::HandsFree);

    advance(3999ms);
    EXPECT_TRUE(model().handsFreeHint());
    (void)peer.call("setHandsFree", EncodableMap{{"enabled", true}, {"hotkeyLabel", "Ctrl Right"}});
    // 7998 ms after the first call the hint would be long gone if the second had not restarted it;
    // one more millisecond makes 4000 since the second.
    advance(3999ms);
    EXPECT_TRUE(model().handsFreeHint()) << "a second call restarts the 4 s";
    advance(1ms);
    EXPECT_FALSE(model().handsFreeHint());
    // Just the hint runs out; the mode itself stays on.
    EXPECT_TRUE(model().handsFree());

    (void)peer.call("setHandsFree", EncodableMap{{"enabled", true}});
    (void)peer.call("setHandsFree", EncodableMap{{"enabled", false}});
    EXPECT_FALSE(model().handsFreeHint()) << "false hides the hint at once";
    EXPECT_FALSE(model().handsFree());

    // The other order: the recording's start resets hands-free.
    peer.send("setHandsFree", EncodableMap{{"enabled", true}});
    peer.send("showRecording");
    peer.flush();
    EXPECT_FALSE(model().handsFree());
    EXPECT_FALSE(model().handsFreeHint());
}

TEST_F(OverlayControllerTest, ARecordingUnderHalfASecondIsDroppedAndTheLibraryReturnsToIdle) {
    ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
    ASSERT_TRUE(recorder->isRecording());
    // 490 ms is under the 500 ms limit: the recorder stops, nothing is handed over, and `showIdle`
    // tells the library that no result is to be expected.
    advance(490ms);
    (void)peer.call("showProcessing");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(peer.count("processDictation"), 0);
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Too short — hold a little longer"));
    EXPECT_EQ(model().noticeKind(), NoticeKind::Warning);
    EXPECT_EQ(model().noticeSymbol(), QStringLiteral("timer"));
    EXPECT_EQ(errorSoundsPlayed(), 1);
    EXPECT_TRUE(closesAfter(2s));

    // Without a recording (after a cancel) the release takes the same path.
    (void)peer.call("showRecording");
    (void)peer.call("cancelRecording");
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    advance(2s);
    (void)peer.call("showProcessing", EncodableMap{{"mode", "dictation"}});
    EXPECT_EQ(peer.count("processDictation"), 0);
    // One from the short recording and one from this release; the cancel in between added none.
    EXPECT_EQ(peer.count("showIdle"), 2);
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Too short — hold a little longer"));
}

TEST_F(OverlayControllerTest, HalfASecondIsLongEnoughAndTheFileGoesBackToTheLibrary) {
    // A tone whose mean square is -25 dB of full scale: level 0.5.
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    // A sine of amplitude A has a mean square of A²/2, so A = sqrt(2 · 10^-2.5), about 0.08, gives
    // the wanted -25 dB.
    ASSERT_TRUE(test::writeWav(
        tone, 16000, test::toneBetweenSilences(16000, 0, 5000, 0, float(std::sqrt(2 * std::pow(10.0, -2.5))))));
    ASSERT_EQ(recorder->setInputFile(tone), QString());
    (void)peer.call("showRecording");
    advance(50ms);
    EXPECT_NEAR(controller->micLevel().levels().back(), 0.5, 0.01);
    // 50 + 450 ms makes exactly 500, so the limit itself counts as long enough.
    advance(450ms);
    (void)peer.call("showProcessing");
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing);
    const auto* process = peer.last("processDictation");
    // The pointer is checked first, because it is null when no such call arrived and the next step
    // reads through it.
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->arguments,
              EncodableValue(EncodableMap{{"mode", "dictation"}, {"audioFilePath", EncodableValue(recordingPath())}}));

    (void)peer.call("showRecording");
    advance(2s);
    (void)peer.call("showProcessing", EncodableMap{{"mode", "handsFree"}});
    EXPECT_EQ(peer.last("processDictation")->arguments,
              EncodableValue(EncodableMap{{"mode", "handsFree"}, {"audioFilePath", EncodableValue(recordingPath())}}))
        << "every recording writes the same file";
    // The second replaced the first: complete, private, as long as it was held.
    const test::AudioProbe probe = test::probeAudioFile(recordingPath());
    ASSERT_EQ(probe.error, QString());
    EXPECT_EQ(probe.majorBrand, QStringLiteral("M4A "));
    EXPECT_EQ(probe.codec, QStringLiteral("aac"));
    EXPECT_EQ(probe.sampleRate, 16000);
    EXPECT_EQ(probe.channels, 1);
    // An AAC frame holds 1024 samples, 64 ms at 16 kHz, so the length need not be exact; 100 ms
    // leaves room for a frame of padding.
    EXPECT_NEAR(probe.durationMs, 2000, 100);
    // The owner's read and write bits are masked out, and what is left must be zero: no access for
    // group or others and no execute bit. On Unix Qt reports the current user's rights beside the
    // owner's, so both pairs are removed.
    EXPECT_EQ(QFileInfo(recordingPath()).permissions()
                  & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
}

TEST_F(OverlayControllerTest, AnUndecidedMicrophoneRecordsOnlyOnceTheUserAllowsIt) {
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    // The answer comes from another thread, as a permission dialog may give it, so it takes effect
    // when `flush` runs the event loop.
    permissions.setAnswersOnOtherThread(true);
    // True means that the dictation was accepted, not that sound is being taken: the prompt is
    // open and the recorder is still off.
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(true));
    EXPECT_TRUE(permissions.microphonePromptShown());
    EXPECT_FALSE(recorder->isRecording());
    advance(3s);
    permissions.answerMicrophonePrompt(true);
    peer.flush();
    ASSERT_TRUE(recorder->isRecording());
    // The length counts from the recorder's start, not from the key press.
    advance(400ms);
    (void)peer.call("showProcessing");
    // 3.4 s have passed since the key press but just 400 ms since the recorder started, which is
    // under the limit.
    EXPECT_EQ(peer.count("processDictation"), 0);

    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    (void)peer.call("showRecording");
    // A refusal leaves no recording to finish, so the release 2 s later ends as too short in spite
    // of the time held.
    permissions.answerMicrophonePrompt(false);
    peer.flush();
    EXPECT_FALSE(recorder->isRecording());
    advance(2s);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("processDictation"), 0);
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Too short — hold a little longer"));
}

// Finalised and handed over once, whichever of the timer and the recorder's own limit
// comes first; the user's release afterwards changes nothing, and the notice's end goes
// back to the transcribing pill, not to idle.
TEST_F(OverlayControllerTest, TheCapFinalisesARecordingOnceAndTheLaterReleaseIsIgnored) {
    // A target with a window is arranged first, so that the result at the end can be pasted into
    // it.
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    (void)peer.call("showRecording");
    // Kept to count notices: the cap shows one, so the id may rise by one and no further, even
    // after the release.
    const qint64 before = model().noticeID();
    // 900 s are the 15 minutes of the cap. A single `processDictation` with no `showIdle` beside
    // it shows that the file was handed over once.
    advance(900s);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"processDictation"});
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    EXPECT_EQ(model().noticeID(), before + 1);
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Stopped at 15 minutes — transcribing"));
    EXPECT_EQ(model().noticeKind(), NoticeKind::Warning);
    EXPECT_EQ(model().noticeSymbol(), QStringLiteral("stop.circle.fill"));
    EXPECT_EQ(errorSoundsPlayed(), 1);
    EXPECT_NEAR(test::probeAudioFile(recordingPath()).durationMs, 900'000, 100);

    advance(1s);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"processDictation"}) << "no showIdle for the release";
    EXPECT_EQ(model().noticeID(), before + 1) << "no \"Too short\"";
    // 3 s after the cap its notice has run out. The file was handed over and no result has come,
    // so the pill goes back to transcribing and is still there a minute later.
    advance(2s);
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing) << "the notice ends into the awaited dictation";
    advance(60s);
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing);

    sendResult(QStringLiteral("fifteen minutes of words"));
    advance(DictationPaste::activatedSettleDelay);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
    EXPECT_EQ(peer.count("processDictation"), 1);

    // A result that comes while the cap notice is still in view lands too.
    (void)peer.call("showRecording");
    advance(900s);
    sendResult(QStringLiteral("quick"));
    // This is the longer of the two paste delays; the pasted state lasts 1 s, so it is still
    // showing when checked.
    advance(DictationPaste::frontmostPasteDelay);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
    advance(5s);
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    // The release after that is ignored once; the next one counts again.
    (void)peer.call("showProcessing");
    // No release followed the second cap, so the first one to come, even after the result, is
    // taken as the one still owed. The next has no recording behind it and ends as too short,
    // which sends `showIdle`.
    EXPECT_EQ(peer.count("showIdle"), 0);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("showIdle"), 1);
}

TEST_F(OverlayControllerTest, FailedChecksShowTheirNoticeAnswerFalseAndSendShowIdle) {
    // Each row breaks one precondition of a recording in `arrange` and names the notice that
    // should result. `actionDid` checks what pressing its button did; it is empty where another
    // row covers the same button.
    struct Row {
        std::function<void()> arrange;
        const char* title;
        const char* symbol;
        const char* label;
        std::chrono::milliseconds duration;
        std::function<void()> actionDid;
    };
    const Row rows[] = {
        {[this] { user.reset(); }, "Sign in to start dictating", "person.crop.circle", "Open Vesk", 5s,
         [this] { EXPECT_EQ(links, QStringList{QStringLiteral("veskvoice://dashboard")}); }},
        {[this] {
             // A user whose email is not verified is turned away just like no user at all.
             user = nlohmann::ordered_json{{"provider", "email"}, {"verified", false}};
         },
         "Sign in to start dictating", "person.crop.circle", "Open Vesk", 5s, [] {}},
        {[this] { permissions.setAccessibilityTrusted(false); }, "Allow Accessibility access", "accessibility",
         "Open Settings", 6s,
         [this] {
             EXPECT_EQ(permissions.accessibilityPromptCount(), 1);
             EXPECT_EQ(permissions.openedSettings().back(), platform::SettingsSection::Accessibility);
         }},
        {[this] { permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Denied); },
         "Allow microphone access", "mic.slash.fill", "Open Settings", 6s,
         [this] { EXPECT_EQ(permissions.openedSettings().back(), platform::SettingsSection::Microphone); }},
        {[this] { permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Restricted); },
         "Allow microphone access", "mic.slash.fill", "Open Settings", 6s, [] {}},
    };
    int sounds = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // All checks pass again before the row breaks its own, so an earlier row's failure cannot
        // answer for it; the records are emptied for the same reason.
        user = nlohmann::ordered_json{{"provider", "google"}};
        permissions.setAccessibilityTrusted(true);
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
        links.clear();
        peer.received.clear();
        row.arrange();

        EXPECT_EQ(peer.call("showRecording").value, EncodableValue(false));
        EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_FALSE(QFileInfo::exists(recordingPath()));
        EXPECT_EQ(model().noticeTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(model().noticeKind(), NoticeKind::Warning);
        EXPECT_EQ(model().noticeSymbol(), QString::fromLatin1(row.symbol));
        EXPECT_EQ(model().noticeActionLabel(), QString::fromLatin1(row.label));
        EXPECT_TRUE(model().noticeIsCompact());
        // Counted up twice per row, here and after the second attempt below, because each failed
        // attempt plays the sound.
        EXPECT_EQ(errorSoundsPlayed(), ++sounds);
        EXPECT_TRUE(closesAfter(row.duration));

        (void)peer.call("showRecording");
        // The first notice has timed out by now, so the second attempt has raised a new one to
        // press.
        controller->handleNoticeAction(model().noticeID());
        peer.flush();
        EXPECT_EQ(model().state(), StatusHUDState::Idle) << "an action closes the notice at once";
        row.actionDid();
        ++sounds;
    }
}

TEST_F(OverlayControllerTest, NoticeDurationsFromTheTable) {
    struct Row {
        std::function<void()> show;
        NoticeKind kind;
        NoticeStyle style;
        const char* title;
        QString message;
        std::optional<QString> action, secondary;
        std::chrono::milliseconds duration;
    };
    const auto words = [](int n) { return QStringList(n, QStringLiteral("word")).join(QLatin1Char(' ')); };
    // A target that reads nothing, no window to paste into, and no Accessibility.
    const auto unread = [this](const QString& text) {
        // Each of these helpers returns a closure that runs when its row does. The text is
        // captured by value, since the argument passed in the table is gone by then.
        return [this, text] {
            workspace.setFrontmost(editor);
            workspace.setWindows({test::windowOf(editor)});
            keystroke.setFocusedFieldReads(false);
            sendResult(text);
            // No dictation came before, so the text goes to the front application after 150 ms and
            // then waits 800 ms for a read: the card appears 950 ms after the result.
            advance(DictationPaste::frontmostPasteDelay + DictationPaste::pasteReadTimeout);
        };
    };
    const auto noWindow = [this](const QString& text) {
        return [this, text] {
            workspace.setFrontmost(editor);
            workspace.setWindows({});
            sendResult(text);
            // A missing window is noticed when the paste is due, so there is no read to wait for.
            advance(DictationPaste::frontmostPasteDelay);
        };
    };
    const auto untrusted = [this](const QString& text) {
        return [this, text] {
            // Nothing turns the permission back on afterwards, so the row that uses this has to
            // stay last.
            permissions.setAccessibilityTrusted(false);
            sendResult(text);
        };
    };
    // For transcripts the time on screen follows the length: none or ten words get 8 s, twenty get
    // 10 s and sixty get 20 s.
    const Row rows[] = {
        {[this] {
             (void)peer.call("showError", EncodableMap{{"message", "Provider down"}, {"transcriptionId", "r1"}});
         },
         NoticeKind::Error, NoticeStyle::Standard, "Dictation failed", QStringLiteral("Provider down"),
         QStringLiteral("Retry"), QStringLiteral("History"), 10s},
        {[this] {
             (void)peer.call("showError", EncodableMap{{"message", "Provider down"}});
         },
         NoticeKind::Error, NoticeStyle::Standard, "Provider down", QString(), std::nullopt, std::nullopt, 2s},
        {[this] {
             (void)peer.call("showGreeting", EncodableMap{{"title", "Hi Ada, I live down here"},
                                                          {"message", "Finish setting up in the window above."}});
         },
         NoticeKind::Vesk, NoticeStyle::Standard, "Hi Ada, I live down here",
         QStringLiteral("Finish setting up in the window above."), std::nullopt, std::nullopt, 5s},
        {unread(words(20)), NoticeKind::Info, NoticeStyle::Transcript, "No text box selected", words(20),
         QStringLiteral("Copy"), std::nullopt, 10s},
        {noWindow(QString()), NoticeKind::Info, NoticeStyle::Transcript, "No text box selected", QString(),
         QStringLiteral("Copy"), std::nullopt, 8s},
        {unread(words(10)), NoticeKind::Info, NoticeStyle::Transcript, "No text box selected", words(10),
         QStringLiteral("Copy"), std::nullopt, 8s},
        {untrusted(words(60)), NoticeKind::Info, NoticeStyle::Transcript, "Auto-paste is off", words(60),
         QStringLiteral("Copy"), QStringLiteral("Turn on"), 20s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        row.show();
        EXPECT_EQ(model().state(), StatusHUDState::Notice);
        EXPECT_EQ(model().noticeKind(), row.kind);
        EXPECT_EQ(model().noticeStyle(), row.style);
        EXPECT_EQ(model().noticeTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(model().noticeMessage(), row.message);
        EXPECT_EQ(model().noticeSymbol(), std::nullopt);
        EXPECT_EQ(model().noticeActionLabel(), row.action);
        EXPECT_EQ(model().noticeSecondaryActionLabel(), row.secondary);
        EXPECT_TRUE(closesAfter(row.duration));
        if (row.style == NoticeStyle::Transcript)
            EXPECT_EQ(pasteboard.plainText(), row.message) << "the transcript waits on the clipboard too";
    }
    EXPECT_EQ(errorSoundsPlayed(), 0) << "none of these asks for the sound";
}

TEST_F(OverlayControllerTest, HoveringANoticePausesItsCountdownAndLeavingResumesIt) {
    ASSERT_NE(panel, nullptr) << "the pill is installed when the channel opens";
    // The panel exists, at its resting level and visible, before the library has sent a message.
    EXPECT_EQ(panel->level, host::DictationOverlayController::restingLevel);
    EXPECT_TRUE(panel->visible);

    // 2 s notice entered at 1.8 s and left 10 s later: 0.2 s were left, raised to 1.5 s.
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}});
    advance(1800ms);
    pointAtPill(true);
    EXPECT_TRUE(model().noticeHovered());
    advance(10s);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    pointAtPill(false);
    EXPECT_FALSE(model().noticeHovered());
    EXPECT_TRUE(closesAfter(1500ms));

    // 10 s notice entered at 1 s and left at 3 s: 9 s remain.
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}, {"transcriptionId", "r9"}});
    advance(1s);
    pointAtPill(true);
    advance(2s);
    pointAtPill(false);
    // 9 s is above the 1.5 s minimum, so the rest is kept as it is; the 2 s spent hovering do not
    // count.
    EXPECT_TRUE(closesAfter(9s));

    // A notice that appears under the pointer waits for it to leave.
    pointAtPill(true);
    (void)peer.call("showGreeting", EncodableMap{{"title", "Hi"}});
    EXPECT_TRUE(model().noticeHovered());
    // The countdown has not begun, so after 30 s the full 5 s of a greeting are still to come.
    advance(30s);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    pointAtPill(false);
    EXPECT_TRUE(closesAfter(5s));
}

// The card closes 0.9 s after "Copy", or 1.5 s after the pointer leaves when it leaves
// first; it does not wait for the pointer to leave.
TEST_F(OverlayControllerTest, CopyMarksTheTranscriptDoneAndClosesTheCardSoonAfter) {
    // Nothing on screen takes the text.
    workspace.setFrontmost(editor);
    // No windows are set, so the target counts as missing and the card comes at the paste delay,
    // without the wait for a read. An ASSERT in a lambda leaves just the lambda, not the test.
    const auto unread = [this](const QString& text) {
        sendResult(text);
        advance(DictationPaste::frontmostPasteDelay);
        ASSERT_EQ(model().noticeTitle(), QStringLiteral("No text box selected"));
    };
    unread(QStringLiteral("one two three"));
    // The card has already put the text on the clipboard. Another program's text replaces it here,
    // so the first press has something to restore and the change count shows it.
    pasteboard.takeByOtherProgram(QStringLiteral("something else"));
    const qint64 written = pasteboard.changeCount();
    controller->handleNoticeAction(model().noticeID());
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("one two three"));
    EXPECT_TRUE(model().noticeActionDone());
    controller->handleNoticeAction(model().noticeID());
    // One write in all: the first press is counted and the second is not.
    EXPECT_EQ(pasteboard.changeCount(), written + 1) << "a second press does nothing";
    EXPECT_TRUE(closesAfter(900ms));

    unread(QStringLiteral("four five"));
    pointAtPill(true);
    controller->handleNoticeAction(model().noticeID());
    EXPECT_TRUE(closesAfter(900ms)) << "with the pointer resting on the card";

    unread(QStringLiteral("six"));
    // The pointer still rests on the pill from the case before, so it leaves first to make the
    // next entry a real one.
    pointAtPill(false);
    pointAtPill(true);
    controller->handleNoticeAction(model().noticeID());
    advance(500ms);
    pointAtPill(false);
    // The pointer leaves at 0.5 s, before the 0.9 s are over, and its 1.5 s replace them: the card
    // closes 2 s after the press.
    EXPECT_TRUE(closesAfter(1500ms));

    // "Turn on" closes the card at once and opens the settings.
    permissions.setAccessibilityTrusted(false);
    sendResult(QStringLiteral("seven"));
    // No clock step is needed: without Accessibility the card comes as soon as the result does.
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Auto-paste is off"));
    controller->handleNoticeSecondaryAction(model().noticeID());
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    EXPECT_EQ(permissions.accessibilityPromptCount(), 1);
    EXPECT_EQ(permissions.openedSettings(), QList<platform::SettingsSection>{platform::SettingsSection::Accessibility});
}

TEST_F(OverlayControllerTest, ActionsOfAReplacedNoticeDoNothing) {
    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-1"}});
    const qint64 first = model().noticeID();
    // At 4 s the first notice still has 6 s of its 10 left; if its timer survived, it would close
    // the second one early.
    advance(4s);
    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-2"}});
    const qint64 second = model().noticeID();
    EXPECT_EQ(second, first + 1);
    controller->handleNoticeAction(first);
    controller->handleNoticeSecondaryAction(first);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    EXPECT_EQ(peer.count("retryDictation"), 0);
    EXPECT_TRUE(links.isEmpty());
    EXPECT_TRUE(closesAfter(10s)) << "the second counts from its own start";
    // The id is still the newest but its card has closed, so pressing is ignored as well.
    controller->handleNoticeAction(second);
    peer.flush();
    EXPECT_EQ(peer.count("retryDictation"), 0) << "nor does a notice that has closed";

    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-3"}});
    controller->handleNoticeAction(model().noticeID());
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    ASSERT_EQ(peer.count("retryDictation"), 1);
    // The id given with the error comes back unchanged, which lets the library find the dictation
    // to repeat.
    EXPECT_EQ(peer.last("retryDictation")->arguments, EncodableValue(EncodableMap{{"transcriptionId", "row-3"}}));

    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-4"}});
    controller->handleNoticeSecondaryAction(model().noticeID());
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    EXPECT_EQ(links, QStringList{QStringLiteral("veskvoice://dashboard")});
    // History opens the dashboard link and adds no retry to the one before.
    EXPECT_EQ(peer.count("retryDictation"), 1);
}

TEST_F(OverlayControllerTest, TheErrorSoundPlaysOnlyForErrorsAndWarningsThatAskForIt) {
    struct Row {
        NoticeKind kind;
        bool playSound;
        bool heard;
    };
    const Row rows[] = {{NoticeKind::Warning, true, true},  {NoticeKind::Error, true, true},
                        {NoticeKind::Error, false, false},  {NoticeKind::Info, true, false},
                        {NoticeKind::Success, true, false}, {NoticeKind::Vesk, true, false}};
    int heard = 0;
    // `heard` is a running total, since the sounds add up from row to row: two of the six rows
    // raise it.
    for (const Row& row : rows) {
        host::Notice notice;
        notice.kind = row.kind;
        notice.title = QStringLiteral("t");
        notice.duration = 1s;
        notice.playSound = row.playSound;
        controller->showNotice(notice);
        peer.flush();
        if (row.heard) ++heard;
        EXPECT_EQ(errorSoundsPlayed(), heard) << int(row.kind) << row.playSound;
    }
    EXPECT_TRUE(sounds->played().back().path.endsWith(QStringLiteral("audio/dictation_error.wav")));
    // The file was found each time, so the desktop's alert, which is the fallback, did not sound.
    EXPECT_EQ(systemSounds, 0);

    // Without the file in the asset folder the desktop's own alert sounds.
    engine::PluginRegistry empty;
    empty.provide<engine::SoundPlayers>(
        std::make_shared<host::SoundPlayerPlugin>(sounds, QStringLiteral("/nonexistent")));
    int alerts = 0;
    // Two ways to be without the sound: a player whose folder lacks the file, and no registry at
    // all. Each falls back to the alert once, which makes 2.
    host::ErrorSound missing(&empty, [&alerts] { ++alerts; });
    missing.play();
    host::ErrorSound unregistered(nullptr, [&alerts] { ++alerts; });
    unregistered.play();
    EXPECT_EQ(alerts, 2);
}

TEST_F(OverlayControllerTest, ALabelWithoutItsActionIsNotShown) {
    host::Notice notice;
    notice.title = QStringLiteral("Saved");
    notice.actionLabel = QStringLiteral("Open");
    notice.secondaryActionLabel = QStringLiteral("Later");
    notice.duration = 3s;
    // The labels are set but no action belongs to them; a button that does nothing must not
    // appear.
    controller->showNotice(notice);
    peer.flush();
    EXPECT_EQ(model().noticeActionLabel(), std::nullopt);
    EXPECT_EQ(model().noticeSecondaryActionLabel(), std::nullopt);
}

// The receipt decides: a read shows the pasted state for 1 s; nothing read in 0.8 s shows
// the transcript and leaves it on the clipboard, unless another program took the
// clipboard meanwhile; a read that lands after the pill moved on shows nothing.
TEST_F(OverlayControllerTest, TheReadReceiptDecidesBetweenPastedAndTheTranscriptNotice) {
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    std::vector<std::optional<QString>> updates;
    controller->onTranscriptionUpdate = [&updates](const std::optional<QString>& text) { updates.push_back(text); };

    struct Row {
        const char* name;
        std::function<void()> arrange;
        // Counted from the result: 50 ms until the keystroke, plus 800 ms for the read timeout
        // where the paste stays unread, or plus 300 ms where a program reads earlier.
        std::chrono::milliseconds decidedAfter;
        StatusHUDState shown;
        std::optional<QString> clipboard; // plain text on the clipboard afterwards
    };
    // Plain text is found afterwards where the text was left on the clipboard, or where another
    // program put its own; after a read there is none. If the offer cannot be placed there is no
    // receipt to wait for, so the text lies there plainly and the pill shows it as pasted.
    const Row rows[] = {
        {"the target reads it", [] {}, DictationPaste::activatedSettleDelay, StatusHUDState::Pasted, std::nullopt},
        {"nothing reads it", [this] { keystroke.setFocusedFieldReads(false); },
         DictationPaste::activatedSettleDelay + DictationPaste::pasteReadTimeout, StatusHUDState::Notice,
         QStringLiteral("hello there")},
        {"a clipboard manager reads it",
         [this] {
             keystroke.setFocusedFieldReads(false);
             (void)clock.postDelayed(DictationPaste::activatedSettleDelay + 300ms,
                                     [this] { (void)pasteboard.readAsProgram(); });
         },
         DictationPaste::activatedSettleDelay + 300ms, StatusHUDState::Pasted, std::nullopt},
        {"another program takes the clipboard",
         [this] {
             keystroke.setFocusedFieldReads(false);
             (void)clock.postDelayed(DictationPaste::activatedSettleDelay + 300ms,
                                     [this] { pasteboard.takeByOtherProgram(QStringLiteral("theirs")); });
         },
         DictationPaste::activatedSettleDelay + DictationPaste::pasteReadTimeout, StatusHUDState::Notice,
         QStringLiteral("theirs")},
        {"the offer cannot be placed", [this] { pasteboard.setOffersFail(true); }, DictationPaste::activatedSettleDelay,
         StatusHUDState::Pasted, QStringLiteral("hello there")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keystroke.setFocusedFieldReads(true);
        pasteboard.setOffersFail(false);
        // Before `arrange`, because two rows post their events relative to now and a dictation
        // itself takes time on the same clock.
        dictate();
        row.arrange();
        sendResult(QStringLiteral("hello there"));
        EXPECT_EQ(controller->lastTranscription(), QStringLiteral("hello there"));
        // One millisecond before the decision the pill still waits, so the row's time is exact and
        // not an upper bound.
        advance(row.decidedAfter - 1ms);
        EXPECT_EQ(model().state(), StatusHUDState::Transcribing) << "the pill waits for the paste";
        advance(1ms);
        EXPECT_EQ(model().state(), row.shown);
        EXPECT_EQ(pasteboard.plainText(), row.clipboard);
        if (row.shown == StatusHUDState::Notice) {
            EXPECT_EQ(model().noticeTitle(), QStringLiteral("No text box selected"));
            EXPECT_EQ(model().noticeMessage(), QStringLiteral("hello there"));
        } else {
            advance(999ms);
            EXPECT_EQ(model().state(), StatusHUDState::Pasted);
            advance(1ms);
            EXPECT_EQ(model().state(), StatusHUDState::Idle);
        }
        (void)peer.call("showIdle");
    }
    // One update and one keystroke per row, whatever the outcome: a missed read is noticed after
    // the keystroke and does not prevent it.
    EXPECT_EQ(updates.size(), std::size(rows));
    EXPECT_EQ(keystroke.posted().size(), std::size(rows));

    // A read that lands during a new recording, or a timeout under another notice, shows nothing.
    keystroke.setFocusedFieldReads(false);
    dictate();
    sendResult(QStringLiteral("late"));
    // The keystroke has been posted and the read is awaited. The new recording then takes the
    // pill, and the receipt that follows must not show the pasted state over it.
    advance(DictationPaste::activatedSettleDelay);
    (void)peer.call("showRecording");
    (void)pasteboard.readAsProgram();
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Recording);
    // 600 ms is over the half-second limit, so this recording is handed over and can have a result
    // of its own.
    advance(600ms);
    (void)peer.call("showProcessing");
    sendResult(QStringLiteral("later"));
    advance(DictationPaste::activatedSettleDelay);
    (void)peer.call("showError", EncodableMap{{"message", "x"}});
    const qint64 notice = model().noticeID();
    advance(DictationPaste::pasteReadTimeout);
    // The id is unchanged: the timeout found another notice on the pill and showed no transcript
    // in its place.
    EXPECT_EQ(model().noticeID(), notice);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("later")) << "the text still settles on the clipboard";
}

// A new recording that starts before the paste decides keeps the pill, whatever the outcome;
// the text is on the clipboard all the same.
TEST_F(OverlayControllerTest, NoPasteOutcomeReplacesANewRecording) {
    // The host itself, known by its own process id: a paste into it gets no receipt.
    const platform::RunningApplication self =
        test::application(QCoreApplication::applicationPid(), QStringLiteral("VeskVoice"));
    struct Row {
        const char* name;
        std::function<void()> beforeResult;
        // Accessibility is taken away at this point and not earlier, since `showRecording` would
        // be refused without it.
        std::function<void()> afterRecordingStarts;
    };
    const Row rows[] = {
        {"pasted without a receipt",
         [&] {
             workspace.setFrontmost(self);
             workspace.setWindows({test::windowOf(self)});
         },
         [] {}},
        {"no text box selected",
         [this] {
             workspace.setFrontmost(editor);
             workspace.setWindows({});
         },
         [] {}},
        {"auto-paste is off",
         [this] {
             workspace.setFrontmost(editor);
             workspace.setWindows({test::windowOf(editor)});
         },
         [this] { permissions.setAccessibilityTrusted(false); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.beforeResult();
        dictate();
        sendResult(QStringLiteral("over a new recording"));
        // No time has passed since the result, so the paste is still pending when the new
        // recording begins.
        ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
        row.afterRecordingStarts();
        // 200 ms is past both paste delays, 50 ms into a remembered target and 150 ms into the
        // front application.
        advance(DictationPaste::frontmostPasteDelay + 50ms);
        EXPECT_EQ(model().state(), StatusHUDState::Recording);
        // `readAsProgram` reads as another application would, so it finds the text whether it was
        // offered for the paste or written plainly.
        EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("over a new recording"));
        permissions.setAccessibilityTrusted(true);
        advance(600ms);
        (void)peer.call("showProcessing");
        (void)peer.call("showIdle");
        advance(2s);
    }
}

// The target comes back to the front before the paste: at once when it is there, on the
// desktop's report, or after 1 s anyway; a newer activation makes the older one stale.
TEST_F(OverlayControllerTest, ActivationTimelineOfTheTarget) {
    const platform::RunningApplication browser =
        test::application(77, QStringLiteral("Browser"), QStringLiteral("Firefox"));
    workspace.setWindows({test::windowOf(editor), test::windowOf(browser)});
    struct Row {
        const char* name;
        // The application in front when the result arrives. The target was remembered while
        // dictating and may be a different one.
        std::optional<platform::RunningApplication> frontAtResult;
        platform::HeadlessWorkspace::ActivationAnswer answer;
        std::chrono::milliseconds pastedAfter;
        const char* reason;
    };
    using Answer = platform::HeadlessWorkspace::ActivationAnswer;
    const Row rows[] = {
        {"already in front", editor, Answer::Ignores, 50ms, "✅ Target app already active: Editor"},
        {"comes to the front", browser, Answer::Activates, 50ms, "✅ Target app active (notification): Editor"},
        {"never comes", browser, Answer::Ignores, 1000ms, "⏱ Activation timeout — pasting anyway: Editor"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The editor is in front for the dictation and so becomes the target; the front is changed
        // afterwards.
        workspace.setFrontmost(editor);
        workspace.setActivationAnswer(row.answer);
        dictate();
        workspace.setFrontmost(row.frontAtResult);
        const qsizetype posted = keystroke.posted().size();
        LogCapture log;
        sendResult(QStringLiteral("for the editor"));
        advance(row.pastedAfter - 1ms);
        EXPECT_EQ(keystroke.posted().size(), posted);
        advance(1ms);
        ASSERT_EQ(keystroke.posted().size(), posted + 1);
        EXPECT_NE(log.take().find(row.reason), std::string::npos);
        ASSERT_TRUE(keystroke.posted().back().frontmost);
        // After a switch the editor is in front; otherwise the keystroke goes to whatever was
        // there, the editor in the first row and, after the timeout, the browser in the third.
        EXPECT_EQ(keystroke.posted().back().frontmost->processId,
                  row.answer == Answer::Activates ? 4242 : row.frontAtResult->processId);
        // Long enough for the pasted state, which lasts 1 s, to end before the next row.
        advance(2s);
        EXPECT_EQ(model().state(), StatusHUDState::Idle);
    }

    // The next dictation's result arrives while the first still waits for its target: the
    // first text is never pasted; a result without a target leaves the pending one alone.
    workspace.setActivationAnswer(Answer::Ignores);
    workspace.setFrontmost(editor);
    dictate();
    workspace.setFrontmost(browser);
    sendResult(QStringLiteral("first"));
    advance(300ms);
    // The browser is in front now, so it becomes this dictation's target. With the editor brought
    // forward before the result, this text has to wait as well and is pasted when its own 1 s runs
    // out, inside the 2 s that follow.
    dictate();
    workspace.setFrontmost(editor);
    const qint64 before = paste->pasteGeneration();
    sendResult(QStringLiteral("second"));
    EXPECT_EQ(paste->pasteGeneration(), before + 1);
    advance(2s);
    ASSERT_EQ(keystroke.posted().size(), 4) << "one paste: the second";
    EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("second"));

    workspace.setFrontmost(editor);
    dictate();
    workspace.setFrontmost(browser);
    sendResult(QStringLiteral("third"));
    const qint64 pending = paste->pasteGeneration();
    // The third result has used up the remembered target, so this one has none: it goes to the
    // front after 150 ms while the editor's activation stays pending.
    sendResult(QStringLiteral("no target"));
    EXPECT_EQ(paste->pasteGeneration(), pending) << "no new activation";
    advance(DictationPaste::frontmostPasteDelay);
    EXPECT_EQ(keystroke.posted().size(), 5) << "the result without a target is pasted into the front";
    advance(1s);
    ASSERT_EQ(keystroke.posted().size(), 6) << "the pending activation still ends";
    // The pending paste comes last, when its 1 s is over, and puts its own text on the clipboard
    // again.
    EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("third"));
}

TEST_F(OverlayControllerTest, PastingIntoTheHostOrTheFrontmostApplication) {
    sendResult(QStringLiteral("nothing to paste before the first dictation"));
    advance(1s);
    // With a receipt expected, an unread paste would end in the transcript card; the pasted state
    // below therefore proves that none was asked for.
    keystroke.setFocusedFieldReads(false);

    // Dictating with the host's own window in front remembers no target: the text goes to
    // whatever is in front 0.15 s later, and into the host itself without a receipt.
    const platform::RunningApplication self =
        test::application(QCoreApplication::applicationPid(), QStringLiteral("VeskVoice"));
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    workspace.setIcon(self.processId, red);
    workspace.setFrontmost(self);
    dictate();
    EXPECT_FALSE(model().appIcon().isNull()) << "the host's own icon shows";
    const qsizetype posted = keystroke.posted().size();
    sendResult(QStringLiteral("mine"));
    advance(DictationPaste::frontmostPasteDelay - 1ms);
    EXPECT_EQ(keystroke.posted().size(), posted);
    advance(1ms);
    EXPECT_EQ(keystroke.posted().size(), posted + 1);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted) << "no receipt: always shown as pasted";
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("mine"));
    EXPECT_TRUE(workspace.activationRequests().isEmpty());

    // The last transcription goes into the front application 0.1 s after it is asked for.
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    keystroke.setFocusedFieldReads(true);
    controller->pasteLastTranscription();
    // 99 + 1 ms: the delay is 100 ms here, shorter than the 150 ms of a result without a target.
    advance(99ms);
    EXPECT_EQ(keystroke.posted().size(), posted + 1);
    advance(1ms);
    ASSERT_EQ(keystroke.posted().size(), posted + 2);
    EXPECT_EQ(keystroke.posted().back().frontmost->processId, editor.processId);
    EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("mine"));
    EXPECT_TRUE(workspace.activationRequests().isEmpty()) << "no activation step";

    // A target that ended meanwhile: the front application gets it.
    dictate();
    // The editor was remembered while dictating and is gone before the result, so nothing is left
    // to activate.
    workspace.terminate(editor.processId);
    const platform::RunningApplication browser = test::application(77, QStringLiteral("Browser"));
    workspace.setFrontmost(browser);
    workspace.setWindows({test::windowOf(browser)});
    sendResult(QStringLiteral("to the browser"));
    advance(DictationPaste::frontmostPasteDelay);
    EXPECT_EQ(keystroke.posted().back().frontmost->processId, browser.processId);
    EXPECT_TRUE(workspace.activationRequests().isEmpty());
}

TEST_F(OverlayControllerTest, ATargetWithoutAWindowLargerThan40By20IsMissing) {
    struct Row {
        QList<QSize> windows;
        bool missing;
    };
    // Both sides must be larger, in the same window: 40 wide or 20 high is too small however long
    // the other side, while 41 by 21 will do. One such window is enough.
    const Row rows[] = {
        {{}, true},
        {{QSize(40, 300)}, true},
        {{QSize(300, 20)}, true},
        {{QSize(40, 300), QSize(41, 21)}, false},
        {{QSize(600, 400)}, false},
    };
    for (const Row& row : rows) {
        QList<platform::ScreenWindow> windows;
        for (const QSize& size : row.windows) windows.append(test::windowOf(editor, size));
        // Another application's large window does not count.
        windows.append(test::windowOf(test::application(77, QStringLiteral("Browser"))));
        workspace.setWindows(windows);
        EXPECT_EQ(host::PasteTarget::isMissing(editor, workspace), row.missing) << row.windows.size();
    }
    // A list that cannot be read is no proof of a missing window.
    workspace.setWindowListUnreadable(true);
    EXPECT_FALSE(host::PasteTarget::isMissing(editor, workspace));
    workspace.setWindowListUnreadable(false);
    workspace.setWindows({});
    // Without a target, or with the host as the target, nothing counts as missing even though the
    // list is empty.
    EXPECT_FALSE(host::PasteTarget::isMissing(std::nullopt, workspace));
    EXPECT_FALSE(host::PasteTarget::isMissing(
        test::application(QCoreApplication::applicationPid(), QStringLiteral("VeskVoice")), workspace));

    // Nothing to paste into: no keystroke, the text on the clipboard and in the card.
    workspace.setFrontmost(editor);
    dictate();
    sendResult(QStringLiteral("kept"));
    // The target is already in front, so the decision falls after 50 ms.
    advance(DictationPaste::activatedSettleDelay);
    EXPECT_TRUE(keystroke.posted().isEmpty());
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("kept"));
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("No text box selected"));
}

// A keystroke that cannot be posted pastes nothing: the transcript shows at once, with the
// text on the clipboard, on the receipt's path and on the plain one.
TEST_F(OverlayControllerTest, AKeystrokeThatCannotBePostedShowsTheTranscriptNeverPasted) {
    keystroke.setFails(true);
    const platform::RunningApplication self =
        test::application(QCoreApplication::applicationPid(), QStringLiteral("VeskVoice"));
    // The editor takes the path with a receipt and the host the path without one.
    for (const auto& front : {editor, self}) {
        SCOPED_TRACE(front.name.toStdString());
        workspace.setFrontmost(front);
        workspace.setWindows({test::windowOf(front)});
        dictate();
        sendResult(QStringLiteral("not lost"));
        advance(DictationPaste::frontmostPasteDelay);
        EXPECT_EQ(model().state(), StatusHUDState::Notice);
        EXPECT_EQ(model().noticeTitle(), QStringLiteral("No text box selected"));
        EXPECT_EQ(model().noticeMessage(), QStringLiteral("not lost"));
        EXPECT_EQ(pasteboard.plainText(), QStringLiteral("not lost"));
        // By now a receipt that was still awaited would have timed out; the card must be the same.
        advance(DictationPaste::pasteReadTimeout);
        EXPECT_EQ(model().noticeTitle(), QStringLiteral("No text box selected"));
        (void)peer.call("showIdle");
    }
}

TEST_F(OverlayControllerTest, WithoutAccessibilityTheTextGoesToTheClipboardAndNoKeystrokeIsPosted) {
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    dictate();
    // Taken away after the dictation, which would not have started without it.
    permissions.setAccessibilityTrusted(false);
    sendResult(QStringLiteral("by hand"));
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Auto-paste is off"));
    EXPECT_EQ(model().noticeSecondaryActionLabel(), QStringLiteral("Turn on"));
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("by hand"));
    // A paste merely held back would have been posted by now, the activation timeout being 1 s.
    advance(2s);
    EXPECT_TRUE(keystroke.posted().isEmpty());
    EXPECT_TRUE(workspace.activationRequests().isEmpty());
}

TEST_F(OverlayControllerTest, TheTranscriptNeverReachesTheLog) {
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    keystroke.setFocusedFieldReads(false);
    LogCapture log;
    dictate();
    sendResult(QStringLiteral("my secret words"));
    advance(2s);
    controller->pasteLastTranscription();
    advance(2s);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("[DictationOverlay] Received transcription (15 characters)"), std::string::npos);
    EXPECT_NE(lines.find("Nothing read the paste — showing the transcript."), std::string::npos);
    // The 15 logged above is the length of the whole text, spaces included; one of its words is
    // enough to show that the text itself was written.
    EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
}

// A microphone answer that comes after the release, a cancel or a newer dictation starts no
// recording: nobody would stop it.
TEST_F(OverlayControllerTest, ALateMicrophoneAnswerStartsNothing) {
    struct Row {
        const char* name;
        std::function<void()> before;
    };
    const Row rows[] = {
        {"after the release", [this] { (void)peer.call("showProcessing"); }},
        {"after a cancel", [this] { (void)peer.call("cancelRecording"); }},
        {"after a newer showRecording", [this] { (void)peer.call("showRecording"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
        ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
        row.before();
        permissions.answerMicrophonePrompt(true);
        peer.flush();
        // In this row the prompt's answer serves the second request, which is still wanted; in the
        // others no request is left.
        const bool newer = std::string(row.name) == "after a newer showRecording";
        EXPECT_EQ(recorder->isRecording(), newer) << "only the newer request records";
        if (newer) {
            advance(600ms);
            (void)peer.call("showProcessing");
            EXPECT_FALSE(recorder->isRecording());
        }
        // A recording that had slipped through would still be running, since the cap is 15
        // minutes.
        advance(10s);
        EXPECT_FALSE(recorder->isRecording());
    }
    // The one hand-over is the newer request's 600 ms recording.
    EXPECT_EQ(peer.count("processDictation"), 1);
}

// A recorder that cannot start says so at once and the dictation ends, instead of a pill
// that records nothing until the release calls it too short.
TEST_F(OverlayControllerTest, ARecorderThatCannotStartShowsAnErrorAndEndsTheDictation) {
    workspace.setFrontmost(editor);
    recorder->failNextStart(QStringLiteral("no microphone"));
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(false));
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    EXPECT_EQ(model().noticeKind(), NoticeKind::Error);
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Could not start recording"));
    EXPECT_EQ(errorSoundsPlayed(), 1);
    EXPECT_TRUE(closesAfter(3s));
    const platform::RunningApplication browser = test::application(77, QStringLiteral("Browser"));
    workspace.setFrontmost(browser);
    workspace.setWindows({test::windowOf(browser)});
    sendResult(QStringLiteral("x"));
    advance(1s);
    // Had the failed dictation kept the editor as its target, the result would have asked to
    // activate it; instead it goes straight to the browser in front.
    EXPECT_TRUE(workspace.activationRequests().isEmpty()) << "no target was remembered";
    EXPECT_EQ(keystroke.posted().size(), 1);

    // After the microphone prompt: the pill leaves its recording state at once.
    peer.received.clear();
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(true));
    EXPECT_EQ(model().state(), StatusHUDState::Recording);
    recorder->failNextStart(QStringLiteral("no microphone"));
    permissions.answerMicrophonePrompt(true);
    peer.flush();
    // `showRecording` was already answered with true, so the later failure cannot be reported in
    // the answer; this call back carries it instead.
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Could not start recording"));
    EXPECT_FALSE(recorder->isRecording());

    // A start that fails while a recording runs ends that one too: nothing is handed over.
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
    (void)peer.call("showRecording");
    // 2 s would be long enough to hand over, so the missing hand-over comes from the failed start
    // and not from the length rule.
    advance(2s);
    recorder->failNextStart(QStringLiteral("no microphone"));
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(false));
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("processDictation"), 0);
}

TEST_F(OverlayControllerTest, ShowIdleClearsTheFileProgressButKeepsHandsFree) {
    (void)peer.call("showRecording");
    (void)peer.call("setHandsFree", EncodableMap{{"enabled", true}});
    (void)peer.call("showFileProcessing", EncodableMap{{"percent", 40}});
    (void)peer.call("updateFileProgress", EncodableMap{{"percent", 70}});
    EXPECT_EQ(model().progress(), 70);
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing);
    (void)peer.call("showIdle");
    EXPECT_EQ(model().progress(), std::nullopt);
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    // Going idle ends the progress and the hint; the mode stays as the library's own call set it.
    EXPECT_TRUE(model().handsFree());
    EXPECT_FALSE(model().handsFreeHint());
}

TEST_F(OverlayControllerTest, OutsideTextsAreCutAndShownAsPlainText) {
    const QString markup = QStringLiteral("<b>Quota</b> exceeded ") + QString(300, QLatin1Char('!'));
    (void)peer.call("showError", EncodableMap{{"message", EncodableValue(markup)}});
    // The markup is 22 + 300 = 322 characters. The cut text is exactly as long as the limit, with
    // the ellipsis counted in.
    EXPECT_EQ(model().noticeTitle().size(), host::kNoticeTitleLimit);
    EXPECT_TRUE(model().noticeTitle().startsWith(QStringLiteral("<b>Quota</b>")));
    EXPECT_TRUE(model().noticeTitle().endsWith(QChar(0x2026)));
    (void)peer.call("showError", EncodableMap{{"message", EncodableValue(markup)}, {"transcriptionId", "r"}});
    EXPECT_EQ(model().noticeMessage().size(), host::kNoticeMessageLimit);

    // The card shows the markup as the characters it is made of.
    const host::PillContent card = host::PillLayout::layout(host::PillScene::from(model(), false));
    ASSERT_EQ(card.kind, host::PillContentKind::NoticeCard);
    // An item keeps its full text beside the text to draw, so both are checked: the whole message,
    // and the tags drawn as characters.
    EXPECT_TRUE(std::any_of(card.items.begin(), card.items.end(), [this](const host::PillItem& item) {
        return item.fullText == model().noticeMessage()
               && item.text.startsWith(QStringLiteral("<b>Quota</b> exceeded"));
    }));

    // A transcript is the user's own text: shown whole, so Copy and the card agree.
    (void)peer.call("showIdle");
    const QString longText = QStringList(120, QStringLiteral("word")).join(QLatin1Char(' '));
    // Without Accessibility the card comes straight from the result, which keeps the paste out of
    // this check.
    permissions.setAccessibilityTrusted(false);
    sendResult(longText);
    EXPECT_EQ(model().noticeMessage(), longText);
}

TEST_F(OverlayControllerTest, ANoticeFromAnotherThreadAppearsOnTheEventLoop) {
    std::thread worker([this] {
        host::Notice notice;
        notice.title = QStringLiteral("From a worker");
        notice.duration = 3s;
        controller->showNotice(notice);
    });
    // The worker and its notice are gone before the loop runs, so the queued request must hold a
    // copy of its own.
    worker.join();
    peer.flush();
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("From a worker"));
    EXPECT_TRUE(closesAfter(3s));
}

TEST(WindowLevelsTest, HigherLevelsAreRaisedAfterLowerOnesAndAllStayOnTop) {
    std::vector<QWidget*> raised;
    // Records the order in place of really raising the windows, as a widget cannot tell where it
    // stands in the stack.
    host::WindowLevels::setRaiser([&raised](QWidget* w) { raised.push_back(w); });
    QWidget pill, intro, other;
    for (QWidget* w : {&pill, &intro, &other}) w->show();
    host::WindowLevels::apply(&pill, host::WindowLevel::intro);
    host::WindowLevels::apply(&intro, host::WindowLevel::introWindow);
    // The set-up calls raise windows too; what counts is the list after one change.
    raised.clear();
    host::WindowLevels::apply(&other, host::WindowLevel::resting);
    // One change raises the whole stack from the lowest up: resting, introWindow, intro. Each
    // raised window lands above those before it, so the highest level ends on top.
    EXPECT_EQ(raised, (std::vector<QWidget*>{&other, &intro, &pill}));
    for (QWidget* w : {&pill, &intro, &other}) {
        // Qt hides a widget when its window flags change, so one that was visible has to be shown
        // again afterwards.
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(w->isVisible()) << "a changed flag does not hide a shown window";
    }
    // Back to the resting level below the intro window.
    raised.clear();
    host::WindowLevels::apply(&pill, host::WindowLevel::resting);
    // `other` and `pill` now share the resting level, so both go before the intro window.
    EXPECT_EQ(raised, (std::vector<QWidget*>{&other, &pill, &intro}));
    // The raiser is static and refers to the local list, so it is taken out before that list goes
    // away.
    host::WindowLevels::setRaiser({});
}
