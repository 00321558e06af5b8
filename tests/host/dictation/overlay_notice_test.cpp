// The notices: what each check shows, their timing and hover pause, their actions, the error
// sound and their texts.
#include "overlay_test_support.h"

#include "host/pill/pill_layout.h"
#include "host/pill/window_levels.h"
#include "support/audio/audio_fixture.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QWidget>

#include <cmath>
#include <thread>

// Drives the overlay through the calls its peer sends (showRecording, showError, showGreeting),
// through sendResult and through showNotice, then reads the notice back from the model. A press
// names the id of the notice it was made for, and it has no effect once that notice has been
// replaced or has closed. What a press did is looked up in the fixture: the links, the opened
// settings, the clipboard and the calls sent back to the peer, mostly after peer.flush(). A
// transcript card comes out of the paste path, so time must pass before it shows, except with
// Accessibility off, when it is there at once.
TEST_F(OverlayControllerTest, FailedChecksShowTheirNoticeAnswerFalseAndSendShowIdle) {
    struct Row {
        std::function<void()> arrange;
        const char* title;
        const char* symbol;
        const char* label;
        std::chrono::milliseconds duration;
        // Checks what pressing the label did. It is empty in the two rows that lead to the same
        // notice as the row before them.
        std::function<void()> actionDid;
    };
    const Row rows[] = {
        {[this] { user.reset(); }, "Sign in to start dictating", "person.crop.circle", "Open Vesk", 5s,
         [this] { EXPECT_EQ(links, QStringList{QStringLiteral("veskvoice://dashboard")}); }},
        {[this] {
             // An unverified email account is answered like no account at all. The Google account
             // the loop sets has no "verified" field and still passes the sign-in check.
             user = nlohmann::ordered_json{{"provider", "email"}, {"verified", false}};
         },
         "Sign in to start dictating", "person.crop.circle", "Open Vesk", 5s, [] {}},
        {[this] { permissions.setAccessibilityTrusted(false); }, "Allow Accessibility access", "accessibility",
         "Open Settings", 6s,
         [this] {
             // The action raises the system prompt and also opens the settings page. The prompt
             // count is not reset between rows; 1 holds because this is the first row with
             // Accessibility off.
             EXPECT_EQ(permissions.accessibilityPromptCount(), 1);
             EXPECT_EQ(permissions.openedSettings().back(), platform::SettingsSection::Accessibility);
         }},
        {[this] { permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Denied); },
         "Allow microphone access", "mic.slash.fill", "Open Settings", 6s,
         [this] { EXPECT_EQ(permissions.openedSettings().back(), platform::SettingsSection::Microphone); }},
        {[this] { permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Restricted); },
         "Allow microphone access", "mic.slash.fill", "Open Settings", 6s, [] {}},
    };
    // Runs over the whole test, because the played sounds are not reset between rows. Each row
    // shows its notice twice, once for the timing and once for the press, so the check inside the
    // loop expects 1, 3, 5, 7 and 9.
    int sounds = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // Puts all three conditions in order before the row breaks one of them. The fixture lives
        // through the whole loop, so without this the missing account of the first row would still
        // decide the later ones.
        user = nlohmann::ordered_json{{"provider", "google"}};
        permissions.setAccessibilityTrusted(true);
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
        // Both lists are compared as a whole further down, so what an earlier row left in them has
        // to go.
        links.clear();
        peer.received.clear();
        row.arrange();

        // The refusal comes before any recording begins: the peer gets the answer false and a
        // single showIdle, the recorder stays off and no file appears at the recording path.
        EXPECT_EQ(peer.call("showRecording").value, EncodableValue(false));
        EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_FALSE(QFileInfo::exists(recordingPath()));
        EXPECT_EQ(model().notice().title, QString::fromUtf8(row.title));
        EXPECT_EQ(model().notice().kind, NoticeKind::Warning);
        EXPECT_EQ(model().notice().symbol, QString::fromLatin1(row.symbol));
        EXPECT_EQ(model().notice().actionLabel, QString::fromLatin1(row.label));
        EXPECT_TRUE(model().notice().isCompact());
        EXPECT_EQ(errorSoundsPlayed(), ++sounds);
        EXPECT_TRUE(closesAfter(row.duration));

        (void)peer.call("showRecording");
        // The first notice has already closed by its time, and a closed notice takes no press. The
        // call was therefore repeated to get one with an id that is still current.
        controller->handleNoticeAction(model().notice().id);
        peer.flush();
        EXPECT_EQ(model().state(), StatusHUDState::Idle) << "an action closes the notice at once";
        row.actionDid();
        ++sounds;
    }
}

