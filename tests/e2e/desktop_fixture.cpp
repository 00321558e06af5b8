/*
 * Runs the desktop host program against a real backend and scripted AI providers, and gives
 * end-to-end tests the means to press, click, read and wait on it. A test signs an account up in
 * its own process, takes the key-value store that this leaves behind, and hands it to an App,
 * which seeds a private home with it before starting the program. Process collects the program's
 * output on a reader thread, and the waits search those numbered lines while turning the Qt event
 * loop, because the provider double is served from the test process. What the log does not tell is
 * asked through the probe's socket or read from X windows, the store file and the history
 * database.
 */
#include "e2e/desktop_fixture.h"

#include "app/auth/auth_test_harness.h"
#include "app/database/app_database.h"
#include "app/repositories/auth_service.h"
#include "app/utils/local_storage.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/pill/pill_hud_view.h"
#include "host/pill/pill_layout.h"
#include "platform/key_value_store.h"
#include "platform/workspace.h"
#include "support/paste_helper_client.h"
#include "support/pg/http_client.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"
#include "support/x_pointer.h"
#include "support/x_window_properties.h"

#include <X11/extensions/shape.h>

namespace vesk::e2e {

namespace {

QString env(const char* name) { return qEnvironmentVariable(name); }

// Model and key name are derived from the id, so an id of `abc` gives `abc-model` and
// `abc_api_key`. The Services constructor builds the matching environment variable from the same
// id, so the two spellings have to change together.
nlohmann::ordered_json provider(const std::string& id, const char* role, const std::string& baseUrl) {
    return {{"id", id}, {"role", role}, {"base_url", baseUrl}, {"model", id + "-model"}, {"key_name", id + "_api_key"}};
}

} // namespace

// Built on the first call and shared by the tests of one process. Scripts and records on the
// provider double therefore carry over from one test to the next until answerEveryDictationWith()
// clears them.
Services& Services::shared() {
    static Services services;
    return services;
}

// The provider double has to exist first, because its base URLs go into the routing file, and the
// backend is started last, with that file and the keys in its options.
Services::Services() : _ai(std::make_unique<AiProviderDouble>()) {
    const nlohmann::ordered_json routing{{"version", 7},
                                         {"providers",
                                          {provider(kFirstStt, "transcription", _ai->baseUrl(kFirstStt)),
                                           provider(kSecondStt, "transcription", _ai->baseUrl(kSecondStt)),
                                           provider(kFormatter, "formatting", _ai->baseUrl(kFormatter))}},
                                         {"defaults",
                                          {{"default_transcription_provider_id", kFirstStt},
                                           {"transcription_fallback_ids", {kSecondStt}},
                                           {"default_formatting_provider_id", kFormatter},
                                           {"formatting_fallback_ids", nlohmann::ordered_json::array()}}}};
    // The process id in the name keeps test programs that run side by side from overwriting each
    // other's routing.
    const std::string file =
        QDir::tempPath().toStdString() + "/vesk-e2e-routing-" + std::to_string(::getpid()) + ".json";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the backend is started with its path.
    std::ofstream(file) << routing.dump(2);
    testing::BackendOptions options;
    options.args = {"--ai-routing", file, "--rate-limit", "100000", "--site-url", test::kSiteUrl};
    for (const char* id : {kFirstStt, kSecondStt, kFormatter}) {
        const std::string key = std::string("e2e-key-") + id + "-" + std::to_string(::getpid());
        // The variable is VESK_AI_KEY_ followed by the routing entry's key name in capitals:
        // `abc_api_key` becomes VESK_AI_KEY_ABC_API_KEY.
        options.env["VESK_AI_KEY_" + QString::fromLatin1(id).toUpper().toStdString() + "_API_KEY"] = key;
        _keys.push_back(key);
    }
    (void)testing::BackendEnvironment::shared(options);
    std::remove(file.c_str()); // read once at start
}

// Starts from an empty record, so what the double has recorded afterwards belongs to the
// dictations that follow. Both speech providers give the same text, which makes the result
// independent of whether the fallback was used.
void Services::answerEveryDictationWith(const char* heard, const char* formatted) {
    _ai->clearScripts();
    _ai->clearRecords();
    _ai->setDefault(kFirstStt, Endpoint::Transcriptions, Answer::transcript(heard));
    _ai->setDefault(kSecondStt, Endpoint::Transcriptions, Answer::transcript(heard));
    _ai->setDefault(kFormatter, Endpoint::ChatCompletions, Answer::completion(formatted));
}

Account signUpAndConfirm(const char* tag) {
    Services& services = Services::shared();
    return signUpOn(tag, services.backend().url(), services.backend().anonKey(), true);
}

// Works on process-wide singletons, SupabaseService and the NativeService messenger, so two
// sign-ups must not overlap. Failures are reported as test expectations and the function still
// returns, in which case the account may lack its uid, tokens or stored session.
Account signUpOn(const char* tag, const std::string& url, const std::string& anonKey, bool confirmByMail) {
    Account account;
    account.email = test::uniqueEmail(tag).toStdString();
    account.password = "e2e horse battery 7";

    // The library's own sign-up and sign-in, over a store that stands for the host's.
    engine::FakeScheduler scheduler;
    scheduler.setWallClockMs(QDateTime::currentMSecsSinceEpoch());
    // Two paired messengers play the two sides of the native channel: the library talks through
    // one, and the store double answers `native_storage` on the other. The session that the
    // library saves thus lands in `store.values`.
    engine::BinaryMessenger host{scheduler};
    engine::BinaryMessenger library{scheduler};
    host.pairWith(library);
    engine::MethodChannel storage{host, QStringLiteral("native_storage")};
    test::HostStoreDouble store;
    store.serve(storage);
    NativeService::setMessenger(&library);
    // Drops whatever an earlier sign-up left in the singleton before the new plugins and settings
    // go in.
    SupabaseService::instance().shutdown();
    SupabaseService::instance().setPlugins(std::make_shared<test::MemoryPreferences>(), nullptr);
    SupabaseSettings settings;
    settings.url = QString::fromStdString(url);
    settings.anonKey = QString::fromStdString(anonKey);
    settings.siteUrl = QString::fromLatin1(test::kSiteUrl);
    test::finish(SupabaseService::instance().initialize(settings));

    AuthService auth = SupabaseService::instance().authService();
    const QString email = QString::fromStdString(account.email);
    const QString password = QString::fromStdString(account.password);
    (void)test::finish(auth.createAccountWithEmail(QString::fromLatin1(tag), email, password));
    // Without mail confirmation there is no mail to look up: `mail` stays empty, the expectation
    // below holds and the link is not followed.
    const auto mail = confirmByMail ? Services::shared().backend().lastMailTo(account.email) : std::nullopt;
    EXPECT_TRUE(mail || !confirmByMail) << "no confirmation mail";
    if (mail) {
        const std::string link = testing::firstLink(*mail);
        const std::string landing = test::follow(link);
        // Collects the token-like values from the queries of both the mailed link and the address
        // it leads to. From `?token=abcdefgh12&type=signup` the first value is kept, and `signup`,
        // with six characters, falls under the limit of eight.
        for (const std::string& carrier : {link, landing}) {
            const auto q = carrier.find('?');
            if (q == std::string::npos) continue;
            for (const QString& pair : QString::fromStdString(carrier.substr(q + 1)).split(QLatin1Char('&'))) {
                // Takes everything after the first `=`, so a value that itself contains `=` stays
                // whole.
                const QString value = pair.section(QLatin1Char('='), 1);
                if (value.size() >= 8) account.secrets.push_back(value.toStdString());
            }
        }
    }
    const AuthResponse signedIn = test::finish(auth.signInWithEmail(email, password));
    EXPECT_TRUE(signedIn.session) << "the confirmed account signs in";
    if (signedIn.session) {
        account.uid = signedIn.session->user.id().toStdString();
        account.secrets.push_back(signedIn.session->accessToken.toStdString());
        account.secrets.push_back(signedIn.session->refreshToken.toStdString());
    }
    account.secrets.push_back(account.password);
    // The session is written through the store channel after the sign-in answers.
    EXPECT_TRUE(test::settleUntil([&] { return store.values.count(StorageKeys::refreshToken) > 0; }));
    // This copy is what a started program receives as its own store, so it has to be taken after
    // the refresh token has arrived.
    account.store = store.values;
    // The singletons outlive this call, but the messengers, scheduler and store are locals. The
    // library is shut down first and the messenger pointer withdrawn next, so nothing is left
    // pointing at destroyed objects.
    SupabaseService::instance().shutdown();
    NativeService::setMessenger(nullptr);
    return account;
}

Process::Process(const QString& program, const QStringList& args, const QProcessEnvironment& environment) {
    int pipe[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other programs the test starts. An inherited
    // write end would hold the pipe open and delay its end of file.
    if (pipe2(pipe, O_CLOEXEC) != 0 || pipe2(_stop, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for " << program.toStdString();
        return;
    }
    _output = pipe[0];
    _process.setProcessEnvironment(environment);
    // The child writes both streams into the pipe itself; QProcess reads nothing.
    _process.setProcessChannelMode(QProcess::ForwardedChannels);
    const int writeEnd = pipe[1];
    // Runs in the child between fork and exec. The copies made by dup2 do not carry the
    // close-on-exec flag, so standard output and error survive into the program while the original
    // descriptor closes.
    _process.setChildProcessModifier([writeEnd] {
        ::dup2(writeEnd, STDOUT_FILENO);
        ::dup2(writeEnd, STDERR_FILENO);
    });
    // The child has its own copies once start() returns, so the parent closes its write end
    // straight afterwards. If it stayed open here, the reader would not see end of file when the
    // program ends.
    _process.start(program, args);
    ::close(writeEnd);
    _reader = std::thread([this] { readLines(); });
}

// A program still running is killed rather than asked to end; a test that cares about an orderly
// exit calls quit() first.
Process::~Process() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(10000);
    }
    // A program the child started may still hold the pipe open: the reader is told to stop.
    if (_stop[1] >= 0) (void)!::write(_stop[1], "x", 1);
    // The reader uses the descriptors and members of this object, so it is joined before the
    // descriptors are closed.
    if (_reader.joinable()) _reader.join();
    for (const int fd : {_output, _stop[0], _stop[1]})
        if (fd >= 0) ::close(fd);
}

// Body of the reader thread. It splits the stream into lines and stamps them under the mutex;
// `_lines` and `_stamps` grow together, so one index fits both.
void Process::readLines() {
    // Sets `_drained` on whichever return is taken, which tells the waiting side that no further
    // line will come.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
    } done{_drained};
    char buffer[65536];
    pollfd fds[2] = {{_output, POLLIN, 0}, {_stop[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop signal is looked at before the output, so the thread ends even when some other
        // process keeps writing into the pipe. Bytes not yet read are then dropped.
        if (fds[1].revents != 0) return;
        const ssize_t n = ::read(_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // Taken once per read, so lines that arrive together share a stamp. It marks when the
        // output arrived, however late a test looks at it.
        const auto now = std::chrono::steady_clock::now();
        const std::lock_guard lock(_mutex);
        // Kept as bytes until a newline arrives, so a UTF-8 character split between two reads is
        // decoded whole. After `ab\ncd` the line `ab` is stored and `cd` waits for the rest.
        _pending.append(buffer, qsizetype(n));
        qsizetype nl;
        while ((nl = _pending.indexOf('\n')) >= 0) {
            _lines << QString::fromUtf8(_pending.left(nl));
            _stamps.push_back(now);
            _pending.remove(0, nl + 1);
        }
    }
}

// Returns a copy, so the caller searches it without holding the lock. A negative start counts as
// 0, and one past the end gives an empty list.
QStringList Process::linesFrom(int from) const {
    const std::lock_guard lock(_mutex);
    return from < _lines.size() ? _lines.mid(std::max(from, 0)) : QStringList();
}

// The index is not checked: pass one that a wait has returned, not its -1.
std::chrono::steady_clock::time_point Process::lineTime(int index) const {
    const std::lock_guard lock(_mutex);
    return _stamps[std::size_t(index)];
}

int Process::waitForLine(const QString& text, int from, int boundMs) {
    return waitForAnyLine({text}, from, boundMs).first;
}

// Returns the line's index and the index of the text it contains, or {-1, -1} when time runs out
// or the program has gone and its output is used up. The earliest line wins, and within one line
// the text listed first.
std::pair<int, int> Process::waitForAnyLine(const QStringList& texts, int from, int boundMs) {
    QElapsedTimer timer;
    timer.start();
    // An absolute line index: with `checked` at 10 and a match in the second fresh line, the
    // result is 11. Callers can pass it back as `from`, or use it for lineTime().
    int checked = std::max(from, 0);
    while (true) {
        const QStringList fresh = linesFrom(checked);
        for (int i = 0; i < fresh.size(); ++i)
            for (int t = 0; t < texts.size(); ++t)
                if (fresh[i].contains(texts[t])) return {checked + i, t};
        // Advances by what was copied, not by the present line count, so lines that arrived during
        // the search are looked at in the next round.
        checked += int(fresh.size());
        if (timer.elapsed() > boundMs) return {-1, -1};
        // Once the program has gone, what it wrote last may still be in the pipe.
        if (_process.state() == QProcess::NotRunning && _drained && linesFrom(checked).isEmpty()) return {-1, -1};
        // The provider double and the clipboard want the loop to turn as well; the lines are
        // stamped by the reader meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // A short pause that also lets QProcess notice the program's exit, on which the state
        // check above depends.
        _process.waitForFinished(1);
    }
}

int Process::lineCount() {
    const std::lock_guard lock(_mutex);
    return int(_lines.size());
}

QString Process::line(int index) {
    const std::lock_guard lock(_mutex);
    return index >= 0 && index < _lines.size() ? _lines[index] : QString();
}

// Includes the unfinished last line, which linesFrom() and the waits do not see until its newline
// arrives.
QString Process::output() {
    const std::lock_guard lock(_mutex);
    return _lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + QString::fromUtf8(_pending);
}

// Asks the program to end and returns its exit code, -1 if it is still running after 20 seconds,
// or -2 if a signal ended it.
int Process::quit() {
    if (_process.state() == QProcess::NotRunning) return _process.exitCode();
    _process.terminate();
    if (!_process.waitForFinished(20000)) return -1;
    // Its last lines, unless a program it started keeps the pipe open.
    QElapsedTimer drain;
    // The exit can be noticed before the reader has emptied the pipe, so up to two seconds are
    // allowed for the last lines to be stored.
    drain.start();
    while (!_drained && drain.elapsed() < 2000) QThread::msleep(1);
    if (_process.exitStatus() == QProcess::NormalExit) return _process.exitCode();
    // Qt keeps the signal that ended it as the exit code.
    std::fprintf(stderr, "%s ended by signal %d\n", qPrintable(_process.program()), _process.exitCode());
    return -2;
}

// For a program expected to end by itself, as nothing is sent to it. Returns the exit code, -1 if
// it still runs when the bound is reached, or -2 if it did not exit normally.
int Process::waitForExit(int boundMs) {
    QElapsedTimer timer;
    timer.start();
    while (_process.state() != QProcess::NotRunning && timer.elapsed() < boundMs) {
        // Whatever the test serves (the provider double) keeps turning meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        _process.waitForFinished(10);
    }
    if (_process.state() != QProcess::NotRunning) return -1;
    (void)output();
    return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -2;
}

// Changes a copy of the account's store, so one account can start several programs.
AppStart signedInStart(const Account& account) {
    AppStart start;
    start.store = account.store;
    start.store[StorageKeys::onboardingCompletedGlobal] = "true";
    start.store["voice_intro_done"] = "true";
    return start;
}

App::App(const Account& account) : App(signedInStart(account)) {}

// The order matters: folders first, then the seeded store, then the process, which must find its
// store in place when it starts.
App::App(const AppStart& start) {
    const QString root = _root.path();
    // A home given by the caller lies outside this object's temporary root, so a later App can be
    // started on the same data.
    _home = start.home.isEmpty() ? root + QStringLiteral("/home") : start.home;
    const QString runtime = root + QStringLiteral("/run");
    QDir().mkpath(_home);
    QDir().mkpath(runtime);
    // The XDG base directory rules require the runtime folder to be accessible to its owner alone.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    platform::KeyValueStore store(_home + QStringLiteral("/.config/VeskVoice/store.json"));
    for (const auto& [key, value] : start.store)
        EXPECT_TRUE(store.write(QString::fromStdString(key), QString::fromStdString(value)));

    Services& services = Services::shared();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // A platform plugin chosen for the test process must not reach the program, which is to open
    // real X11 windows.
    e.remove(QStringLiteral("QT_QPA_PLATFORM"));
    e.insert(QStringLiteral("VESK_PLATFORM"), QStringLiteral("x11"));
    e.insert(QStringLiteral("HOME"), _home);
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), _home + QStringLiteral("/.config"));
    e.insert(QStringLiteral("XDG_DATA_HOME"), _home + QStringLiteral("/.local/share"));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), _home + QStringLiteral("/.cache"));
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The sound server of scripts/services, which the new runtime folder no longer names.
    const QString pulseRuntime = env("XDG_RUNTIME_DIR");
    // An explicit server wins; otherwise the address is built from the test's own runtime folder,
    // so `/run/user/1000` gives `unix:/run/user/1000/pulse/native`.
    if (!env("PULSE_SERVER").isEmpty()) e.insert(QStringLiteral("PULSE_SERVER"), env("PULSE_SERVER"));
    else if (!pulseRuntime.isEmpty())
        e.insert(QStringLiteral("PULSE_SERVER"),
                 QStringLiteral("unix:") + pulseRuntime + QStringLiteral("/pulse/native"));
    // The PulseAudio client looks for its cookie under the home folder, which has just been moved,
    // so the path in the test user's real home is passed on.
    const QString cookie = QDir::homePath() + QStringLiteral("/.config/pulse/cookie");
    if (env("PULSE_COOKIE").isEmpty() && QFileInfo::exists(cookie)) e.insert(QStringLiteral("PULSE_COOKIE"), cookie);
    // The URL decides for both settings: a caller who names another backend has to supply its key
    // too, because the shared one is then not used.
    e.insert(QStringLiteral("VESK_BACKEND_URL"),
             QString::fromStdString(start.backendUrl.empty() ? services.backend().url() : start.backendUrl));
    e.insert(QStringLiteral("VESK_BACKEND_PUBLIC_KEY"),
             QString::fromStdString(start.backendUrl.empty() ? services.backend().anonKey() : start.backendKey));
    e.insert(QStringLiteral("VESK_SITE_URL"), QString::fromLatin1(test::kSiteUrl));
    e.insert(QStringLiteral("VESK_ANALYTICS_HOST"), QString());
    e.insert(QStringLiteral("VESK_UPDATE_FEED_URL"), QString());
    e.insert(QStringLiteral("VESK_APP_LIBRARY"), env("VESK_E2E_APP_LIBRARY"));
    e.insert(QStringLiteral("VESK_ASSET_DIR"), env("VESK_SOURCE_DIR") + QStringLiteral("/assets"));
    // The preloaded library answers the questions of controlRect(), shows() and the other queries
    // on this socket. Without it `_probe` stays empty and those queries get no answers.
    if (!env("VESK_E2E_PROBE_LIBRARY").isEmpty()) {
        _probe = root + QStringLiteral("/probe.sock");
        e.insert(QStringLiteral("LD_PRELOAD"), env("VESK_E2E_PROBE_LIBRARY"));
        e.insert(QStringLiteral("VESK_E2E_PROBE"), _probe);
    }
    // Applied last, so a test can override the settings made above. The result is kept for
    // restart() and openFiles(), which need the same home and runtime folder.
    for (const auto& [name, value] : start.env) e.insert(name, value);
    _environment = e;
    if (start.sessionCommand.isEmpty()) {
        _process = std::make_unique<Process>(env("VESK_E2E_HOST_BINARY"), QStringList{}, e);
        return;
    }
    // The session command starts from an emptied environment, so the storage key that the test
    // process holds in VESK_STORAGE_KEY is handed over as a file beside the store.
    const QString keyFile = _home + QStringLiteral("/.config/VeskVoice/storage.key");
    QFile key(keyFile);
    EXPECT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate) && key.write(qgetenv("VESK_STORAGE_KEY")) > 0);
    key.close();
    key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // With `-i`, env discards the environment it was given. The command sees just the assignments
    // listed here and those in `start.env`; the VESK_ settings made above do not reach it.
    QStringList session{QStringLiteral("-i")};
    const passwd* account = ::getpwuid(::geteuid());
    const QString user = account ? QString::fromLocal8Bit(account->pw_name) : env("USER");
    for (const QString& name :
         {QStringLiteral("DISPLAY"), QStringLiteral("PULSE_SERVER"), QStringLiteral("PULSE_COOKIE")})
        if (e.contains(name)) session << name + QLatin1Char('=') + e.value(name);
    session << QStringLiteral("HOME=") + _home << QStringLiteral("USER=") + user << QStringLiteral("LOGNAME=") + user
            << QStringLiteral("SHELL=/bin/sh") << QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin")
            << QStringLiteral("LANG=C.UTF-8") << QStringLiteral("XDG_RUNTIME_DIR=") + runtime
            << QStringLiteral("XDG_SESSION_TYPE=x11");
    for (const auto& [name, value] : start.env) session << name + QLatin1Char('=') + value;
    _process = std::make_unique<Process>(QStringLiteral("/usr/bin/env"), session + start.sessionCommand, e);
}

