// The paste of a transcript: the read receipt, the activation of the target, a missing target,
// the keystroke and the log.
#include "overlay_test_support.h"

#include "host/pill/pill_layout.h"
#include "host/pill/pill_marks.h"
#include "host/pill/window_levels.h"
#include "support/audio/audio_fixture.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <thread>

// Follows a transcript from the result to what the pill shows in the end. dictate() fixes the
// target from the application in front, sendResult() hands over the text, and advancing the clock
// then takes it through the target's activation, the keystroke and the wait for a read. A read
// ends in Pasted; no read, no window, a failed keystroke or missing Accessibility ends in a card
// with the text on the clipboard. A paste into the host itself expects no read. The posted
// keystrokes add up over a whole test, so later counts build on earlier steps.
TEST_F(OverlayControllerTest, TheReadReceiptDecidesBetweenPastedAndTheTranscriptNotice) {
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    std::vector<std::optional<QString>> updates;
    QObject::connect(controller.get(), &host::DictationOverlayController::onTranscriptionUpdate,
                     [&updates](const std::optional<QString>& text) { updates.push_back(text); });

    struct Row {
        const char* name;
        std::function<void()> arrange;
        // Counted from the arrival of the result. The pill must still be Transcribing 1 ms before
        // this and decided exactly on it.
        std::chrono::milliseconds decidedAfter;
        StatusHUDState shown;
        std::optional<QString> clipboard; // plain text on the clipboard afterwards
    };
    // The receipt tells that something read the text, not who did, so a clipboard manager counts
    // as well. After a read the transcript is no longer on the clipboard. If the offer cannot be
    // placed, the text goes there as plain text, no read can be noticed, and the pill shows Pasted
    // right after the settle delay.
    const Row rows[] = {
        {"the target reads it", [] {}, DictationPaste::activatedSettleDelay, StatusHUDState::Pasted, std::nullopt},
        {"nothing reads it", [this] { keystroke.setFocusedFieldReads(false); },
         DictationPaste::activatedSettleDelay + DictationPaste::pasteReadTimeout, StatusHUDState::Notice,
         QStringLiteral("hello there")},
        {"a clipboard manager reads it",
         [this] {
             // Scheduled right before the result is sent, with no time in between, so the delay
             // counts from the result. The read comes 300 ms after the keystroke, well inside the
             // read timeout.
             keystroke.setFocusedFieldReads(false);
             (void)clock.postDelayed(DictationPaste::activatedSettleDelay + 300ms,
                                     [this] { (void)pasteboard.readAsProgram(); });
         },
         DictationPaste::activatedSettleDelay + 300ms, StatusHUDState::Pasted, std::nullopt},
        {"another program takes the clipboard",
         [this] {
             // Losing the clipboard does not decide anything early: the notice still comes at the
             // full timeout. The other program's text is left where it is, while the card holds
             // the transcript.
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
        // The rows change both settings, so each one starts with a field that reads and a
        // clipboard that accepts offers.
        keystroke.setFocusedFieldReads(true);
        pasteboard.setOffersFail(false);
        dictate();
        row.arrange();
        sendResult(QStringLiteral("hello there"));
        EXPECT_EQ(controller->lastTranscription(), QStringLiteral("hello there"));
        advance(row.decidedAfter - 1ms);
        EXPECT_EQ(model().state(), StatusHUDState::Transcribing) << "the pill waits for the paste";
        advance(1ms);
        EXPECT_EQ(model().state(), row.shown);
        EXPECT_EQ(pasteboard.plainText(), row.clipboard);
        if (row.shown == StatusHUDState::Notice) {
            EXPECT_EQ(model().notice().title, QStringLiteral("No text box selected"));
            EXPECT_EQ(model().notice().message, QStringLiteral("hello there"));
        } else {
            // Together with the next step this pins the pasted state to exactly 1 s.
            advance(999ms);
            EXPECT_EQ(model().state(), StatusHUDState::Pasted);
            advance(1ms);
            EXPECT_EQ(model().state(), StatusHUDState::Idle);
        }
        (void)peer.call("showIdle");
    }
    // One update and one keystroke for each of the five results, also for those that ended in the
    // notice: the keystroke is sent first, and only then does the missing read show.
    EXPECT_EQ(updates.size(), std::size(rows));
    EXPECT_EQ(keystroke.posted().size(), std::size(rows));

    // A read that lands during a new recording, or a timeout under another notice, shows nothing.
    keystroke.setFocusedFieldReads(false);
    dictate();
    sendResult(QStringLiteral("late"));
    // Takes the paste just past its keystroke and leaves the receipt open, so the read below
    // reaches a pill that is already recording again.
    advance(DictationPaste::activatedSettleDelay);
    (void)peer.call("showRecording");
    (void)pasteboard.readAsProgram();
    peer.flush();
    EXPECT_EQ(model().state(), StatusHUDState::Recording);
    advance(600ms);
    (void)peer.call("showProcessing");
    sendResult(QStringLiteral("later"));
    advance(DictationPaste::activatedSettleDelay);
    (void)peer.call("showError", EncodableMap{{"message", "x"}});
    // The id gives a replacement away even if it looked the same, because each new notice gets a
    // new one.
    const qint64 notice = model().notice().id;
    advance(DictationPaste::pasteReadTimeout);
    EXPECT_EQ(model().notice().id, notice);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("later")) << "the text still settles on the clipboard";
}

// A new recording that starts before the paste decides keeps the pill, whatever the outcome;
// the text is on the clipboard all the same.

TEST_F(OverlayControllerTest, NoPasteOutcomeReplacesANewRecording) {
    // Carrying the process id of the running test makes this application the host itself in the
    // eyes of the paste code.
    const platform::RunningApplication self =
        test::application(QCoreApplication::applicationPid(), QStringLiteral("VeskVoice"));
    struct Row {
        const char* name;
        std::function<void()> beforeResult;
        // For what may change only once the new recording is accepted. Without Accessibility
        // showRecording would answer false, so the permission is taken away after it and before
        // the paste is due.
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
        // No time has passed since the result, so its paste is still pending when this recording
        // starts.
        ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
        row.afterRecordingStarts();
        // Goes 50 ms past the paste delay, so the outcome is known and has had its chance to take
        // the pill.
        advance(DictationPaste::frontmostPasteDelay + 50ms);
        EXPECT_EQ(model().state(), StatusHUDState::Recording);
        EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("over a new recording"));
        // The last row took the permission away; without it the next dictation would be refused.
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
        // Who is in front when the result arrives. The target is the editor in every row, since it
        // is in front when dictate() runs.
        std::optional<platform::RunningApplication> frontAtResult;
        platform::HeadlessWorkspace::ActivationAnswer answer;
        // The time from the result to the keystroke, checked to the millisecond: nothing may be
        // posted 1 ms earlier.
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
        workspace.setFrontmost(editor);
        workspace.setActivationAnswer(row.answer);
        dictate();
        // Changed only after dictate(). If the browser were in front before that, it would be
        // remembered as the target and there would be nothing to bring forward.
        workspace.setFrontmost(row.frontAtResult);
        const qsizetype posted = keystroke.posted().size();
        // A new capture for each row, so a reason logged by an earlier row cannot satisfy this
        // one.
        LogCapture log;
        sendResult(QStringLiteral("for the editor"));
        advance(row.pastedAfter - 1ms);
        EXPECT_EQ(keystroke.posted().size(), posted);
        advance(1ms);
        ASSERT_EQ(keystroke.posted().size(), posted + 1);
        EXPECT_NE(log.take().find(row.reason), std::string::npos);
        ASSERT_TRUE(keystroke.posted().back().frontmost);
        // Tells where the keystroke really went. The editor (4242) gets it if it was in front or
        // came forward; after the timeout it goes to the browser, which never left the front.
        EXPECT_EQ(keystroke.posted().back().frontmost->processId,
                  row.answer == Answer::Activates ? 4242 : row.frontAtResult->processId);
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
    // The first text has waited 300 ms of its 1 s when the next dictation begins, so its timeout
    // is still to come while the second is handled.
    advance(300ms);
    dictate();
    workspace.setFrontmost(editor);
    const qint64 before = paste->pasteGeneration();
    sendResult(QStringLiteral("second"));
    // The second result starts a new activation with a new generation, which is what makes the
    // waiting one stale when its time comes.
    EXPECT_EQ(paste->pasteGeneration(), before + 1);
    advance(2s);
    // Three keystrokes came from the rows above and one from here. The 2 s run well past the first
    // text's timeout, which must add none.
    ASSERT_EQ(keystroke.posted().size(), 4) << "one paste: the second";
    EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("second"));

    workspace.setFrontmost(editor);
    dictate();
    workspace.setFrontmost(browser);
    sendResult(QStringLiteral("third"));
    const qint64 pending = paste->pasteGeneration();
    // No dictate() comes before this result, and "third" has already used the remembered target.
    // It therefore takes the plain path, which leaves the generation as it is.
    sendResult(QStringLiteral("no target"));
    EXPECT_EQ(paste->pasteGeneration(), pending) << "no new activation";
    advance(DictationPaste::frontmostPasteDelay);
    EXPECT_EQ(keystroke.posted().size(), 5) << "the result without a target is pasted into the front";
    // Carries the clock beyond the 1 s timeout of "third", which posts its keystroke after all and
    // puts its text on the clipboard in place of the one pasted meanwhile.
    advance(1s);
    ASSERT_EQ(keystroke.posted().size(), 6) << "the pending activation still ends";
    EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("third"));
}

