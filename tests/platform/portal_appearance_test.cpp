// The dark appearance from the desktop portal, against a portal of the test's own on a
// private session bus: the first answer (in either wrapping the portals use), the change
// signal, and light without a portal.
#include "platform/desktop/portal_appearance.h"

#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vesk::test::waitFor;

// org.freedesktop.portal.Settings as the desktop's portal answers it.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The answer to the color-scheme query: 1 prefers dark, 2 prefers light, 0 has no preference.
    uint scheme = 1;
    // Chooses between a variant inside a variant and a single one; the reader has to unwrap both.
    bool doubleWrapped = true;

public slots:
    // Called over D-Bus by method name, so the name and the two string arguments are part of the
    // protocol. Any other setting answers 0, so a query for the wrong key never turns dark.
    QDBusVariant Read(const QString& group, const QString& key) {
        const QVariant value =
            group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")
                ? QVariant(scheme)
                : QVariant(0u);
        if (!doubleWrapped) return QDBusVariant(value);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

class PortalAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) GTEST_SKIP() << "no dbus-daemon";
        // The daemon stays in the foreground as a child of the test, which lets `TearDown` end it,
        // and prints its address on standard output, where it is read below. Its socket lies in
        // the temporary folder, away from the user's own session bus.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--address=unix:path=") + dir.filePath(QStringLiteral("bus"))});
        ASSERT_TRUE(daemon.waitForStarted());
        // Started is not yet ready: the address line appears once the bus is listening, so nothing
        // connects before it.
        ASSERT_TRUE(waitFor([this] { return daemon.canReadLine(); }));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    void TearDown() override {
        // Qt keeps named connections in a list for the whole process, so they must be closed by
        // name, here before the daemon goes away.
        for (const QString& name : names) QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        daemon.waitForFinished();
    }
    QDBusConnection connect(const QString& name) {
        names.append(name);
        return QDBusConnection::connectToBus(address, name);
    }
    QDBusConnection offerPortal(FakePortal& portal) {
        QDBusConnection bus = connect(QStringLiteral("portal"));
        // The object is registered before the service name is taken, so a caller that finds the
        // name also finds the object.
        EXPECT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        return bus;
    }

    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QStringList names;
};

// Sends the portal's change signal. The value has to travel as a variant; without the
// `QDBusVariant` wrapper it would be a bare number and the signal would have another signature.
void announce(QDBusConnection& bus, const QString& key, uint scheme) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(scheme));
    bus.send(signal);
}

} // namespace

TEST_F(PortalAppearanceTest, FollowsThePortalsColourScheme) {
    for (const bool doubleWrapped : {true, false}) {
        SCOPED_TRACE(doubleWrapped ? "an older portal" : "a newer portal");
        FakePortal portal;
        portal.doubleWrapped = doubleWrapped;
        QDBusConnection portalBus = offerPortal(portal);
        // The two passes use the names "app1" and "app0". Asking Qt for a name already in use
        // would return the earlier connection.
        vesk::platform::PortalAppearance appearance(connect(QStringLiteral("app%1").arg(doubleWrapped)));
        int changes = 0;
        QObject::connect(&appearance, &vesk::platform::Appearance::changed, [&changes] { ++changes; });
        EXPECT_FALSE(appearance.prefersDark()) << "light until the portal answers";
        ASSERT_TRUE(waitFor([&] { return appearance.prefersDark(); }));
        // Turning dark on the first answer counts as a change, just like a later signal.
        EXPECT_EQ(changes, 1);

        announce(portalBus, QStringLiteral("accent-color"), 2);
        announce(portalBus, QStringLiteral("color-scheme"), 2); // prefer light
        ASSERT_TRUE(waitFor([&] { return !appearance.prefersDark(); }));
        announce(portalBus, QStringLiteral("color-scheme"), 0); // no preference: light, no change
        // Signals from one connection arrive in the order sent, so once this one has turned the
        // appearance dark, the 0 before it has been handled too.
        announce(portalBus, QStringLiteral("color-scheme"), 1);
        ASSERT_TRUE(waitFor([&] { return appearance.prefersDark(); }));
        // 1 gives dark, 2 light, 0 stays light and 1 gives dark again: three changes. The accent
        // colour adds none.
        EXPECT_EQ(changes, 3);
        portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        // The next pass connects under the same name and needs a fresh connection. The name is
        // also dropped from the list, so `TearDown` does not close it again without need.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        names.removeAll(QStringLiteral("portal"));
    }
}

TEST_F(PortalAppearanceTest, LightWithoutAPortalOrABus) {
    vesk::platform::PortalAppearance noPortal(connect(QStringLiteral("lonely")));
    QDBusConnection probe = connect(QStringLiteral("probe"));
    // A round trip to the bus after the read: its error answer has come back by then.
    QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    (void)probe.call(ping);
    // The error answer is handed over through the event loop, so the loop has to turn before the
    // result means anything.
    QCoreApplication::processEvents();
    EXPECT_FALSE(noPortal.prefersDark());

    // Nothing listens at this path, so the connection is not connected. Building the object on it
    // must still work and simply stay light.
    vesk::platform::PortalAppearance noBus(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("none")));
    EXPECT_FALSE(noBus.prefersDark());
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

#include "portal_appearance_test.moc"
