// `dictation_overlay` as the library drives it: every method with its defaults, the order of
// the pill's changes, the recording's length rule, the paste's outcomes and the calls back.
#include "overlay_test_support.h"

#include "host/overlay/pill_panel.h"
#include "host/overlay/window_levels.h"

#include <QLabel>
#include <QWidget>

#include <thread>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResult;
using host::NoticeKind;
using host::NoticeStyle;
using host::PasteOutcome;
using host::StatusHUDState;

namespace {

class OverlayControllerTest : public test::OverlayFixture {};

host::RunningApplication editor() { return {4242, QStringLiteral("Editor"), QIcon()}; }

} // namespace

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
    for (const Percent& row : percents) {
        (void)peer.call("showFileProcessing", row.arguments);
        EXPECT_EQ(model().progress(), row.shown);
        EXPECT_EQ(model().state(), StatusHUDState::Transcribing);
    }
    (void)peer.call("updateFileProgress", EncodableMap{{"percent", 55}});
    EXPECT_EQ(model().progress(), 55);
    (void)peer.call("updateFileProgress", EncodableMap{{"percent", 12.5}});
    EXPECT_EQ(model().progress(), 0);

    (void)peer.call("setHotkeyLabel", EncodableMap{{"hotkeyLabel", "Ctrl Right"}});
    EXPECT_EQ(model().hotkeyLabel(), QStringLiteral("Ctrl Right"));
    (void)peer.call("setHotkeyLabel", EncodableMap{{"hotkeyLabel", 5}});
    EXPECT_EQ(model().hotkeyLabel(), QString());

    (void)peer.call("showError", EncodableMap{{"message", 12}});
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Dictation failed."));
    EXPECT_EQ(model().noticeActionLabel(), std::nullopt);
    // The host does not look into the id: an empty one still offers Retry.
    (void)peer.call("showError", EncodableMap{{"transcriptionId", ""}});
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Dictation failed"));
    EXPECT_EQ(model().noticeMessage(), QStringLiteral("Dictation failed."));
    EXPECT_EQ(model().noticeActionLabel(), QStringLiteral("Retry"));
    EXPECT_EQ(model().noticeSecondaryActionLabel(), QStringLiteral("History"));

    const qint64 id = model().noticeID();
    EXPECT_TRUE(peer.call("explode", EncodableMap{{"text", "x"}}).isNotImplemented());
    EXPECT_EQ(model().noticeID(), id);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
}

TEST_F(OverlayControllerTest, HandsFreeAfterShowRecordingHoldsAndItsHintLastsFourSeconds) {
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
    advance(3999ms);
    EXPECT_TRUE(model().handsFreeHint()) << "a second call restarts the 4 s";
    advance(1ms);
    EXPECT_FALSE(model().handsFreeHint());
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
    ASSERT_EQ(recorder->started.size(), 1);
    EXPECT_EQ(recorder->lastLimit, 900s);
    advance(490ms);
    (void)peer.call("showProcessing");
    EXPECT_FALSE(recorder->recording);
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
    EXPECT_EQ(peer.count("showIdle"), 2);
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Too short — hold a little longer"));
}

TEST_F(OverlayControllerTest, HalfASecondIsLongEnoughAndTheFileGoesBackToTheLibrary) {
    recorder->power = -25;
    (void)peer.call("showRecording");
    advance(50ms);
    EXPECT_DOUBLE_EQ(controller->micLevel().levels().back(), 0.5);
    advance(450ms);
    (void)peer.call("showProcessing");
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing);
    const auto* process = peer.last("processDictation");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->arguments, EncodableValue(EncodableMap{{"mode", "dictation"},
                                                              {"audioFilePath", "/run/test/veskvoice_recording.m4a"}}));

    (void)peer.call("showRecording");
    advance(2s);
    (void)peer.call("showProcessing", EncodableMap{{"mode", "handsFree"}});
    EXPECT_EQ(*engine::stringArg(peer.last("processDictation")->arguments, "mode"), "handsFree");
    EXPECT_EQ(recorder->started.size(), 2) << "every recording writes the same file";
    EXPECT_EQ(recorder->started[0], recorder->started[1]);
}

TEST_F(OverlayControllerTest, AnUndecidedMicrophoneRecordsOnlyOnceTheUserAllowsIt) {
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    permissions.setAnswersOnOtherThread(true);
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(true));
    EXPECT_TRUE(permissions.microphonePromptShown());
    EXPECT_TRUE(recorder->started.isEmpty());
    advance(3s);
    permissions.answerMicrophonePrompt(true);
    peer.flush();
    ASSERT_EQ(recorder->started.size(), 1);
    // The length counts from the recorder's start, not from the key press.
    advance(400ms);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("processDictation"), 0);

    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    (void)peer.call("showRecording");
    permissions.answerMicrophonePrompt(false);
    peer.flush();
    EXPECT_EQ(recorder->started.size(), 1);
    advance(2s);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("processDictation"), 0);
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Too short — hold a little longer"));
}

