/*
 * Runs a pulseaudio process for as long as the object lives, apart from the desktop's own. The
 * constructor blocks until the daemon's log announces that it is up, or waiting fails, and leaves
 * the outcome in `ready`, which a test has to check before using server() or pactl(). Both of
 * those reach the daemon through the socket in the temporary folder.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <iostream>
#include <optional>

namespace vesk::test {

// A PulseAudio daemon of the test's own with the modules given ("module-null-sink
// sink_name=out", …), reached through server(); stopped when it goes.
class PrivatePulse {
public:
    explicit PrivatePulse(const QStringList& modules) {
        socket = dir.path() + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("HOME"), dir.path());
        daemon.setProcessEnvironment(env);
        daemon.setProcessChannelMode(QProcess::MergedChannels);
        // -n skips the default start script, so the modules loaded are the ones named here. The
        // info log on stderr, merged into the output, carries the line awaited below.
        QStringList arguments{"-n",
                              "--daemonize=no",
                              "--exit-idle-time=-1",
                              "--disallow-exit",
                              "--disable-shm=yes",
                              "--log-target=stderr",
                              "--log-level=info",
                              "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket};
        for (const QString& module : modules) arguments << QStringLiteral("--load=") + module;
        daemon.start(QStringLiteral("pulseaudio"), arguments);
        // Output is gathered because the line may arrive in pieces. The 20 seconds apply to each
        // wait, not to the whole start.
        QByteArray log;
        while (!log.contains("Daemon startup complete") && daemon.waitForReadyRead(20000)) log += daemon.readAll();
        ready = log.contains("Daemon startup complete");
        if (!ready) std::cerr << log.toStdString();
    }
    ~PrivatePulse() {
        daemon.terminate();
        if (!daemon.waitForFinished(10000)) daemon.kill();
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // For PULSE_SERVER.
    [[nodiscard]] QByteArray server() const { return "unix:" + QFile::encodeName(socket); }
    // pactl against this daemon; its standard output, or nothing when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const {
        QProcess run;
        // Naming the server with -s overrides any PULSE_SERVER in the environment.
        run.start(QStringLiteral("pactl"), QStringList{"-s", QString::fromLatin1(server())} + arguments);
        if (!run.waitForFinished(20000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    }

    // Declared before the daemon and so destroyed after it: the folder outlasts the process.
    QTemporaryDir dir;
    QString socket;
    QProcess daemon;
    bool ready = false;
};

} // namespace vesk::test
