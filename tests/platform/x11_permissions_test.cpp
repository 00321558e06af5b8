// Trust from the X server (Xvfb) and microphone access from PulseAudio's sources.
#include "platform/x11/x11_permissions.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EnvGuard noWayland("WAYLAND_DISPLAY", "");
    EXPECT_TRUE(X11Permissions().isAccessibilityTrusted(false)) << "Xvfb offers XTEST and XInput 2";
    EXPECT_TRUE(X11Permissions().isAccessibilityTrusted(true)) << "there is no prompt to show here";
    {
        EnvGuard wayland("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_FALSE(X11Permissions().isAccessibilityTrusted(false));
    }
    {
        EnvGuard session("XDG_SESSION_TYPE", "wayland");
        EXPECT_FALSE(X11Permissions().isAccessibilityTrusted(false));
    }
}

TEST(X11Permissions, TheVirtualMicrophoneCountsAsAnInputSource) {
    X11Permissions permissions;
    EXPECT_EQ(pulseHasNonMonitorSource(), true) << "the test daemon has vesk_mic";
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::Authorized);
    std::optional<bool> answer;
    permissions.requestMicrophoneAccess([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, true);
}

TEST(X11Permissions, MonitorsAloneOrNoServerMeanDenied) {
    vesk::test::PrivatePulse pulse({QStringLiteral("module-null-sink sink_name=only_sink")});
    ASSERT_TRUE(pulse.ready);
    {
        EnvGuard server("PULSE_SERVER", pulse.server());
        EXPECT_EQ(pulseHasNonMonitorSource(), false);
        EXPECT_EQ(X11Permissions().microphoneAuthorization(), MicrophoneAuthorization::Denied);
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
}