TEST_F(OverlayControllerTest, TheCapFinalisesARecordingWithoutALibraryMessage) {
    (void)peer.call("showRecording");
    const qint64 before = model().noticeID();
    advance(900s);
    EXPECT_FALSE(recorder->recording);
    EXPECT_EQ(peer.count("processDictation"), 1);
    EXPECT_EQ(model().noticeID(), before + 1);
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Stopped at 15 minutes — transcribing"));
    EXPECT_EQ(model().noticeSymbol(), QStringLiteral("stop.circle.fill"));
    EXPECT_EQ(errorSoundsPlayed(), 1);
}

TEST_F(OverlayControllerTest, FailedChecksShowTheirNoticeAnswerFalseAndSendShowIdle) {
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
        user = nlohmann::ordered_json{{"provider", "google"}};
        permissions.setAccessibilityTrusted(true);
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
        links.clear();
        peer.received.clear();
        row.arrange();

        EXPECT_EQ(peer.call("showRecording").value, EncodableValue(false));
        EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
        EXPECT_TRUE(recorder->started.isEmpty());
        EXPECT_EQ(model().noticeTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(model().noticeKind(), NoticeKind::Warning);
        EXPECT_EQ(model().noticeSymbol(), QString::fromLatin1(row.symbol));
        EXPECT_EQ(model().noticeActionLabel(), QString::fromLatin1(row.label));
        EXPECT_TRUE(model().noticeIsCompact());
        EXPECT_EQ(errorSoundsPlayed(), ++sounds);
        EXPECT_TRUE(closesAfter(row.duration));

        (void)peer.call("showRecording");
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
    const auto result = [this](PasteOutcome outcome, const QString& text) {
        return [this, outcome, text] {
            paste->outcome = outcome;
            (void)peer.call("dictationResult", EncodableMap{{"text", EncodableValue(text)}});
        };
    };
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
        {result(PasteOutcome::NotRead, words(20)), NoticeKind::Info, NoticeStyle::Transcript, "No text box selected",
         words(20), QStringLiteral("Copy"), std::nullopt, 10s},
        {result(PasteOutcome::NoTarget, QString()), NoticeKind::Info, NoticeStyle::Transcript, "No text box selected",
         QString(), QStringLiteral("Copy"), std::nullopt, 8s},
        {result(PasteOutcome::AutoPasteOff, words(60)), NoticeKind::Info, NoticeStyle::Transcript, "Auto-paste is off",
         words(60), QStringLiteral("Copy"), QStringLiteral("Turn on"), 20s},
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
    }
    EXPECT_EQ(errorSoundsPlayed(), 0) << "none of these asks for the sound";
}

TEST_F(OverlayControllerTest, HoveringANoticePausesItsCountdownAndLeavingResumesIt) {
    ASSERT_NE(panel, nullptr) << "the pill is installed when the channel opens";
    EXPECT_EQ(panel->level, host::DictationOverlayController::restingLevel);
    EXPECT_TRUE(panel->visible);

    // 2 s notice entered at 1.8 s and left 10 s later: 0.2 s were left, raised to 1.5 s.
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}});
    advance(1800ms);
    controller->setPointerOnPill(true);
    EXPECT_TRUE(model().noticeHovered());
    advance(10s);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    controller->setPointerOnPill(false);
    EXPECT_FALSE(model().noticeHovered());
    EXPECT_TRUE(closesAfter(1500ms));

    // 10 s notice entered at 1 s and left at 3 s: 9 s remain.
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}, {"transcriptionId", "r9"}});
    advance(1s);
    controller->setPointerOnPill(true);
    advance(2s);
    controller->setPointerOnPill(false);
    EXPECT_TRUE(closesAfter(9s));

    // A notice that appears under the pointer waits for it to leave.
    controller->setPointerOnPill(true);
    (void)peer.call("showGreeting", EncodableMap{{"title", "Hi"}});
    EXPECT_TRUE(model().noticeHovered());
    advance(30s);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    controller->setPointerOnPill(false);
    EXPECT_TRUE(closesAfter(5s));
}

