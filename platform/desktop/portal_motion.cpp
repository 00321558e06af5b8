/*
 * Follows two portal keys through two PortalSetting children. Each key's latest value is stored in
 * an optional that stays empty until one is delivered. desktopSetting() combines the two on
 * demand, and changed() fires on each delivery even when the combined answer stays the same.
 */
#include "platform/desktop/portal_motion.h"

#include "platform/desktop/portal_setting.h"

#include <QUuid>

namespace vesk::platform {

PortalMotion::PortalMotion(const QString& busAddress, QObject* parent) : QObject(parent) {
    if (busAddress.isEmpty()) {
        _bus = QDBusConnection::sessionBus();
    } else {
        // QtDBus finds connections by name across the process, so a unique name keeps each
        // instance from sharing, and later closing, another's.
        _ownConnection = QStringLiteral("vesk-motion-") + QUuid::createUuid().toString();
        _bus = QDBusConnection::connectToBus(busAddress, _ownConnection);
    }
    if (!_bus.isConnected()) return;

    // uint 1 asks for less motion
    auto* reduced =
        new PortalSetting(_bus, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), this);
    connect(reduced, &PortalSetting::valueChanged, this, [this](const QVariant& value) {
        _reducedMotion = value.toUInt() == 1;
        emit changed();
    });
    // false asks for less motion
    auto* animations = new PortalSetting(_bus, QStringLiteral("org.gnome.desktop.interface"),
                                         QStringLiteral("enable-animations"), this);
    connect(animations, &PortalSetting::valueChanged, this, [this](const QVariant& value) {
        _enableAnimations = value.toBool();
        emit changed();
    });
}

PortalMotion::~PortalMotion() {
    if (!_ownConnection.isEmpty()) QDBusConnection::disconnectFromBus(_ownConnection);
}

std::optional<bool> PortalMotion::desktopSetting() const {
    if (!_reducedMotion && !_enableAnimations) return std::nullopt;
    // Either key suffices: reduced false with animations false gives false || !false, so true; an
    // empty optional asks for nothing.
    return _reducedMotion.value_or(false) || !_enableAnimations.value_or(true);
}

QMetaObject::Connection PortalMotion::onChange(QObject* context, std::function<void()> listener) {
    return connect(this, &PortalMotion::changed, context, std::move(listener));
}

} // namespace vesk::platform
