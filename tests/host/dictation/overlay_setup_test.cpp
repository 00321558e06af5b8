// The pill's controller as the host sets it up on the headless backend: the channel, the
// checks over the shared store and permissions, the headless recorder and paste, the links
// its notices open, the menu item a result reveals, and the file bridge's result notices.
#include "host/channels/channel_test_support.h"

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "host/channels/host_channels.h"
#include "host/host_application.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "platform/headless/headless_platform.h"
#include "platform/single_instance.h"
#include "private_files/private_temp_dir.h"
#include "support/mains/main_setup.h"

#include <QFileInfo>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableMap;
using engine::EncodableValue;
using host::NoticeKind;
using host::StatusHUDState;

// The recorder writes one fixed file in the private folder: other binaries running at once must not share it.
VESK_TEST_MAIN(.privateFolders = true);

namespace {

// Runs a whole HostApplication instead of a controller with services put together by hand, so
// these tests cover the wiring between its parts. Three channels stand in for the library and log
// what the host sends as "channel.method", in order of arrival.
class OverlaySetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store lies in this test's own temporary folder, so each test begins with no user
        // signed in and leaves nothing for the next.
        host = std::make_unique<host::HostApplication>(platform, scheduler, QStringLiteral("/nonexistent/assets"),
                                                       dir.path() + QStringLiteral("/store.json"));
        // The handlers are in place before start(), so a call the host makes while starting is
        // recorded too.
        for (const char* name : {"menu_bar_navigation", "dictation_overlay", "file_transcription"}) {
            auto channel = std::make_unique<engine::MethodChannel>(host->engine().libraryMessenger(), name);
            // `name` is captured by value. It points to a string literal, so it stays valid after
            // the loop has ended.
            channel->setMethodCallHandler([this, name](const engine::MethodCall& call, engine::MethodResponder reply) {
                received.push_back(std::string(name) + "." + call.method);
                // Only the latest arguments are kept. A test with two dictations has to read the
                // first before it starts the second.
                if (call.method == "processDictation") processDictation = call.arguments;
                reply.success();
            });
            library.push_back(std::move(channel));
        }
        // The path leads to no library, so the channels above are the only ones to answer the
        // host.
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        // Runs what start() has queued, so that a test begins with a host at rest.
        scheduler.runUntilIdle();
    }
    engine::MethodResult call(const char* channel, const std::string& method, EncodableValue arguments = {}) {
        return test::callHost(host->engine().libraryMessenger(), scheduler, QString::fromLatin1(channel), method,
                              std::move(arguments));
    }
    host::DictationOverlayController& overlay() { return *host->overlay(); }
    host::StatusHUDModel& model() { return overlay().hudModel(); }

    // Members are destroyed from the bottom up: the channels go before the host whose messenger
    // they use, and the host before the platform, folder and scheduler it was built on. Keep that
    // order when adding one.
    engine::FakeScheduler scheduler;
    QTemporaryDir dir;
    platform::HeadlessPlatform platform;
    std::unique_ptr<host::HostApplication> host;
    std::vector<std::unique_ptr<engine::MethodChannel>> library;
    std::vector<std::string> received;
    EncodableValue processDictation;
};

} // namespace

