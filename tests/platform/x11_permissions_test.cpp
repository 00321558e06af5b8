// Trust from the X server (Xvfb) and microphone access from PulseAudio's sources.
#include "platform/x11/x11_permissions.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/env_guard.h"

using vesk::platform::MicrophoneAuthorization;
using vesk::platform::X11Permissions;
using vesk::platform::pulseHasNonMonitorSource;

namespace {

using vesk::test::EnvGuard;

// A PulseAudio daemon of the test's own, with one null sink and so only its monitor as a source.
class PrivatePulse {
public:
    PrivatePulse() {
        socket = dir.path() + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("HOME"), dir.path());
        daemon.setProcessEnvironment(env);
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        daemon.start(QStringLiteral("pulseaudio"),
                     {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=yes",
                      "--log-target=stderr", "--log-level=info",
                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                      "--load=module-null-sink sink_name=only_sink"});
        QByteArray log;
        while (!log.contains("Daemon startup complete") && daemon.waitForReadyRead(20000)) log += daemon.readAll();
        ready = log.contains("Daemon startup complete");
        if (!ready) std::cerr << log.toStdString();
    }
    ~PrivatePulse() {
        daemon.terminate();
        if (!daemon.waitForFinished(10000)) daemon.kill();
    }
    [[nodiscard]] QByteArray server() const { return "unix:" + QFile::encodeName(socket); }
    bool pactl(const QStringList& arguments) const {
        QProcess run;
        run.start(QStringLiteral("pactl"), QStringList{"-s", QString::fromLatin1(server())} + arguments);
        return run.waitForFinished(20000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    }

    QTemporaryDir dir;
    QString socket;
    QProcess daemon;
    bool ready = false;
};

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
    PrivatePulse pulse;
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
