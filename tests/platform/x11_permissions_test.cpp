// Trust from the X server (Xvfb) and microphone access from PulseAudio's sources.
#include "platform/x11/x11_permissions.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <unistd.h>

#include "support/audio/private_pulse.h"
#include "support/env_guard.h"

using vesk::platform::MicrophoneAuthorization;
using vesk::platform::pulseHasNonMonitorSource;
using vesk::platform::X11Permissions;

namespace {

using vesk::test::EnvGuard;

} // namespace

TEST(X11Permissions, TrustFollowsTheServersInputExtensionsAndIsNeverGivenOnWayland) {
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "needs the test X server";
    // Covers a value from the desktop the tests may run on; a Wayland display there would deny the
    // trust, as a block below shows.
    EnvGuard noWayland("WAYLAND_DISPLAY", "");
    EXPECT_TRUE(X11Permissions().isAccessibilityTrusted(false)) << "Xvfb offers XTEST and XInput 2";
    EXPECT_TRUE(X11Permissions().isAccessibilityTrusted(true)) << "there is no prompt to show here";
    {
        // The missing parts are read after a trust check on the same object, an order these tests
        // keep throughout.
        X11Permissions trusted;
        (void)trusted.isAccessibilityTrusted(false);
        EXPECT_EQ(trusted.accessibilityMissing(), QStringList()) << "nothing is missing";
    }
    {
        // The X server is still there with its extensions, so the refusal comes from this variable
        // alone. The guard ends with the block.
        EnvGuard wayland("WAYLAND_DISPLAY", "wayland-0");
        X11Permissions permissions;
        EXPECT_FALSE(permissions.isAccessibilityTrusted(false));
        EXPECT_EQ(permissions.accessibilityMissing(), QStringList{"an X11 session"});
    }
    {
        // The session type is a second sign of Wayland and is enough without a Wayland display.
        EnvGuard session("XDG_SESSION_TYPE", "wayland");
        EXPECT_FALSE(X11Permissions().isAccessibilityTrusted(false));
    }
}

// An X server started without XTEST: no trust, and the missing part named for the user.
TEST(X11Permissions, AServerWithoutXTestIsNamedAsWhatIsMissing) {
    EnvGuard noWayland("WAYLAND_DISPLAY", "");
    // The process id spreads parallel runs over displays 200 to 249: id 1234 gives 1234 % 50 = 34
    // and so ":234".
    const QString display = QStringLiteral(":%1").arg(200 + ::getpid() % 50);
    QProcess server;
    server.start(QStringLiteral("Xvfb"), {display, "-extension", "XTEST", "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted());
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
    // A started process isn't yet a listening server. Its socket, X234 for display ":234", is
    // awaited for up to 100 times 50 ms, about 5 seconds.
    for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i) QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(socket)) << "Xvfb did not start";
    {
        // This block closes before the server is stopped, so the permissions object is gone while
        // its server still runs.
        EnvGuard onIt("DISPLAY", display.toUtf8());
        X11Permissions permissions;
        EXPECT_FALSE(permissions.isAccessibilityTrusted(false));
        // Just the extension that was switched off is named; XInput 2 is still offered and stays
        // out of the list.
        EXPECT_EQ(permissions.accessibilityMissing(), QStringList{"XTEST"});
        EXPECT_FALSE(permissions.isAccessibilityTrusted(true)) << "asked again, still missing";
    }
    server.terminate();
    server.waitForFinished();
}

TEST(X11Permissions, TheVirtualMicrophoneCountsAsAnInputSource) {
    X11Permissions permissions;
    EXPECT_EQ(pulseHasNonMonitorSource(), true) << "the test daemon has vesk_mic";
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::Authorized);
    std::optional<bool> answer;
    // The answer is checked right after the call, without running an event loop, so the callback
    // has to come before the request returns.
    permissions.requestMicrophoneAccess([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, true);
}

TEST(X11Permissions, MonitorsAloneOrNoServerMeanDenied) {
    // A null sink brings a single source, its own monitor, which records what is played and is no
    // microphone.
    vesk::test::PrivatePulse pulse({QStringLiteral("module-null-sink sink_name=only_sink")});
    ASSERT_TRUE(pulse.ready);
    {
        EnvGuard server("PULSE_SERVER", pulse.server());
        // False means that a server answered and listed no microphone. No value, as further down,
        // means that no server answered.
        EXPECT_EQ(pulseHasNonMonitorSource(), false);
        EXPECT_EQ(X11Permissions().microphoneAuthorization(), MicrophoneAuthorization::Denied);
        // Remapping the monitor yields an ordinary source, which stands for a microphone without
        // any hardware.
        ASSERT_TRUE(pulse.pactl({"load-module", "module-remap-source", "master=only_sink.monitor", "source_name=mic"}));
        EXPECT_EQ(X11Permissions().microphoneAuthorization(), MicrophoneAuthorization::Authorized)
            << "a source that is not a monitor appeared";
    }
    EnvGuard nowhere("PULSE_SERVER", "unix:/nonexistent/native");
    EXPECT_EQ(pulseHasNonMonitorSource(), std::nullopt);
    X11Permissions permissions;
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::Denied);
    std::optional<bool> answer;
    permissions.requestMicrophoneAccess([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, false);
    // No server answered, which says nothing of the microphone: the second opinion decides.
    for (const bool listed : {true, false}) {
        // The probe gets both answers in turn, as a constant result would pass with just one of
        // them.
        X11Permissions asking;
        asking.setInputProbe([listed] { return listed; });
        EXPECT_EQ(asking.microphoneAuthorization(),
                  listed ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::Denied);
    }
}

TEST(X11Permissions, TheAnswerFollowsTheServersSourcesAndNeverWaitsOnAHungServer) {
    using namespace std::chrono;
    vesk::test::PrivatePulse pulse({QStringLiteral("module-null-sink sink_name=only_sink")});
    ASSERT_TRUE(pulse.ready);
    EnvGuard server("PULSE_SERVER", pulse.server());
    // One object is kept for the whole test, since it has to learn of changes after its first
    // answer.
    X11Permissions permissions;
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::Denied);
    ASSERT_TRUE(pulse.pactl({"load-module", "module-remap-source", "master=only_sink.monitor", "source_name=mic"}));
    // The news of the source arrives on its own time, so the answer is polled every 10 ms, for 10
    // seconds at most.
    const auto until = steady_clock::now() + 10s;
    while (permissions.microphoneAuthorization() != MicrophoneAuthorization::Authorized && steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::Authorized)
        << "the same object hears of the new source";

    // A server that stopped answering: each question is answered from what was last heard.
    ASSERT_EQ(::kill(static_cast<pid_t>(pulse.daemon.processId()), SIGSTOP), 0);
    // A stopped daemon keeps its socket open, so a question that waited for its reply would hang.
    // Twenty answers within 500 ms leave 25 ms for each on average.
    const auto began = steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::Authorized);
    EXPECT_LT(steady_clock::now() - began, 500ms);
    // The daemon has to run again before it is shut down, because a stopped process doesn't act on
    // a termination signal until it continues.
    ASSERT_EQ(::kill(static_cast<pid_t>(pulse.daemon.processId()), SIGCONT), 0);
}
