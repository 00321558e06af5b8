#pragma once

// The whole product on a real desktop: the X display and sound server of scripts/services,
// PostgreSQL with vesk-backend serving the routing document of the provider double, an
// account that signed up and confirmed its address, the real veskvoice program and a small
// target window. Everything is a separate process except the provider double and the sign-up,
// which runs the library's own code in this process.

#include "support/ai_provider/ai_provider_double.h"
#include "support/pg/backend_fixture.h"

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::platform {
class Workspace;
}
namespace vesk::test {
class PasteHelperClient;
class XKeyboard;
class XPointer;
} // namespace vesk::test

namespace vesk::e2e {

using test::AiProviderDouble;
using Endpoint = AiProviderDouble::Endpoint;
using Answer = AiProviderDouble::Answer;

// Provider ids of the routing document: a transcription chain of two and one formatter.
inline constexpr const char* kFirstStt = "stt_main";
inline constexpr const char* kSecondStt = "stt_backup";
inline constexpr const char* kFormatter = "fmt_main";

// The services one test binary shares.
class Services {
public:
    [[nodiscard]] static Services& shared();
    [[nodiscard]] AiProviderDouble& ai() { return *_ai; }
    [[nodiscard]] testing::BackendProcess& backend() { return testing::BackendEnvironment::shared().backend(); }
    [[nodiscard]] testing::PgCluster& cluster() { return testing::BackendEnvironment::shared().cluster(); }
    // The provider keys the backend hands out, to look for in logs.
    [[nodiscard]] const std::vector<std::string>& providerKeys() const { return _keys; }
    // Forgets earlier scripts and requests; both transcribers hear `heard`, the formatter makes
    // `formatted` of it.
    void answerEveryDictationWith(const char* heard, const char* formatted);

private:
    Services();
    std::unique_ptr<AiProviderDouble> _ai;
    std::vector<std::string> _keys;
};

// An account made as a user makes one: signed up, the mailed link followed, signed in. The
// store holds what the library wrote for the session, encrypted with VESK_STORAGE_KEY.
struct Account {
    std::string uid;
    std::string email;
    std::string password;
    std::map<std::string, std::string> store;
    // What must never reach a log.
    std::vector<std::string> secrets;
};
[[nodiscard]] Account signUpAndConfirm(const char* tag);
// The same on another service; without `confirmByMail` the service confirms sign-ups itself.
[[nodiscard]] Account signUpOn(const char* tag, const std::string& url, const std::string& anonKey, bool confirmByMail);

// A child process whose standard output and error are read as lines. A thread of its own reads
// them from one pipe and stamps each line as it arrives, whatever the test's thread is doing.
class Process {
public:
    Process(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The first line containing `text` at or after line `from`, waiting for it; -1 when it never came.
    int waitForLine(const QString& text, int from = 0, int boundMs = 30000);
    // The first line at or after `from` that contains one of the texts, and which; -1 when none came.
    std::pair<int, int> waitForAnyLine(const QStringList& texts, int from = 0, int boundMs = 30000);
    [[nodiscard]] int lineCount();
    [[nodiscard]] QString line(int index);
    // When the line was read: within a fraction of a millisecond of its writing.
    [[nodiscard]] std::chrono::steady_clock::time_point lineTime(int index) const;
    [[nodiscard]] QString output();
    [[nodiscard]] qint64 pid() const { return _process.processId(); }
    [[nodiscard]] bool isRunning() const { return _process.state() != QProcess::NotRunning; }
    // SIGTERM, then the exit code (-1 when it hung, -2 on a crash).
    int quit();
    // Waits for the program to end by itself: its exit code, -1 while it still runs, -2 on a crash.
    int waitForExit(int boundMs);

private:
    void readLines();
    // The lines from `from` on, as read so far.
    [[nodiscard]] QStringList linesFrom(int from) const;
    QProcess _process;
    // The pipe's reading end, and a pipe whose writing wakes the reader to stop.
    int _output = -1;
    int _stop[2] = {-1, -1};
    std::thread _reader;
    // Set once the reader has seen the pipe's end (every writer gone) or was stopped.
    std::atomic<bool> _drained{false};
    mutable std::mutex _mutex;
    QByteArray _pending;
    QStringList _lines;
    std::vector<std::chrono::steady_clock::time_point> _stamps;
};

// What a start of veskvoice finds: its store's values, and the service it talks to with its
// public key (empty: the shared one).
struct AppStart {
    std::map<std::string, std::string> store;
    std::string backendUrl;
    std::string backendKey;
    QString home;                       // empty: a fresh one
    std::map<QString, QString> env;     // added to the program's environment
    // Run instead of the program, as a login session starts an autostart entry's command: in
    // only the few variables such a session has (HOME, PATH without /usr/sbin, DISPLAY, the
    // runtime folder, the sound server…) and `env`. The store's key then lies where the program
    // looks without VESK_STORAGE_KEY.
    QStringList sessionCommand;
};

// The account's session, a finished setup and a finished voice intro (which would otherwise
// cover the screen first).
[[nodiscard]] AppStart signedInStart(const Account& account);

// One run of veskvoice for an account, in a home folder of its own.
class App {
public:
    // The account's session, a finished setup and a finished intro in the store.
    explicit App(const Account& account);
    explicit App(const AppStart& start);
    // A start without an account: in a fresh home folder (its store empty), or in `home` as an
    // earlier run left it. `env` is added to the program's environment.
    App(const QString& home, const std::map<QString, QString>& env);
    [[nodiscard]] Process& process() { return *_process; }
    [[nodiscard]] const QString& home() const { return _home; }
    struct HistoryRow {
        std::string id;
        std::string status;
        std::string text;
        std::string audioPath;
    };
    // The account's rows in the local database, oldest first.
    [[nodiscard]] std::vector<HistoryRow> historyRows(const std::string& uid) const;
    // Adds `count` completed dictations of the account, a minute apart, to the local database
    // the program made; best while it is not running. False when they could not be written.
    bool seedHistory(const std::string& uid, int count) const;
    // The local database, which the program makes once it first reads the history.
    [[nodiscard]] QString databasePath() const;
    // Quits the program (when it runs) and starts it again in the same home (itself, not a
    // session command).
    void restart();
    // Opens the files with the running program as a file manager does: a second start hands them
    // over and ends. False when it did not.
    bool openFiles(const QStringList& paths);
    // The store's value of a key, as the program wrote it; empty when missing.
    [[nodiscard]] QString storedValue(const char* key) const;

