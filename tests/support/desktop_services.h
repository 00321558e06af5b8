#pragma once

// Whether the desktop services that scripts/services starts are there, for the tests and
// benchmarks that skip (or stop) without them.
#include <QProcess>
#include <QString>
#include <QtGlobal>

namespace vesk::test {

[[nodiscard]] inline bool hasXDisplay() { return !qEnvironmentVariable("DISPLAY").isEmpty(); }

[[nodiscard]] inline bool hasPulseAudio() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished() && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

} // namespace vesk::test
