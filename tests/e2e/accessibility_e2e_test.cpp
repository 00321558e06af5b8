// The program as a screen-reader and keyboard user meets it: the real veskvoice on the desktop,
// a private session bus with the accessibility bus on it, the tree read with Debian's pyatspi.
// Each screen of the table is reached as a user reaches it; on each, every interactive object
// must have a name, a fitting role and an action, every shown text must reach the tree, and Tab
// must go round every control once in reading order. Return on a focused button and a toast's
// announcement are checked where they happen.
#include "e2e/desktop_fixture.h"

#include "app/auth/auth_test_harness.h"
#include "app/utils/local_storage.h"
#include "support/audio/audio_fixture.h"
#include "support/qt_print.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <set>

// Last: Xlib's macros clash with the names above.
#include "support/x_keyboard.h"
#include "support/x_pointer.h"

namespace vesk::e2e {
namespace {

constexpr const char* kPassword = "reader horse battery 7";

// A session bus of our own with the accessibility bus launcher on it; everything started after
// it (the program, the walker) talks to it.
class AccessibilityBus {
public:
    AccessibilityBus() {
        _bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!_bus.waitForStarted(5000) || !_bus.waitForReadyRead(5000)) return;
        _address = QString::fromUtf8(_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
        _launcher.setProcessChannelMode(QProcess::MergedChannels);
        _launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                     QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                     QStringLiteral("org.a11y.Bus.GetAddress")});
            ask.waitForFinished(3000);
            if (ask.exitCode() == 0 && ask.readAllStandardOutput().contains("unix:")) {
                _ready = true;
                return;
            }
            QThread::msleep(100);
        }
    }
    ~AccessibilityBus() {
        for (QProcess* p : {&_launcher, &_bus}) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
        }
    }
    [[nodiscard]] bool ready() const { return _ready; }

private:
    QProcess _bus;
    QProcess _launcher;
    QString _address;
    bool _ready = false;
};

// One object of the tree as the walker read it.
struct Node {
    QString path;
    QString role;
    QString name;
    QString description;
    QString text;
    QStringList states;
    QStringList actions;
    QRect box;
    [[nodiscard]] bool is(const char* state) const { return states.contains(QLatin1String(state)); }
};

Node nodeOf(const QJsonObject& o) {
    Node n;
    n.path = QString::fromUtf8(QJsonDocument(o.value(QLatin1String("path")).toArray()).toJson(QJsonDocument::Compact));
    n.role = o.value(QLatin1String("role")).toString();
    n.name = o.value(QLatin1String("name")).toString();
    n.description = o.value(QLatin1String("description")).toString();
    n.text = o.value(QLatin1String("text")).toString();
    for (const auto v : o.value(QLatin1String("states")).toArray()) n.states << v.toString();
    for (const auto v : o.value(QLatin1String("actions")).toArray()) n.actions << v.toString();
    const QJsonArray b = o.value(QLatin1String("box")).toArray();
    if (b.size() == 4) n.box = QRect(b[0].toInt(), b[1].toInt(), b[2].toInt(), b[3].toInt());
    return n;
}

// The pyatspi walker, one request at a time.
class Walker {
public:
    explicit Walker(qint64 pid) {
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/tests/e2e/atspi_walk.py"),
                        QString::number(pid)});
        _ready = _process.waitForStarted(5000) && line(10000) == "ready";
    }
    ~Walker() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) _process.kill();
    }
    [[nodiscard]] bool ready() const { return _ready; }

    QJsonValue ask(const QByteArray& request) {
        _process.write(request + '\n');
        const QByteArray reply = line(30000);
        return QJsonDocument::fromJson("[" + reply + "]").array().at(0);
    }
    std::vector<Node> walk() {
        std::vector<Node> nodes;
        for (const auto v : ask("walk").toArray()) nodes.push_back(nodeOf(v.toObject()));
        return nodes;
    }
    std::optional<Node> focus() {
        const QJsonValue v = ask("focus");
        return v.isObject() && !v.toObject().contains(QLatin1String("error")) ? std::optional<Node>(nodeOf(v.toObject()))
                                                                               : std::nullopt;
    }
    QStringList heard() {
        QStringList names;
        for (const auto v : ask("heard").toArray()) names << v.toObject().value(QLatin1String("name")).toString();
        return names;
    }

