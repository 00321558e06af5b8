#pragma once

#include "platform/appearance.h"

#include <QDBusConnection>

namespace vesk::platform {

// The desktop portal's "color-scheme" setting (org.freedesktop.appearance): 1 asks for dark.
// Light until the portal has answered, and when there is no portal or no session bus.
class PortalAppearance final : public Appearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    [[nodiscard]] bool prefersDark() const override { return _dark; }

private:
    void apply(const QVariant& value);

    bool _dark = false;
};

} // namespace vesk::platform
