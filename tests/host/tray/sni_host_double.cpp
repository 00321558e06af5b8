// A desktop's StatusNotifierItem side on the session bus of $DBUS_SESSION_BUS_ADDRESS, as a
// program apart (the item's process must not wait on its own calls): the watcher
// (org.kde.StatusNotifierWatcher) with a host registered, and a host that reads each item's
// menu (com.canonical.dbusmenu). Prints "ready", then per item "item SERVICE", "menu PATH" and
// "entries ID:LABEL<tab>ID:LABEL…" (the top-level entries but separators); on "click ID" from
// its input it sends the menu the entry's "clicked" event and prints "clicked ID".
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Flushed after each line: output to a pipe is otherwise held back in a buffer, and a program
// waiting for the line would wait on.
void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Serves as both watcher and host. An item's registration leads to readMenu(), which stores where
// the menu lives, and the click handler in main() sends its events there. The class info gives the
// exported members the interface name that items call; without it Qt would derive one from the
// class.
class Watcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items() const { return _items; }
    // Constant, since this same process also takes a host's name in main().
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    // Both are empty until readMenu() has found a menu, so a click makes sense only after the
    // "menu" line. A later item replaces them.
    QString menuService;
    QString menuPath;

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        _items.append(service);
        say(QStringLiteral("item ") + service);
        emit StatusNotifierItemRegistered(service);
        // Queued so that this slot returns and the item gets its reply first. readMenu() makes
        // blocking calls to the item; made from here, they could reach a process still waiting for
        // the answer to its registration, and each would wait for the other.
        QMetaObject::invokeMethod(this, [this, service] { readMenu(service); }, Qt::QueuedConnection);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    void readMenu(const QString& service) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusInterface properties(service, QStringLiteral("/StatusNotifierItem"),
                                  QStringLiteral("org.freedesktop.DBus.Properties"), bus);
        const QDBusMessage menu =
            properties.call(QStringLiteral("Get"), QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu"));
        // An error reply or an empty one is reported as a line of its own, and the stored service
        // and path stay as they were.
        if (menu.type() != QDBusMessage::ReplyMessage || menu.arguments().isEmpty()) {
            say(QStringLiteral("error no menu"));
            return;
        }
        // Get wraps its result in a variant, so the object path is unwrapped in two steps.
        const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(menu.arguments().front().value<QDBusVariant>().variant());
        menuService = service;
        menuPath = path.path();
        say(QStringLiteral("menu ") + menuPath);
        QDBusInterface dbusmenu(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), bus);
        // Asks for the root entry 0 with all levels below it (-1) and, by the empty list, all
        // properties. The reply holds a revision number and then the layout, hence the check for
        // two arguments and the use of the second.
        const QDBusMessage layout = dbusmenu.call(QStringLiteral("GetLayout"), 0, -1, QStringList());
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
            say(QStringLiteral("error no layout"));
            return;
        }
        // (i a{sv} av): the root, whose children are the entries.
        const QDBusArgument root = layout.arguments().at(1).value<QDBusArgument>();
        int id = 0;
        QVariantMap props;
        // The reads must follow the order of the signature, as the argument is a cursor moving
        // through the data: number, properties, then the array of children.
        root.beginStructure();
        root >> id >> props;
        QStringList entries;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            // Each child sits in its own variant and is opened as a separate argument. Its own
            // children are left unread, so submenus contribute only their title.
            const QDBusArgument entry = child.variant().value<QDBusArgument>();
            int childId = 0;
            QVariantMap childProps;
            entry.beginStructure();
            entry >> childId >> childProps;
            entry.endStructure();
            // Entries without a type are ordinary ones; only separators are passed over. The ids
            // printed can therefore have gaps.
            if (childProps.value(QStringLiteral("type")).toString() == QLatin1String("separator")) continue;
            // The label is filled in last, so a "%1" inside it stays as it is.
            entries.append(QStringLiteral("%1:%2").arg(childId).arg(childProps.value(QStringLiteral("label")).toString()));
        }
        root.endArray();
        root.endStructure();
        say(QStringLiteral("entries ") + entries.join(QLatin1Char('\t')));
    }

    QStringList _items;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // The object is registered before the names are taken, because an item may call as soon as the
    // watcher's name appears. The first step to fail ends the chain and its error is printed.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()))) {
        say(QStringLiteral("error ") + bus.lastError().message());
        return 1;
    }
    // Input is watched from the event loop instead of being read in a blocking loop, so D-Bus
    // calls from items are served while no command is waiting.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        // The end of the input ends the program, so closing the pipe is enough to stop it.
        if (!std::getline(std::cin, line)) {
            app.quit();
            return;
        }
        const QString command = QString::fromStdString(line);
        if (!command.startsWith(QLatin1String("click "))) return;
        // "click 12" leaves "12" after the first six characters. Text that is no number gives 0,
        // the root's id.
        const int id = command.mid(6).toInt();
        QDBusInterface dbusmenu(watcher.menuService, watcher.menuPath, QStringLiteral("com.canonical.dbusmenu"), bus);
        // The data is a variant and the time an unsigned 0, since D-Bus matches arguments by type.
        // The call blocks, so "clicked" is printed only after the menu has replied or the call has
        // failed.
        dbusmenu.call(QStringLiteral("Event"), id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                      0u);
        say(QStringLiteral("clicked %1").arg(id));
    });
    // Printed once the object and both names are in place, so a program that waits for this line
    // can start its item right away.
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "sni_host_double.moc"
