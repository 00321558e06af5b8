// The page over the desktop's own answers: trust from the X server, the microphone from a sound
// server of the test's own that starts with nothing but a sink's monitor.
#include "permissions_page_fixture.h"

#include "support/audio/private_pulse.h"
#include "support/env_guard.h"
#include "support/wait_for.h"

#include "app/config/components/glass_button.h"
#include "host/channels/permission_channels.h"
#include "platform/x11/x11_permissions.h"
#include "support/mains/main_setup.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>

// Runs the permissions page on the desktop's real answers instead of scripted ones, taking one
// private sound server through three states: no microphone, a microphone, and a stopped process.
// X11Permissions answers the host channels, and the relay joins those channels to the fixture's
// host, from which the page and the controller get their answers. The environment guards come
// before the desktop object, so it meets the private server from the start. The last stage relies
// on the grant won in the second, so the stages can't be reordered.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

using namespace vesk;
using namespace std::chrono_literals;
using platform::MicrophoneAuthorization;
using test::PermissionsPageTest;

TEST_F(PermissionsPageTest, AMicrophoneThatAppearsIsGrantedAtTheNextPollAndAStoppedServerHoldsNothing) {
    test::PrivatePulse pulse({QStringLiteral("module-null-sink sink_name=only_sink")});
    ASSERT_TRUE(pulse.ready);
    test::EnvGuard server("PULSE_SERVER", pulse.server());
    test::EnvGuard noWayland("WAYLAND_DISPLAY", "");
    test::EnvGuard session("XDG_SESSION_TYPE", "x11");
    // The host's channels over the desktop, in place of the scripted ones.
    platform::X11Permissions desktop;
    // Locals are destroyed in reverse order, so the relay goes first, then the channels, and the
    // desktop object they refer to goes last.
    engine::BinaryMessenger desktopChannels{scheduler};
    host::PermissionChannels channelsOverDesktop{desktopChannels, desktop, loginItems, panel};
    test::HostRelay desktopRelay{host, desktopChannels};

    signUp("PageX11");
    start();
    open();
    EXPECT_TRUE(page->accessibilityCard()->params().granted) << "the X server offers XTEST and XInput 2";
    EXPECT_FALSE(page->microphoneCard()->params().granted);
    EXPECT_EQ(page->microphoneCard()->hintText(),
              QStringLiteral("No microphone found. Plug one in or turn one on in Sound settings."));
    EXPECT_EQ(page->demos()->key(), QStringLiteral("mic-settings"));

    ASSERT_TRUE(pulse.pactl({"load-module", "module-remap-source", "master=only_sink.monitor", "source_name=mic"}));
    // Waiting on the desktop object itself first means the next poll finds the new source already
    // there and one poll is enough.
    ASSERT_TRUE(test::waitFor([&] { return desktop.microphoneAuthorization() == MicrophoneAuthorization::Authorized; }));
    next();
    EXPECT_TRUE(page->microphoneCard()->params().granted) << "granted at the next poll";
    EXPECT_EQ(page->demos()->key(), QStringLiteral("done"));
    EXPECT_EQ(said("perm_all_done"), 1);
    EXPECT_TRUE(page->continueButton()->isEnabled());
    EXPECT_EQ(page->continueOpacity(), 1.0);

    // A server that stopped answering: the event loop turns on while the check is out.
    ASSERT_EQ(::kill(static_cast<pid_t>(pulse.daemon.processId()), SIGSTOP), 0);
    int turns = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { ++turns; });
    beat.start(5);
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    // The lambda captures nothing and takes its inputs as parameters, because the closure dies at
    // the end of this statement while the coroutine may still be suspended.
    auto check = [](PermissionsController& c, bool* ended) -> QCoro::Task<void> {
        auto status = c.checkMicrophoneStatus();
        co_await status;
        *ended = true;
    }(*controller, &ended);
    EXPECT_TRUE(runner.runUntil([&] { return ended; }));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(test::waitFor([&] { return turns >= 3; }, 2000));
    EXPECT_TRUE(controller->isMicrophoneGranted()) << "answered from what the server said last";
    // A stopped process can't act on a termination signal until it is continued, so it is woken
    // before the teardown.
    ASSERT_EQ(::kill(static_cast<pid_t>(pulse.daemon.processId()), SIGCONT), 0);
}
