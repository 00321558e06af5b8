#pragma once

#include <QString>

#include <vector>

namespace vesk::platform {

// One capture device as the sound settings list it.
struct AudioInputDevice {
    QString id;   // the sound server's name for it, stable while it exists
    QString name; // what the user reads
    bool isDefault = false;

    bool operator==(const AudioInputDevice&) const = default;
};

// The outcome of making a device the default input.
struct DefaultInputChange {
    enum class Outcome { Changed, UnknownDevice, Refused };
    Outcome outcome = Outcome::UnknownDevice;
    int status = 0; // the server's error code when it refused

    [[nodiscard]] bool changed() const { return outcome == Outcome::Changed; }
};

// The desktop's capture devices. Monitors of outputs are never listed: they hear what is
// played, not the user.
class AudioInputs {
public:
    virtual ~AudioInputs() = default;
    // In the server's order; empty when it cannot be reached.
    [[nodiscard]] virtual std::vector<AudioInputDevice> list() = 0;
    // Only an id that list() holds at this moment is taken; anything else is UnknownDevice
    // and the default stays.
    [[nodiscard]] virtual DefaultInputChange setDefault(const QString& id) = 0;
};

} // namespace vesk::platform
