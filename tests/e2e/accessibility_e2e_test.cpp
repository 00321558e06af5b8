// The program as a screen-reader and keyboard user meets it: the real veskvoice on the desktop,
// a private session bus with the accessibility bus on it, the tree read with Debian's pyatspi.
// Each screen of the table is reached from the keyboard alone (Tab to a control, then Space or
// Return on it); on each, the focus arrives on the screen's own first control, every interactive
// object must have a name, a fitting role and an action, every shown text must reach the tree in
// the order the eye reads them, and Tab must go round every control once in reading order. Each
// notice is heard once where it happens, and a busy control keeps the focus it was pressed with.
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
#include <QSet>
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
    // How long the program takes to answer a reader, in milliseconds: the median of `times`
    // questions of what has the focus, each a round trip to the program's main thread.
    // The median of `times` round trips of a reader's to the program, in milliseconds; -1 when
    // the program has no active window.
    double medianReplyMs(int times = 21) {
        const QJsonValue ms = ask("reply " + QByteArray::number(times));
        return ms.isDouble() ? ms.toDouble() : -1;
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
    // The shown windows the user is not in: the pill's.
    std::vector<Node> otherWindows() {
        std::vector<Node> nodes;
        for (const auto v : ask("windows").toArray()) nodes.push_back(nodeOf(v.toObject()));
        return nodes;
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
    // Scroll bars follow the focus; no keyboard user stops at them. A progress bar is read, not
    // operated (Qt's bridge lists Increase and Decrease for every value).
    if (!n.is("enabled") || n.role == QLatin1String("scroll bar") || n.role == QLatin1String("progress bar"))
        return false;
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
    // Texts and controls of the tree that come before one the eye reads earlier.
    int treeOutOfOrder = 0;
    bool focusOnArrival = true;
    // Whether what a window that never takes the focus (the pill) says was spoken; unset elsewhere.
    std::optional<bool> heard;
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

// How one screen is looked at.
struct Look {
    // The control the focus stands on as the screen arrives; empty: the screen is no arrival.
    QString first;
    // A menu is left by Tab, which closes it: without a round it is read as it stands.
    bool tabRound = true;
    // A list's items are chosen by the arrows in a field beside it, which the caller proves.
    bool arrowLists = false;
};

class ReaderAndKeyboard : public ::testing::Test {
protected:
    static inline std::unique_ptr<AccessibilityBus> bus;
    static inline std::vector<std::pair<QString, Findings>> table;
    test::XKeyboard keyboard;

    static void SetUpTestSuite() {
        (void)Services::shared();
        bus = std::make_unique<AccessibilityBus>();
    }
    static void TearDownTestSuite() {
        std::cout << "\nscreen | interactive | unnamed | wrong role | unreachable | empty stops | texts missing | out of "
                     "order | tree out of order | focus on arrival | heard\n";
        for (const auto& [screen, f] : table)
            std::cout << screen.toStdString() << " | " << f.interactive << " | " << f.unnamed << " | " << f.wrongRole
                      << " | " << f.unreachable << " | " << f.emptyStops << " | " << f.textsMissing << " | "
                      << f.outOfOrder << " | " << f.treeOutOfOrder << " | " << (f.focusOnArrival ? "yes" : "no")
                      << " | " << (f.heard ? (*f.heard ? "yes" : "no") : "-") << "\n";
        bus.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(bus && bus->ready()) << "dbus-daemon and at-spi-bus-launcher start";
        ASSERT_TRUE(keyboard.display());
    }

    static std::map<QString, QString> readerEnv() {
        return {{QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")},
                {QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1")},
                {QStringLiteral("VESK_RECORD_PAINTED_TEXTS"), QStringLiteral("1")}};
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
    // Tabs until the keyboard focus is in the named control ("outer/inner": inside one named
    // outer), as a keyboard user goes there; false when `tabs` presses never reach it.
    bool keyTo(App& app, const QString& name, int tabs = 45) {
        for (int i = 0; i < tabs; ++i) {
            if (app.hasFocus(name)) return true;
            keyboard.tap(XK_Tab);
            idle(app, 120);
        }
        return app.hasFocus(name);
    }
    // The named control reached with Tab and pressed with `key`, Space or Return.
    bool press(App& app, const QString& name, KeySym key) {
        if (!keyTo(app, name)) {
            ADD_FAILURE() << "Tab never reaches " << name.toStdString();
            return false;
        }
        keyboard.tap(key);
        return true;
    }
    // A dialog opened by Space or Return on `opener`, read as it arrives on its `first` control,
    // and closed with Escape: the focus comes back to the control named `focusBack` (when one is
    // given).
    void walkDialog(App& app, Walker& walker, const QString& opener, KeySym key, const QString& screen,
                    const QString& first, const QString& focusBack) {
        ASSERT_TRUE(press(app, opener, key));
        ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
        inspect(app, walker, screen, {first});
        keyboard.tap(XK_Escape);
        if (!focusBack.isEmpty())
            EXPECT_TRUE(until(app, [&] { return app.hasFocus(focusBack); }, 5000))
                << "the focus is back on " << focusBack.toStdString();
        idle(app, 500);
    }
    void typeInto(App& app, const QString& field, const QString& text) {
        if (!keyTo(app, field)) {
            ADD_FAILURE() << "Tab never reaches " << field.toStdString();
            return;
        }
        typeText(keyboard, text);
        (void)until(app, [&] { return app.controlText(field) == text; }, 5000);
    }
    // While the pressed control works (and a little after), the focus stays on it: sampled for
    // `ms`, never nowhere and never elsewhere.
    void expectFocusHeld(App& app, const QString& name, const QString& after, int ms = 3000) {
        QElapsedTimer held;
        held.start();
        int lost = 0, samples = 0;
        while (held.elapsed() < ms) {
            ++samples;
            if (!app.hasFocus(name)) ++lost;
            idle(app, 150);
        }
        EXPECT_EQ(lost, 0) << "after " << after.toStdString() << " the focus left " << name.toStdString() << " in "
                           << lost << " of " << samples << " looks";
    }

    // Whether the object reads these words, in its name, its text or its description.
    static bool reads(const Node& n, const QString& words) {
        for (const QString* said : {&n.name, &n.text, &n.description})
            if (said->simplified().contains(words, Qt::CaseInsensitive)) return true;
        return false;
    }
    // Whether a shown object of the tree reads these words.
    static bool treeReads(Walker& walker, const QString& words) {
        for (const Node& n : walker.walk())
            if (reads(n, words)) return true;
        return false;
    }
    // What a reader speaks within `boundMs`, until it holds `words`.
    QStringList hearUntil(App& app, Walker& walker, const QString& words, int boundMs = 10000) {
        QStringList heard;
        (void)until(
            app,
            [&] {
                heard += walker.heard();
                return heard.join(QLatin1Char('\n')).contains(words, Qt::CaseInsensitive);
            },
            boundMs);
        return heard;
    }
    // How many times a reader speaks `words` once they come within `boundMs`: what it speaks
    // until then and for a second and a half after, which a second announcement of one notice
    // reaches (they come a few milliseconds apart).
    int timesHeard(App& app, Walker& walker, const QString& words, int boundMs = 10000) {
        QStringList heard = hearUntil(app, walker, words, boundMs);
        idle(app, 1500);
        heard += walker.heard();
        const int times = int(std::count_if(heard.begin(), heard.end(),
                                            [&](const QString& said) { return said.contains(words, Qt::CaseInsensitive); }));
        if (times != 1) std::cout << "heard: " << heard.join(QStringLiteral(" | ")).toStdString() << "\n";
        return times;
    }
    // After a failed or busy action the focus stands on a named control of the screen, never nowhere.
    void expectFocusOnAControl(App& app, Walker& walker, const QString& after) {
        std::optional<Node> now;
        const bool ok = until(
            app,
            [&] {
                now = walker.focus();
                return now && interactive(*now) && !unnamed(*now);
            },
            5000);
        EXPECT_TRUE(ok) << "after " << after.toStdString() << " the focus is on "
                        << (now ? (now->role + " " + now->name).toStdString() : "nothing");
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

    // The setup from its permissions page on, as a reader meets it: each page read on arrival,
    // the language dialog over the permissions page (whose demo moves beneath it) answering a
    // reader at once, the key test's answer heard when the key lights, both practice rounds and
    // the speed page.
    void walkTheSetup(App& app, Walker& walker) {
        // The desktop grants both (an accessibility bus runs, a microphone is there): nothing to allow.
        ASSERT_TRUE(until(
            app,
            [&] {
                return app.shows(QStringLiteral("Microphone permission granted."))
                       && app.shows(QStringLiteral("Accessibility permission granted."));
            },
            15000))
            << app.process().output().toStdString();
        inspect(app, walker, QStringLiteral("setup: permissions granted"));
        ASSERT_TRUE(press(app, QStringLiteral("SetupLanguagePill"), XK_space));
        ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
        inspect(app, walker, QStringLiteral("dialog: language, over the setup"), {QStringLiteral("Close")});
        // Left open while a reader reads it: what moves beneath has long begun to move again.
        idle(app, 2000);
        // An idle main thread answers in a millisecond or two; the median of 21 round trips is
        // unmoved by the odd one a busy machine delays, so 100 ms holds anywhere a reader is usable.
        const double replyMs = walker.medianReplyMs();
        EXPECT_GE(replyMs, 0) << "the program answers with a window active";
        EXPECT_LT(replyMs, 100) << "a reader's round trip with the dialog open over the moving page";
        std::cout << "reader's round trip, language dialog over the permissions page: " << replyMs << " ms median\n";
        keyboard.tap(XK_Escape);
        EXPECT_TRUE(until(app, [&] { return app.hasFocus(QStringLiteral("SetupLanguagePill")); }, 5000));
        idle(app, 500);
        ASSERT_TRUE(press(app, QStringLiteral("setupNext"), XK_Return));

        ASSERT_TRUE(shown(app, QStringLiteral("setupPage1"))) << app.process().output().toStdString();
        inspect(app, walker, QStringLiteral("setup: key test"), {QStringLiteral("No, change key")});
        EXPECT_TRUE(treeReads(walker, QStringLiteral("When pressing ctrl (right) does the key light up green?")))
            << "the question is read whole, its key included";
        (void)walker.heard();
        keyboard.press(XK_Control_R);
        EXPECT_EQ(timesHeard(app, walker, QStringLiteral("The key is working.")), 1) << "the key's answer, once";
        keyboard.release(XK_Control_R);
        ASSERT_TRUE(press(app, QStringLiteral("Yes"), XK_space));

        for (const char* page : {"setupPage2", "setupPage3"}) {
            SCOPED_TRACE(page);
            ASSERT_TRUE(shown(app, QString::fromLatin1(page))) << app.process().output().toStdString();
            inspect(app, walker, QStringLiteral("setup: practice ") + QLatin1String(page),
                    {QStringLiteral("Click here to start")});
            ASSERT_TRUE(press(app, QStringLiteral("Click here to start"), page == std::string("setupPage2") ? XK_Return : XK_space));
            const auto composer = focusedAs(app, walker, {QStringLiteral("text"), QStringLiteral("entry")}, 10000);
            ASSERT_TRUE(composer) << "the composer takes the focus";
            EXPECT_FALSE(unnamed(*composer)) << "the composer is a named field";
            EXPECT_TRUE(composer->description.contains(QLatin1String("then"))) << "its instruction is read with it";
            inspect(app, walker, QStringLiteral("setup: practice started ") + QLatin1String(page));
            ASSERT_TRUE(keyTo(app, QStringLiteral("practiceComposer"))); // the Tab round moved the focus on
            if (QLatin1String(page) == QLatin1String("setupPage2")) {
                // One dictation for real: the speed page shows only after one.
                QTemporaryDir scratch;
                const QString phrase = scratch.filePath(QStringLiteral("phrase.wav"));
                ASSERT_GT(speakInto(phrase, QStringLiteral("planning on going to the gym later")), 1000);
                ASSERT_TRUE(pressDictationKey(app.process(), keyboard)) << app.process().output().toStdString();
                EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
                releaseDictationKey(keyboard);
            } else {
                typeText(keyboard, QStringLiteral("hello there"));
            }
            ASSERT_TRUE(until(
                app, [&] { return !app.controlText(QStringLiteral("practiceComposer")).trimmed().isEmpty(); }, 30000))
                << app.process().output().toStdString();
            ASSERT_TRUE(press(app, QStringLiteral("Next"), page == std::string("setupPage2") ? XK_space : XK_Return));
        }
        ASSERT_TRUE(shown(app, QStringLiteral("setupPage4"))) << app.process().output().toStdString();
        idle(app, 1500); // the count-up ends
        inspect(app, walker, QStringLiteral("setup: speed"), {QStringLiteral("Continue")});
    }

    // Style Matching with style matching on: every card a named stop that Tab brings into view,
    // its sample message read, the chosen one checked, and the choice made from the keyboard.
    void walkTheStyleCards(App& app, Walker& walker) {
        ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Style Matching"), XK_Return));
        ASSERT_TRUE(press(app, QStringLiteral("styleToggle"), XK_space));
        const QStringList styles{QStringLiteral("Default"), QStringLiteral("Casual"), QStringLiteral("Excited"),
                                 QStringLiteral("Casual Lowercase"), QStringLiteral("Gen-Z")};
        // The category chips above are a radio group of their own.
        const auto cards = [&] {
            std::vector<Node> found;
            for (const Node& n : walker.walk())
                if (n.role == QLatin1String("radio button") && styles.contains(n.name)) found.push_back(n);
            return found;
        };
        ASSERT_TRUE(until(
            app,
            [&] {
                const auto now = cards();
                return !now.empty() && std::all_of(now.begin(), now.end(), [](const Node& n) { return n.is("enabled"); });
            },
            10000))
            << "the cards take input once style matching is on";
        inspect(app, walker, QStringLiteral("dashboard: Style Matching, on"));
        int checked = 0;
        const auto all = cards();
        EXPECT_EQ(all.size(), size_t(styles.size())) << "every style is a card in the tree";
        for (const Node& n : all) checked += n.is("checked") ? 1 : 0;
        EXPECT_EQ(checked, 1) << "the chosen style says so";
        for (const QString& style : styles) {
            SCOPED_TRACE(style.toStdString());
            ASSERT_TRUE(tabTo(app, walker, style)) << "each card is a Tab stop";
            idle(app, 400); // the row scrolls
            const auto card = walker.focus();
            ASSERT_TRUE(card && card->role == QLatin1String("radio button"));
            // The row's view is the card's grandparent: the card lies on the row's content, which
            // slides under it.
            const QString view = parentOf(parentOf(card->path));
            QRect row;
            for (const Node& n : walker.walk())
                if (n.path == view) row = n.box;
            EXPECT_TRUE(row.isValid() && row.contains(card->box))
                << "the focused card " << boxOf(*card).toStdString() << " lies in its row " << row.x() << "," << row.y()
                << " " << row.width() << "x" << row.height();
        }
        // Space chooses the focused card; the checked state moves with it.
        keyboard.tap(XK_space);
        EXPECT_TRUE(until(
            app,
            [&] {
                for (const Node& n : cards())
                    if (n.is("checked")) return n.name == QLatin1String("Gen-Z");
                return false;
            },
            10000))
            << "Space chose the focused card";
    }

    // Reads the screen as it stands and goes round it with Tab; adds its row to the table and
    // expects it clean. On arrival at a new screen or step (`look.first` given), the focus must
    // already stand on that control of it.
    Findings inspect(App& app, Walker& walker, const QString& screen, const Look& look = {}) {
        idle(app, 700); // transitions end
        Findings f;
        if (!look.first.isEmpty()) {
            const auto first = walker.focus();
            f.focusOnArrival = first && interactive(*first) && first->name == look.first;
            if (!f.focusOnArrival)
                f.notes << QStringLiteral("the focus arrives on %1, not on \"%2\"")
                               .arg(first ? first->role + QStringLiteral(" \"") + first->name + QLatin1Char('"')
                                          : QStringLiteral("nothing"),
                                    look.first);
        }
        const bool tabRound = look.tabRound;
        const bool arrowLists = look.arrowLists;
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
            } else if (!typed && n.role != QLatin1String("list item")
                       && std::none_of(n.actions.begin(), n.actions.end(),
                                              [](const QString& a) { return a != QLatin1String("SetFocus"); })) {
                ++f.wrongRole;
                f.notes << QStringLiteral("%1 \"%2\" has no action").arg(n.role, n.name);
            }
        }
        // The tree reads as the eye does: each text or control that has no parts of its own after the
        // one before it (further right on its line, below it, or in a column to its right). What a
        // list has scrolled out of its view is not seen: a leaf counts where it lies inside the
        // boxes of all that hold it.
        {
            std::vector<const Node*> read;
            std::vector<const Node*> holders;
            for (size_t i = 0; i < nodes.size(); ++i) {
                const Node& n = nodes[i];
                while (!holders.empty() && !n.path.startsWith(holders.back()->path.chopped(1) + QLatin1Char(',')))
                    holders.pop_back();
                const bool inView = std::all_of(holders.begin(), holders.end(), [&](const Node* h) {
                    return h->box.isEmpty() || h->box.contains(n.box.center());
                });
                holders.push_back(&n);
                if (!scope.isEmpty() && !n.path.startsWith(scope)) continue;
                const bool leaf = i + 1 == nodes.size() || !nodes[i + 1].path.startsWith(n.path.chopped(1) + QLatin1Char(','));
                const bool says = !n.name.trimmed().isEmpty() || !n.text.trimmed().isEmpty();
                if (leaf && says && inView && n.box.width() > 0 && n.box.height() > 0) read.push_back(&n);
            }
            for (size_t i = 1; i < read.size(); ++i)
                if (!readsAfter(read[i - 1]->box, read[i]->box)) {
                    ++f.treeOutOfOrder;
                    if (f.treeOutOfOrder <= 6)
                        f.notes << QStringLiteral("the tree reads \"%1\" (%2) before \"%3\" (%4)")
                                       .arg(read[i - 1]->name.isEmpty() ? read[i - 1]->text : read[i - 1]->name,
                                            boxOf(*read[i - 1]), read[i]->name.isEmpty() ? read[i]->text : read[i]->name,
                                            boxOf(*read[i]));
                }
        }
        // Every text the screen paints reaches the tree (a reader hears words, not their case).
        for (const QString& text : app.shownTexts()) {
            const QString words = text.simplified();
            if (words.isEmpty()) continue;
            bool found = false;
            for (const Node& n : nodes)
                if (reads(n, words)) found = true;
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
                      + f.treeOutOfOrder + (f.focusOnArrival ? 0 : 1),
                  0)
            << screen.toStdString() << ":\n  " << f.notes.join(QStringLiteral("\n  ")).toStdString();
        return f;
    }

    // The pill's window while it shows `words`, as a reader meets it without going there: an
    // alert or notification saying them, spoken as it came up (`heard`), every text it paints in
    // its tree, its buttons named and pressable, and nothing that takes the focus.
    Findings inspectPill(App& app, Walker& walker, const QString& screen, QStringList heard, const QString& words) {
        idle(app, 700); // the pill's transition ends: until then it paints pictures of its states
        // What a second announcement of the same notice would add, a few milliseconds after the first.
        idle(app, 800);
        heard += walker.heard();
        Findings f;
        const std::vector<Node> nodes = walker.otherWindows();
        bool says = false;
        for (const Node& n : nodes) {
            if (n.role == QLatin1String("frame") || n.role == QLatin1String("window")) continue;
            if ((n.role == QLatin1String("notification") || n.role == QLatin1String("alert")) && reads(n, words))
                says = true;
            if (!interactive(n)) continue;
            ++f.interactive;
            if (unnamed(n)) {
                ++f.unnamed;
                f.notes << QStringLiteral("unnamed %1 %2").arg(n.role, n.path);
            }
            if (n.is("focusable")) {
                ++f.wrongRole;
                f.notes << QStringLiteral("%1 \"%2\" takes the focus").arg(n.role, n.name);
            } else if (n.role != QLatin1String("push button") || n.actions.isEmpty()) {
                ++f.wrongRole;
                f.notes << QStringLiteral("%1 \"%2\" is no button a reader presses").arg(n.role, n.name);
            }
        }
        if (!says) {
            ++f.wrongRole;
            f.notes << QStringLiteral("no alert or notification reads \"%1\"").arg(words);
        }
        for (const QString& text : app.shownTexts(true)) {
            const QString painted = text.simplified();
            if (painted.isEmpty()) continue;
            if (std::none_of(nodes.begin(), nodes.end(), [&](const Node& n) { return reads(n, painted); })) {
                ++f.textsMissing;
                f.notes << QStringLiteral("text not in the tree: \"%1\"").arg(painted);
            }
        }
        f.heard = heard.join(QLatin1Char('\n')).contains(words, Qt::CaseInsensitive);
        // Each notice once: a text heard twice is one notice announced twice.
        for (const QString& said : QSet<QString>(heard.begin(), heard.end()))
            if (heard.count(said) > 1) {
                f.heard = false;
                f.notes << QStringLiteral("heard %1 times: \"%2\"").arg(heard.count(said)).arg(said);
            }
        if (!*f.heard) f.notes << QStringLiteral("heard: ") + heard.join(QStringLiteral(" | "));
        QStringList tree;
        for (const Node& n : nodes) tree << QStringLiteral("%1 \"%2\"").arg(n.role, n.name);
        f.notes << QStringLiteral("the pill's tree: ") + tree.join(QStringLiteral("; "));
        table.emplace_back(screen, f);
        if (qEnvironmentVariableIsSet("VESK_A11Y_FIGURES_ONLY")) return f;
        EXPECT_EQ(f.unnamed + f.wrongRole + f.textsMissing + (*f.heard ? 0 : 1), 0)
            << screen.toStdString() << ":\n  " << f.notes.join(QStringLiteral("\n  ")).toStdString();
        return f;
    }
};

// Sign-in: the e-mail step with its check, a known address's password step with its check and a
// failed sign-in's toast, submitted from the field and then from Sign In itself.
TEST_F(ReaderAndKeyboard, SignInSteps) {
    const Account known = signUpAndConfirm("Reader");
    ASSERT_FALSE(HasFailure());
    App app(signInStart());
    ASSERT_TRUE(shown(app, QStringLiteral("emailField"))) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    inspect(app, walker, QStringLiteral("sign-in: e-mail"), {QStringLiteral("Enter an email address")});

    // Return in the empty field: the check is heard once, the field in error has the focus, and
    // the message goes once the field is right.
    ASSERT_TRUE(keyTo(app, QStringLiteral("emailField")));
    (void)walker.heard();
    keyboard.tap(XK_Return);
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Please enter your email")), 1) << "the e-mail check is heard once";
    const auto inError = focusedAs(app, walker, {QStringLiteral("text"), QStringLiteral("entry")}, 5000);
    EXPECT_TRUE(inError && inError->description.contains(QLatin1String("Please enter your email")))
        << "the field in error has the focus and says why";
    typeText(keyboard, QString::fromStdString(known.email));
    EXPECT_TRUE(until(app, [&] { return !treeReads(walker, QStringLiteral("Please enter your email")); }, 5000))
        << "the message goes once the field is right";
    keyboard.tap(XK_Return); // Return submits from the field
    ASSERT_TRUE(shown(app, QStringLiteral("LoginContent"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("sign-in: password"), {QStringLiteral("Enter your password")});

    ASSERT_TRUE(keyTo(app, QStringLiteral("passwordField")));
    (void)walker.heard();
    keyboard.tap(XK_Return);
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Please enter your password")), 1)
        << "the password check is heard once";

    // A wrong password submitted from the field: its toast heard once, the focus back in the form.
    typeText(keyboard, QStringLiteral("not the password"));
    (void)walker.heard();
    keyboard.tap(XK_Return);
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Invalid login credentials"), 15000), 1)
        << "the failed sign-in's toast is heard once";
    expectFocusOnAControl(app, walker, QStringLiteral("a failed sign-in"));

    // Again from Sign In itself, with Space: the busy button keeps the focus while it works and
    // after it fails, so the next Tab goes on from it.
    ASSERT_TRUE(keyTo(app, QStringLiteral("signInButton")));
    (void)walker.heard();
    keyboard.tap(XK_space);
    expectFocusHeld(app, QStringLiteral("signInButton"), QStringLiteral("Space on Sign In"));
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Invalid login credentials"), 15000), 1)
        << "the second failure's toast is heard once";
    expectFocusOnAControl(app, walker, QStringLiteral("a failed sign-in from Sign In"));
}

// A new address's account step with the name's check, its verification (Continue pressed before
// the mail is followed keeps the focus), and the setup from the keyboard.
TEST_F(ReaderAndKeyboard, NewAccountSteps) {
    App app(signInStart());
    ASSERT_TRUE(shown(app, QStringLiteral("emailField"))) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    const QString address = test::uniqueEmail("reader");
    typeInto(app, QStringLiteral("emailField"), address);
    ASSERT_TRUE(press(app, QStringLiteral("continueButton"), XK_space));
    ASSERT_TRUE(shown(app, QStringLiteral("passwordField"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("sign-in: create account"), {QStringLiteral("Create a password")});

    // The intro's name as a chip: its Edit hands the focus to the field that replaces it, whose
    // check is heard on Return and goes once the name is typed.
    if (app.controlRect(QStringLiteral("editNameButton"), 1000)) {
        ASSERT_TRUE(press(app, QStringLiteral("editNameButton"), XK_Return));
        expectFocusOnAControl(app, walker, QStringLiteral("Edit"));
        ASSERT_TRUE(shown(app, QStringLiteral("nameField")));
    }
    ASSERT_TRUE(keyTo(app, QStringLiteral("nameField")));
    keyboard.tap(XK_End);
    for (int i = 0; i < 12; ++i) keyboard.tap(XK_BackSpace);
    (void)walker.heard();
    keyboard.tap(XK_Return);
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Please enter your full name")), 1)
        << "Return in the name field checks the step, heard once";
    typeInto(app, QStringLiteral("nameField"), QStringLiteral("Sam Lee"));
    EXPECT_TRUE(until(app, [&] { return !treeReads(walker, QStringLiteral("Please enter your full name")); }, 5000))
        << "the name's message goes once it is typed";

    // The account, its verification step (Space on Continue before the mail is followed keeps
    // the focus on Continue while it checks and after), and the setup's first page once the
    // mailed link is followed and the screen reloads.
    const std::string email = address.toStdString();
    typeInto(app, QStringLiteral("passwordField"), QString::fromLatin1(kPassword));
    keyboard.tap(XK_Return);
    ASSERT_TRUE(shown(app, QStringLiteral("EmailVerificationContent"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("sign-in: verification"), {QStringLiteral("Continue")});
    ASSERT_TRUE(keyTo(app, QStringLiteral("EmailVerificationContent/continueButton")));
    (void)walker.heard();
    keyboard.tap(XK_space);
    expectFocusHeld(app, QStringLiteral("EmailVerificationContent/continueButton"),
                    QStringLiteral("Space on Continue while unverified"));
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Your email is not verified")), 1)
        << "the unverified address's toast is heard once";
    expectFocusOnAControl(app, walker, QStringLiteral("Continue while unverified"));
    std::optional<std::string> mail;
    ASSERT_TRUE(until(
        app, [&] { return (mail = Services::shared().backend().lastMailTo(email)).has_value(); }, 10000));
    (void)test::follow(testing::firstLink(*mail));
    ASSERT_TRUE(shown(app, QStringLiteral("setupPage0"))) << app.process().output().toStdString();
    // The permissions come granted: the page's own Continue, not the top bar's language.
    inspect(app, walker, QStringLiteral("setup: permissions"), {QStringLiteral("Continue")});
    ASSERT_NO_FATAL_FAILURE(walkTheSetup(app, walker));
}

// The dashboard's tabs from the sidebar, the style cards, and the dialogs the settings, the
// dictionary and the sidebar open.
TEST_F(ReaderAndKeyboard, DashboardTabsAndDialogs) {
    const Account account = signUpAndConfirm("ReaderDash");
    ASSERT_FALSE(HasFailure());
    App app(dashboardStart(account));
    ASSERT_TRUE(waitForDashboard(app.process())) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    inspect(app, walker, QStringLiteral("dashboard: Home"), {QStringLiteral("Home")});
    int n = 0;
    for (const char* tab : {"Style Matching", "Dictionary", "Snippets", "Settings"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/") + QLatin1String(tab), ++n % 2 ? XK_Return : XK_space));
        inspect(app, walker, QStringLiteral("dashboard: ") + QLatin1String(tab));
    }
    ASSERT_NO_FATAL_FAILURE(walkTheStyleCards(app, walker));
    ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Settings"), XK_Return));
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("languageButton"), XK_space,
                                       QStringLiteral("dialog: language"), QStringLiteral("Close"),
                                       QStringLiteral("languageButton")));
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("changeBindingsButton"), XK_Return,
                                       QStringLiteral("dialog: hotkeys"), QStringLiteral("Voice Dictation key: Ctrl Right"),
                                       QStringLiteral("changeBindingsButton")));
    // The dictionary's editor, from its Add Word.
    ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Dictionary"), XK_space));
    ASSERT_TRUE(shown(app, QStringLiteral("dictionaryView/addButton")));
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("dictionaryView/addButton"), XK_Return,
                                       QStringLiteral("dialog: add word"), QStringLiteral("Add a new word"),
                                       QStringLiteral("addButton")));
    // The help dialog from the sidebar, and its check of an empty request heard once.
    ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Help"), XK_space));
    ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
    inspect(app, walker, QStringLiteral("dialog: help"), {QStringLiteral("Close")});
    (void)walker.heard();
    ASSERT_TRUE(press(app, QStringLiteral("veskDialog/Send Message"), XK_Return));
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Please describe the issue in detail.")), 1)
        << "the help form's check is heard once";
    keyboard.tap(XK_Escape);
    idle(app, 700);

    // The key dialog while it waits for a key: the cap says so, then names the key chosen.
    ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Settings"), XK_space));
    ASSERT_TRUE(press(app, QStringLiteral("changeBindingsButton"), XK_Return));
    ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
    idle(app, 700);
    keyboard.tap(XK_Return);
    // Tab would be taken as the key: the wait is read on the focused cap instead of a round.
    const auto waiting = focusedAs(app, walker, {QStringLiteral("push button")}, 5000);
    EXPECT_TRUE(waiting && waiting->name.contains(QLatin1String("waiting"))) << "the focused cap says it waits";
    keyboard.tap(XK_Control_R);
    EXPECT_TRUE(until(app, [&] { return treeReads(walker, QStringLiteral("Voice Dictation key: Ctrl Right")); }, 5000))
        << "the key chosen is read";
    keyboard.tap(XK_Escape);
    idle(app, 700);
}

// Settings › Account with the address copied, its sign-out and delete-account dialogs, the
// snippet editor and the rows the editors leave on Snippets and Dictionary.
TEST_F(ReaderAndKeyboard, AccountAndTheEditorsRows) {
    const Account account = signUpAndConfirm("ReaderRows");
    ASSERT_FALSE(HasFailure());
    App app(dashboardStart(account));
    ASSERT_TRUE(waitForDashboard(app.process())) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    idle(app, 700);

    // Settings › Account, with the sign-out and delete-account dialogs.
    ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Settings"), XK_Return));
    ASSERT_TRUE(press(app, QStringLiteral("Account"), XK_space));
    ASSERT_TRUE(shown(app, QStringLiteral("signOutButton")));
    inspect(app, walker, QStringLiteral("dashboard: Settings > Account"));
    EXPECT_TRUE(treeReads(walker, QStringLiteral("Copy e-mail address")));
    (void)walker.heard();
    ASSERT_TRUE(press(app, QStringLiteral("Copy e-mail address"), XK_Return));
    EXPECT_EQ(timesHeard(app, walker, QStringLiteral("Email copied to clipboard")), 1) << "the copy's toast, once";
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("signOutButton"), XK_space,
                                       QStringLiteral("dialog: sign out"), QStringLiteral("Cancel"),
                                       QStringLiteral("signOutButton")));
    ASSERT_NO_FATAL_FAILURE(walkDialog(app, walker, QStringLiteral("deleteAccountButton"), XK_Return,
                                       QStringLiteral("dialog: delete account"), QStringLiteral("Close"),
                                       QStringLiteral("deleteAccountButton")));

    // Snippets: the editor from Add, where Tab leaves the expansion, then the list with its row.
    ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Snippets"), XK_space));
    ASSERT_TRUE(shown(app, QStringLiteral("snippetsView/addButton")));
    ASSERT_TRUE(press(app, QStringLiteral("snippetsView/addButton"), XK_Return));
    ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
    inspect(app, walker, QStringLiteral("dialog: add snippet"), {QStringLiteral("Snippet")});
    typeInto(app, QStringLiteral("triggerField"), QStringLiteral("my address"));
    keyboard.tap(XK_Tab);
    typeText(keyboard, QStringLiteral("12 Main Street"));
    keyboard.tap(XK_Tab);
    idle(app, 300);
    const auto past = walker.focus();
    EXPECT_TRUE(past && past->role == QLatin1String("push button")) << "Tab leaves the expansion";
    EXPECT_EQ(app.controlText(QStringLiteral("expansionField")), QStringLiteral("12 Main Street"));
    ASSERT_TRUE(press(app, QStringLiteral("editorSave"), XK_space));
    ASSERT_TRUE(until(app, [&] { return treeReads(walker, QStringLiteral("my address")); }, 10000));
    inspect(app, walker, QStringLiteral("dashboard: Snippets with a row"));

    // A dictionary row's edit and delete from the keyboard; Escape gives the focus back to the row.
    ASSERT_TRUE(press(app, QStringLiteral("DashboardSidebar/Dictionary"), XK_Return));
    ASSERT_TRUE(press(app, QStringLiteral("dictionaryView/addButton"), XK_space));
    ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
    typeInto(app, QStringLiteral("wordField"), QStringLiteral("Vesk"));
    ASSERT_TRUE(press(app, QStringLiteral("editorSave"), XK_Return));
    ASSERT_TRUE(until(app, [&] { return treeReads(walker, QStringLiteral("Vesk")); }, 10000));
    inspect(app, walker, QStringLiteral("dashboard: Dictionary with a row"));
    for (const char* action : {"Edit", "Delete"}) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(tabTo(app, walker, QLatin1String(action))) << "the row's action is a Tab stop";
        keyboard.tap(XK_Return);
        ASSERT_TRUE(shown(app, QStringLiteral("veskDialog")));
        inspect(app, walker, QStringLiteral("dialog: ") + QLatin1String(action) + QStringLiteral(" word"),
                {QLatin1String(action) == QLatin1String("Edit") ? QStringLiteral("Word") : QStringLiteral("Cancel")});
        keyboard.tap(XK_Escape);
        const auto back = focusedAs(app, walker, {QStringLiteral("push button"), QStringLiteral("list item")}, 5000);
        EXPECT_TRUE(back && (back->name == QLatin1String(action) || back->role == QLatin1String("list item")))
            << "the focus is back on the row, not " << (back ? back->name.toStdString() : "nothing");
        idle(app, 500);
    }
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
    // The pill's window while it records: a notification saying so, which takes no focus.
    QStringList heard = hearUntil(app, walker, QStringLiteral("Recording"));
    bool pillSays = false;
    for (const Node& n : walker.otherWindows())
        if (n.role == QLatin1String("notification") && n.name.startsWith(QLatin1String("Recording"))) {
            pillSays = true;
            EXPECT_FALSE(n.is("focusable")) << "the pill never takes the focus";
        }
    EXPECT_TRUE(pillSays) << "the pill's window reads the recording";
    EXPECT_EQ(test::playIntoMicrophone(phrase), QString());
    releaseDictationKey(keyboard);
    ASSERT_GE(app.process().waitForLine(QStringLiteral("[DictationOverlay] Notice: error")), 0)
        << app.process().output().toStdString();
    heard += hearUntil(app, walker, QStringLiteral("Dictation failed"), 15000);
    idle(app, 1500); // a second announcement of the notice would come meanwhile
    heard += walker.heard();
    const QString spoken = heard.join(QLatin1Char('\n'));
    EXPECT_EQ(heard.filter(QStringLiteral("Dictation failed")).size(), 1) << "the notice, once: " << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(QLatin1String("Recording"))) << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(QLatin1String("Transcribing"))) << spoken.toStdString();
    EXPECT_TRUE(spoken.contains(QLatin1String("Dictation failed."))) << "title and body as sentences: "
                                                                     << spoken.toStdString();
    const auto after = walker.focus();
    EXPECT_TRUE(after && after->path == before->path) << "the pill took no focus";

    // The failed dictation's row on Home: the keyboard reaches its actions.
    ASSERT_TRUE(shown(app, QStringLiteral("moreButton"))) << app.process().output().toStdString();
    inspect(app, walker, QStringLiteral("dashboard: Home with a dictation"));
    ASSERT_TRUE(tabTo(app, walker, QStringLiteral("More"))) << "the row's More is a Tab stop";
    keyboard.tap(XK_Return);
    const auto item = focusedAs(app, walker, {QStringLiteral("menu item")}, 5000);
    ASSERT_TRUE(item) << "the menu opened by Return has its first item focused";
    inspect(app, walker, QStringLiteral("menu: history row"), {.tabRound = false});
    keyboard.tap(XK_Down);
    const auto next = focusedAs(app, walker, {QStringLiteral("menu item")}, 5000);
    EXPECT_TRUE(next && next->name != item->name) << "Down moves to the next item";
    keyboard.tap(XK_Escape);
    EXPECT_TRUE(until(app, [&] { return app.hasFocus(QStringLiteral("moreButton")); }, 5000))
        << "Escape closes the menu and the focus is back on More";
    for (const char* id : {kFirstStt, kSecondStt})
        ai.setDefault(id, Endpoint::Transcriptions, Answer::transcript("back again"));
}

