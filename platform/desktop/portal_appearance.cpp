/*
 * Keeps one dark flag fed by a PortalSetting and emits changed() only when the flag flips.
 */
#include "platform/desktop/portal_appearance.h"

#include "platform/desktop/portal_setting.h"

namespace vesk::platform {

PortalAppearance::PortalAppearance(QDBusConnection bus, QObject* parent) : Appearance(parent) {
    auto* scheme = new PortalSetting(std::move(bus), QStringLiteral("org.freedesktop.appearance"),
                                             QStringLiteral("color-scheme"), this);
    connect(scheme, &PortalSetting::valueChanged, this, &PortalAppearance::apply);
}

void PortalAppearance::apply(const QVariant& value) {
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // Only 1 means dark: 0, 2 and a value that does not convert to a number count as light.
    const bool dark = ok && number == 1;
    if (dark == _dark) return;
    _dark = dark;
    emit changed();
}

} // namespace vesk::platform
