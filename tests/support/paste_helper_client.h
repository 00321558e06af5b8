#pragma once

// The second X client of the paste tests (tests/platform/x11_paste_helper.cpp), run as a
// process, and the lines it prints.
#include "platform/workspace.h"
#include "support/wait_for.h"

#include <QProcess>
#include <QStringList>

#include <optional>

namespace vesk::test {

class PasteHelperClient {
public:
    PasteHelperClient(const QString& program, const QStringList& arguments) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(program, arguments);
    }
    ~PasteHelperClient() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(2000)) _process.kill();
        _process.waitForFinished(2000);
    }
    PasteHelperClient(const PasteHelperClient&) = delete;
    PasteHelperClient& operator=(const PasteHelperClient&) = delete;

    // The rest of the first line (from line `from` on) that starts with the prefix.
    std::optional<QString> line(const QString& prefix, int from = 0) {
        std::optional<QString> found;
        waitFor([&] {
            while (_process.canReadLine()) _lines << QString::fromUtf8(_process.readLine()).chopped(1);
            for (int i = from; i < _lines.size(); ++i) {
                if (_lines[i].startsWith(prefix)) {
                    found = _lines[i].mid(prefix.size());
                    return true;
                }
            }
            return _process.state() == QProcess::NotRunning && !_process.canReadLine();
        });
        return found;
    }
    // Waits until the client has ended.
    bool finished() {
        return waitFor([&] { return _process.state() == QProcess::NotRunning; });
    }
    [[nodiscard]] qint64 pid() const { return _process.processId(); }
    // Lines read so far.
    [[nodiscard]] int lineCount() {
        while (_process.canReadLine()) _lines << QString::fromUtf8(_process.readLine()).chopped(1);
        return int(_lines.size());
    }
    // A line to the client's input.
    void send(const QString& line) { _process.write((line + QLatin1Char('\n')).toUtf8()); }
    void kill() {
        _process.kill();
        _process.waitForFinished(2000);
    }

private:
    QProcess _process;
    QStringList _lines;
};

// Brings a client's window to the front through activation, as the host brings back the
// application a dictation started in; what is in front afterwards. A window manager may
// still be focusing a window mapped a moment ago, so the request is repeated until the
// client's window is the one in front.
inline platform::RunningApplication activateClientWindow(platform::Workspace& workspace, qint64 pid, quint64 window) {
    platform::RunningApplication target;
    target.processId = pid;
    target.window = window;
    const auto inFront = [&] {
        const auto front = workspace.frontmostApplication();
        return front && front->processId == pid && front->window == window;
    };
    for (int attempt = 0; attempt < 5 && !inFront(); ++attempt) {
        if (workspace.activate(target) == platform::ActivationRequest::NoWindow) break;
        waitFor(inFront, 3000);
    }
    const auto front = workspace.frontmostApplication();
    return front ? *front : platform::RunningApplication{};
}

} // namespace vesk::test