TEST_F(OverlayControllerTest, PastingIntoTheHostOrTheFrontmostApplication) {
    sendResult(QStringLiteral("nothing to paste before the first dictation"));
    advance(1s);
    // With a field that reads nothing, a paste that waited for a receipt would end in the notice.
    // The Pasted state below therefore proves that the host is not asked for one.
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
    const qint64 shownIcon = model().appIcon().cacheKey();
    // Equal cache keys mean the same icon object data, so an unchanged picture must not lead to a
    // newly built icon on each call.
    EXPECT_EQ(paste->icon(self).cacheKey(), shownIcon) << "an unchanged picture keeps its icon (and Qt's copies of it)";
    QImage blue = red;
    // QImage shares its pixels on copy, and fill() detaches first, so the red picture stays red
    // and can be set again below.
    blue.fill(Qt::blue);
    workspace.setIcon(self.processId, blue);
    EXPECT_NE(paste->icon(self).cacheKey(), shownIcon);
    workspace.setIcon(self.processId, red);
    // Taken only here, so anything the result at the top of the test posted does not enter the
    // counts.
    const qsizetype posted = keystroke.posted().size();
    sendResult(QStringLiteral("mine"));
    advance(DictationPaste::frontmostPasteDelay - 1ms);
    EXPECT_EQ(keystroke.posted().size(), posted);
    advance(1ms);
    EXPECT_EQ(keystroke.posted().size(), posted + 1);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted) << "no receipt: always shown as pasted";
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("mine"));
    // The text went to whatever was in front, so no application was asked to come forward, the
    // host included.
    EXPECT_TRUE(workspace.activationRequests().isEmpty());

    // The last transcription goes into the front application 0.1 s after it is asked for.
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    keystroke.setFocusedFieldReads(true);
    // Pastes "mine" again, this time into the editor: the last transcription outlives its own
    // paste and does not go back to the application it was first meant for.
    controller->pasteLastTranscription();
    advance(99ms);
    EXPECT_EQ(keystroke.posted().size(), posted + 1);
    advance(1ms);
    ASSERT_EQ(keystroke.posted().size(), posted + 2);
    EXPECT_EQ(keystroke.posted().back().frontmost->processId, editor.processId);
    EXPECT_EQ(pasteboard.readAsProgram(), QStringLiteral("mine"));
    EXPECT_TRUE(workspace.activationRequests().isEmpty()) << "no activation step";

    // A target that ended meanwhile: the front application gets it.
    dictate();
    // The editor was remembered as the target and is gone before the result. The paste then
    // behaves as if there were no target: it takes the delay of the plain path and makes no
    // activation request.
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
    // Both sides have to be larger than the limits, not equal to them: 40 wide fails, 20 high
    // fails, 41 by 21 passes. One window that is large enough will do, however many small ones
    // stand beside it.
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
    // The window it was found in counts only while it is still the process's; any other of
    // its windows counts too.
    platform::ScreenWindow reused = test::windowOf(editor);
    reused.processId = 77;
    workspace.setWindows({reused});
    EXPECT_TRUE(host::PasteTarget::isMissing(editor, workspace));
    platform::ScreenWindow another = test::windowOf(editor);
    // A different window of the same process. The target counts as present again although the
    // window it was remembered with now belongs to process 77.
    another.window = editor.window + 1;
    workspace.setWindows({reused, another});
    EXPECT_FALSE(host::PasteTarget::isMissing(editor, workspace));
    // A list that cannot be read is no proof of a missing window.
    workspace.setWindowListUnreadable(true);
    EXPECT_FALSE(host::PasteTarget::isMissing(editor, workspace));
    workspace.setWindowListUnreadable(false);
    workspace.setWindows({});
    // The list is empty here, yet neither the lack of a target nor the host itself is reported as
    // missing; the question only concerns another application.
    EXPECT_FALSE(host::PasteTarget::isMissing(std::nullopt, workspace));
    EXPECT_FALSE(host::PasteTarget::isMissing(
        test::application(QCoreApplication::applicationPid(), QStringLiteral("VeskVoice")), workspace));

    // Nothing to paste into: no keystroke, the text on the clipboard and in the card.
    workspace.setFrontmost(editor);
    dictate();
    sendResult(QStringLiteral("kept"));
    // The card is up without the read timeout, because no keystroke was posted and so no read can
    // follow.
    advance(DictationPaste::activatedSettleDelay);
    EXPECT_TRUE(keystroke.posted().isEmpty());
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("kept"));
    EXPECT_EQ(model().notice().title, QStringLiteral("No text box selected"));
}

