// Pasting on a real X server with a window manager (Xvfb and openbox): the clipboard offer
// read by a second client, the keystroke landing in that client's text field, and the
// active window and its changes.
#include "platform/pasteboard.h"
#include "platform/x11/x11_platform.h"

#include "support/env_guard.h"
#include "support/paste_helper_client.h"
#include "support/qt_print.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace vesk::platform;

using vesk::test::waitFor;

// The second client (x11_paste_helper.cpp).
class Helper : public vesk::test::PasteHelperClient {
public:
    explicit Helper(const QStringList& arguments) : PasteHelperClient(QStringLiteral(VESK_PASTE_HELPER), arguments) {}
};

// Each call starts a new helper, so the text travels through the X server and isn't answered from
// this process's own clipboard copy. While an offer of ours is up, this process has to serve the
// request as the helper waits. The tests compare the result with the bare text, without the "text
// " prefix.
std::optional<QString> clipboardAsSeenByAnotherClient() {
    Helper reader({QStringLiteral("read")});
    return reader.line(QStringLiteral("text "));
}

// The same for PRIMARY: the helper picks that selection when its last argument is "primary".
std::optional<QString> primaryAsSeenByAnotherClient() {
    Helper reader({QStringLiteral("read"), QStringLiteral("primary")});
    return reader.line(QStringLiteral("text "));
}

// Qt's own connection, borrowed and not to be closed here. It needs a QApplication running on X11,
// since on another platform the native interface is null.
Display* dpy() { return qApp->nativeInterface<QNativeInterface::QX11Application>()->display(); }

// Asks the server for the state of the keyboard, so a key pressed through XTEST by whichever
// client counts too.
bool isKeyDown(KeySym keysym) {
    char keys[32] = {};
    XQueryKeymap(dpy(), keys);
    const KeyCode code = XKeysymToKeycode(dpy(), keysym);
    // The keymap has one bit for each keycode from 0 to 255. Keycode 50, for example, is bit 2 of
    // byte 6. A keysym no key carries gives keycode 0, which lies below the valid keycodes and so
    // reads as not pressed.
    return (keys[code / 8] >> (code % 8)) & 1;
}

// GoogleTest builds the fixture anew for each test, so no test starts with the platform object or
// the offers of an earlier one.
class X11Paste : public ::testing::Test {
protected:
    X11Platform platform;
    // Refers into platform and so must stay declared after it: members are initialised in the
    // order of their declaration.
    Pasteboard& board = platform.pasteboard();
};

TEST_F(X11Paste, AnOfferCountsAsReadOnlyWhenAnotherClientReadsTheText) {
    auto offer = board.offerText(QStringLiteral("from the dictation"));
    ASSERT_TRUE(offer);
    bool reported = false;
    offer->setOnRead([&] { reported = true; });

    Helper prober({QStringLiteral("targets")});
    const auto formats = prober.line(QStringLiteral("formats "));
    ASSERT_TRUE(formats);
    EXPECT_TRUE(formats->contains(QLatin1String("text/plain")));
    // With the helper gone, no late request can come from it. The events still queued here are
    // then run, so that a read wrongly reported for the TARGETS request would show before the
    // check.
    ASSERT_TRUE(prober.finished());
    QApplication::processEvents();
    EXPECT_FALSE(offer->isRead()) << "asking for the formats is no read";

    EXPECT_EQ(clipboardAsSeenByAnotherClient(), QStringLiteral("from the dictation"));
    EXPECT_TRUE(offer->isRead());
    // The flag is checked at once, but the callback is waited for, as it may arrive through the
    // event loop.
    EXPECT_TRUE(waitFor([&] { return reported; }));
    EXPECT_FALSE(board.settle(*offer)) << "a read offer stays";

    // PRIMARY holds the same offer, for the terminals that paste only that.
    auto primary = board.offerText(QStringLiteral("for a terminal"));
    ASSERT_TRUE(primary);
    EXPECT_EQ(primaryAsSeenByAnotherClient(), QStringLiteral("for a terminal"));
    // One selection is enough: nobody has read this second offer from the clipboard, just from
    // PRIMARY.
    EXPECT_TRUE(primary->isRead());
}