TEST_F(OverlayControllerTest, OpenSettingsWithoutASoundSettingsProgramSaysSo) {
    user = nlohmann::ordered_json{{"provider", "google"}};
    permissions.setAccessibilityTrusted(true);
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Denied);
    // The Denied microphone leads to the usual "Open Settings" notice; only the opening of the
    // settings will fail.
    permissions.setSettingsAvailable(false);
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(false));
    ASSERT_EQ(model().notice().actionLabel, QStringLiteral("Open Settings"));
    controller->handleNoticeAction(model().notice().id);
    peer.flush();
    // The press does not end in an idle pill here. A second notice takes the place of the pressed
    // one and runs for its own 4 s, not the 6 s of the microphone notice.
    EXPECT_EQ(model().notice().title, QStringLiteral("No sound settings program found"));
    EXPECT_EQ(model().notice().kind, NoticeKind::Warning);
    EXPECT_TRUE(closesAfter(4s));
}

TEST_F(OverlayControllerTest, NoticeDurationsFromTheTable) {
    struct Row {
        std::function<void()> show;
        NoticeKind kind;
        NoticeStyle style;
        const char* title;
        QString message;
        // std::nullopt means that the notice has no such button, which is different from a button
        // with an empty label.
        std::optional<QString> action, secondary;
        std::chrono::milliseconds duration;
    };
    // Builds a text of exactly n words. The same call supplies the text that is sent and the
    // message that is expected, so a transcript cut anywhere on the way would fail the comparison.
    const auto words = [](int n) { return QStringList(n, QStringLiteral("word")).join(QLatin1Char(' ')); };
    // A target that reads nothing, no window to paste into, and no Accessibility.
    const auto unread = [this](const QString& text) {
        // The inner lambda takes its own copy of the text. It runs in the loop further down, when
        // the temporary string passed to the outer lambda is long gone.
        return [this, text] {
            workspace.setFrontmost(editor);
            workspace.setWindows({test::windowOf(editor)});
            keystroke.setFocusedFieldReads(false);
            sendResult(text);
            advance(DictationPaste::frontmostPasteDelay + DictationPaste::pasteReadTimeout);
        };
    };
    const auto noWindow = [this](const QString& text) {
        // With no window there is no read to wait for, so the card is up after the paste delay
        // alone, without the read timeout that the unread case adds.
        return [this, text] {
            workspace.setFrontmost(editor);
            workspace.setWindows({});
            sendResult(text);
            advance(DictationPaste::frontmostPasteDelay);
        };
    };
    // Turns Accessibility off and does not turn it back on, so its row has to stay the last one; a
    // paste row after it would end in "Auto-paste is off" as well.
    const auto untrusted = [this](const QString& text) {
        return [this, text] {
            permissions.setAccessibilityTrusted(false);
            sendResult(text);
        };
    };
    // An error with a transcriptionId gets a title of its own, two buttons and 10 s; without the
    // id its message becomes the title and it goes after 2 s. Transcript cards stay longer for
    // longer texts: 8 s for an empty text and for 10 words, 10 s for 20 words, 20 s for 60.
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
        EXPECT_EQ(model().notice().kind, row.kind);
        EXPECT_EQ(model().notice().style, row.style);
        EXPECT_EQ(model().notice().title, QString::fromUtf8(row.title));
        EXPECT_EQ(model().notice().message, row.message);
        EXPECT_EQ(model().notice().symbol, std::nullopt);
        EXPECT_EQ(model().notice().actionLabel, row.action);
        EXPECT_EQ(model().notice().secondaryActionLabel, row.secondary);
        EXPECT_TRUE(closesAfter(row.duration));
        // Looked at after the card has closed, so this also shows that closing does not take the
        // text off the clipboard.
        if (row.style == NoticeStyle::Transcript)
            EXPECT_EQ(pasteboard.plainText(), row.message) << "the transcript waits on the clipboard too";
    }
    // Two of the rows are of kind Error, so the kind alone does not make a notice sound.
    EXPECT_EQ(errorSoundsPlayed(), 0) << "none of these asks for the sound";
}