// A keystroke that cannot be posted pastes nothing: the transcript shows at once, with the
// text on the clipboard, on the receipt's path and on the plain one.

TEST_F(OverlayControllerTest, AKeystrokeThatCannotBePostedShowsTheTranscriptNeverPasted) {
    keystroke.setFails(true);
    const platform::RunningApplication self =
        test::application(QCoreApplication::applicationPid(), QStringLiteral("VeskVoice"));
    // The editor takes the path with a receipt, the host the one without. The second would
    // otherwise be shown as pasted whatever happens, so a failed keystroke has to be caught on
    // both.
    for (const auto& front : {editor, self}) {
        SCOPED_TRACE(front.name.toStdString());
        workspace.setFrontmost(front);
        workspace.setWindows({test::windowOf(front)});
        dictate();
        sendResult(QStringLiteral("not lost"));
        advance(DictationPaste::frontmostPasteDelay);
        EXPECT_EQ(model().state(), StatusHUDState::Notice);
        EXPECT_EQ(model().notice().title, QStringLiteral("No text box selected"));
        EXPECT_EQ(model().notice().message, QStringLiteral("not lost"));
        EXPECT_EQ(pasteboard.plainText(), QStringLiteral("not lost"));
        // Nothing may be left running that turns the card into something else when the read
        // timeout would have ended.
        advance(DictationPaste::pasteReadTimeout);
        EXPECT_EQ(model().notice().title, QStringLiteral("No text box selected"));
        (void)peer.call("showIdle");
    }
}