// Settling leaves plain text in place of an unread offer, in each selection that is still ours.
// The three rounds cover both selections kept, PRIMARY lost and the clipboard lost. In each at
// least one is still ours, so settle() returns true.
TEST_F(X11Paste, SettlingPutsTheTextThereUnlessAnotherClientTookTheClipboard) {
    auto unread = board.offerText(QStringLiteral("nobody pasted me"));
    ASSERT_TRUE(unread);
    EXPECT_TRUE(board.settle(*unread));
    EXPECT_EQ(clipboardAsSeenByAnotherClient(), QStringLiteral("nobody pasted me"));
    EXPECT_EQ(primaryAsSeenByAnotherClient(), QStringLiteral("nobody pasted me"));
    // Two clients have fetched the text by now, but after settling, so neither may count as a read
    // of the offer.
    EXPECT_FALSE(unread->isRead()) << "the plain text replaced the offer";

    // Each selection settles on its own: one another client took keeps its content.
    auto half = board.offerText(QStringLiteral("mine where it stayed"));
    ASSERT_TRUE(half);
    {
        // The taker must live until PRIMARY has been read, because a selection's content goes away
        // with the client that owns it.
        Helper taker({QStringLiteral("take"), QStringLiteral("their selection"), QStringLiteral("primary")});
        ASSERT_TRUE(taker.line(QStringLiteral("owned")));
        // "owned" tells that the helper made its claim, not that this process has heard of it. The
        // count differing from the one the offer remembers shows that the loss has arrived;
        // settling earlier could still treat PRIMARY as ours.
        ASSERT_TRUE(waitFor([&] { return board.changeCount() != half->changeCount(); }));
        EXPECT_TRUE(board.settle(*half));
        EXPECT_EQ(primaryAsSeenByAnotherClient(), QStringLiteral("their selection"));
    }
    EXPECT_EQ(clipboardAsSeenByAnotherClient(), QStringLiteral("mine where it stayed"));
    EXPECT_FALSE(half->isRead());

    auto taken = board.offerText(QStringLiteral("mine"));
    ASSERT_TRUE(taken);
    // The reverse of the round before: now the clipboard is lost and PRIMARY stays. This taker
    // lives to the end of the test, so its text can still be read below.
    Helper taker({QStringLiteral("take"), QStringLiteral("the other program's")});
    ASSERT_TRUE(taker.line(QStringLiteral("owned")));
    ASSERT_TRUE(waitFor([&] { return board.changeCount() != taken->changeCount(); }));
    EXPECT_TRUE(board.settle(*taken)) << "PRIMARY, still ours, keeps the text";
    EXPECT_EQ(clipboardAsSeenByAnotherClient(), QStringLiteral("the other program's"));
    EXPECT_EQ(primaryAsSeenByAnotherClient(), QStringLiteral("mine"));
    EXPECT_FALSE(taken->isRead());
}

// Pairs the window id the helper prints after "ready " with its process id. The callers compare
// both with the result to be sure that the right window came to the front.
RunningApplication activateHelper(Workspace& workspace, Helper& helper, quint64 window) {
    return vesk::test::activateClientWindow(workspace, helper.pid(), window);
}

