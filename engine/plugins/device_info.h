#pragma once

#include <QString>

namespace vesk::engine {

// What a support request says about the machine; the host implements it.
struct DeviceDescription {
    QString osVersion;   // the system's own name and version, "Debian GNU/Linux 12 (bookworm)"
    QString model;       // the computer's maker and model, "Unknown" when the firmware does not say
    QString deviceId;    // stable per machine and application; never the machine's own id
};

class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    // Throws std::runtime_error when the machine cannot be described.
    [[nodiscard]] virtual DeviceDescription describe() = 0;
};

} // namespace vesk::engine
