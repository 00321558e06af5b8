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

namespace {

using vesk::platform::X11Connection;
using vesk::platform::X11Workspace;
using vesk::test::waitFor;

class X11WindowList : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "twm"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << "no " << tool;
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("640x480x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(server.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return server.canReadLine(); }));
        display = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
        guard.emplace("DISPLAY", display.toUtf8());
        client = XOpenDisplay(nullptr);
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (client) XCloseDisplay(client);
        for (QProcess* p : {&wm, &server}) {
            p->terminate();
            p->waitForFinished();
        }
    }
    void setClientList(bool present) {
        const Atom list = XInternAtom(client, "_NET_CLIENT_LIST", False);
        if (present)
            XChangeProperty(client, DefaultRootWindow(client), list, XA_WINDOW, 32, PropModeReplace, nullptr, 0);
        else
            XDeleteProperty(client, DefaultRootWindow(client), list);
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
    rc.close();
    wm.start(QStringLiteral("twm"), {QStringLiteral("-f"), rc.fileName()});
    ASSERT_TRUE(wm.waitForStarted());
    const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(client, window);
    XSync(client, False);
    ASSERT_TRUE(waitFor([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(client, window, &attributes) && attributes.map_state == IsViewable;
    })) << "twm maps the window";
    EXPECT_FALSE(workspace.onScreenWindows().has_value());
    EXPECT_FALSE(workspace.onScreenWindows([](const QString&, const QString&) { return true; }).has_value());
}

TEST(X11WindowListWithoutServer, NoDisplayIsUnknown) {
    vesk::test::EnvGuard guard("DISPLAY", ":997");
    X11Connection connection;
    X11Workspace workspace(connection);
    EXPECT_FALSE(workspace.onScreenWindows().has_value());
}

} // namespace
