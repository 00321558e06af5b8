#pragma once

#include "engine/plugins/reduce_motion.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace vesk::platform {

// The desktop's reduce-motion setting as the settings portal reports it on the session bus
// (the appearance "reduced-motion", else GNOME's "enable-animations"), followed while it
// changes. Asks at once, without waiting; no answer without a portal or a bus.
class PortalMotion final : public QObject, public engine::ReduceMotion {
    Q_OBJECT
public:
    // `busAddress`: a bus of the caller's choosing, closed with this; empty: the session bus.
    explicit PortalMotion(const QString& busAddress = {}, QObject* parent = nullptr);
    ~PortalMotion() override;

    [[nodiscard]] std::optional<bool> desktopSetting() const override;
    QMetaObject::Connection onChange(QObject* context, std::function<void()> listener) override;

signals:
    void changed();

private:
    QDBusConnection _bus{QString()};
    QString _ownConnection;
    std::optional<bool> _reducedMotion;    // the appearance key, when the portal has it
    std::optional<bool> _enableAnimations; // GNOME's key, when the portal has it
};

} // namespace vesk::platform