TEST_F(OverlayControllerTest, HoveringANoticePausesItsCountdownAndLeavingResumesIt) {
    ASSERT_NE(panel, nullptr) << "the pill is installed when the channel opens";
    EXPECT_EQ(panel->level, host::DictationOverlayController::restingLevel);
    EXPECT_TRUE(panel->visible);

    // 2 s notice entered at 1.8 s and left 10 s later: 0.2 s were left, raised to 1.5 s.
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}});
    advance(1800ms);
    pointAtPill(true);
    EXPECT_TRUE(model().notice().hovered);
    // Five times the notice's full 2 s go by; a countdown that kept running under the pointer
    // would have closed it.
    advance(10s);
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    pointAtPill(false);
    EXPECT_FALSE(model().notice().hovered);
    EXPECT_TRUE(closesAfter(1500ms));

    // 10 s notice entered at 1 s and left at 3 s: 9 s remain.
    (void)peer.call("showError", EncodableMap{{"message", "Offline"}, {"transcriptionId", "r9"}});
    advance(1s);
    pointAtPill(true);
    advance(2s);
    pointAtPill(false);
    // The rest is used as it is, since 9 s is already more than the 1.5 s minimum.
    EXPECT_TRUE(closesAfter(9s));

    // A notice that appears under the pointer waits for it to leave.
    pointAtPill(true);
    (void)peer.call("showGreeting", EncodableMap{{"title", "Hi"}});
    // The pointer was there before the notice existed, so no new entry marks it as hovered; the
    // flag has to come from the position already known. Its full 5 s are still to run when the
    // pointer leaves.
    EXPECT_TRUE(model().notice().hovered);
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
    const auto unread = [this](const QString& text) {
        sendResult(text);
        advance(DictationPaste::frontmostPasteDelay);
        // ASSERT returns from this lambda only. After a failure here the test goes on with
        // whatever notice is showing.
        ASSERT_EQ(model().notice().title, QStringLiteral("No text box selected"));
    };
    unread(QStringLiteral("one two three"));
    // Replaces the transcript that the card had left on the clipboard, so that "Copy" has
    // something to write. The change count is taken after this; two presses may raise it by one
    // only.
    pasteboard.takeByOtherProgram(QStringLiteral("something else"));
    const qint64 written = pasteboard.changeCount();
    controller->handleNoticeAction(model().notice().id);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("one two three"));
    EXPECT_TRUE(model().notice().actionDone);
    controller->handleNoticeAction(model().notice().id);
    EXPECT_EQ(pasteboard.changeCount(), written + 1) << "a second press does nothing";
    EXPECT_TRUE(closesAfter(900ms));

    unread(QStringLiteral("four five"));
    pointAtPill(true);
    controller->handleNoticeAction(model().notice().id);
    EXPECT_TRUE(closesAfter(900ms)) << "with the pointer resting on the card";

    unread(QStringLiteral("six"));
    // The pointer still rests on the pill from the card before. Leaving and entering again makes
    // this a fresh hover on the new card.
    pointAtPill(false);
    pointAtPill(true);
    controller->handleNoticeAction(model().notice().id);
    advance(500ms);
    pointAtPill(false);
    // At this point 0.9 - 0.5 = 0.4 s were left of the time after "Copy". Leaving raises that to
    // 1.5 s, so the card closes 2 s after the press.
    EXPECT_TRUE(closesAfter(1500ms));

    // "Turn on" closes the card at once and opens the settings.
    permissions.setAccessibilityTrusted(false);
    // No time is advanced before the check: with Accessibility off no paste is attempted, and the
    // card shows with the result.
    sendResult(QStringLiteral("seven"));
    EXPECT_EQ(model().notice().title, QStringLiteral("Auto-paste is off"));
    controller->handleNoticeSecondaryAction(model().notice().id);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    EXPECT_EQ(permissions.accessibilityPromptCount(), 1);
    EXPECT_EQ(permissions.openedSettings(), QList<platform::SettingsSection>{platform::SettingsSection::Accessibility});
}