TEST_F(OverlaySetupTest, TheHostAnswersThePillsChannelAndItsNoticesOpenTheDashboard) {
    ASSERT_NE(host->overlay(), nullptr);
    EXPECT_EQ(overlay().panel(), nullptr) << "no pill window in headless mode";

    // Nobody is signed in yet, so the host refuses, sends the library back to idle and says why in
    // a notice.
    EXPECT_EQ(call("dictation_overlay", "showRecording").value, EncodableValue(false));
    EXPECT_EQ(received, std::vector<std::string>{"dictation_overlay.showIdle"});
    EXPECT_EQ(model().notice().title, QStringLiteral("Sign in to start dictating"));
    // The id names the notice whose button was pressed, here the one in view. Its link comes out
    // on another channel, menu_bar_navigation, so this follows the path from the pill through the
    // host to the library.
    overlay().handleNoticeAction(model().notice().id);
    scheduler.runUntilIdle();
    EXPECT_EQ(received.back(), "menu_bar_navigation.onDeepLink");
    EXPECT_EQ(platform.shell().activationPolicy(), platform::ActivationPolicy::Regular);

    // Signed in through the shared store, with the permissions given.
    ASSERT_EQ(call("native_storage", "setValue",
                   EncodableMap{{"key", "user_data"}, {"value", R"({"provider":"email","verified":true})"}})
                  .value,
              EncodableValue(true));
    // These are the other two conditions of a recording. With the user stored above, the same
    // showRecording that was refused now answers true, without restarting the host.
    platform.permissions().setAccessibilityTrusted(true);
    platform.permissions().setMicrophoneAuthorization(platform::MicrophoneAuthorization::Authorized);
    platform::RunningApplication editor;
    editor.processId = 4242;
    editor.window = 42;
    editor.name = QStringLiteral("Editor");
    platform.workspace().setFrontmost(editor);
    // The window list repeats the editor's window and process ids, so the application in front and
    // the window on screen are recognised as one.
    platform.workspace().setWindows({{editor.window, editor.processId, QRect(0, 0, 600, 400)}});
    EXPECT_EQ(call("dictation_overlay", "showRecording").value, EncodableValue(true));
    EXPECT_EQ(model().state(), StatusHUDState::Recording);

    // The headless recorder writes the recording file in the private folder.
    scheduler.advance(600ms);
    (void)call("dictation_overlay", "showProcessing");
    ASSERT_EQ(received.back(), "dictation_overlay.processDictation");
    const auto path = engine::stringArg(processDictation, "audioFilePath");
    ASSERT_TRUE(path);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(*path)).size() > 0);
    EXPECT_EQ(QFileInfo(QString::fromStdString(*path)).fileName(), QStringLiteral("veskvoice_recording.m4a"));
    // The folder is compared as well as the name, since a file of the right name elsewhere would
    // be open to other users or shared with tests running alongside.
    EXPECT_EQ(QFileInfo(QString::fromStdString(*path)).absolutePath(), private_files::PrivateTempDir::path());

    // The headless paste: the focused field of the editor reads the text.
    EXPECT_FALSE(host->channels()->menu().lastTranscriptionItem().visible);
    (void)call("dictation_overlay", "dictationResult", EncodableMap{{"text", "kept safe"}});
    scheduler.advance(100ms);
    // The item was hidden until a result came. The result has to travel from the pill's controller
    // to the menu for this to change.
    EXPECT_TRUE(host->channels()->menu().lastTranscriptionItem().visible);
    EXPECT_EQ(model().state(), StatusHUDState::Pasted);
    ASSERT_EQ(platform.pasteKeystroke().posted().size(), 1);
    // The keystroke notes which application was in front when it was posted, which shows that the
    // text went to the editor.
    EXPECT_EQ(platform.pasteKeystroke().posted().back().frontmost->processId, editor.processId);
    EXPECT_EQ(overlay().lastTranscription(), QStringLiteral("kept safe"));

    // Nothing reads it: the transcript shows and stays on the clipboard.
    scheduler.advance(1s);
    // From here the keystroke is still posted but no field takes the text up, as when no text box
    // has the focus.
    platform.pasteKeystroke().setFocusedFieldReads(false);
    overlay().pasteLastTranscription();
    // Gives the paste time to find that nothing was read. Only then does the notice appear, with
    // the transcript as its message.
    scheduler.advance(1s);
    EXPECT_EQ(model().notice().title, QStringLiteral("No text box selected"));
    EXPECT_EQ(model().notice().message, QStringLiteral("kept safe"));
    EXPECT_EQ(platform.pasteboard().plainText(), QStringLiteral("kept safe"));
}

TEST_F(OverlaySetupTest, FileTranscriptionResultsBecomeNotices) {
    // One call of the library and the notice it must become, with the time that notice stays in
    // view.
    struct Row {
        EncodableValue arguments;
        NoticeKind kind;
        const char* title;
        const char* message;
        std::chrono::milliseconds duration;
    };
    // Warnings and errors stay for 5 s, the rest for 3.5 s. The last two rows hold the fallbacks:
    // with no arguments, or with numbers where texts belong, the result is a success notice with
    // the application's name as title and no message.
    const Row rows[] = {
        {EncodableMap{{"kind", "warning"}, {"title", "Saved with Gaps"}, {"message", "Part of the file failed."}},
         NoticeKind::Warning, "Saved with Gaps", "Part of the file failed.", 5000ms},
        {EncodableMap{{"kind", "error"}, {"title", "Failed"}}, NoticeKind::Error, "Failed", "", 5000ms},
        {EncodableMap{{"kind", "info"}, {"title", "Copied"}}, NoticeKind::Success, "Copied", "", 3500ms},
        {EncodableValue(), NoticeKind::Success, "VeskVoice", "", 3500ms},
        {EncodableMap{{"kind", 3}, {"title", 4}, {"message", 5}}, NoticeKind::Success, "VeskVoice", "", 3500ms},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const engine::MethodResult answer = call("file_transcription", "notify", row.arguments);
        // The library gets an empty success even for arguments of the wrong type. A malformed call
        // is shown with fallbacks, not refused.
        EXPECT_TRUE(answer.ok() && answer.value.isNull());
        scheduler.runUntilIdle();
        EXPECT_EQ(model().state(), StatusHUDState::Notice);
        EXPECT_EQ(model().notice().kind, row.kind);
        EXPECT_EQ(model().notice().title, QString::fromUtf8(row.title));
        EXPECT_EQ(model().notice().message, QString::fromUtf8(row.message));
        EXPECT_EQ(model().notice().actionLabel, std::nullopt);
        // One millisecond before its time the notice is still there, and with the next it is gone:
        // for a warning 4999 and 5000 ms. Each row thus ends idle and the next starts afresh.
        scheduler.advance(row.duration - 1ms);
        EXPECT_EQ(model().state(), StatusHUDState::Notice);
        scheduler.advance(1ms);
        EXPECT_EQ(model().state(), StatusHUDState::Idle);
    }
}