// Starts on a home that already has data. The empty store means nothing is seeded, so the values
// saved there stay as they are.
App::App(const QString& home, const std::map<QString, QString>& env) : App(AppStart{{}, {}, {}, home, env}) {}

// Follows from the XDG_DATA_HOME that the constructor sets, so the two have to change together.
QString App::databasePath() const {
    return _home + QStringLiteral("/.local/share/VeskVoice/veskvoice_transcriptions.sqlite");
}

// The new Process counts its lines from 0 again. Line indices and references to the old Process
// must not be used after this call.
void App::restart() {
    (void)_process->quit();
    _process = std::make_unique<Process>(env("VESK_E2E_HOST_BINARY"), QStringList{}, _environment);
}

// Starts the program a second time with file paths. True means that this second start ended by
// itself with code 0 and reported that it had handed the files over; one still running after 30
// seconds is killed.
bool App::openFiles(const QStringList& paths) {
    // The second start carries no probe: the probe's socket is the running program's.
    QProcessEnvironment e = _environment;
    e.remove(QStringLiteral("LD_PRELOAD"));
    e.remove(QStringLiteral("VESK_E2E_PROBE"));
    QProcess second;
    second.setProcessEnvironment(e);
    // The message is then found whichever of the two streams it was written to.
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(env("VESK_E2E_HOST_BINARY"), paths);
    if (!second.waitForFinished(30000)) {
        second.kill();
        second.waitForFinished(3000);
        return false;
    }
    const QByteArray said = second.readAll();
    return second.exitCode() == 0 && said.contains("Handed over to the running instance");
}

