// A dictation on the desktop through the overlay controller as the host sets it up, driven
// by a scripted library on the real messenger: a sound played into the virtual microphone
// comes back in "processDictation" as the recording, and the text lands in the window that
// had the focus before the dictation, or, when nothing reads it, in the transcript notice
// and on the clipboard. Xvfb with openbox and PulseAudio (scripts/services); real time.
#include "overlay_test_support.h"

#include "engine/scheduler.h"
#include "host/dictation/overlay_services.h"
#include "platform/media/process_exit.h"
#include "platform/x11/x11_platform.h"
#include "support/audio/audio_assertions.h"
#include "support/audio/audio_fixture.h"
#include "support/desktop_services.h"
#include "support/paste_helper_client.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using host::StatusHUDState;
using test::waitFor;

namespace {

// Runs whole dictations against real windows, sound and clipboard. The fixture pairs two
// messengers on the real scheduler, with the controller on one and a scripted library on the
// other. dictate() starts a recording, waits, stops it, receives "processDictation" and answers
// with the text, which the controller then pastes. Helper processes play the target windows and
// report keys and text as printed lines, which the tests wait for.
class Client : public test::PasteHelperClient {
public:
    explicit Client(const QStringList& arguments) : PasteHelperClient(QStringLiteral(VESK_PASTE_HELPER), arguments) {}
    // Shown, mapped and in front.
    quint64 showInFront(platform::Workspace& workspace) {
        // The helper prints "ready " followed by its window id. Zero stands for failure
        // throughout, whether no line came or another process ended up in front, so callers assert
        // that the result is not zero.
        const auto ready = line(QStringLiteral("ready "));
        if (!ready) return 0;
        const platform::RunningApplication front = test::activateClientWindow(workspace, pid(), ready->toULongLong());
        return front.processId == pid() ? ready->toULongLong() : 0;
    }
};

class OverlayDesktopTest : public ::testing::Test {
protected:
    OverlayDesktopTest() {
        host.pairWith(library);
        // The messengers are paired before the controller is initialized, and the flush after it
        // delivers whatever the initialization sent, so a test starts with nothing pending.
        controller = std::make_unique<host::DictationOverlayController>(host::makeDictationOverlayServices(
            platform, scheduler,
            [] {
                return nlohmann::ordered_json{{"provider", "google"}};
            },
            plugins, test::sourceAssetDir(), levels));
        controller->initialize(host);
        peer.flush();
    }

    host::StatusHUDModel& model() { return controller->hudModel(); }
    bool waitForState(StatusHUDState state) {
        return waitFor([&] { return model().state() == state; }, 5000);
    }
    // Null when the call has not come within five seconds, so callers assert on the pointer before
    // using it.
    const engine::MethodCall* waitForProcessDictation() {
        waitFor([&] { return peer.last("processDictation") != nullptr; }, 5000);
        return peer.last("processDictation");
    }
    // A dictation long enough to keep, handed to the library; then its text comes back.
    void dictate(const QString& text, const std::function<void()>& whileSpeaking = {}) {
        // A failed ASSERT leaves only this helper. The calling test goes on and fails at its own
        // checks.
        ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
        QElapsedTimer held;
        held.start();
        if (whileSpeaking) whileSpeaking();
        // At least 700 ms from the answer to showRecording. Time spent in `whileSpeaking` counts
        // towards it, so a slow window switch adds no further wait.
        waitFor([&] { return held.elapsed() >= 700; }, 5000);
        (void)peer.call("showProcessing");
        ASSERT_TRUE(waitForProcessDictation());
        // Forgets the call just handled. Otherwise the next dictation in the same test would find
        // this one and not wait for its own.
        peer.received.clear();
        (void)peer.call("dictationResult", EncodableMap{{"text", EncodableValue(text)}});
    }

    // The process-wide scheduler, not a fake one: sound and windows run in real time here, so the
    // tests wait for conditions with a time limit.
    engine::Scheduler& scheduler = engine::Scheduler::instance();
    platform::X11Platform platform;
    engine::PluginRegistry plugins;
    host::WindowLevels levels;
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    // While the peer waits it processes Qt events in slices of up to 10 ms, without which the
    // platform and the controller would stand still.
    test::LibraryPeer peer{library, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }, 300};
    // Declared last and so destroyed first, while the platform, the messengers and the levels it
    // was built from still exist.
    std::unique_ptr<host::DictationOverlayController> controller;
};