private:
    QByteArray line(int boundMs) {
        QElapsedTimer timer;
        timer.start();
        while (!_process.canReadLine() && timer.elapsed() < boundMs) _process.waitForReadyRead(200);
        return _process.readLine().trimmed();
    }
    QProcess _process;
    bool _ready = false;
};

// Roles a user operates; everything else that takes the focus or offers an action is misnamed.
const std::set<QString>& operableRoles() {
    static const std::set<QString> roles{
        QStringLiteral("push button"), QStringLiteral("toggle button"), QStringLiteral("check box"),
        QStringLiteral("radio button"), QStringLiteral("text"),         QStringLiteral("password text"),
        QStringLiteral("entry"),        QStringLiteral("combo box"),    QStringLiteral("list item"),
        QStringLiteral("menu item"),    QStringLiteral("link"),         QStringLiteral("page tab"),
        QStringLiteral("slider"),       QStringLiteral("spin button"),  QStringLiteral("switch")};
    return roles;
}

// A disabled control is read, dimmed, but is no stop (the e-mail shown on the password step).
bool interactive(const Node& n) {
    // Scroll bars follow the focus; no keyboard user stops at them.
    if (!n.is("enabled") || n.role == QLatin1String("scroll bar")) return false;
    if (n.is("focusable")) return true;
    for (const QString& a : n.actions)
        if (a != QLatin1String("SetFocus")) return true;
    return false;
}

// A name that says nothing of what the control does.
bool unnamed(const Node& n) { return n.name.trimmed().isEmpty() || n.name == QLatin1String("Toggle"); }

// What one screen holds for a reader, and where Tab goes on it.
struct Findings {
    int interactive = 0;
    int unnamed = 0;
    int wrongRole = 0;
    int unreachable = 0;
    int emptyStops = 0;
    int textsMissing = 0;
    int outOfOrder = 0;
    bool focusOnArrival = true;
    QStringList notes;
};

// The path of an object's parent, as the walker writes paths ("[0,3,1]").
QString parentOf(const QString& path) {
    const int comma = path.lastIndexOf(QLatin1Char(','));
    return comma < 0 ? QString() : path.left(comma) + QLatin1Char(']');
}

// Whether a reader meets `b` after `a`: further right on the same line, on a later one, or in a
// column to the right (the page after the sidebar).
bool readsAfter(const QRect& a, const QRect& b) {
    const bool sameLine = a.top() < b.bottom() && b.top() < a.bottom();
    if (sameLine) return b.left() >= a.left();
    return b.center().y() > a.center().y() || b.left() >= a.right();
}

QString boxOf(const Node& n) {
    return QStringLiteral("%1,%2 %3x%4").arg(n.box.x()).arg(n.box.y()).arg(n.box.width()).arg(n.box.height());
}

class ReaderAndKeyboard : public ::testing::Test {
protected:
    static inline std::unique_ptr<AccessibilityBus> bus;
    static inline std::vector<std::pair<QString, Findings>> table;
    test::XKeyboard keyboard;
    test::XPointer pointer;

    static void SetUpTestSuite() {
        (void)Services::shared();
        bus = std::make_unique<AccessibilityBus>();
    }
    static void TearDownTestSuite() {
        std::cout << "\nscreen | interactive | unnamed | wrong role | unreachable | empty stops | texts missing | out of "
                     "order | focus on arrival\n";
        for (const auto& [screen, f] : table)
            std::cout << screen.toStdString() << " | " << f.interactive << " | " << f.unnamed << " | " << f.wrongRole
                      << " | " << f.unreachable << " | " << f.emptyStops << " | " << f.textsMissing << " | "
                      << f.outOfOrder << " | " << (f.focusOnArrival ? "yes" : "no") << "\n";
        bus.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(bus && bus->ready()) << "dbus-daemon and at-spi-bus-launcher start";
        ASSERT_TRUE(keyboard.display());
    }