// The card closes 0.9 s after "Copy", or 1.5 s after the pointer leaves when it leaves
// first; it does not wait for the pointer to leave.
TEST_F(OverlayControllerTest, CopyMarksTheTranscriptDoneAndClosesTheCardSoonAfter) {
    paste->outcome = PasteOutcome::NotRead;
    (void)peer.call("dictationResult", EncodableMap{{"text", "one two three"}});
    controller->handleNoticeAction(model().noticeID());
    EXPECT_EQ(paste->clipboard, QStringList{QStringLiteral("one two three")});
    EXPECT_TRUE(model().noticeActionDone());
    controller->handleNoticeAction(model().noticeID());
    EXPECT_EQ(paste->clipboard.size(), 1) << "a second press does nothing";
    EXPECT_TRUE(closesAfter(900ms));

    (void)peer.call("dictationResult", EncodableMap{{"text", "four five"}});
    controller->setPointerOnPill(true);
    controller->handleNoticeAction(model().noticeID());
    EXPECT_TRUE(closesAfter(900ms)) << "with the pointer resting on the card";

    (void)peer.call("dictationResult", EncodableMap{{"text", "six"}});
    controller->setPointerOnPill(false);
    controller->setPointerOnPill(true);
    controller->handleNoticeAction(model().noticeID());
    advance(500ms);
    controller->setPointerOnPill(false);
    EXPECT_TRUE(closesAfter(1500ms));

    // "Turn on" closes the card at once and opens the settings.
    paste->outcome = PasteOutcome::AutoPasteOff;
    (void)peer.call("dictationResult", EncodableMap{{"text", "seven"}});
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("Auto-paste is off"));
    permissions.setAccessibilityTrusted(false);
    controller->handleNoticeSecondaryAction(model().noticeID());
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    EXPECT_EQ(permissions.accessibilityPromptCount(), 1);
    EXPECT_EQ(permissions.openedSettings(), QList<platform::SettingsSection>{platform::SettingsSection::Accessibility});
}

TEST_F(OverlayControllerTest, ActionsOfAReplacedNoticeDoNothing) {
    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-1"}});
    const qint64 first = model().noticeID();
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
    controller->handleNoticeAction(second);
    peer.flush();
    EXPECT_EQ(peer.count("retryDictation"), 0) << "nor does a notice that has closed";

    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-3"}});
    controller->handleNoticeAction(model().noticeID());
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    ASSERT_EQ(peer.count("retryDictation"), 1);
    EXPECT_EQ(peer.last("retryDictation")->arguments, EncodableValue(EncodableMap{{"transcriptionId", "row-3"}}));

    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-4"}});
    controller->handleNoticeSecondaryAction(model().noticeID());
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    EXPECT_EQ(links, QStringList{QStringLiteral("veskvoice://dashboard")});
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
    EXPECT_EQ(systemSounds, 0);

    // Without the file in the asset folder the desktop's own alert sounds.
    engine::PluginRegistry empty;
    empty.provide<engine::SoundPlayers>(
        std::make_shared<host::SoundPlayerPlugin>(sounds, QStringLiteral("/nonexistent")));
    int alerts = 0;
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
    controller->showNotice(notice);
    peer.flush();
    EXPECT_EQ(model().noticeActionLabel(), std::nullopt);
    EXPECT_EQ(model().noticeSecondaryActionLabel(), std::nullopt);
}

TEST_F(OverlayControllerTest, PastedShowsOnlyWhileTheResultIsStillAwaited) {
    paste->front = editor();
    paste->outcome.reset();
    std::vector<std::optional<QString>> updates;
    controller->onTranscriptionUpdate = [&updates](const std::optional<QString>& text) { updates.push_back(text); };

    (void)peer.call("showRecording");
    advance(600ms);
    (void)peer.call("showProcessing");
    (void)peer.call("dictationResult", EncodableMap{{"text", "hello there"}});
    ASSERT_EQ(paste->deliveries.size(), 1u);
    EXPECT_TRUE(paste->deliveries[0].throughActivation);
    ASSERT_TRUE(paste->deliveries[0].app.has_value());
    EXPECT_EQ(paste->deliveries[0].app->pid, 4242);
    EXPECT_EQ(controller->lastTranscription(), QStringLiteral("hello there"));
    EXPECT_EQ(updates, (std::vector<std::optional<QString>>{QStringLiteral("hello there")}));
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing) << "the pill waits for the paste";
    paste->answer(PasteOutcome::Read);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
    advance(999ms);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
    advance(1ms);
    EXPECT_EQ(model().state(), StatusHUDState::Idle);

    // The target was taken: a second result has none.
    (void)peer.call("dictationResult", EncodableMap{{"text", "again"}});
    EXPECT_FALSE(paste->deliveries.back().app.has_value());

    // A read that lands during a new recording, or an unread one under a notice, shows nothing.
    (void)peer.call("showRecording");
    paste->answer(PasteOutcome::Read);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Recording);
    (void)peer.call("showError", EncodableMap{{"message", "x"}});
    const qint64 notice = model().noticeID();
    paste->answer(PasteOutcome::NotRead);
    peer.flush();
    EXPECT_EQ(model().noticeID(), notice);
    // A paste into the host itself needs no receipt and always shows.
    paste->answer(PasteOutcome::Pasted);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
}