TEST_F(OverlayDesktopTest, TheMicrophoneIsRecordedIntoTheFileHandedToTheLibrary) {
    QTemporaryDir dir;
    const QString sound = dir.filePath(QStringLiteral("tone.wav"));
    constexpr int kToneMs = 1200;
    // 200 ms of silence, 1200 ms of tone and 200 ms of silence, 1.6 s in all. The silences let the
    // test measure the tone apart from the length of the recording.
    ASSERT_TRUE(test::writeWav(sound, 48000, test::toneBetweenSilences(48000, 200, kToneMs, 200)));
    // The peak is collected during the recording, since the bars have fallen again by the time the
    // closing silence is over. back() is the newest bar.
    double loudest = 0;
    QObject::connect(&controller->micLevel(), &engine::ChangeNotifier::changed,
                     [&] { loudest = std::max(loudest, controller->micLevel().levels().back()); });

    ASSERT_EQ(peer.call("showRecording").value, EncodableValue(true));
    QElapsedTimer held;
    held.start();
    ASSERT_EQ(test::playIntoMicrophone(sound), QString());
    (void)peer.call("showProcessing");
    const qint64 heldMs = held.elapsed();

    const engine::MethodCall* process = waitForProcessDictation();
    ASSERT_TRUE(process);
    EXPECT_EQ(engine::stringArg(process->arguments, "mode"), "dictation");
    const auto path = engine::stringArg(process->arguments, "audioFilePath");
    ASSERT_TRUE(path);
    const QString file = QString::fromStdString(*path);
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("veskvoice_recording.m4a"));
    // The mask keeps the group and other bits, and none may be set: the recording is readable by
    // its owner alone.
    EXPECT_EQ(QFileInfo(file).permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(model().state(), StatusHUDState::Transcribing);

    const test::AudioProbe probe = test::probeAudioFile(file);
    ASSERT_TRUE(test::isSpeechM4a(probe));
    EXPECT_NEAR(probe.durationMs, heldMs, 100) << "nothing lost at the start or the end";
    // Decoded to 16 kHz mono samples to find the tone itself. The duration above would also match
    // a recording of pure silence.
    const auto decoded = platform::media::decodeAudioFile(file, 16000, 1);
    ASSERT_TRUE(decoded.pcm);
    const auto span = test::soundSpan(*decoded.pcm);
    ASSERT_TRUE(span) << "the tone reached the recording";
    EXPECT_NEAR(span->lengthMs(), kToneMs, 100);
    EXPECT_GT(loudest, 0.6) << "the pill's level bars heard the tone";
}

TEST_F(OverlayDesktopTest, TheTextLandsInTheFieldThatHadTheFocusBeforeTheDictation) {
    // The same text needs a different chord by window class: a terminal pastes with Ctrl+Shift+V.
    struct Case {
        const char* name;
        QStringList arguments;
        const char* chord;
    } cases[] = {
        {"a window", {"window", "vesk-target", "VeskTarget"}, "Ctrl+V"},
        {"a terminal", {"window", "gnome-terminal-server", "Gnome-terminal", "terminal"}, "Ctrl+Shift+V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Started before the target, so it is ready to take the focus in the middle of the
        // dictation.
        Client other({QStringLiteral("window"), QStringLiteral("vesk-other"), QStringLiteral("VeskOther")});
        ASSERT_TRUE(other.line(QStringLiteral("ready ")));
        Client target(c.arguments);
        ASSERT_NE(target.showInFront(platform.workspace()), 0u);
        const QString text = QStringLiteral("Dictated into %1.").arg(QLatin1String(c.name));
        // Taken before dictating, so the later searches start behind the lines already printed.
        const int before = target.lineCount();
        // The focus moves to another window while the user speaks.
        dictate(text, [&] { ASSERT_NE(other.showInFront(platform.workspace()), 0u); });
        EXPECT_EQ(target.line(QStringLiteral("key "), before), QString::fromLatin1(c.chord));
        EXPECT_EQ(target.line(QStringLiteral("text ") + text, before), QString()) << "the field holds the text";
        EXPECT_TRUE(waitForState(StatusHUDState::Pasted));
        EXPECT_EQ(other.lineCount(), 1) << "the other window got nothing but its ready line";
        // Waits for the pill to rest again before the next case starts a new dictation.
        EXPECT_TRUE(waitForState(StatusHUDState::Idle));
    }
}

TEST_F(OverlayDesktopTest, AWindowThatReadsNothingGetsTheTranscriptNoticeAndTheClipboard) {
    // This window receives the keystroke but never asks for the clipboard's content, which is how
    // the host can tell that the paste went nowhere.
    Client blank(
        {QStringLiteral("window"), QStringLiteral("vesk-blank"), QStringLiteral("VeskBlank"), QStringLiteral("blank")});
    ASSERT_NE(blank.showInFront(platform.workspace()), 0u);
    const QString text = QStringLiteral("Nobody took these words.");
    dictate(text);
    EXPECT_EQ(blank.line(QStringLiteral("key ")), QStringLiteral("Ctrl+V")) << "the keystroke arrived";
    ASSERT_TRUE(waitForState(StatusHUDState::Notice));
    EXPECT_EQ(model().notice().title, QStringLiteral("No text box selected"));
    EXPECT_EQ(model().notice().message, text);
    // A separate process reads the clipboard, so the text must really be offered to other
    // programs.
    test::PasteHelperClient reader(QStringLiteral(VESK_PASTE_HELPER), {QStringLiteral("read")});
    EXPECT_EQ(reader.line(QStringLiteral("text ")), text);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Without the services the program returns 0, so a run counts as passed and not as failed. The
    // check comes before QApplication, which could not start without a display.
    if (!test::hasXDisplay() || !test::hasPulseAudio()) {
        std::puts("no X display or no PulseAudio server; skipped");
        return 0;
    }
    // The inner function limits the life of QApplication: it is destroyed before the process exits
    // with the tests' result.
    const int code = [&] {
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }();
    platform::media::exitAfterSoundDevices(code);
}
