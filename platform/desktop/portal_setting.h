#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariant>

class QDBusMessage;

namespace vesk::platform {

// One key of the desktop's settings portal (org.freedesktop.portal.Settings): read once at
// once, without waiting, then followed through the portal's change signal. Nothing happens on
// a bus that is not connected.
class PortalSetting : public QObject {
    Q_OBJECT
public:
    PortalSetting(QDBusConnection bus, QString space, QString key, QObject* parent = nullptr);

signals:
    // The key's value as the portal answered or announced it; a portal without the key answers
    // the read with an error, which sends nothing.
    void valueChanged(const QVariant& value);

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    QString _space;
    QString _key;
};

} // namespace vesk::platform
