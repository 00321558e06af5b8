// The window list on an X server of the test's own: an empty list the window manager keeps
// is an empty screen, while a window manager that keeps none (twm) leaves the list unknown.
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_workspace.h"

#include "support/env_guard.h"
#include "support/wait_for.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

// Xlib comes last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using vesk::platform::X11Connection;
using vesk::platform::X11Workspace;
using vesk::test::waitFor;

// Each test runs on a fresh Xvfb, so a root window property set by one test cannot reach the next.
// The raw Xlib connection stands in for the window manager and the applications, apart from the
// X11Connection the workspace reads through.
class X11WindowList : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "twm"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << "no " << tool;
        // With -displayfd 1 Xvfb picks a free display number itself and writes it to its standard
        // output once it takes connections. The line awaited below is therefore both the number
        // and the ready signal.
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("640x480x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(server.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return server.canReadLine(); }));
        // A line "5\n" becomes ":5"; untrimmed, the newline would end up in the display name.
        display = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
        // DISPLAY has to be set before XOpenDisplay(nullptr), which reads it. The guard is
        // optional because the value is not known until the server has answered.
        guard.emplace("DISPLAY", display.toUtf8());
        client = XOpenDisplay(nullptr);
        ASSERT_NE(client, nullptr);
    }
    // GoogleTest calls this even after a skip or a failed assertion in SetUp, so the client may
    // still be null. The client closes before the server stops: Xlib ends the whole process when
    // it finds its connection broken.
    void TearDown() override {
        if (client) XCloseDisplay(client);
        for (QProcess* p : {&wm, &server}) {
            p->terminate();
            p->waitForFinished();
        }
    }
    // A property with zero elements still exists on the root window, while a deleted one does not.
    // That difference is what separates an empty screen from an unknown one.
    void setClientList(bool present) {
        const Atom list = XInternAtom(client, "_NET_CLIENT_LIST", False);
        if (present)
            XChangeProperty(client, DefaultRootWindow(client), list, XA_WINDOW, 32, PropModeReplace, nullptr, 0);
        else
            XDeleteProperty(client, DefaultRootWindow(client), list);
        // Xlib buffers requests. Waiting for the server to process them makes the change visible
        // to a reader on another connection.
        XSync(client, False);
    }

    QTemporaryDir dir;
    QProcess server;
    QProcess wm;
    QString display;
    std::optional<vesk::test::EnvGuard> guard;
    Display* client = nullptr;
};

TEST_F(X11WindowList, AnEmptyListIsKnownAndNoListIsUnknown) {
    X11Connection connection;
    X11Workspace workspace(connection);
    setClientList(true);
    const auto empty = workspace.onScreenWindows();
    ASSERT_TRUE(empty.has_value()) << "an empty list is an empty screen";
    EXPECT_TRUE(empty->isEmpty());

    // twm manages windows without any client list.
    setClientList(false);
    wm.setProcessEnvironment([this] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }());
    // Placed at once, not by a click.
    QFile rc(dir.filePath(QStringLiteral("twmrc")));
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write("RandomPlacement\n");
    // Closing flushes the line, so it is on disk before twm reads the file.
    rc.close();
    wm.start(QStringLiteral("twm"), {QStringLiteral("-f"), rc.fileName()});
    ASSERT_TRUE(wm.waitForStarted());
    const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(client, window);
    XSync(client, False);
    // A window that is viewable proves the screen is not empty, so the missing value below can
    // only mean that the list is unknown.
    ASSERT_TRUE(waitFor([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(client, window, &attributes) && attributes.map_state == IsViewable;
    })) << "twm maps the window";
    EXPECT_FALSE(workspace.onScreenWindows().has_value());
    // A filter that accepts everything must not turn an unknown list into a known one.
    EXPECT_FALSE(workspace.onScreenWindows([](const QString&, const QString&) { return true; }).has_value());
}

// One window asked alone is described as the list describes it, and only while the list
// would show it.
TEST_F(X11WindowList, OneWindowIsAnsweredAsTheListAnswersIt) {
    X11Connection connection;
    X11Workspace workspace(connection);
    const auto mapped = [this](bool map) {
        const Window w = XCreateSimpleWindow(client, DefaultRootWindow(client), 10, 20, 300, 200, 0, 0, 0);
        // Xlib takes 32-bit property items as an array of long, even where long has 64 bits, hence
        // the type.
        const long pid = 4242;
        XChangeProperty(client, w, XInternAtom(client, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        // The instance name comes first and the class second, so windowClass is expected to be
        // "Editor" and not "editor".
        XClassHint hint{const_cast<char*>("editor"), const_cast<char*>("Editor")};
        XSetClassHint(client, w, &hint);
        if (map) XMapWindow(client, w);
        return w;
    };
    // Three of the four fail in one respect each: hidden is listed but not mapped, dock is listed
    // and mapped but has the dock type, and unlisted is mapped but left out of the list.
    const Window shown = mapped(true), hidden = mapped(false), dock = mapped(true), unlisted = mapped(true);
    const Atom dockType = XInternAtom(client, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(client, dock, XInternAtom(client, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dockType), 1);
    const Window listed[] = {shown, hidden, dock};
    XChangeProperty(client, DefaultRootWindow(client), XInternAtom(client, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(listed), 3);
    XSync(client, False);

    const auto all = workspace.onScreenWindows();
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1);
    const auto one = workspace.onScreenWindow(shown);
    ASSERT_TRUE(one.has_value());
    const vesk::platform::ScreenWindow& expected = all->front();
    EXPECT_EQ(one->window, expected.window);
    // The literal is checked as well as the list's value; two answers that are equal but wrong
    // would pass the comparison alone.
    EXPECT_EQ(one->processId, 4242);
    EXPECT_EQ(one->processId, expected.processId);
    EXPECT_EQ(one->bounds, expected.bounds);
    EXPECT_EQ(one->frame, expected.frame);
    EXPECT_EQ(one->windowClass, QStringLiteral("Editor"));
    EXPECT_EQ(one->instanceName, expected.instanceName);
    EXPECT_EQ(one->normal, expected.normal);
    // Window(0) is X's None, an id no window has.
    for (const Window w : {hidden, dock, unlisted, Window(0)}) EXPECT_FALSE(workspace.onScreenWindow(w)) << w;

    // The window is still mapped here, so it is the missing list alone that takes the answer away.
    setClientList(false);
    EXPECT_FALSE(workspace.onScreenWindow(shown)) << "without a list nothing is known";
}

// This needs no fixture and runs without Xvfb or twm: the display number is one where no server is
// expected, and a failed connection must read as unknown rather than as an empty screen.
TEST(X11WindowListWithoutServer, NoDisplayIsUnknown) {
    vesk::test::EnvGuard guard("DISPLAY", ":997");
    X11Connection connection;
    X11Workspace workspace(connection);
    EXPECT_FALSE(workspace.onScreenWindows().has_value());
}

} // namespace