TEST_F(X11Paste, TheKeystrokeLandsInTheFocusedFieldOfAWindowOrTerminal) {
    struct Case {
        const char* name;
        QStringList arguments;
        PasteShortcut shortcut;
        // The chord as the helper's key log prints it, in QKeySequence's spelling.
        const char* chord;
        // A Shift already down when the paste starts. Left down, it would turn Ctrl+V into
        // Ctrl+Shift+V, and the chord check would fail.
        bool userHoldsShift;
    } cases[] = {
        {"a window", {"window", "vesk-target", "VeskTarget"}, PasteShortcut::CtrlV, "Ctrl+V", true},
        {"a terminal",
         {"window", "gnome-terminal-server", "Gnome-terminal", "terminal"},
         PasteShortcut::CtrlShiftV,
         "Ctrl+Shift+V",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Helper target(c.arguments);
        const auto ready = target.line(QStringLiteral("ready "));
        ASSERT_TRUE(ready);
        const RunningApplication front = activateHelper(platform.workspace(), target, ready->toULongLong());
        // These two stop the test instead of just noting a failure: the keystroke goes to
        // whichever window has the focus, so posting now would type into another one.
        ASSERT_EQ(front.processId, target.pid());
        ASSERT_EQ(front.window, ready->toULongLong());

        const QString text = QStringLiteral("Pasted into %1.").arg(QLatin1String(c.name));
        // The offer has to be up before the keystroke, since the target reads the clipboard as
        // soon as it handles the chord.
        auto offer = board.offerText(text);
        ASSERT_TRUE(offer);
        if (c.userHoldsShift) {
            // Presses Shift and never releases it here; the check at the end of the loop expects
            // post() to have done so. The last argument is a delay, and CurrentTime is 0. XSync
            // waits until the server has handled the press, so post() finds the key down.
            XTestFakeKeyEvent(dpy(), XKeysymToKeycode(dpy(), XK_Shift_L), True, CurrentTime);
            XSync(dpy(), False);
        }
        // Output from before the keystroke is left out: the searches below start at this line
        // index.
        const int before = target.lineCount();
        const PasteKeystrokeResult result = platform.pasteKeystroke().post();
        ASSERT_TRUE(result.posted) << result.error.toStdString();
        // The shortcut is what the sender chose, the chord below what the target really received;
        // both have to agree with the case.
        EXPECT_EQ(result.shortcut, c.shortcut);
        EXPECT_EQ(target.line(QStringLiteral("key "), before), QString::fromLatin1(c.chord));
        // The whole expected text is part of the prefix, so an empty rest means that the field
        // holds exactly this text. Anything typed behind it would be left over and fail the
        // comparison.
        EXPECT_EQ(target.line(QStringLiteral("text ") + text, before), QString()) << "the field holds the text";
        EXPECT_TRUE(waitFor([&] { return offer->isRead(); }));
        EXPECT_FALSE(isKeyDown(XK_Shift_L)) << "a held modifier is released and stays released";
        EXPECT_FALSE(isKeyDown(XK_Control_L));
    }
}

// xterm binds no Ctrl+Shift+V: Shift+Insert pastes PRIMARY into its terminal, and the read
// counts for the receipt as any other.
TEST_F(X11Paste, XtermReadsThePasteFromPrimaryOnShiftInsert) {
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()) GTEST_SKIP() << "no xterm";
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("typed"));
    const QString text = QStringLiteral("Into the terminal.");
    // The shell takes exactly the pasted bytes, without waiting for a line's end.
    QProcess xterm;
    // With -icanon the terminal passes bytes on without waiting for Enter. head ends after the
    // byte count of the text, 18 here, then the shell ends and xterm with it. The size is taken
    // from the UTF-8 form because head -c counts bytes, not characters.
    xterm.start(QStringLiteral("xterm"),
                {QStringLiteral("-name"), QStringLiteral("vesk-xterm"), QStringLiteral("-e"), QStringLiteral("sh"),
                 QStringLiteral("-c"),
                 QStringLiteral("stty -icanon -echo; head -c %1 > '%2'").arg(text.toUtf8().size()).arg(out)});
    ASSERT_TRUE(xterm.waitForStarted());
    std::optional<ScreenWindow> window;
    // xterm needs time to map its window, so the list is polled until the instance name given with
    // -name appears. A failed listing counts as an empty one and is tried again.
    ASSERT_TRUE(waitFor([&] {
        const QList<ScreenWindow> windows = platform.workspace().onScreenWindows().value_or(QList<ScreenWindow>());
        for (const ScreenWindow& w : windows)
            if (w.instanceName == QLatin1String("vesk-xterm")) window = w;
        return window.has_value();
    }));
    // activate() takes an application, so one is filled in from the listed window.
    RunningApplication app;
    app.processId = window->processId;
    app.window = window->window;
    app.instanceName = window->instanceName;
    app.windowClass = window->windowClass;
    (void)platform.workspace().activate(app);
    // Activation is a request that the window manager carries out later. The keystroke must wait
    // until this very window is in front.
    ASSERT_TRUE(waitFor([&] {
        const auto front = platform.workspace().frontmostApplication();
        return front && front->window == window->window;
    }));

    auto offer = board.offerText(text);
    ASSERT_TRUE(offer);
    const PasteKeystrokeResult result = platform.pasteKeystroke().post();
    ASSERT_TRUE(result.posted) << result.error.toStdString();
    EXPECT_EQ(result.shortcut, PasteShortcut::ShiftInsert);
    EXPECT_TRUE(waitFor([&] { return offer->isRead(); }));
    // The end of xterm also means that head has written its file, so it can be opened next.
    EXPECT_TRUE(waitFor([&] { return xterm.state() == QProcess::NotRunning; })) << "the shell got every byte";
    QFile typed(out);
    ASSERT_TRUE(typed.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(typed.readAll()), text);
    EXPECT_FALSE(isKeyDown(XK_Shift_L));
    // Gone from the screen before the next test moves the focus around.
    EXPECT_TRUE(waitFor([&] {
        const QList<ScreenWindow> windows = platform.workspace().onScreenWindows().value_or(QList<ScreenWindow>());
        return std::none_of(windows.begin(), windows.end(),
                            [&](const ScreenWindow& w) { return w.window == window->window; });
    }));
    QApplication::processEvents();
}

