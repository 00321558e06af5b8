// A recording from showRecording to the file the library gets back: its length, the microphone's
// answer, the cap, the recorder's failure and hands-free.
#include "overlay_test_support.h"

#include "host/pill/pill_layout.h"
#include "host/pill/window_levels.h"
#include "support/audio/audio_assertions.h"
#include "support/audio/audio_fixture.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QWidget>

#include <cmath>
#include <thread>

// Both messages go out with send(), so they reach the controller back to back in one flush, as a
// quick double press would deliver them. The recording has to be handled first, because
// showRecording clears hands-free.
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
    // By now 3999 + 3999 = 7998 ms have passed since the first call. The hint can only still be up
    // if the second call replaced the first call's timer instead of letting it run out at 4000 ms.
    advance(3999ms);
    EXPECT_TRUE(model().handsFreeHint()) << "a second call restarts the 4 s";
    advance(1ms);
    EXPECT_FALSE(model().handsFreeHint());
    // Only the hint is timed. Hands-free itself stays on until it is switched off or a new
    // recording resets it.
    EXPECT_TRUE(model().handsFree());

    (void)peer.call("setHandsFree", EncodableMap{{"enabled", true}});
    (void)peer.call("setHandsFree", EncodableMap{{"enabled", false}});
    EXPECT_FALSE(model().handsFreeHint()) << "false hides the hint at once";
    EXPECT_FALSE(model().handsFree());

    // The other order: the recording's start resets hands-free.
    peer.send("setHandsFree", EncodableMap{{"enabled", true}});
    // Sent before any flush, so the controller handles setHandsFree first and showRecording
    // second. Swapped, this would be the opening case again and hands-free would stay on.
    peer.send("showRecording");
    peer.flush();
    EXPECT_FALSE(model().handsFree());
    EXPECT_FALSE(model().handsFreeHint());
}

TEST_F(OverlayControllerTest, ARecordingUnderHalfASecondIsDroppedAndTheLibraryReturnsToIdle) {
    ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
    ASSERT_TRUE(recorder->isRecording());
    // 490 ms lies just under the half second a recording needs. The next test holds for exactly
    // 500 ms and is kept, so the two together pin the limit between them.
    advance(490ms);
    (void)peer.call("showProcessing");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(peer.count("processDictation"), 0);
    // The whole list is compared, so showIdle is the one call the library gets. Without it the
    // library would go on waiting for a dictation that never comes.
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
    EXPECT_EQ(model().notice().title, QStringLiteral("Too short — hold a little longer"));
    EXPECT_EQ(model().notice().kind, NoticeKind::Warning);
    EXPECT_EQ(model().notice().symbol, QStringLiteral("timer"));
    EXPECT_EQ(errorSoundsPlayed(), 1);
    EXPECT_TRUE(closesAfter(2s));

    // Without a recording (after a cancel) the release takes the same path.
    (void)peer.call("showRecording");
    (void)peer.call("cancelRecording");
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    // These 2 s would be long enough if the length were still counted from the cancelled
    // recording's start. The release below must find no recording at all.
    advance(2s);
    (void)peer.call("showProcessing", EncodableMap{{"mode", "dictation"}});
    EXPECT_EQ(peer.count("processDictation"), 0);
    // One showIdle for each of the two releases. The cancel in between sends none, since the
    // library asked for it itself.
    EXPECT_EQ(peer.count("showIdle"), 2);
    EXPECT_EQ(model().notice().title, QStringLiteral("Too short — hold a little longer"));
}

TEST_F(OverlayControllerTest, HalfASecondIsLongEnoughAndTheFileGoesBackToTheLibrary) {
    // A tone whose mean square is -25 dB of full scale: level 0.5.
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    // The mean square of a sine is half its squared amplitude, so the amplitude is the root of
    // twice the wanted value: 10^-2.5 is about 0.00316, doubled 0.0063, and its root about 0.08 of
    // full scale.
    ASSERT_TRUE(test::writeWav(
        tone, 16000, test::toneBetweenSilences(16000, 0, 5000, 0, float(std::sqrt(2 * std::pow(10.0, -2.5))))));
    ASSERT_TRUE(recorder->setInputFile(tone).ok());
    (void)peer.call("showRecording");
    // The meter needs some sound before it has a level to show. These 50 ms are part of the held
    // time: with the 450 ms below they make exactly 500, which shows that the limit itself counts
    // as long enough.
    advance(50ms);
    EXPECT_NEAR(controller->micLevel().levels().back(), 0.5, 0.01);
    advance(450ms);
    (void)peer.call("showProcessing");
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing);
    const auto* process = peer.last("processDictation");
    ASSERT_NE(process, nullptr);
    // The argument maps are compared whole, so a missing or an extra key fails too. The release
    // above named no mode, and the library still gets "dictation".
    EXPECT_EQ(process->arguments,
              EncodableValue(EncodableMap{{"mode", "dictation"}, {"audioFilePath", EncodableValue(recordingPath())}}));

    (void)peer.call("showRecording");
    advance(2s);
    (void)peer.call("showProcessing", EncodableMap{{"mode", "handsFree"}});
    // This time the release names its mode, and that is passed on unchanged. The pointer is
    // fetched anew because the one from before may dangle once another call has been received.
    EXPECT_EQ(peer.last("processDictation")->arguments,
              EncodableValue(EncodableMap{{"mode", "handsFree"}, {"audioFilePath", EncodableValue(recordingPath())}}))
        << "every recording writes the same file";
    // The second replaced the first: complete, private, as long as it was held.
    const test::AudioProbe probe = test::probeAudioFile(recordingPath());
    ASSERT_TRUE(test::isSpeechM4a(probe));
    // Had the second recording been appended to the first, the file would last about 2500 ms. The
    // tolerance of 100 ms leaves room for the encoder's whole frames.
    EXPECT_NEAR(probe.durationMs, 2000, 100);
    // Qt reports the owner's rights both as Owner and as User bits, so both pairs are masked out.
    // Whatever is left, such as group, other or execute rights, must be nothing.
    EXPECT_EQ(QFileInfo(recordingPath()).permissions()
                  & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
}

