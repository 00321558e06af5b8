#include "engine/motion_preference.h"

#include "engine/portal_setting.h"

#include <QDBusConnection>
#include <QUuid>

namespace vesk::engine {

struct MotionPreference::Private {
    QDBusConnection bus{QString()};
    QString ownConnection;                // a bus of the caller's choosing, closed with this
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

    // uint 1 asks for less motion
    auto* reduced = new PortalSetting(_d->bus, QStringLiteral("org.freedesktop.appearance"),
                                      QStringLiteral("reduced-motion"), this);
    connect(reduced, &PortalSetting::valueChanged, this, [this](const QVariant& value) {
        _d->reducedMotion = value.toUInt() == 1;
        emit changed();
    });
    // false asks for less motion
    auto* animations = new PortalSetting(_d->bus, QStringLiteral("org.gnome.desktop.interface"),
                                         QStringLiteral("enable-animations"), this);
    connect(animations, &PortalSetting::valueChanged, this, [this](const QVariant& value) {
        _d->enableAnimations = value.toBool();
        emit changed();
    });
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