TEST_F(OverlayControllerTest, ActionsOfAReplacedNoticeDoNothing) {
    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-1"}});
    const qint64 first = model().notice().id;
    // Leaves 6 s on the first notice. If its timer survived the replacement, the second one would
    // close after 6 s and not after the 10 s checked below.
    advance(4s);
    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-2"}});
    const qint64 second = model().notice().id;
    EXPECT_EQ(second, first + 1);
    controller->handleNoticeAction(first);
    controller->handleNoticeSecondaryAction(first);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    EXPECT_EQ(peer.count("retryDictation"), 0);
    EXPECT_TRUE(links.isEmpty());
    EXPECT_TRUE(closesAfter(10s)) << "the second counts from its own start";
    // No newer notice has come, so this is still the last id given out; the press has to be turned
    // down because the notice is closed, not because the id is old.
    controller->handleNoticeAction(second);
    peer.flush();
    EXPECT_EQ(peer.count("retryDictation"), 0) << "nor does a notice that has closed";

    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-3"}});
    controller->handleNoticeAction(model().notice().id);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    ASSERT_EQ(peer.count("retryDictation"), 1);
    // The retry names the row of the pressed notice, so the ids of the two earlier errors must not
    // linger anywhere.
    EXPECT_EQ(peer.last("retryDictation")->arguments, EncodableValue(EncodableMap{{"transcriptionId", "row-3"}}));

    (void)peer.call("showError", EncodableMap{{"message", "Timeout"}, {"transcriptionId", "row-4"}});
    controller->handleNoticeSecondaryAction(model().notice().id);
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    EXPECT_EQ(links, QStringList{QStringLiteral("veskvoice://dashboard")});
    // Still the one retry from row-3: the secondary button opens the link and asks for no retry.
    EXPECT_EQ(peer.count("retryDictation"), 1);
}

TEST_F(OverlayControllerTest, TheErrorSoundPlaysOnlyForErrorsAndWarningsThatAskForIt) {
    struct Row {
        NoticeKind kind;
        bool playSound;
        bool heard;
    };
    // The kind and the flag both have to agree. An Error without the flag is silent, and so are
    // Info, Success and Vesk with it, so the running total stays at 2 after the second row.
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
        // No time passes between the rows, so each notice replaces one that is still showing. That
        // neither holds back a sound that is due nor adds one.
        controller->showNotice(notice);
        peer.flush();
        if (row.heard) ++heard;
        EXPECT_EQ(errorSoundsPlayed(), heard) << int(row.kind) << row.playSound;
    }
    EXPECT_TRUE(sounds->played().back().path.endsWith(QStringLiteral("audio/dictation_error.wav")));
    // The desktop's alert is a fallback only and stays unused as long as the sound file is found.
    EXPECT_EQ(systemSounds, 0);

    // Without the file in the asset folder the desktop's own alert sounds.
    engine::PluginRegistry empty;
    empty.provide<engine::SoundPlayers>(
        std::make_shared<host::SoundPlayerPlugin>(sounds, QStringLiteral("/nonexistent")));
    int alerts = 0;
    // Two ways to have no file: a player whose asset folder does not exist, and no registry at
    // all. Each ends in one call of the fallback, which makes 2.
    host::ErrorSound missing(&empty, [&alerts] { ++alerts; });
    missing.play();
    host::ErrorSound unregistered(nullptr, [&alerts] { ++alerts; });
    unregistered.play();
    EXPECT_EQ(alerts, 2);
}