// Opens the file afresh on each call, so it sees what the program has saved so far. A missing key
// and an empty value look the same.
QString App::storedValue(const char* key) const {
    platform::KeyValueStore store(_home + QStringLiteral("/.config/VeskVoice/store.json"));
    return store.read(QString::fromLatin1(key)).value_or(QString());
}

namespace {

// One connection carries one request and one reply, both ended by a newline. A failed connection
// gives an empty string, so callers cannot tell it from an empty answer.
QString ask(const QString& socketPath, const QString& request) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(2000)) return {};
    socket.write(request.toUtf8() + '\n');
    socket.flush();
    QByteArray reply;
    while (!reply.endsWith('\n') && socket.waitForReadyRead(3000)) reply += socket.readAll();
    return QString::fromUtf8(reply).trimmed();
}

} // namespace

// Waits for a control to appear and come to rest. The probe answers `x y width height`, so `100
// 200 80 24` received twice in a row becomes that rectangle; at least two questions are needed,
// about 150 ms apart.
std::optional<QRect> App::controlRect(const QString& name, int boundMs) {
    QElapsedTimer timer;
    timer.start();
    QString last;
    while (timer.elapsed() < boundMs) {
        const QString reply = ask(_probe, QStringLiteral("rect ") + name);
        const QStringList parts = reply.split(QLatin1Char(' '));
        // Two equal answers a moment apart: the slide or fade that brought it has ended.
        if (parts.size() == 4 && reply == last)
            return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
        // An answer without four parts clears the memory, so the two equal answers have to be
        // consecutive. The wait that follows looks for a text no line is expected to hold: it is a
        // pause that keeps the event loop turning.
        last = parts.size() == 4 ? reply : QString();
        (void)_process->waitForLine(QStringLiteral("\x01never"), 0, 150);
    }
    return std::nullopt;
}

