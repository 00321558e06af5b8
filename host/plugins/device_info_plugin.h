#pragma once

#include "engine/plugins/device_info.h"

#include <QString>

namespace vesk::host {

// The machine as support requests describe it: the system's name and version (QSysInfo), the
// maker and model the firmware gives (/sys/class/dmi/id) and an id derived from the machine id
// for this application alone, so the machine's own id never leaves it.
class DeviceInfoPlugin final : public engine::DeviceInfo {
public:
    struct Sources {
        QString dmiDir = QStringLiteral("/sys/class/dmi/id");
        QString machineIdFile = QStringLiteral("/etc/machine-id");
    };

    DeviceInfoPlugin() = default;
    explicit DeviceInfoPlugin(Sources sources) : _sources(std::move(sources)) {}

    [[nodiscard]] engine::DeviceDescription describe() override;

    // "<vendor> <product>" from the firmware's folder, "Unknown" when it names no product.
    [[nodiscard]] static QString modelFrom(const QString& dmiDir);
    // Keyed by the machine id over this application's name; "Unknown" without a machine id.
    [[nodiscard]] static QString deviceIdFrom(const QByteArray& machineId);

private:
    Sources _sources;
};

} // namespace vesk::host
