// The host in one process on the fake clock: the window's start at alpha 0 and its reveal,
// close and reopen, links and files reaching the library's end of the messenger.
#include "engine/binary_messenger.h"
#include "engine/fake_scheduler.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/window_manager.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/host_application.h"
#include "platform/headless/headless_platform.h"
#include "platform/key_value_store.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableValue;
using engine::MethodResult;
using platform::ActivationPolicy;

namespace {

// A call as the library would have received it; the fixture keeps these in arrival order under the
// channel's name.
struct Call {
    std::string method;
    EncodableValue arguments;
};

class HostTest : public ::testing::Test {
protected:
    // The order matters: the store is written before the host is built on it, and the two channels
    // get their handlers before start, so a call made while starting is recorded too. The library
    // path does not exist, so the tests play the library's part through the messenger and the
    // window manager plugin.
    void SetUp() override {
        // A start after the intro was done: the set-up opens no intro over the main window.
        ASSERT_TRUE(platform::KeyValueStore(folder.filePath("store.json")).write("voice_intro_done", "true"));
        host = std::make_unique<host::HostApplication>(platform, scheduler, QStringLiteral("/nonexistent/assets"),
                                                       folder.filePath("store.json"));
        for (const char* name : {"menu_bar_navigation", "file_transcription"}) {
            auto channel = std::make_unique<engine::MethodChannel>(host->engine().libraryMessenger(), name);
            // The captured `name` points to a string literal, so it outlives the loop.
            channel->setMethodCallHandler([this, name](const engine::MethodCall& call, engine::MethodResponder reply) {
                received[name].push_back({call.method, call.arguments});
                // Answered at once, so that the host's calls do not stay open.
                reply.success();
            });
            libraryChannels.push_back(std::move(channel));
        }
        host->start({}, QStringLiteral("/nonexistent/libvesk_app.so"));
        scheduler.runUntilIdle();
    }

    host::MainWindow& window() { return host->window(); }
    std::shared_ptr<engine::WindowManager> windowManager() {
        return host->engine().plugins().find<engine::WindowManager>();
    }
    // What the library would do when its engine is ready.
    void libraryShowsWindow() {
        // The opacity goes first: the window starts at alpha 0, and showing it before would leave
        // it on screen but invisible for a moment.
        windowManager()->setOpacity(1.0);
        windowManager()->show();
        scheduler.runUntilIdle();
    }
    void userCloses() {
        window().close();
        scheduler.runUntilIdle();
    }
    // Plays a call from the library with the standard codec on both ways. The reply callback
    // writes to locals, so the answer has to come while the scheduler runs here; if none does, the
    // expectation fails and the default result is returned.
    MethodResult invokeFromLibrary(const QString& channel, const std::string& method, EncodableValue args = {}) {
        MethodResult result;
        bool answered = false;
        host->engine().libraryMessenger().send(channel,
                                               engine::StandardMethodCodec::encodeMethodCall({method, std::move(args)}),
                                               [&](const QByteArray& reply) {
                                                   result = engine::StandardMethodCodec::decodeEnvelope(reply);
                                                   answered = true;
                                               });
        scheduler.runUntilIdle();
        EXPECT_TRUE(answered) << channel.toStdString() << "." << method;
        return result;
    }

    QTemporaryDir folder;
    engine::FakeScheduler scheduler;
    platform::HeadlessPlatform platform;
    // The host is built on the platform and the scheduler above it, and the channels below use its
    // messenger. Members die in reverse order, so the channels go first, then the host, then what
    // it runs on.
    std::unique_ptr<host::HostApplication> host;
    std::vector<std::unique_ptr<engine::MethodChannel>> libraryChannels;
    std::map<std::string, std::vector<Call>> received;
};

} // namespace

TEST_F(HostTest, WindowThatTheLibraryNeverShowsIsRevealedAtSixSeconds) {
    EXPECT_EQ(window().alpha(), 0.0);
    EXPECT_FALSE(window().isVisible());
    // 5999 + 1 ms puts the reveal exactly at 6000 ms.
    scheduler.advance(5999ms);
    EXPECT_FALSE(window().isVisible());
    scheduler.advance(1ms);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().alpha(), 1.0);
    EXPECT_EQ(platform.windows().lastFocused(), &window());
}

