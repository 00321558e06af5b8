/*
 * Feeds valueChanged from two sources: the reply to one asynchronous Read and the portal's later
 * change signals. Both go through unwrap(), so listeners get the bare value whichever way it came.
 * The reply arrives through the event loop, so an owner can connect to valueChanged after
 * construction.
 */
#include "platform/desktop/portal_setting.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace vesk::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Read answers a variant holding the value's variant (older portals one more); the change
// signal answers the value.
QVariant unwrap(QVariant value) {
    // A Read reply of variant(variant(1)) takes two rounds to reach 1; the bound of four ends the
    // loop on deeper nesting.
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

PortalSetting::PortalSetting(QDBusConnection bus, QString space, QString key, QObject* parent)
    : QObject(parent), _space(std::move(space)), _key(std::move(key)) {
    if (!bus.isConnected()) return;
    // QtDBus delivers a signal only to a slot.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    // Sent after subscribing, so a change between the two steps is not missed.
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << _space << _key;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            emit valueChanged(unwrap(reply.arguments().constFirst()));
    });
}

void PortalSetting::settingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The signal covers the portal's other keys too, so both names must match.
    if (arguments.size() == 3 && arguments[0].toString() == _space && arguments[1].toString() == _key)
        emit valueChanged(unwrap(arguments[2]));
}

} // namespace vesk::platform