TEST_F(OverlayControllerTest, WithoutAccessibilityTheTextGoesToTheClipboardAndNoKeystrokeIsPosted) {
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    dictate();
    // Taken away after the dictation, because a recording does not start without it. The card is
    // checked right after the result with no time advanced.
    permissions.setAccessibilityTrusted(false);
    sendResult(QStringLiteral("by hand"));
    EXPECT_EQ(model().notice().title, QStringLiteral("Auto-paste is off"));
    EXPECT_EQ(model().notice().secondaryActionLabel, QStringLiteral("Turn on"));
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("by hand"));
    // Longer than the 1 s that an activation may take, so a keystroke that was merely late would
    // show up here.
    advance(2s);
    EXPECT_TRUE(keystroke.posted().isEmpty());
    EXPECT_TRUE(workspace.activationRequests().isEmpty());
}

TEST_F(OverlayControllerTest, TheTranscriptNeverReachesTheLog) {
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    // Leads to the path where nothing reads the paste and the transcript is shown, which writes a
    // log line of its own.
    keystroke.setFocusedFieldReads(false);
    LogCapture log;
    dictate();
    sendResult(QStringLiteral("my secret words"));
    advance(2s);
    // Sends the same text down the second way into a paste, so its log lines are searched as well.
    controller->pasteLastTranscription();
    advance(2s);
    const std::string lines = log.take();
    // "my secret words" has 15 characters: the log gives the length in place of the text. The
    // search further down uses a word from the middle, which also finds a text that was logged
    // only in part.
    EXPECT_NE(lines.find("[DictationOverlay] Received transcription (15 characters)"), std::string::npos);
    EXPECT_NE(lines.find("Nothing read the paste — showing the transcript."), std::string::npos);
    EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
}