// Stands outside the fixture, which would build a whole platform before the display is changed.
// The guard comes before the connection, so the connection can't see the real server, and it is
// destroyed after it.
TEST(X11PasteKeystroke, WithoutAServerNothingIsPostedAndTheCallerIsTold) {
    vesk::test::EnvGuard noServer("DISPLAY", ":4711");
    X11Connection connection;
    X11Workspace workspace(connection);
    X11PasteKeystroke keystroke(connection, workspace);
    const PasteKeystrokeResult result = keystroke.post();
    EXPECT_FALSE(result.posted);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_FALSE(workspace.frontmostApplication());
}

TEST_F(X11Paste, TheWorkspaceFollowsTheActiveWindowAndRemembersWindowAndProcess) {
    Workspace& workspace = platform.workspace();
    Helper first({QStringLiteral("window"), QStringLiteral("vesk-first"), QStringLiteral("VeskFirst")});
    const auto firstWindow = first.line(QStringLiteral("ready "));
    ASSERT_TRUE(firstWindow);

    const RunningApplication a = activateHelper(workspace, first, firstWindow->toULongLong());
    EXPECT_EQ(a.processId, first.pid());
    EXPECT_EQ(a.windowClass, QStringLiteral("VeskFirst"));
    EXPECT_EQ(a.instanceName, QStringLiteral("vesk-first"));
    // The name matches the window class here, not the title "paste target" that the helper sets.
    EXPECT_EQ(a.name, QStringLiteral("VeskFirst"));
    EXPECT_FALSE(a.isCurrentProcess());
    EXPECT_EQ(workspace.activate(a), ActivationRequest::AlreadyActive);

    // Mapped only now: a window manager focusing a new window would otherwise take the
    // front from the first while it is being checked.
    Helper second({QStringLiteral("window"), QStringLiteral("vesk-second"), QStringLiteral("VeskSecond")});
    const auto secondWindow = second.line(QStringLiteral("ready "));
    ASSERT_TRUE(secondWindow);
    const RunningApplication b = activateHelper(workspace, second, secondWindow->toULongLong());
    EXPECT_EQ(b.processId, second.pid());
    // Back to the first through what was remembered of it.
    // The second's own activation may still be on its way: only the first's counts here.
    std::optional<RunningApplication> activated;
    QObject::connect(&workspace, &Workspace::applicationActivated, [&](const RunningApplication& app) {
        if (app.processId == first.pid()) activated = app;
    });
    // The second window is in front, so this has to ask the window manager. Requested says no more
    // than that; the signal awaited below confirms the change.
    EXPECT_EQ(workspace.activate(a), ActivationRequest::Requested);
    ASSERT_TRUE(waitFor([&] { return activated.has_value(); })) << "the change comes from the root window";
    EXPECT_EQ(activated->processId, first.pid());
    EXPECT_EQ(activated->window, firstWindow->toULongLong());

    bool listed = false;
    const QList<ScreenWindow> windows = workspace.onScreenWindows().value();
    for (const ScreenWindow& w : windows) {
        if (w.window != firstWindow->toULongLong()) continue;
        listed = true;
        EXPECT_EQ(w.processId, first.pid());
        // The size the helper gives its window, so the bounds leave out the frame a window manager
        // adds.
        EXPECT_EQ(w.bounds.size(), QSize(320, 90));
    }
    EXPECT_TRUE(listed);

    // The helper's icon is 32 by 32 and red all over. Scaled to 16 by 16 its centre must still be
    // pure red, as there is no other colour to blend in.
    const QImage icon = workspace.icon(a, 16);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(QColor(icon.pixel(8, 8)), QColor(Qt::red));

    EXPECT_FALSE(workspace.isTerminated(b));
    // The checks that follow don't wait, so they rely on the process being gone when kill()
    // returns. The remembered window is then stale, and activate() has to say so instead of
    // sending a request.
    second.kill();
    EXPECT_TRUE(workspace.isTerminated(b));
    EXPECT_EQ(workspace.activate(b), ActivationRequest::NoWindow);
}

} // namespace