// A reply is a single line, so line breaks in the text travel as a backslash and an `n` and are
// restored here.
QString App::controlText(const QString& name) {
    QString text = ask(_probe, QStringLiteral("text ") + name);
    return text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

bool App::hasFocus(const QString& name) { return ask(_probe, QStringLiteral("focused ") + name) == QLatin1String("yes"); }

QString App::keyPresses() { return ask(_probe, QStringLiteral("keys")); }

QStringList App::shownTexts(bool apart) {
    QStringList texts = ask(_probe, apart ? QStringLiteral("texts apart") : QStringLiteral("texts"))
                            .split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    // Restored after the split at tabs, so a text of several lines remains one entry.
    for (QString& text : texts) text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return texts;
}

bool App::shows(const QString& words) { return ask(_probe, QStringLiteral("shows ") + words) == QLatin1String("yes"); }

// The condition is tried before the time is checked, so it runs at least once. It returns false
// early when the program has ended, since waiting on would not help.
bool waitUntil(App& app, const std::function<bool()>& condition, int boundMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > boundMs || !app.process().isRunning()) return false;
        (void)app.process().waitForLine(QStringLiteral("\x01never"), 0, 100);
    }
    return true;
}

void typeText(test::XKeyboard& keyboard, const QString& text) {
    // US positions of the shifted characters an address, a name or a password holds.
    static const std::map<QChar, KeySym> shifted{{QLatin1Char('@'), XK_2}, {QLatin1Char('_'), XK_minus},
                                                  {QLatin1Char('+'), XK_equal}, {QLatin1Char('!'), XK_1}};
    static const std::map<QChar, KeySym> plain{{QLatin1Char(' '), XK_space}, {QLatin1Char('.'), XK_period},
                                                {QLatin1Char('-'), XK_minus}, {QLatin1Char('='), XK_equal}};
    for (const QChar c : text) {
        KeySym sym = 0;
        bool shift = false;
        // Limited to ASCII because the key symbols from XK_a on follow the alphabet there: `G`
        // becomes XK_a + 6 with Shift.
        if (c.isLetter() && c.unicode() < 128) {
            sym = XK_a + (c.toLower().unicode() - 'a');
            shift = c.isUpper();
        } else if (c.isDigit()) {
            sym = XK_0 + (c.unicode() - '0');
        } else if (const auto s = shifted.find(c); s != shifted.end()) {
            sym = s->second;
            shift = true;
        } else if (const auto p = plain.find(c); p != plain.end()) {
            sym = p->second;
        } else {
            // An unsupported character fails the test, but the rest of the text is still typed.
            ADD_FAILURE() << "no key for " << int(c.unicode());
            continue;
        }
        // Shift is held for this one key, so it cannot affect the next character.
        if (shift) keyboard.press(XK_Shift_L);
        keyboard.tap(sym);
        if (shift) keyboard.release(XK_Shift_L);
    }
}

