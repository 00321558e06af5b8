// The real veskvoice on the desktop, walked from the keyboard by a new user from the sign-in
// screen through the setup to the dashboard: on each page, each dialog it opens (Tab to its
// control, Space), left open 2 s, then the main thread's CPU time over 5 s in percent of one core
// (goal: under 5 % while nothing moves in the dialog itself, whatever moves on the page beneath
// it: the sign-in carousel, the permissions page's demo, the key test's key, the speed page's
// figures). The help and phone-app dialogs open from the sidebar over every tab. The cells run in
// the order of the walk; a filter skips cells, not the walk.
// VESK_BENCH_LOG=1 prints the program's log at the end.
// Needs the services of scripts/services; a program, not a test.
#include "e2e/desktop_fixture.h"

#include "app/auth/auth_test_harness.h"
#include "support/audio/audio_fixture.h"
#include "support/desktop_bench_main.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"

namespace {

using namespace vesk::e2e;

constexpr const char* kPassword = "bench horse battery 7";

// The main thread's CPU time so far (user and system), in seconds; its thread id is the
// process's.
double mainThreadCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // After the command's closing parenthesis: state is field 3, utime and stime 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The stages of the walk, in its order.
enum class Stage { signIn, permissions, keyTest, firstPractice, secondPractice, speed, home, styleMatching, settings,
                   account, dictionary, snippets };

// The one program the walk goes through.
class Walk {
public:
    Walk() {
        AppStart start;
        start.store = {{"voice_intro_done", "true"}, {"intro_name", "Sam Lee"}, {"intro_language", "en"}};
        _app = std::make_unique<App>(start);
        _ok = shown(QStringLiteral("emailField"), 30000);
        if (!_ok) fail("the sign-in screen");
    }
    ~Walk() {
        if (qEnvironmentVariableIsSet("VESK_BENCH_LOG"))
            std::fputs(_app->process().output().toUtf8().constData(), stderr);
    }
    App& app() { return *_app; }
    [[nodiscard]] bool ok() const { return _ok; }
    [[nodiscard]] const QString& failure() const { return _failure; }

    // Goes on to `stage`; false when the walk cannot get there.
    bool reach(Stage stage) {
        while (_ok && _stage < stage) {
            _ok = next();
            if (_ok) _stage = Stage(int(_stage) + 1);
        }
        return _ok && _stage == stage;
    }

