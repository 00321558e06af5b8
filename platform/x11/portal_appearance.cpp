/*
 * Follows the desktop portal's color-scheme setting and emits changed only when the dark state
 * flips. The setting object is a child of this one and ends with it.
 */
#include "platform/x11/portal_appearance.h"

#include "engine/portal_setting.h"

namespace vesk::platform {

PortalAppearance::PortalAppearance(QDBusConnection bus, QObject* parent) : Appearance(parent) {
    auto* scheme = new engine::PortalSetting(std::move(bus), QStringLiteral("org.freedesktop.appearance"),
                                             QStringLiteral("color-scheme"), this);
    connect(scheme, &engine::PortalSetting::valueChanged, this, &PortalAppearance::apply);
}

void PortalAppearance::apply(const QVariant& value) {
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // The portal's 1 means prefer dark; 0, 2 and unreadable values count as not dark.
    const bool dark = ok && number == 1;
    if (dark == _dark) return;
    _dark = dark;
    emit changed();
}

} // namespace vesk::platform