// Adds `count` completed rows for the user in one transaction: either they all appear or, after an
// error, none, with false as the result.
bool App::seedHistory(const std::string& uid, int count) const {
    const QString path = databasePath();
    try {
        // The library's own opening makes the file and its schema when no history was read yet.
        {
            // This connection is closed at the end of the block, before the one below opens the
            // same file. That one opens without permission to create, so the file has to exist by
            // then.
            AppDatabase database(AppDatabase::Options{[path] { return path; }, {}, {}});
            database.run<void>([](DatabaseConnection&) {}).waitForFinished();
        }
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        // The program may be using the same database; a lock it holds is waited on for up to five
        // seconds instead of failing at once.
        db.setBusyTimeout(5000);
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db, "INSERT INTO transcriptions (id, duration_seconds, transcribed_text, user_id, "
                                     "timestamp, audio_path, status) VALUES (?, ?, ?, ?, ?, NULL, 'completed')");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < count; ++i) {
            insert.bind(1, "seeded-" + uid + "-" + std::to_string(i));
            // Durations run from 4 to 23 seconds and repeat every 20 rows. Row 25 gets 4 + 5 = 9
            // seconds and is dated 26 minutes back, so row 0 is the newest.
            insert.bind(2, 4 + i % 20);
            insert.bind(3, "Seeded dictation number " + std::to_string(i) + " of the history, a sentence or two long.");
            insert.bind(4, uid);
            insert.bind(5, static_cast<int64_t>(now - 60LL * (i + 1)));
            insert.exec();
            // SQLite refuses new values on a statement that has been stepped and not reset.
            insert.reset();
        }
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seeding the history: %s\n", e.what());
        return false;
    }
}