    // With the test-only probe loaded (VESK_E2E_PROBE_LIBRARY): where the one shown control of
    // that object, class or accessible name stands on screen once it has stopped moving.
    [[nodiscard]] std::optional<QRect> controlRect(const QString& name, int boundMs = 15000);
    // What a shown text control (or the first one inside the named control) holds.
    [[nodiscard]] QString controlText(const QString& name);
    // Whether a shown widget's text holds the words.
    [[nodiscard]] bool shows(const QString& words);
    // Whether the keyboard focus is in the named control.
    [[nodiscard]] bool hasFocus(const QString& name);
    // The key presses the program's windows were sent so far: "<count> <focus widget> <text>".
    [[nodiscard]] QString keyPresses();
    // Every text the kit's text widgets show now in the window the user is in, or (`apart`) in
    // the shown windows the user is not in: the pill's.
    [[nodiscard]] QStringList shownTexts(bool apart = false);

private:
    QTemporaryDir _root;
    QString _home;
    QProcessEnvironment _environment;
    std::unique_ptr<Process> _process;
    QString _probe;
};

// Waits until the condition holds, the program's output read meanwhile; false after `boundMs`
// or once the program has ended.
bool waitUntil(App& app, const std::function<bool()>& condition, int boundMs);

// Types the text key by key, as on a US keyboard.
void typeText(test::XKeyboard& keyboard, const QString& text);

// Waits until the program shows the dashboard and watches its dictation key; false when it did not.
bool waitForDashboard(Process& app);

// The paste tests' window (with a text field, or "blank" without), shown and in front.
[[nodiscard]] std::unique_ptr<test::PasteHelperClient> targetInFront(platform::Workspace& workspace, bool blank);

// Presses the dictation key until the program records: a key set moments ago ignores presses
// for a while. False, with the key released, when no recording started.
bool pressDictationKey(Process& app, test::XKeyboard& keyboard);
// The setup's permissions page: each card that still asks is allowed with a click; true once both
// say they are granted.
bool allowBothPermissions(App& app, test::XPointer& pointer);
void releaseDictationKey(test::XKeyboard& keyboard);

// A mapped window of a process: the window and its frame in root coordinates.
struct ProcessWindow {
    unsigned long window = 0;
    QRect frame;
};
// The pill's panel of a process on screen.
using PillPanel = ProcessWindow;
[[nodiscard]] std::optional<PillPanel> pillPanel(qint64 pid);
// The process's main window while it is mapped.
[[nodiscard]] std::optional<ProcessWindow> mainWindow(qint64 pid);
// Asks the window to close, as the window manager's close button does.
void closeWindow(const ProcessWindow& window);
// Where a user clicks the Retry of the failed dictation's card in that panel, as the pill lays it out.
[[nodiscard]] QPoint failureCardRetryPoint(const PillPanel& panel);
// Whether a click there reaches the panel: the drawn pill (its window's shape while it grows
// into a card) and its input region hold the point.
[[nodiscard]] bool pillPanelTakesClickAt(const PillPanel& panel, QPoint at);

// A spoken phrase made at test time (espeak-ng, 16 kHz mono WAV); its length in ms, 0 on failure.
qint64 speakInto(const QString& wavPath, const QString& words);

// The resident memory of a process in KiB; 0 when it cannot be read.
[[nodiscard]] qint64 residentKiB(qint64 pid);

} // namespace vesk::e2e