    static std::map<QString, QString> readerEnv() {
        return {{QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")},
                {QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1")}};
    }

    static bool until(App& app, const std::function<bool()>& condition, int boundMs) {
        return waitUntil(app, condition, boundMs);
    }
    // A start of the account's, setup and intro done: on the dashboard, read by a screen reader.
    static AppStart dashboardStart(const Account& account) {
        AppStart start;
        start.store = account.store;
        start.store["voice_intro_done"] = "true";
        start.store[StorageKeys::onboardingCompletedGlobal] = "true";
        start.env = readerEnv();
        return start;
    }
    // A start after the intro, on the sign-in screen, read by a screen reader, with the walker.
    static AppStart signInStart() {
        AppStart start;
        start.store = {{"voice_intro_done", "true"}, {"intro_name", "Sam Lee"}, {"intro_language", "en"}};
        start.env = readerEnv();
        return start;
    }
    void idle(App& app, int ms) { (void)app.process().waitForLine(QStringLiteral("\x01never"), 0, ms); }
    bool shown(App& app, const QString& name, int boundMs = 20000) {
        return until(app, [&] { return app.controlRect(name, 400).has_value(); }, boundMs);
    }
    bool click(App& app, const QString& name) {
        const auto rect = app.controlRect(name);
        if (!rect) {
            ADD_FAILURE() << "no shown control " << name.toStdString();
            return false;
        }
        pointer.click(rect->center());
        return true;
    }
    // A dialog opened by `opener`, read, and closed with Escape: the focus comes back to the
    // control named `focusBack` (when one is given).
    void walkDialog(App& app, Walker& walker, const QString& opener, const QString& screen, const QString& focusBack) {
        ASSERT_TRUE(click(app, opener));
        ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
        inspect(app, walker, screen, true);
        keyboard.tap(XK_Escape);
        if (!focusBack.isEmpty())
            EXPECT_TRUE(until(app, [&] { return app.hasFocus(focusBack); }, 5000))
                << "the focus is back on " << focusBack.toStdString();
        idle(app, 500);
    }
    void typeInto(App& app, const QString& field, const QString& text) {
        if (!click(app, field)) return;
        (void)until(app, [&] { return app.hasFocus(field); }, 5000);
        typeText(keyboard, text);
        (void)until(app, [&] { return app.controlText(field) == text; }, 5000);
    }

    // Whether a shown object of the tree reads these words.
    static bool treeReads(Walker& walker, const QString& words) {
        for (const Node& n : walker.walk())
            if (n.name.simplified().contains(words) || n.text.simplified().contains(words)
                || n.description.simplified().contains(words))
                return true;
        return false;
    }
    // The focused object once it has one of these roles.
    std::optional<Node> focusedAs(App& app, Walker& walker, const QStringList& roles, int boundMs) {
        std::optional<Node> got;
        (void)until(
            app,
            [&] {
                got = walker.focus();
                return got && roles.contains(got->role);
            },
            boundMs);
        return got && roles.contains(got->role) ? got : std::nullopt;
    }

    // Tabs until the control of that name has the focus; false when a round never meets it.
    bool tabTo(App& app, Walker& walker, const QString& name, int tabs = 40) {
        for (int i = 0; i < tabs; ++i) {
            const auto now = walker.focus();
            if (now && now->name == name) return true;
            keyboard.tap(XK_Tab);
            idle(app, 120);
        }
        return false;
    }

    // Reads the screen as it stands and goes round it with Tab; adds its row to the table and
    // expects it clean.
    // On `arrival` at a new screen or step, the focus must already stand on one of its controls.
    // A menu is left by Tab, which closes it: `tabRound` false reads it without going round. With
    // `arrowLists`, a list's items are chosen by the arrows in a field beside it, which the
    // caller proves.
    Findings inspect(App& app, Walker& walker, const QString& screen, bool arrival, bool tabRound = true,
                     bool arrowLists = false) {
        idle(app, 700); // transitions end
        Findings f;
        if (arrival) {
            const auto first = walker.focus();
            f.focusOnArrival = first && interactive(*first) && !unnamed(*first);
            if (!f.focusOnArrival) f.notes << QStringLiteral("no control has the focus on arrival");
        }
        const std::vector<Node> nodes = walker.walk();
        // Under an open dialog the page behind it is out of reach by design: the dialog is the
        // screen.
        QString scope;
        for (const Node& n : nodes)
            if (n.role == QLatin1String("dialog") || n.role == QLatin1String("popup menu")
                || n.role == QLatin1String("menu"))
                scope = n.path.chopped(1) + QLatin1Char(',');
        std::vector<const Node*> controls;
        for (const Node& n : nodes) {
            if (!scope.isEmpty() && !n.path.startsWith(scope)) continue;
            if (n.role == QLatin1String("frame") || n.role == QLatin1String("window")) {
                if (unnamed(n)) f.notes << QStringLiteral("a nameless window");
                continue;
            }
            if (!interactive(n)) continue;
            controls.push_back(&n);
            ++f.interactive;
            if (unnamed(n)) {
                ++f.unnamed;
                f.notes << QStringLiteral("unnamed %1 %2").arg(n.role, n.path);
            }
            const bool typed = n.role.contains(QLatin1String("text")) || n.role == QLatin1String("entry");
            if (!operableRoles().count(n.role)) {
                ++f.wrongRole;
                f.notes << QStringLiteral("%1 \"%2\" is a %3").arg(n.path, n.name, n.role);
            } else if (!typed && std::none_of(n.actions.begin(), n.actions.end(),
                                              [](const QString& a) { return a != QLatin1String("SetFocus"); })) {
                ++f.wrongRole;
                f.notes << QStringLiteral("%1 \"%2\" has no action").arg(n.role, n.name);
            }
        }
        // Every shown text reaches the tree.
        for (const QString& text : app.shownTexts()) {
            const QString words = text.simplified();
            if (words.isEmpty()) continue;
            bool found = false;
            for (const Node& n : nodes)
                if (n.name.simplified().contains(words) || n.text.simplified().contains(words)
                    || n.description.simplified().contains(words))
                    found = true;
            if (!found) {
                ++f.textsMissing;
                if (f.textsMissing <= 8) f.notes << QStringLiteral("text not in the tree: \"%1\"").arg(words);
            }
        }
        // Tab goes round: each stop once, then back to the first.
        std::vector<Node> stops;
        std::set<QString> seen;
        const size_t limit = tabRound ? controls.size() + 6 : 0;
        if (!tabRound)
            if (const auto now = walker.focus()) {
                seen.insert(now->path);
                stops.push_back(*now);
            }
        for (size_t i = 0; i < limit; ++i) {
            keyboard.tap(XK_Tab);
            idle(app, 120);
            const auto now = walker.focus();
            if (!now) continue;
            if (seen.count(now->path)) break;
            seen.insert(now->path);
            stops.push_back(*now);
        }
        for (const Node& s : stops)
            if (!interactive(s) || unnamed(s)) {
                ++f.emptyStops;
                f.notes << QStringLiteral("empty stop %1 %2").arg(s.role, s.path);
            }
        // Items of a list, menu or radio group are reached with the arrows once Tab is in the group.
        std::set<QString> groups;
        for (const Node& s : stops) groups.insert(parentOf(s.path));
        for (const Node* c : controls) {
            if (seen.count(c->path)) continue;
            const bool item = c->role == QLatin1String("list item") || c->role == QLatin1String("menu item")
                              || c->role == QLatin1String("radio button");
            if (item && (groups.count(parentOf(c->path)) || (arrowLists && c->role == QLatin1String("list item"))))
                continue;
            ++f.unreachable;
            f.notes << QStringLiteral("unreachable %1 \"%2\"").arg(c->role, c->name);
        }
        // Reading order: Tab starts wherever the focus stood, so the round wraps back to the top
        // once.
        int backwards = 0;
        QStringList order;
        for (size_t i = 0; i < stops.size(); ++i) {
            order << QStringLiteral("%1 (%2)").arg(stops[i].name, boxOf(stops[i]));
            if (i > 0 && !readsAfter(stops[i - 1].box, stops[i].box)) {
                ++backwards;
                f.notes << QStringLiteral("\"%1\" before \"%2\"").arg(stops[i - 1].name, stops[i].name);
            }
        }
        f.outOfOrder = std::max(0, backwards - 1);
        if (f.outOfOrder > 0) f.notes << QStringLiteral("Tab goes: ") + order.join(QStringLiteral(" → "));
        table.emplace_back(screen, f);
        // Figures only, nothing expected: how an older build of the program measures.
        if (qEnvironmentVariableIsSet("VESK_A11Y_FIGURES_ONLY")) return f;
        EXPECT_GT(f.interactive, 0) << screen.toStdString();
        EXPECT_EQ(f.unnamed + f.wrongRole + f.unreachable + f.emptyStops + f.textsMissing + f.outOfOrder
                      + (f.focusOnArrival ? 0 : 1),
                  0)
            << screen.toStdString() << ":\n  " << f.notes.join(QStringLiteral("\n  ")).toStdString();
        return f;
    }
};

// Sign-in: the e-mail step, a known address's password step with a failed sign-in's toast, and a
// new address's account step and its verification.
TEST_F(ReaderAndKeyboard, SignInSteps) {
    const Account known = signUpAndConfirm("Reader");
    ASSERT_FALSE(HasFailure());
    App app(signInStart());
    ASSERT_TRUE(shown(app, QStringLiteral("emailField"))) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    inspect(app, walker, QStringLiteral("sign-in: e-mail"), true);

    typeInto(app, QStringLiteral("emailField"), QString::fromStdString(known.email));
    click(app, QStringLiteral("continueButton"));
    ASSERT_TRUE(shown(app, QStringLiteral("LoginContent"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("sign-in: password"), true);

    (void)walker.heard();
    typeInto(app, QStringLiteral("passwordField"), QStringLiteral("not the password"));
    keyboard.tap(XK_Return);
    QStringList heard;
    EXPECT_TRUE(until(
        app,
        [&] {
            heard += walker.heard();
            return !heard.isEmpty();
        },
        15000))
        << "the failed sign-in's toast is announced";
}

TEST_F(ReaderAndKeyboard, NewAccountSteps) {
    App app(signInStart());
    ASSERT_TRUE(shown(app, QStringLiteral("emailField"))) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    const QString address = test::uniqueEmail("reader");
    typeInto(app, QStringLiteral("emailField"), address);
    click(app, QStringLiteral("continueButton"));
    ASSERT_TRUE(shown(app, QStringLiteral("passwordField"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("sign-in: create account"), true);

    // The account, its verification step, and the setup's first page once the mailed link is
    // followed and the screen reloads.
    const std::string email = address.toStdString();
    if (app.controlRect(QStringLiteral("nameField"), 1000))
        typeInto(app, QStringLiteral("nameField"), QStringLiteral("Sam Lee"));
    typeInto(app, QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
    click(app, QStringLiteral("createAccountButton"));
    ASSERT_TRUE(shown(app, QStringLiteral("EmailVerificationContent"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("sign-in: verification"), true);
    std::optional<std::string> mail;
    ASSERT_TRUE(until(
        app, [&] { return (mail = Services::shared().backend().lastMailTo(email)).has_value(); }, 10000));
    (void)test::follow(testing::firstLink(*mail));
    ASSERT_TRUE(shown(app, QStringLiteral("setupPage0"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("setup: permissions"), true);
}

// The dashboard's tabs from the sidebar, and the dialogs the settings open.
TEST_F(ReaderAndKeyboard, DashboardTabsAndDialogs) {
    const Account account = signUpAndConfirm("ReaderDash");
    ASSERT_FALSE(HasFailure());
    App app(dashboardStart(account));
    ASSERT_TRUE(waitForDashboard(app.process())) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    inspect(app, walker, QStringLiteral("dashboard: Home"), true);
    for (const char* tab : {"Style Matching", "Dictionary", "Snippets", "Settings"}) {
        SCOPED_TRACE(tab);
        click(app, QStringLiteral("DashboardSidebar/") + QLatin1String(tab));
        inspect(app, walker, QStringLiteral("dashboard: ") + QLatin1String(tab), false);
    }
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("languageButton"), QStringLiteral("dialog: language"),
                                       QStringLiteral("languageButton")));
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("changeBindingsButton"),
                                       QStringLiteral("dialog: hotkeys"), QStringLiteral("changeBindingsButton")));
    // The dictionary's editor, from its Add Word.
    click(app, QStringLiteral("DashboardSidebar/Dictionary"));
    ASSERT_TRUE(shown(app, QStringLiteral("dictionaryView/addButton")));
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("dictionaryView/addButton"),
                                       QStringLiteral("dialog: add word"), QStringLiteral("addButton")));
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("DashboardSidebar/Help"), QStringLiteral("dialog: help"), {}));
}

// A failed dictation: the pill's notice is announced while the focus stays in the main window,
// and the history row it leaves is reached from the keyboard with its "More" menu.
TEST_F(ReaderAndKeyboard, AFailedDictationsNoticeAndItsHistoryRow) {
    AiProviderDouble& ai = Services::shared().ai();
    for (const char* id : {kFirstStt, kSecondStt})
        ai.setDefault(id, Endpoint::Transcriptions, Answer::json(500, {{"error", "down"}}));
    QTemporaryDir scratch;
    const QString phrase = scratch.filePath(QStringLiteral("phrase.wav"));
    ASSERT_GT(speakInto(phrase, QStringLiteral("a sentence nobody will transcribe")), 1000);
    const Account account = signUpAndConfirm("ReaderPill");
    ASSERT_FALSE(HasFailure());
    App app(dashboardStart(account));
    ASSERT_TRUE(waitForDashboard(app.process())) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    idle(app, 700);
    const auto before = walker.focus();
    ASSERT_TRUE(before) << "the dashboard has the focus";

    (void)walker.heard();
    ASSERT_TRUE(pressDictationKey(app.process(), keyboard)) << app.process().output().toStdString();
    EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
    releaseDictationKey(keyboard);
    ASSERT_GE(app.process().waitForLine(QStringLiteral("[DictationOverlay] Notice: error")), 0)
        << app.process().output().toStdString();
    QStringList heard;
    EXPECT_TRUE(until(
        app,
        [&] {
            heard += walker.heard();
            return heard.join(QLatin1Char('\n')).contains(QLatin1String("Dictation failed"));
        },
        15000))
        << "heard: " << heard.join(QStringLiteral(" | ")).toStdString();
    const auto after = walker.focus();
    EXPECT_TRUE(after && after->path == before->path) << "the pill took no focus";

    // The failed dictation's row on Home: the keyboard reaches its actions.
    ASSERT_TRUE(shown(app, QStringLiteral("moreButton"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("dashboard: Home with a dictation"), false);
    ASSERT_TRUE(tabTo(app, walker, QStringLiteral("More"))) << "the row's More is a Tab stop";
    keyboard.tap(XK_Return);
    const auto item = focusedAs(app, walker, {QStringLiteral("menu item")}, 5000);
    ASSERT_TRUE(item) << "the menu opened by Return has its first item focused";
    inspect(app, walker, QStringLiteral("menu: history row"), false, false);
    keyboard.tap(XK_Down);
    const auto next = focusedAs(app, walker, {QStringLiteral("menu item")}, 5000);
    EXPECT_TRUE(next && next->name != item->name) << "Down moves to the next item";
    keyboard.tap(XK_Escape);
    EXPECT_TRUE(until(app, [&] { return app.hasFocus(QStringLiteral("moreButton")); }, 5000))
        << "Escape closes the menu and the focus is back on More";
    for (const char* id : {kFirstStt, kSecondStt})
        ai.setDefault(id, Endpoint::Transcriptions, Answer::transcript("back again"));
}

// The captions of the voice lines, as the program's assets hold them.
QString caption(const char* id) {
    QFile file(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/voice/lines.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String(id)).toString().simplified();
}

// The first start's voice intro from the keyboard alone: the welcome with its tagline, Return on
// Get Started, the name step, the language step with its list, then Escape as "Skip intro".
TEST_F(ReaderAndKeyboard, VoiceIntro) {
    std::map<QString, QString> env = readerEnv();
    env[QStringLiteral("VESK_FORCE_INTRO")] = QStringLiteral("1");
    App app(QString(), env);
    ASSERT_GE(app.process().waitForLine(QStringLiteral("[VoiceIntro] Started")), 0) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    // Get Started is offered 5.9 s into the opening.
    idle(app, 7000);
    inspect(app, walker, QStringLiteral("intro: welcome"), false);
    EXPECT_TRUE(treeReads(walker, QStringLiteral("Stop typing. Start saying it."))) << "the tagline is read";

    // Return on Get Started; the two lines are spoken, then the first-name field has the focus.
    ASSERT_TRUE(tabTo(app, walker, QStringLiteral("Get Started"), 6));
    keyboard.tap(XK_Return);
    const QStringList fields{QStringLiteral("text"), QStringLiteral("entry")};
    const auto nameField = focusedAs(app, walker, fields, 30000);
    if (!nameField) {
        const auto now = walker.focus();
        FAIL() << "focus on " << (now ? (now->role + " " + now->name).toStdString() : "nothing") << "\n"
               << app.process().output().toStdString();
    }
    inspect(app, walker, QStringLiteral("intro: name"), true);
    EXPECT_TRUE(treeReads(walker, caption("intro_ask_name")));
    // The Tab round left the focus on its first stop.
    ASSERT_TRUE(tabTo(app, walker, QStringLiteral("First name"), 8));
    const int typing = app.process().lineCount();
    typeText(keyboard, QStringLiteral("sam"));
    // Resting a moment, the first name is asked of the library for its greeting.
    (void)app.process().waitForAnyLine({QStringLiteral("Greeting for sam"), QStringLiteral("greeting unavailable")},
                                       typing, 15000);
    keyboard.tap(XK_Tab);
    typeText(keyboard, QStringLiteral("lee"));
    const int named = app.process().lineCount();
    keyboard.tap(XK_Return);
    ASSERT_GE(app.process().waitForLine(QStringLiteral("[VoiceIntro] Greeting: "), named), 0)
        << app.process().output().toStdString();

    // The greeting and the language question, then the list's search has the focus.
    idle(app, 1500);
    ASSERT_TRUE(until(app, [&] { return treeReads(walker, caption("intro_ask_language")); }, 30000));
    ASSERT_TRUE(focusedAs(app, walker, fields, 30000)) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("intro: language"), true, true, true);
    // The arrows in the search move the list's choice, which the list says.
    const auto chosen = [&] {
        QStringList names;
        for (const Node& n : walker.walk())
            if (n.role == QLatin1String("list item") && n.is("selected")) names << n.name;
        return names;
    };
    ASSERT_TRUE(tabTo(app, walker, QStringLiteral("Search languages"), 8));
    const QStringList first = chosen();
    ASSERT_EQ(first.size(), 1) << "the list says which language is chosen";
    keyboard.tap(XK_Down);
    idle(app, 400);
    const QStringList moved = chosen();
    EXPECT_EQ(moved.size(), 1);
    EXPECT_NE(moved, first) << "Down moves the choice";
    keyboard.tap(XK_Up);
    idle(app, 400);
    EXPECT_EQ(chosen(), first) << "Up moves it back";
    keyboard.tap(XK_Escape);
    EXPECT_GE(app.process().waitForLine(QStringLiteral("[VoiceIntro] Finished (skipped)"), 0, 15000), 0)
        << app.process().output().toStdString();
}

} // namespace
} // namespace vesk::e2e