// Gives the user's rows oldest first, with an empty string for a missing audio path. No database
// yet means no rows; an error while reading fails the test and returns the rows read up to then.
std::vector<App::HistoryRow> App::historyRows(const std::string& uid) const {
    std::vector<HistoryRow> rows;
    const QString path = databasePath();
    if (!QFileInfo::exists(path)) return rows;
    try {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(5000);
        SQLite::Statement q(db, "SELECT id, status, transcribed_text, IFNULL(audio_path, '') FROM transcriptions "
                                "WHERE user_id = ? ORDER BY timestamp, id");
        q.bind(1, uid);
        while (q.executeStep())
            rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                            q.getColumn(3).getString()});
    } catch (const std::exception& e) {
        ADD_FAILURE() << "history: " << e.what();
    }
    return rows;
}

// Makes a spoken recording with espeak-ng and sox and returns its length in milliseconds, or 0 if
// a tool fails. The length includes the 400 ms of added silence.
qint64 speakInto(const QString& wavPath, const QString& words) {
    const QString raw = wavPath + QStringLiteral(".raw.wav");
    if (QProcess::execute(QStringLiteral("espeak-ng"),
                          {QStringLiteral("-s"), QStringLiteral("150"), QStringLiteral("-w"), raw, words})
        != 0)
        return 0;
    // 16 kHz mono with a little silence either side, as a speaker leaves it.
    const int sox =
        QProcess::execute(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QStringLiteral("16000"),
                                                  QStringLiteral("-c"), QStringLiteral("1"), wavPath,
                                                  QStringLiteral("pad"), QStringLiteral("0.2"), QStringLiteral("0.2")});
    // Removed before the result of sox is checked, so a failed conversion leaves no raw file
    // behind.
    QFile::remove(raw);
    if (sox != 0) return 0;
    QProcess info;
    info.start(QStringLiteral("soxi"), {QStringLiteral("-D"), wavPath});
    if (!info.waitForFinished(10000)) return 0;
    // soxi prints seconds, so `2.35` becomes 2350.
    return qint64(QString::fromLatin1(info.readAllStandardOutput()).trimmed().toDouble() * 1000.0);
}

} // namespace vesk::e2e