// A file opened with the program: the pill's progress while it is transcribed, then its notice,
// once done and once failed, each heard while the focus stays in the main window.
TEST_F(ReaderAndKeyboard, AFilesProgressAndItsResultNotices) {
    AiProviderDouble& ai = Services::shared().ai();
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("talk.wav"));
    ASSERT_GT(speakInto(file, QStringLiteral("a short talk about the weather")), 1000);
    const Account account = signUpAndConfirm("ReaderFile");
    ASSERT_FALSE(HasFailure());
    App app(dashboardStart(account));
    ASSERT_TRUE(waitForDashboard(app.process())) << app.process().output().toStdString();
    Walker walker(app.process().pid());
    ASSERT_TRUE(walker.ready());
    idle(app, 700);
    const auto before = walker.focus();
    ASSERT_TRUE(before) << "the dashboard has the focus";

    // The transcriber takes its time, so the progress can be read.
    Answer slow = Answer::transcript("a short talk about the weather");
    slow.delay = std::chrono::milliseconds(5000);
    ai.setDefault(kFirstStt, Endpoint::Transcriptions, slow);
    (void)walker.heard();
    ASSERT_TRUE(app.openFiles({file}));
    QStringList heard = hearUntil(app, walker, QStringLiteral("Transcribing"), 15000);
    inspectPill(app, walker, QStringLiteral("pill: a file's progress"), heard, QStringLiteral("Transcribing"));
    const std::vector<Node> pill = walker.otherWindows();
    EXPECT_TRUE(std::any_of(pill.begin(), pill.end(), [](const Node& n) { return n.name.contains(QLatin1String("0%")); }))
        << "the share done is read with it";
    heard = hearUntil(app, walker, QStringLiteral("Transcription Complete"), 30000);
    inspectPill(app, walker, QStringLiteral("pill: a file's notice, done"), heard,
                QStringLiteral("Transcription Complete. Transcription saved to clipboard"));
    expectFocusOnAControl(app, walker, QStringLiteral("a file's transcription"));

    for (const char* id : {kFirstStt, kSecondStt})
        ai.setDefault(id, Endpoint::Transcriptions, Answer::json(500, {{"error", "down"}}));
    idle(app, 4000); // the last notice leaves
    (void)walker.heard();
    ASSERT_TRUE(app.openFiles({file}));
    heard = hearUntil(app, walker, QStringLiteral("Transcription Failed"), 30000);
    inspectPill(app, walker, QStringLiteral("pill: a file's notice, failed"), heard,
                QStringLiteral("Transcription Failed."));
    expectFocusOnAControl(app, walker, QStringLiteral("a file that failed"));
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
    {
        const auto first = walker.focus();
        EXPECT_TRUE(first && first->name == QLatin1String("Get Started")) << "the welcome starts on Get Started";
    }
    inspect(app, walker, QStringLiteral("intro: welcome"), {QStringLiteral("Get Started")});
    EXPECT_TRUE(treeReads(walker, QStringLiteral("Stop typing. Start saying it."))) << "the tagline is read";

    // Return on Get Started; the two lines are spoken, then the first-name field has the focus.
    ASSERT_TRUE(press(app, QStringLiteral("Get Started"), XK_Return));
    const QStringList fields{QStringLiteral("text"), QStringLiteral("entry")};
    const auto nameField = focusedAs(app, walker, fields, 30000);
    if (!nameField) {
        const auto now = walker.focus();
        FAIL() << "focus on " << (now ? (now->role + " " + now->name).toStdString() : "nothing") << "\n"
               << app.process().output().toStdString();
    }
    inspect(app, walker, QStringLiteral("intro: name"), {QStringLiteral("First name")});
    EXPECT_TRUE(treeReads(walker, caption("intro_ask_name")));
    // The Tab round left the focus on its first stop.
    ASSERT_TRUE(tabTo(app, walker, QStringLiteral("First name"), 8));

    // Names the step refuses: each message heard once as it comes, in the tree where it is
    // painted and on the field, which keeps the focus.
    const struct {
        const char* typed;
        const char* message;
    } refused[] = {{"", "Please enter your first name."},
                   {"Ada1", "Names can only use letters, spaces, hyphens and apostrophes."}};
    for (const auto& name : refused) {
        SCOPED_TRACE(name.typed);
        typeText(keyboard, QString::fromLatin1(name.typed));
        (void)walker.heard();
        keyboard.tap(XK_Return);
        const QString message = QString::fromUtf8(name.message);
        EXPECT_EQ(timesHeard(app, walker, message), 1) << "the name's message is heard once";
        const auto field = walker.focus();
        EXPECT_TRUE(field && field->name == QLatin1String("First name") && field->description.contains(message))
            << "the field keeps the focus and says why: "
            << (field ? (field->name + " / " + field->description).toStdString() : "nothing");
        inspect(app, walker, QStringLiteral("intro: name, refused \"%1\"").arg(QLatin1String(name.typed)));
        ASSERT_TRUE(tabTo(app, walker, QStringLiteral("First name"), 8));
        for (int i = 0; i < 6; ++i) keyboard.tap(XK_BackSpace);
    }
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
    inspect(app, walker, QStringLiteral("intro: language"), {.first = QStringLiteral("Search languages"), .arrowLists = true});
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