    void idle(int ms) { (void)_app->process().waitForLine(QStringLiteral("\x01never"), 0, ms); }
    bool shown(const QString& name, int boundMs = 20000) {
        return waitUntil(*_app, [&] { return _app->controlRect(name, 400).has_value(); }, boundMs);
    }
    // Tabs until the keyboard focus is in the named control, then presses `key` there.
    bool press(const QString& name, KeySym key = XK_space) {
        for (int i = 0; i < 45 && !_app->hasFocus(name); ++i) {
            _keyboard.tap(XK_Tab);
            idle(120);
        }
        if (!_app->hasFocus(name)) return fail("Tab never reaches " + name);
        _keyboard.tap(key);
        return true;
    }
    vesk::test::XKeyboard& keyboard() { return _keyboard; }

private:
    bool fail(const QString& what) {
        _failure = what;
        return false;
    }
    void typeInto(const QString& field, const QString& text) {
        for (int i = 0; i < 45 && !_app->hasFocus(field); ++i) {
            _keyboard.tap(XK_Tab);
            idle(120);
        }
        typeText(_keyboard, text);
        (void)waitUntil(*_app, [&] { return _app->controlText(field) == text; }, 5000);
    }
    // A practice round: started, a text put into its composer, and on to the next page.
    bool practise(bool dictate) {
        if (!press(QStringLiteral("Click here to start"))) return false;
        idle(700);
        for (int i = 0; i < 10 && !_app->hasFocus(QStringLiteral("practiceComposer")); ++i) {
            _keyboard.tap(XK_Tab);
            idle(120);
        }
        if (dictate) {
            QTemporaryDir scratch;
            const QString phrase = scratch.filePath(QStringLiteral("phrase.wav"));
            if (speakInto(phrase, QStringLiteral("planning on going to the gym later")) <= 1000)
                return fail("espeak-ng made no phrase");
            if (!pressDictationKey(_app->process(), _keyboard)) return fail("no recording started");
            const QString played = vesk::test::playIntoMicrophone(phrase);
            releaseDictationKey(_keyboard);
            if (!played.isEmpty()) return fail(played);
        } else {
            typeText(_keyboard, QStringLiteral("hello there"));
        }
        if (!waitUntil(
                *_app, [&] { return !_app->controlText(QStringLiteral("practiceComposer")).trimmed().isEmpty(); },
                30000))
            return fail("the practice's composer stayed empty");
        return press(QStringLiteral("Next"));
    }
    // From the current stage to the next.
    bool next() {
        switch (_stage) {
        case Stage::signIn: {
            const QString address = vesk::test::uniqueEmail("dialogs");
            typeInto(QStringLiteral("emailField"), address);
            if (!press(QStringLiteral("continueButton"))) return false;
            if (!shown(QStringLiteral("passwordField"))) return fail("the account step");
            if (_app->controlRect(QStringLiteral("nameField"), 1000))
                typeInto(QStringLiteral("nameField"), QStringLiteral("Sam Lee"));
            typeInto(QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
            _keyboard.tap(XK_Return);
            if (!shown(QStringLiteral("EmailVerificationContent"))) return fail("the verification step");
            std::optional<std::string> mail;
            if (!waitUntil(
                    *_app,
                    [&] { return (mail = Services::shared().backend().lastMailTo(address.toStdString())).has_value(); },
                    10000))
                return fail("no mail");
            (void)vesk::test::follow(vesk::testing::firstLink(*mail));
            if (!shown(QStringLiteral("setupPage0"))) return fail("the permissions page");
            // The desktop grants both; the page's demo plays from then on.
            return waitUntil(
                       *_app,
                       [&] {
                           return _app->shows(QStringLiteral("Microphone permission granted."))
                                  && _app->shows(QStringLiteral("Accessibility permission granted."));
                       },
                       15000)
                   || fail("the permissions were not granted");
        }
        case Stage::permissions:
            return (press(QStringLiteral("setupNext")) && shown(QStringLiteral("setupPage1"))) || fail("the key test");
        case Stage::keyTest:
            return (press(QStringLiteral("Yes")) && shown(QStringLiteral("setupPage2"))) || fail("the first practice");
        case Stage::firstPractice:
            return (practise(true) && shown(QStringLiteral("setupPage3"))) || fail("the second practice");
        case Stage::secondPractice:
            if (!practise(false) || !shown(QStringLiteral("setupPage4"))) return fail("the speed page");
            idle(1500); // its count-up ends
            return true;
        case Stage::speed:
            return (press(QStringLiteral("setupPage4/Continue")) && waitForDashboard(_app->process())) || fail("the dashboard");
        case Stage::home:
            return press(QStringLiteral("DashboardSidebar/Style Matching")) && shown(QStringLiteral("styleToggle"));
        case Stage::styleMatching:
            return press(QStringLiteral("DashboardSidebar/Settings")) && shown(QStringLiteral("languageButton"));
        case Stage::settings:
            return press(QStringLiteral("Account")) && shown(QStringLiteral("signOutButton"));
        case Stage::account:
            return press(QStringLiteral("DashboardSidebar/Dictionary")) && shown(QStringLiteral("dictionaryView/addButton"));
        case Stage::dictionary:
            return press(QStringLiteral("DashboardSidebar/Snippets")) && shown(QStringLiteral("snippetsView/addButton"));
        case Stage::snippets:
            return false;
        }
        return false;
    }

    vesk::test::XKeyboard _keyboard;
    std::unique_ptr<App> _app;
    Stage _stage = Stage::signIn;
    bool _ok = false;
    QString _failure;
};

std::unique_ptr<Walk>& walk() {
    static std::unique_ptr<Walk> one;
    return one;
}

// One cell: the walk brought to the page, the dialog opened there, left open, measured, closed.
void dialogOverPage(benchmark::State& state, Stage stage, const QString& opener) {
    if (!walk()) walk() = std::make_unique<Walk>();
    Walk& w = *walk();
    if (!w.reach(stage)) {
        state.SkipWithError(("the walk stopped: " + w.failure()).toStdString().c_str());
        return;
    }
    w.idle(1500); // the page's own entrance ends
    if (!w.press(opener) || !w.shown(QStringLiteral("veskDialog"), 5000)) {
        state.SkipWithError(("no dialog from " + opener).toStdString().c_str());
        return;
    }
    // A keyboard user goes round it once, as a reader reads it.
    for (int i = 0; i < 4; ++i) {
        w.keyboard().tap(XK_Tab);
        w.idle(300);
    }
    w.idle(2000);
    const qint64 pid = w.app().process().pid();
    double cpu = 0, shown = 0;
    for (auto _ : state) {
        const double before = mainThreadCpuSeconds(pid);
        w.idle(5000);
        cpu += mainThreadCpuSeconds(pid) - before;
        shown += 5;
    }
    state.counters["cpu_percent_of_core"] = 100 * cpu / shown;
    w.keyboard().tap(XK_Escape);
    w.idle(1000);
}

void registerCells() {
    struct Cell {
        const char* name;
        Stage stage;
        const char* opener;
    };
    const Cell cells[] = {
        {"help/over_sign_in", Stage::signIn, "HelpButton/GlassButton"},
        {"language/over_permissions", Stage::permissions, "SetupLanguagePill"},
        {"sign_out/over_permissions", Stage::permissions, "SetupBackButton"},
        {"language/over_key_test", Stage::keyTest, "SetupLanguagePill"},
        {"change_key/over_key_test", Stage::keyTest, "No, change key"},
        {"language/over_first_practice", Stage::firstPractice, "SetupLanguagePill"},
        {"language/over_second_practice", Stage::secondPractice, "SetupLanguagePill"},
        {"language/over_speed", Stage::speed, "SetupLanguagePill"},
        {"help/over_home", Stage::home, "DashboardSidebar/Help"},
        {"android_app/over_home", Stage::home, "Get Android App"},
        {"help/over_style_matching", Stage::styleMatching, "DashboardSidebar/Help"},
        {"help/over_settings", Stage::settings, "DashboardSidebar/Help"},
        {"language/over_settings", Stage::settings, "languageButton"},
        {"hotkeys/over_settings", Stage::settings, "changeBindingsButton"},
        {"sign_out/over_account", Stage::account, "signOutButton"},
        {"delete_account/over_account", Stage::account, "deleteAccountButton"},
        {"add_word/over_dictionary", Stage::dictionary, "dictionaryView/addButton"},
        {"help/over_dictionary", Stage::dictionary, "DashboardSidebar/Help"},
        {"add_snippet/over_snippets", Stage::snippets, "snippetsView/addButton"},
        {"help/over_snippets", Stage::snippets, "DashboardSidebar/Help"},
    };
    for (const Cell& cell : cells) {
        const Stage stage = cell.stage;
        const QString opener = QString::fromLatin1(cell.opener);
        benchmark::RegisterBenchmark((std::string("BM_DialogOverPage/") + cell.name).c_str(),
                                     [stage, opener](benchmark::State& state) { dialogOverPage(state, stage, opener); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    return vesk::bench::runDesktopBenchmarks(argc, argv, registerCells, [] { walk().reset(); });
}