TEST_F(OverlayControllerTest, AnUndecidedMicrophoneRecordsOnlyOnceTheUserAllowsIt) {
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    // The answer then comes from a thread other than the test's, so the controller has to bring it
    // back to its own. That is why isRecording() is read only after the flush.
    permissions.setAnswersOnOtherThread(true);
    // The call answers true while the prompt is still open. It does not wait for the user, so true
    // here means the dictation was accepted, not that the recorder runs.
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(true));
    EXPECT_TRUE(permissions.microphonePromptShown());
    EXPECT_FALSE(recorder->isRecording());
    // These 3 s tell the two ways of counting apart: from the key press the recording would last
    // 3.4 s and be kept, from the recorder's start it lasts 400 ms and is dropped.
    advance(3s);
    permissions.answerMicrophonePrompt(true);
    peer.flush();
    ASSERT_TRUE(recorder->isRecording());
    // The length counts from the recorder's start, not from the key press.
    advance(400ms);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("processDictation"), 0);

    // Set back to undecided so that the next showRecording has to ask again, this time to be
    // refused.
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    (void)peer.call("showRecording");
    permissions.answerMicrophonePrompt(false);
    peer.flush();
    EXPECT_FALSE(recorder->isRecording());
    advance(2s);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("processDictation"), 0);
    // After a refusal nothing was ever recorded, so the 2 s of holding count for nothing and the
    // release ends as too short.
    EXPECT_EQ(model().notice().title, QStringLiteral("Too short — hold a little longer"));
}

// Finalised and handed over once, whichever of the timer and the recorder's own limit
// comes first; the user's release afterwards changes nothing, and the notice's end goes
// back to the transcribing pill, not to idle.

TEST_F(OverlayControllerTest, TheCapFinalisesARecordingOnceAndTheLaterReleaseIsIgnored) {
    workspace.setFrontmost(editor);
    workspace.setWindows({test::windowOf(editor)});
    (void)peer.call("showRecording");
    // Notice ids rise by one for each notice, so comparing with the id from before the cap shows
    // that exactly one notice was raised, and later that the release raised no other.
    const qint64 before = model().notice().id;
    advance(900s);
    EXPECT_FALSE(recorder->isRecording());
    // The cap hands the file over without a release. No showIdle may go with it, or the library
    // would drop the dictation it has just been given.
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"processDictation"});
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    EXPECT_EQ(model().notice().id, before + 1);
    EXPECT_EQ(model().notice().title, QStringLiteral("Stopped at 15 minutes — transcribing"));
    EXPECT_EQ(model().notice().kind, NoticeKind::Warning);
    EXPECT_EQ(model().notice().symbol, QStringLiteral("stop.circle.fill"));
    EXPECT_EQ(errorSoundsPlayed(), 1);
    // The file is read before any release, so it must already be complete: 15 minutes are 900'000
    // ms.
    EXPECT_NEAR(test::probeAudioFile(recordingPath()).durationMs, 900'000, 100);

    advance(1s);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"processDictation"}) << "no showIdle for the release";
    EXPECT_EQ(model().notice().id, before + 1) << "no \"Too short\"";
    // With the second before the release this makes 3 s since the cap, by which time the notice
    // has gone.
    advance(2s);
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing) << "the notice ends into the awaited dictation";
    // A long recording may take the library a while. The transcribing pill must not give up by
    // itself in that time.
    advance(60s);
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing);

    sendResult(QStringLiteral("fifteen minutes of words"));
    // The paste runs on the fake clock, so the pill turns to Pasted only once its delay has been
    // advanced.
    advance(DictationPaste::activatedSettleDelay);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
    EXPECT_EQ(peer.count("processDictation"), 1);

    // A result that comes while the cap notice is still in view lands too.
    (void)peer.call("showRecording");
    advance(900s);
    // No time passes between the cap and this result, so the notice is still showing when it
    // arrives.
    sendResult(QStringLiteral("quick"));
    advance(DictationPaste::frontmostPasteDelay);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
    advance(5s);
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    // The release after that is ignored once; the next one counts again.
    (void)peer.call("showProcessing");
    // The count covers the whole test. The second cap still had one release to swallow, even
    // though its dictation was already pasted and the pill idle. That uses it up, so the next
    // release finds no recording and takes the too-short path.
    EXPECT_EQ(peer.count("showIdle"), 0);
    (void)peer.call("showProcessing");
    EXPECT_EQ(peer.count("showIdle"), 1);
}