namespace vesk::e2e {

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    // The line reads like `VmRSS:   123456 kB`: six characters are cut off, the padding is trimmed
    // and the first word gives 123456. A process that has gone gives 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace vesk::e2e

namespace vesk::e2e {

// Both lines are needed: one shows that the dictation key is set to the right Ctrl, which
// pressDictationKey() presses, the other that the program has begun to listen for it.
bool waitForDashboard(Process& app) {
    return app.waitForLine(QStringLiteral("DashboardView: Syncing hotkeys → Dictation: ctrl_right")) >= 0
           && app.waitForLine(QStringLiteral("[ModifierKeyPlugin] ✅ Started listening")) >= 0;
}

// Starts a helper with a window of its own and brings it to the front, as the place for pasted
// text. Returns null if the helper does not report ready or another program's window ends up in
// front.
std::unique_ptr<test::PasteHelperClient> targetInFront(platform::Workspace& workspace, bool blank) {
    QStringList args{QStringLiteral("window"), QStringLiteral("e2etarget"), QStringLiteral("E2eTarget")};
    if (blank) args << QStringLiteral("blank");
    auto target = std::make_unique<test::PasteHelperClient>(QStringLiteral(VESK_PASTE_HELPER), args);
    const auto ready = target->line(QStringLiteral("ready "));
    if (!ready) return nullptr;
    const auto front = test::activateClientWindow(workspace, target->pid(), ready->toULongLong());
    // Asking for activation is not enough, as the window manager may refuse it; the window
    // actually in front has to belong to the helper.
    if (front.processId != target->pid()) return nullptr;
    return target;
}

bool allowBothPermissions(App& app, test::XPointer& pointer) {
    const auto granted = [&] {
        return app.shows(QStringLiteral("Microphone permission granted."))
               && app.shows(QStringLiteral("Accessibility permission granted."));
    };
    for (const char* card : {"microphoneCard", "accessibilityCard"}) {
        const QString allow = QString::fromLatin1(card) + QStringLiteral("/Allow");
        // Checked again before each card, since a permission may already have been granted. A card
        // whose button does not appear within 1.5 seconds is passed over, and the final wait
        // decides.
        if (granted()) break;
        if (const auto rect = app.controlRect(allow, 1500)) pointer.click(rect->center());
    }
    return waitUntil(app, granted, 15000);
}

// Presses the right Ctrl until the program accepts it as a start, for up to 15 seconds of
// attempts. Once the start line has come the key stays down, whether recording then begins or
// fails, so the caller ends the press with releaseDictationKey().
bool pressDictationKey(Process& app, test::XKeyboard& keyboard) {
    const int from = app.lineCount();
    // The cooldown is a time: a fast machine gets through many attempts before it ends.
    QElapsedTimer trying;
    trying.start();
    while (trying.elapsed() < 15000) {
        // Taken for each attempt, so the cooldown line of an earlier press is not mistaken for the
        // answer to this one. The recording result is searched from `from` instead, as its line
        // may come before the start line.
        const int before = app.lineCount();
        keyboard.press(XK_Control_R);
        const auto [line, which] =
            app.waitForAnyLine({QStringLiteral(">> HOTKEY START"),
                                QStringLiteral("HotKeyController: Ignoring event during cooldown")},
                               before);
        if (line < 0) break;
        if (which == 0)
            return app.waitForAnyLine({QStringLiteral("🎙️ Native: Started recording"),
                                       QStringLiteral("Native recording error")},
                                      from)
                       .second
                   == 0;
        // The press fell into the cooldown. The program must have logged the release before the
        // next press, so that it counts as a new one.
        keyboard.release(XK_Control_R);
        (void)app.waitForLine(QStringLiteral("HotKeyController: Native modifier key UP"), before);
    }
    keyboard.release(XK_Control_R);
    return false;
}

namespace {

// The process's mapped windows, top-level or framed by the window manager, with their frames
// in root coordinates.
std::vector<ProcessWindow> processWindows(qint64 pid) {
    Display* display = test::qtDisplay();
    const auto children = [display](Window parent) {
        Window root = 0, up = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        // Xlib allocates the list, so it is copied out and freed here, even when it is not used.
        if (XQueryTree(display, parent, &root, &up, &list, &count) && list) out.assign(list, list + count);
        if (list) XFree(list);
        return out;
    };
    std::vector<ProcessWindow> found;
    // Two levels are enough for both cases: a window directly under the root, and one that the
    // window manager has placed inside a frame.
    for (const Window top : children(DefaultRootWindow(display))) {
        std::vector<Window> candidates{top};
        for (const Window child : children(top)) candidates.push_back(child);
        for (const Window window : candidates) {
            const QList<unsigned long> owner = test::windowProperty(window, "_NET_WM_PID");
            if (owner.isEmpty() || qint64(owner.first()) != pid) continue;
            // A window counts as viewable when it and its ancestors are mapped, so minimised or
            // hidden ones drop out.
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
            int x = 0, y = 0;
            Window child = 0;
            // The position in the attributes is relative to the parent, which may be a frame. A
            // frame at (100, 80) with the window at (4, 24) inside it gives (104, 104) on the
            // root.
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            found.push_back({window, QRect(x, y, attributes.width, attributes.height)});
        }
    }
    return found;
}

} // namespace

std::optional<PillPanel> pillPanel(qint64 pid) {
    // The panel is the process's mapped window of the panel's size.
    for (const ProcessWindow& w : processWindows(pid))
        if (w.frame.size() == host::DictationOverlayController::panelSize) return w;
    return std::nullopt;
}

std::optional<ProcessWindow> mainWindow(qint64 pid) {
    // The document window is the process's largest mapped window.
    std::optional<ProcessWindow> largest;
    for (const ProcessWindow& w : processWindows(pid))
        if (!largest || qint64(w.frame.width()) * w.frame.height()
                            > qint64(largest->frame.width()) * largest->frame.height())
            largest = w;
    // With the document window closed, the pill panel can be the largest one left, and it must not
    // be taken for the main window.
    if (largest && largest->frame.size() == host::DictationOverlayController::panelSize) return std::nullopt;
    return largest;
}

void closeWindow(const ProcessWindow& window) {
    // What a window manager's close button sends.
    Display* display = test::qtDisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.window;
    event.xclient.message_type = test::xAtom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(test::xAtom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window. The flush is needed because the request would otherwise wait in Xlib's buffer.
    XSendEvent(display, window.window, False, NoEventMask, &event);
    XFlush(display);
}

// Finds the button by laying out the same card with the host's own layout code. The texts affect
// the card's size, so they have to match what the program shows. Without a Retry button the result
// is the panel's centre.
QPoint failureCardRetryPoint(const PillPanel& pill) {
    const QRect& panel = pill.frame;
    // The card stands centred on the panel's width, its bottom `surfaceLift` above the panel's.
    host::PillScene scene;
    scene.phase = host::PillPhase::Notice;
    scene.state.notice.kind = host::NoticeKind::Error;
    scene.state.notice.style = host::NoticeStyle::Standard;
    scene.state.notice.title = QStringLiteral("Dictation failed");
    scene.state.notice.message = QStringLiteral("Transcript failed to load. You can always recover it from History.");
    scene.state.notice.actionLabel = QStringLiteral("Retry");
    scene.state.notice.secondaryActionLabel = QStringLiteral("History");
    const host::PillContent card = host::PillLayout::layout(scene);
    const host::PillItem* retry = card.button(host::PillControl::Action);
    if (!retry) return panel.center();
    // In a 400 by 300 panel, a card of 320 by 80 lifted by 20 would start at (40, 200). The
    // button's centre and the panel's root position are then added.
    const QPointF cardTopLeft(panel.width() / 2.0 - card.size.width() / 2,
                              panel.height() - host::PillHUDView::surfaceLift - card.size.height());
    return panel.topLeft() + (cardTopLeft + retry->rect.center()).toPoint();
}

// Takes a root position and turns it into one within the panel: (640, 730) on a panel at (600,
// 700) is (40, 30). The X server gives a window a click just where both its bounding and its input
// shape hold the point.
bool pillPanelTakesClickAt(const PillPanel& panel, QPoint at) {
    Display* display = test::qtDisplay();
    const QPoint local = at - panel.frame.topLeft();
    const auto holds = [&](int kind) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, panel.window, kind, &count, &ordering);
        bool inside = false;
        for (int i = 0; i < count && !inside; ++i)
            inside = QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).contains(local);
        if (rects) XFree(rects);
        return inside;
    };
    XSync(display, False);
    return holds(ShapeBounding) && holds(ShapeInput);
}

// Counterpart of pressDictationKey(), which leaves the key held down.
void releaseDictationKey(test::XKeyboard& keyboard) { keyboard.release(XK_Control_R); }

} // namespace vesk::e2e