// A microphone answer that comes after the release, a cancel or a newer dictation starts no
// recording: nobody would stop it.

TEST_F(OverlayControllerTest, ATargetWithoutAnIconShowsTheNeutralApplicationGlyph) {
    // xterm sets no icon; the pill shows a plain application tile, not an empty space and not ours.
    const platform::RunningApplication xterm = test::application(88, QStringLiteral("xterm"), QStringLiteral("XTerm"));
    workspace.setFrontmost(xterm);
    workspace.setWindows({test::windowOf(xterm)});
    dictate();
    // The glyph is one shared icon with a stable key, so equal keys show that the pill has this
    // very icon and not merely some picture.
    const qint64 neutral = host::NeutralAppIcon::icon().cacheKey();
    EXPECT_EQ(model().appIcon().cacheKey(), neutral);
    const host::PillContent content = host::PillLayout::layout(host::PillScene::from(model(), false));
    const host::PillItem* icon = content.find(host::PillItem::Kind::AppIcon);
    ASSERT_NE(icon, nullptr) << "the recording pill's left half holds the glyph";

    // The tile is drawn: opaque grey in its middle, the window's light body above its title bar.
    QImage tile(36, 36, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Cleared to transparent, the corner reads alpha 0 only
    // if the glyph leaves it unpainted.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    host::NeutralAppIcon::paint(painter, QRectF(0, 0, 36, 36));
    // Ends the painting before the pixels are read. The middle of the left edge has alpha 255,
    // where a premultiplied value equals the plain colour, so its grey can be compared directly.
    painter.end();
    EXPECT_EQ(qAlpha(tile.pixel(2, 18)), 255);
    EXPECT_LT(qGray(tile.pixel(2, 18)), 170);
    EXPECT_GT(qGray(tile.pixel(18, 24)), 220);
    EXPECT_EQ(qAlpha(tile.pixel(0, 0)), 0) << "rounded corners";

    // An application with an icon of its own keeps it.
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    workspace.setIcon(xterm.processId, red);
    // The icon was set while the first dictation was still under way. That one is finished here
    // and the pill given 5 s to settle; the next dictation looks the icon up again and finds the
    // application's own.
    sendResult(QStringLiteral("done"));
    advance(5s);
    dictate();
    EXPECT_NE(model().appIcon().cacheKey(), neutral);
}