TEST_F(HostTest, FallbackLeavesAWindowAloneOnceTheLibraryShowedIt) {
    // Shown at 2 s and closed at 3 s; the next 5 s run to 8 s, past the fallback's mark at 6 s.
    scheduler.advance(2000ms);
    libraryShowsWindow();
    EXPECT_TRUE(window().isVisible());
    scheduler.advance(1000ms);
    userCloses();
    scheduler.advance(5000ms);
    EXPECT_FALSE(window().isVisible()) << "the fallback must not bring back a window the user closed";
}

TEST_F(HostTest, CloseHidesAndReopenBringsTheWindowBack) {
    libraryShowsWindow();
    userCloses();
    EXPECT_FALSE(window().isVisible());
    // Closing hides the window but the application stays: it drops out of the taskbar and becomes
    // an accessory until the next launch request.
    EXPECT_EQ(platform.shell().activationPolicy(), ActivationPolicy::Accessory);
    EXPECT_TRUE(platform.windows().skipsTaskbar(&window()));
    EXPECT_FALSE(host::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    host->delegate().handleLaunchRequest({}); // a plain second start
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(platform.shell().activationPolicy(), ActivationPolicy::Regular);
    EXPECT_FALSE(platform.windows().skipsTaskbar(&window()));
    // Counted here so that the second request can be shown to add none.
    const int activations = platform.shell().activationCount();

    host->delegate().handleLaunchRequest({});
    EXPECT_EQ(platform.shell().activationCount(), activations) << "reopening a visible window changes nothing";
}

// A desktop without a tray: the first close says on the pill how to get back and how to quit.
class NoTrayHostTest : public HostTest {
protected:
    void SetUp() override {
        // Set before the base set-up builds and starts the host, so the host finds no tray from
        // its first moment.
        platform.statusArea().setTrayPresent(false);
        HostTest::SetUp();
    }
};

TEST_F(NoTrayHostTest, TheFirstCloseSaysOnThePillWhereTheMenuIs) {
    libraryShowsWindow();
    userCloses();
    const auto& notice = host->overlay()->hudModel().notice();
    EXPECT_EQ(notice.title, "VeskVoice is still running");
    EXPECT_EQ(notice.message, "Right-click the pill for the menu. Ctrl+Q in the window quits.");
    // A new notice gets another id, so an equal id after the second close means that nothing more
    // was said.
    const qint64 shown = notice.id;

    scheduler.advance(10s);
    host->delegate().handleLaunchRequest({});
    userCloses();
    EXPECT_EQ(host->overlay()->hudModel().notice().id, shown) << "said once";
}

TEST_F(HostTest, WithATrayACloseShowsNoNotice) {
    libraryShowsWindow();
    const qint64 before = host->overlay()->hudModel().notice().id;
    userCloses();
    EXPECT_EQ(host->overlay()->hudModel().notice().id, before);
}

TEST_F(HostTest, LinksReachTheLibraryAndBringTheWindowForwardWhereTheRouteSaysSo) {
    struct Row {
        const char* url;
        const char* method; // empty: nothing forwarded
        EncodableValue argument;
        bool comesForward;
    };
    // Links are matched by exact case, and those sent as `onDeepLink` go out unchanged, query and
    // fragment included. A language change passes just its first `code` value, and without a value
    // nothing is forwarded. Dashboard, callback and password links bring the window forward;
    // language and update links leave it hidden.
    const Row rows[] = {
        {"veskvoice://dashboard", "onDeepLink", EncodableValue("veskvoice://dashboard"), true},
        {"veskvoice://callback?code=abc%20d", "onDeepLink", EncodableValue("veskvoice://callback?code=abc%20d"), true},
        {"veskvoice://reset-password#token=x", "onDeepLink", EncodableValue("veskvoice://reset-password#token=x"),
         true},
        {"veskvoice://change-language?code=de", "changeLanguage", EncodableValue("de"), false},
        {"veskvoice://change-language?code=de&code=fr", "changeLanguage", EncodableValue("de"), false},
        {"veskvoice://change-language?lang=de", "", {}, false},
        {"veskvoice://change-language?code", "", {}, false},
        {"veskvoice://check-updates", "checkUpdates", {}, false},
        {"veskvoice://Dashboard", "", {}, false},
        {"VESKVOICE://dashboard", "", {}, false},
    };
    libraryShowsWindow();
    for (const Row& row : rows) {
        // Every row starts from a closed window and an empty record, so what it sees was caused by
        // its own link.
        userCloses();
        received.clear();
        host->delegate().handleUrl(QString::fromUtf8(row.url));
        scheduler.runUntilIdle();
        // Looking the channel up creates an empty list when nothing was received, which is what a
        // row without a method expects.
        const auto& calls = received["menu_bar_navigation"];
        if (*row.method) {
            ASSERT_EQ(calls.size(), 1u) << row.url;
            EXPECT_EQ(calls[0].method, row.method) << row.url;
            EXPECT_EQ(calls[0].arguments, row.argument) << row.url;
        } else {
            EXPECT_TRUE(calls.empty()) << row.url;
        }
        EXPECT_EQ(window().isVisible(), row.comesForward) << row.url;
        EXPECT_EQ(platform.shell().activationPolicy(),
                  row.comesForward ? ActivationPolicy::Regular : ActivationPolicy::Accessory)
            << row.url;
    }
}

TEST_F(HostTest, FilesWaitForTheLibraryAndGoOutInOrder) {
    host->delegate().handleLaunchRequest({{}, {"/audio/one.m4a", "/audio/two.mov"}});
    scheduler.runUntilIdle();
    // The library has not said that it is ready, so the files are held in the bridge; the
    // application still turns regular without waiting for it.
    EXPECT_TRUE(received["file_transcription"].empty());
    EXPECT_EQ(host->bridge().pendingFiles(), QStringList({"/audio/one.m4a", "/audio/two.mov"}));
    EXPECT_EQ(platform.shell().activationPolicy(), ActivationPolicy::Regular);

    EXPECT_TRUE(invokeFromLibrary("file_transcription", "libraryReady").ok());
    // A reference into the map: it follows the list as it grows, which is how the third file is
    // seen below without another lookup.
    const auto& calls = received["file_transcription"];
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(engine::stringArg(calls[0].arguments, "filePath"), "/audio/one.m4a");
    EXPECT_EQ(engine::stringArg(calls[1].arguments, "filePath"), "/audio/two.mov");
    EXPECT_TRUE(host->bridge().pendingFiles().isEmpty());

    host->delegate().openFiles({"/audio/three.wav"});
    scheduler.runUntilIdle();
    ASSERT_EQ(calls.size(), 3u) << "after readiness a file goes out at once";
    EXPECT_EQ(engine::stringArg(calls[2].arguments, "filePath"), "/audio/three.wav");
}

TEST_F(HostTest, WindowManagerSizesCentresAndFixesTheWindow) {
    bool ready = false;
    windowManager()->waitUntilReadyToShow({QSize(900, 650), true, true, false, true}, [&] { ready = true; });
    EXPECT_FALSE(ready) << "ready comes from the event loop, not inside the call";
    scheduler.runUntilIdle();
    ASSERT_TRUE(ready);
    windowManager()->setResizable(false);
    // The size is set after the window was fixed. A fixed window has equal minimum and maximum
    // sizes, and both have to move along, or the step from 900 to 944 wide would be refused.
    windowManager()->setSize(QSize(944, 650));
    windowManager()->center();
    EXPECT_EQ(window().size(), QSize(944, 650));
    EXPECT_EQ(window().minimumSize(), window().maximumSize());
    EXPECT_FALSE(windowManager()->isResizable());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window().geometry().center(), area.center());
    EXPECT_EQ(windowManager()->screenSize(), QGuiApplication::primaryScreen()->size());
    EXPECT_FALSE(window().windowFlags() & Qt::WindowMaximizeButtonHint);

    libraryShowsWindow();
    // Full screen is set directly on the shown window, past the plugin, and the window itself has
    // to undo it.
    window().setWindowState(Qt::WindowFullScreen);
    EXPECT_FALSE(window().windowState() & Qt::WindowFullScreen);
}

TEST_F(HostTest, ChannelsNotBuiltYetAnswerNotImplemented) {
    for (const char* channel :
         {"accessibility_settings", "login_items", "microphone_settings", "native_storage", "update_status"})
        EXPECT_TRUE(invokeFromLibrary(channel, "anything").isNotImplemented()) << channel;
    // Here the channel is known and the method is not, which has to give the same answer.
    EXPECT_TRUE(invokeFromLibrary("file_transcription", "anything").isNotImplemented());
    const MethodResult intro = invokeFromLibrary("voice_onboarding", "isIntroActive");
    ASSERT_TRUE(intro.ok());
    // False because the set-up stored the intro as done.
    EXPECT_EQ(intro.value, EncodableValue(false));
}

int main(int argc, char** argv) {
    // Widgets need an application object, so it is created before any test builds a window and
    // lives until all have run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
