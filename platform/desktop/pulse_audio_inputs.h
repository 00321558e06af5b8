#pragma once

#include "platform/audio_inputs.h"

#include <optional>

namespace vesk::platform {

// The input sources of PulseAudio (or PipeWire's Pulse server) through libpulse: ids are
// source names, names their descriptions; each call is one short connection of its own.
class PulseAudioInputs final : public AudioInputs {
public:
    [[nodiscard]] std::vector<AudioInputDevice> list() override;
    [[nodiscard]] DefaultInputChange setDefault(const QString& id) override;
};

// The sources that are not a sink's monitor, the default one flagged; nothing when the
// server cannot be reached or does not answer within 2 s.
[[nodiscard]] std::optional<std::vector<AudioInputDevice>> pulseInputDevices();

} // namespace vesk::platform