TEST_F(OverlayControllerTest, TheHostInFrontIsNoTargetAndPasteLastUsesTheFrontmostApplication) {
    advance(1s);
    controller->pasteLastTranscription();
    advance(1s);
    EXPECT_TRUE(paste->deliveries.empty()) << "nothing to paste before the first dictation";

    QPixmap pixels(8, 8);
    pixels.fill(Qt::red);
    paste->front =
        host::RunningApplication{QCoreApplication::applicationPid(), QStringLiteral("VeskVoice"), QIcon(pixels)};
    (void)peer.call("showRecording");
    EXPECT_FALSE(model().appIcon().isNull()) << "the host's own icon shows";
    (void)peer.call("dictationResult", EncodableMap{{"text", "mine"}});
    EXPECT_FALSE(paste->deliveries.back().app.has_value());

    paste->front = editor();
    controller->pasteLastTranscription();
    advance(99ms);
    EXPECT_EQ(paste->deliveries.size(), 1u);
    advance(1ms);
    ASSERT_EQ(paste->deliveries.size(), 2u);
    EXPECT_EQ(paste->deliveries.back().text, QStringLiteral("mine"));
    EXPECT_FALSE(paste->deliveries.back().throughActivation);
    EXPECT_EQ(paste->deliveries.back().app->pid, 4242);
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
    EXPECT_TRUE(model().handsFree());
    EXPECT_FALSE(model().handsFreeHint());
}

TEST_F(OverlayControllerTest, OutsideTextsAreCutAndShownAsPlainText) {
    const QString markup = QStringLiteral("<b>Quota</b> exceeded ") + QString(300, QLatin1Char('!'));
    (void)peer.call("showError", EncodableMap{{"message", EncodableValue(markup)}});
    EXPECT_EQ(model().noticeTitle().size(), host::kNoticeTitleLimit);
    EXPECT_TRUE(model().noticeTitle().startsWith(QStringLiteral("<b>Quota</b>")));
    EXPECT_TRUE(model().noticeTitle().endsWith(QChar(0x2026)));
    (void)peer.call("showError", EncodableMap{{"message", EncodableValue(markup)}, {"transcriptionId", "r"}});
    EXPECT_EQ(model().noticeMessage().size(), host::kNoticeMessageLimit);

    host::DebugPillPanel debug(model());
    EXPECT_EQ(debug.label()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(debug.label()->text().contains(QStringLiteral("<b>Quota</b>")));
    EXPECT_TRUE(debug.label()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(debug.label()->windowFlags() & Qt::WindowDoesNotAcceptFocus);

    // A transcript is the user's own text: shown whole, so Copy and the card agree.
    (void)peer.call("showIdle");
    paste->outcome = PasteOutcome::NotRead;
    const QString longText = QStringList(120, QStringLiteral("word")).join(QLatin1Char(' '));
    (void)peer.call("dictationResult", EncodableMap{{"text", EncodableValue(longText)}});
    EXPECT_EQ(model().noticeMessage(), longText);
}

TEST_F(OverlayControllerTest, ANoticeFromAnotherThreadAppearsOnTheEventLoop) {
    std::thread worker([this] {
        host::Notice notice;
        notice.title = QStringLiteral("From a worker");
        notice.duration = 3s;
        controller->showNotice(notice);
    });
    worker.join();
    peer.flush();
    EXPECT_EQ(model().noticeTitle(), QStringLiteral("From a worker"));
    EXPECT_TRUE(closesAfter(3s));
}

TEST(WindowLevelsTest, HigherLevelsAreRaisedAfterLowerOnesAndAllStayOnTop) {
    std::vector<QWidget*> raised;
    host::WindowLevels::setRaiser([&raised](QWidget* w) { raised.push_back(w); });
    QWidget pill, intro, other;
    for (QWidget* w : {&pill, &intro, &other}) w->show();
    host::WindowLevels::apply(&pill, host::WindowLevel::intro);
    host::WindowLevels::apply(&intro, host::WindowLevel::introWindow);
    raised.clear();
    host::WindowLevels::apply(&other, host::WindowLevel::resting);
    EXPECT_EQ(raised, (std::vector<QWidget*>{&other, &intro, &pill}));
    for (QWidget* w : {&pill, &intro, &other}) {
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(w->isVisible()) << "a changed flag does not hide a shown window";
    }
    // Back to the resting level below the intro window.
    raised.clear();
    host::WindowLevels::apply(&pill, host::WindowLevel::resting);
    EXPECT_EQ(raised, (std::vector<QWidget*>{&other, &pill, &intro}));
    host::WindowLevels::setRaiser({});
}
