#pragma once

#include "platform/audio_inputs.h"

#include <optional>

namespace vesk::platform {

// Input devices as a test scripts them; a change moves the default flag.
class HeadlessAudioInputs final : public AudioInputs {
public:
    [[nodiscard]] std::vector<AudioInputDevice> list() override { return _devices; }
    [[nodiscard]] DefaultInputChange setDefault(const QString& id) override;

    void setDevices(std::vector<AudioInputDevice> devices) { _devices = std::move(devices); }
    // The next change of a listed device is refused with this code.
    void refuseNextChange(int status) { _refusal = status; }
    [[nodiscard]] const std::vector<QString>& changes() const { return _changes; }

private:
    std::vector<AudioInputDevice> _devices;
    std::optional<int> _refusal;
    std::vector<QString> _changes;
};

} // namespace vesk::platform
