/*
 * Runs PortalMotion against a fake settings portal on a throwaway D-Bus daemon and checks the
 * reduce-motion answer that MotionPreference gives from it. The fixture starts the daemon, exports
 * the fake object and claims the portal's name before a test builds its preference from the same
 * bus address. Signals arrive through the Qt event loop, so a test spins one before it expects a
 * changed value. The fake's map is shared state: Read answers from it, and announce updates it
 * before signalling. VESK_REDUCE_MOTION is held empty by the fixture and set in a scope where the
 * environment should win.
 */
#include "engine/motion_preference.h"
#include "platform/desktop/portal_motion.h"

#include "support/env_guard.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

using vesk::engine::MotionPreference;
using vesk::platform::PortalMotion;

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// The desktop portal's settings, as the real one answers them.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Keyed by namespace and key. A pair that is absent makes Read answer with an error, which is
    // how a desktop without the setting is played.
    std::map<std::pair<QString, QString>, QVariant> values;

public slots:
    QDBusVariant Read(const QString& space, const QString& key) {
        const auto it = values.find({space, key});
        if (it == values.end()) {
            // sendErrorReply marks the call as answered, so the empty value returned below is not
            // sent as a second reply.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        // Read wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(it->second)));
    }
};

// A bus of the test's own, so the machine's desktop says nothing.
class PrivateBus {
public:
    PrivateBus() {
        // With --nofork the daemon stays the direct child of QProcess, so the destructor's kill
        // reaches it; --print-address makes it write its address to standard output.
        _daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        // If either wait runs out, the address stays empty and SetUp stops the test on that.
        if (_daemon.waitForStarted(10000) && _daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        _daemon.kill();
        _daemon.waitForFinished(5000);
    }
    QString address;

private:
    QProcess _daemon;
};

bool waitForChange(MotionPreference& preference, int times = 1) {
    int seen = 0;
    QEventLoop loop;
    // The loop is the connection's context, so the connection ends with it and a later change
    // cannot reach the dead counter.
    QObject::connect(&preference, &MotionPreference::changed, &loop, [&] {
        if (++seen >= times) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a bound on the bus, not a delay
    loop.exec();
    return seen >= times;
}

class MotionPreferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
        service = QDBusConnection::connectToBus(bus.address, QStringLiteral("fake-portal"));
        ASSERT_TRUE(service.isConnected());
        // The object is exported before the name is claimed, so a caller that finds the name also
        // finds the object.
        ASSERT_TRUE(service.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    void TearDown() override {
        service.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    void announce(const QString& space, const QString& key, const QVariant& value) {
        // Stored before the signal goes out, so a listener that reads the setting again gets the
        // value that was announced.
        portal.values[{space, key}] = value;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        // The signal carries the value in a single variant, where the reply to Read has two
        // layers.
        signal << space << key << QVariant::fromValue(QDBusVariant(value));
        service.send(signal);
    }

    vesk::test::EnvGuard unforced{"VESK_REDUCE_MOTION", ""};
    PrivateBus bus;
    QDBusConnection service{QString()};
    FakePortal portal;
};

} // namespace

TEST_F(MotionPreferenceTest, FollowsGnomesAnimationSwitchThroughThePortal) {
    portal.values[{"org.gnome.desktop.interface", "enable-animations"}] = false;
    MotionPreference preference(std::make_shared<PortalMotion>(bus.address));
    EXPECT_FALSE(preference.reduceMotion()) << "off until the desktop has answered";
    ASSERT_TRUE(waitForChange(preference));
    EXPECT_TRUE(preference.reduceMotion());

    announce("org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(waitForChange(preference));
    EXPECT_FALSE(preference.reduceMotion());
    // A key of the same name in another namespace gets no wait of its own, as no change is
    // expected from it.
    announce("org.gnome.desktop.other", "enable-animations", false);
    announce("org.freedesktop.appearance", "reduced-motion", 1u);
    ASSERT_TRUE(waitForChange(preference));
    EXPECT_TRUE(preference.reduceMotion()) << "the appearance key asks for it as well";

    {
        // The preference already exists and holds a desktop answer of true, so the variable has to
        // count at the time of the call.
        vesk::test::EnvGuard forced("VESK_REDUCE_MOTION", "0");
        EXPECT_FALSE(preference.reduceMotion()) << "the environment decides when set";
    }
}

TEST_F(MotionPreferenceTest, WithoutAnAnswerMotionStaysOn) {
    MotionPreference preference(std::make_shared<PortalMotion>(bus.address)); // the portal knows neither key
    MotionPreference noBus(std::make_shared<PortalMotion>(QStringLiteral("unix:path=/nonexistent/bus")));
    QEventLoop settle;
    QTimer::singleShot(0, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_FALSE(preference.reduceMotion());
    EXPECT_FALSE(noBus.reduceMotion());
    EXPECT_FALSE(noBus.desktopSetting().has_value());
    // With no desktop value at all, the variable is enough to turn the reduction on.
    vesk::test::EnvGuard forced("VESK_REDUCE_MOTION", "1");
    EXPECT_TRUE(noBus.reduceMotion());
}

#include "portal_motion_test.moc"