TEST_F(OverlayControllerTest, ALateMicrophoneAnswerStartsNothing) {
    // Each row does one thing between the open prompt and its answer that makes the first request
    // stale.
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
        // Whatever the row before left behind, the microphone is undecided again, so showRecording
        // has to prompt.
        permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
        ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
        row.before();
        // The answer is a yes in every row, so a recorder that stays off does so because the
        // request is stale, not because the user refused.
        permissions.answerMicrophonePrompt(true);
        peer.flush();
        // The expectations hang on the row's name, so renaming that row means changing this text
        // as well.
        const bool newer = std::string(row.name) == "after a newer showRecording";
        EXPECT_EQ(recorder->isRecording(), newer) << "only the newer request records";
        if (newer) {
            // 600 ms is past the half second, so this recording is handed over. It is the single
            // processDictation counted after the loop.
            advance(600ms);
            (void)peer.call("showProcessing");
            EXPECT_FALSE(recorder->isRecording());
        }
        // Long enough for a delayed start to show itself, and for a notice of this row to end
        // before the next row begins.
        advance(10s);
        EXPECT_FALSE(recorder->isRecording());
    }
    EXPECT_EQ(peer.count("processDictation"), 1);
}

// A recorder that cannot start says so at once and the dictation ends, instead of a pill
// that records nothing until the release calls it too short.

TEST_F(OverlayControllerTest, ARecorderThatCannotStartShowsAnErrorAndEndsTheDictation) {
    workspace.setFrontmost(editor);
    recorder->failNextStart(QStringLiteral("no microphone"));
    // With the microphone already allowed the recorder is started within the call, so its failure
    // can still be the answer. After a prompt, further down, the answer has long been true and
    // only the notice and showIdle can tell.
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(false));
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
    EXPECT_EQ(model().state(), StatusHUDState::Notice);
    EXPECT_EQ(model().notice().kind, NoticeKind::Error);
    EXPECT_EQ(model().notice().title, QStringLiteral("Could not start recording"));
    EXPECT_EQ(errorSoundsPlayed(), 1);
    EXPECT_TRUE(closesAfter(3s));
    // Another application takes the front between the failed start and the result. The text goes
    // there with one keystroke, and no window is activated, as would happen for a target kept from
    // the failed dictation.
    const platform::RunningApplication browser = test::application(77, QStringLiteral("Browser"));
    workspace.setFrontmost(browser);
    workspace.setWindows({test::windowOf(browser)});
    sendResult(QStringLiteral("x"));
    advance(1s);
    EXPECT_TRUE(workspace.activationRequests().isEmpty()) << "no target was remembered";
    EXPECT_EQ(keystroke.posted().size(), 1);

    // After the microphone prompt: the pill leaves its recording state at once.
    peer.received.clear();
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::NotDetermined);
    EXPECT_EQ(peer.call("showRecording").value, EncodableValue(true));
    EXPECT_EQ(model().state(), StatusHUDState::Recording);
    // Set only after showRecording has answered: the start that fails is the one the user's yes
    // sets off.
    recorder->failNextStart(QStringLiteral("no microphone"));
    permissions.answerMicrophonePrompt(true);
    peer.flush();
    EXPECT_EQ(peer.methods(), std::vector<std::string>{"showIdle"});
    EXPECT_EQ(model().notice().title, QStringLiteral("Could not start recording"));
    EXPECT_FALSE(recorder->isRecording());

    // A start that fails while a recording runs ends that one too: nothing is handed over.
    permissions.setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
    (void)peer.call("showRecording");
    // The running recording is long enough to be kept by now. That nothing is handed over below is
    // therefore due to the failed start and not to its length.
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
    // The progress must be gone altogether, not 0, which would still be a value to show.
    EXPECT_EQ(model().progress(), std::nullopt);
    EXPECT_EQ(model().state(), StatusHUDState::Idle);
    // Hands-free and its hint part ways here: showIdle hides the hint but leaves the mode on,
    // while showRecording resets both.
    EXPECT_TRUE(model().handsFree());
    EXPECT_FALSE(model().handsFreeHint());
}
