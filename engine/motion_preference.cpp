#include "engine/motion_preference.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QUuid>

#include <functional>

namespace vesk::engine {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

struct Key {
    const char* space;
    const char* name;
};
constexpr Key kReducedMotion{"org.freedesktop.appearance", "reduced-motion"};        // uint 1: reduce
constexpr Key kEnableAnimations{"org.gnome.desktop.interface", "enable-animations"}; // false: reduce

// Read answers a variant holding the value's variant; ReadOne and the change signal answer the value.
QVariant unwrap(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

// Takes the portal's change signal, which QtDBus delivers only to a slot.
class SettingListener : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString&, const QString&, const QVariant&)> onChange;

public slots:
    void settingChanged(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        if (onChange && args.size() == 3) onChange(args[0].toString(), args[1].toString(), args[2]);
    }
};

} // namespace

struct MotionPreference::Private {
    QDBusConnection bus{QString()};
    QString ownConnection; // a bus of the caller's choosing, closed with this
    SettingListener listener;
    std::optional<bool> reducedMotion;    // the appearance key, when the portal has it
    std::optional<bool> enableAnimations; // GNOME's key, when the portal has it
};

MotionPreference::MotionPreference(const QString& busAddress, QObject* parent)
    : QObject(parent), _d(std::make_unique<Private>()) {
    if (busAddress.isEmpty()) {
        _d->bus = QDBusConnection::sessionBus();
    } else {
        _d->ownConnection = QStringLiteral("vesk-motion-") + QUuid::createUuid().toString();
        _d->bus = QDBusConnection::connectToBus(busAddress, _d->ownConnection);
    }
    if (!_d->bus.isConnected()) return;

    auto take = [this](const QString& space, const QString& name, const QVariant& raw) {
        const QVariant value = unwrap(raw);
        if (space == QLatin1String(kReducedMotion.space) && name == QLatin1String(kReducedMotion.name))
            _d->reducedMotion = value.toUInt() == 1;
        else if (space == QLatin1String(kEnableAnimations.space) && name == QLatin1String(kEnableAnimations.name))
            _d->enableAnimations = value.toBool();
        else return;
        emit changed();
    };
    for (const Key& key : {kReducedMotion, kEnableAnimations}) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
        call << QString::fromLatin1(key.space) << QString::fromLatin1(key.name);
        auto* watcher = new QDBusPendingCallWatcher(_d->bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [take, key](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<QVariant> reply = *w;
            // A portal without the key answers an error: that key says nothing.
            if (!reply.isError()) take(QString::fromLatin1(key.space), QString::fromLatin1(key.name), reply.value());
        });
    }
    _d->listener.onChange = take;
    _d->bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), &_d->listener,
                    SLOT(settingChanged(QDBusMessage)));
}

MotionPreference::~MotionPreference() {
    if (!_d->ownConnection.isEmpty()) QDBusConnection::disconnectFromBus(_d->ownConnection);
}

std::optional<bool> MotionPreference::desktopSetting() const {
    if (!_d->reducedMotion && !_d->enableAnimations) return std::nullopt;
    return _d->reducedMotion.value_or(false) || !_d->enableAnimations.value_or(true);
}

bool MotionPreference::reduceMotion() const {
    const QByteArray forced = qgetenv("VESK_REDUCE_MOTION");
    if (forced == "1") return true;
    if (forced == "0") return false;
    return desktopSetting().value_or(false);
}

MotionPreference& MotionPreference::instance() {
    static auto* preference = new MotionPreference(); // lives for the process
    return *preference;
}

} // namespace vesk::engine

#include "motion_preference.moc"