TEST_F(OverlayControllerTest, ALabelWithoutItsActionIsNotShown) {
    host::Notice notice;
    notice.title = QStringLiteral("Saved");
    // Only the labels are filled in, with no action behind them. Both reach the model as
    // std::nullopt, so the notice has no button that would do nothing when pressed.
    notice.actionLabel = QStringLiteral("Open");
    notice.secondaryActionLabel = QStringLiteral("Later");
    notice.duration = 3s;
    controller->showNotice(notice);
    peer.flush();
    EXPECT_EQ(model().notice().actionLabel, std::nullopt);
    EXPECT_EQ(model().notice().secondaryActionLabel, std::nullopt);
}

// The receipt decides: a read shows the pasted state for 1 s; nothing read in 0.8 s shows
// the transcript and leaves it on the clipboard, unless another program took the
// clipboard meanwhile; a read that lands after the pill moved on shows nothing.

TEST_F(OverlayControllerTest, OutsideTextsAreCutAndShownAsPlainText) {
    // 22 characters of text and 300 exclamation marks, 322 in all, which is more than the title
    // may hold.
    const QString markup = QStringLiteral("<b>Quota</b> exceeded ") + QString(300, QLatin1Char('!'));
    (void)peer.call("showError", EncodableMap{{"message", EncodableValue(markup)}});
    EXPECT_EQ(model().notice().title.size(), host::kNoticeTitleLimit);
    EXPECT_TRUE(model().notice().title.startsWith(QStringLiteral("<b>Quota</b>")));
    // The last character is the ellipsis. It counts towards the limit, so the cut text is exactly
    // as long as the limit and not one character more.
    EXPECT_TRUE(model().notice().title.endsWith(QChar(0x2026)));
    (void)peer.call("showError", EncodableMap{{"message", EncodableValue(markup)}, {"transcriptionId", "r"}});
    EXPECT_EQ(model().notice().message.size(), host::kNoticeMessageLimit);

    // The card shows the markup as the characters it is made of.
    const host::PillContent card = host::PillLayout::layout(host::PillScene::from(model(), false));
    ASSERT_EQ(card.kind, host::PillContentKind::NoticeCard);
    // fullText is compared as a whole, but the drawn text only by its beginning. That is where the
    // tags would be gone if they had been taken as formatting.
    EXPECT_TRUE(std::any_of(card.items.begin(), card.items.end(), [this](const host::PillItem& item) {
        return item.fullText == model().notice().message
               && item.text.startsWith(QStringLiteral("<b>Quota</b> exceeded"));
    }));

    // A transcript is the user's own text: shown whole, so Copy and the card agree.
    (void)peer.call("showIdle");
    // 120 words of 4 letters and 119 spaces make 599 characters, far more than the 322 that were
    // cut above.
    const QString longText = QStringList(120, QStringLiteral("word")).join(QLatin1Char(' '));
    permissions.setAccessibilityTrusted(false);
    sendResult(longText);
    EXPECT_EQ(model().notice().message, longText);
}

TEST_F(OverlayControllerTest, ANoticeFromAnotherThreadAppearsOnTheEventLoop) {
    std::thread worker([this] {
        host::Notice notice;
        notice.title = QStringLiteral("From a worker");
        notice.duration = 3s;
        controller->showNotice(notice);
    });
    // Joined before the flush, so the call on the worker has returned and what it queued is there
    // for the event loop to run. A std::thread that is destroyed while still joinable would end
    // the program.
    worker.join();
    peer.flush();
    EXPECT_EQ(model().notice().title, QStringLiteral("From a worker"));
    EXPECT_TRUE(closesAfter(3s));
}
