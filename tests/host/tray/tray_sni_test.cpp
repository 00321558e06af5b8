// The tray on a desktop that speaks StatusNotifierItem (KDE, GNOME with its AppIndicator
// extension): a private session bus with a watcher and a host of the test's own
// (sni_host_double.cpp) and no X11 system tray. The item registers with its menu, and a
// click the host sends reaches the menu's commands.
#include "tray_fixture.h"

#include "platform/x11/x11_platform.h"
#include "support/env_guard.h"
#include "support/paste_helper_client.h"
#include "support/wait_for.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>
#include <optional>

using namespace vesk;
using vesk::test::waitFor;

TEST(TrayStatusNotifierItem, TheItemRegistersWithItsMenuAndAClickReachesTheCommand) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    QTemporaryDir dir;
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=unix:path=") + dir.filePath(QStringLiteral("bus"))});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return daemon.canReadLine(); }));
    // Before anything here asks for the session bus: Qt reads the address once.
    test::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());

    {
        test::PasteHelperClient desktop(QStringLiteral(VESK_SNI_HOST_DOUBLE), {});
        ASSERT_TRUE(desktop.line(QStringLiteral("ready"))) << "the watcher took its name";

        platform::X11Platform platform;
        test::TrayFixture tray(platform);
        ASSERT_NE(tray.menu(), nullptr) << "a StatusNotifierItem host counts as a tray";
        const auto item = desktop.line(QStringLiteral("item "));
        ASSERT_TRUE(item) << "the item registered with the watcher";
        EXPECT_FALSE(item->isEmpty());
        ASSERT_TRUE(desktop.line(QStringLiteral("menu ")));

        const auto listed = desktop.line(QStringLiteral("entries "));
        ASSERT_TRUE(listed) << "the host reads the menu";
        std::map<QString, int> entries; // label → id
        for (const QString& entry : listed->split(QLatin1Char('\t')))
            entries[entry.section(QLatin1Char(':'), 1)] = entry.section(QLatin1Char(':'), 0, 0).toInt();
        ASSERT_TRUE(entries.count(QStringLiteral("Dashboard"))) << listed->toStdString();
        EXPECT_TRUE(entries.count(QStringLiteral("Check for Updates...")));

        desktop.send(QStringLiteral("click %1").arg(entries.at(QStringLiteral("Dashboard"))));
        ASSERT_TRUE(desktop.line(QStringLiteral("clicked ")));
        EXPECT_TRUE(waitFor([&] {
            tray.settle();
            return !tray.library.empty();
        }));
        EXPECT_EQ(tray.library, std::vector<std::string>{"onDeepLink veskvoice://dashboard"});
    }
    daemon.terminate();
    daemon.waitForFinished();
}
