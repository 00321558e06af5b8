/*
 * Moves the default flag among the scripted devices and logs each change that succeeds.
 */
#include "platform/headless/headless_audio_inputs.h"

#include <algorithm>

namespace vesk::platform {

DefaultInputChange HeadlessAudioInputs::setDefault(const QString& id) {
    const bool known =
        std::any_of(_devices.begin(), _devices.end(), [&](const AudioInputDevice& d) { return d.id == id; });
    // Checked before the refusal, so an unknown id does not use up a scripted refusal, which is
    // cleared once reported.
    if (!known) return {DefaultInputChange::Outcome::UnknownDevice, 0};
    if (_refusal) {
        const int status = *_refusal;
        _refusal.reset();
        return {DefaultInputChange::Outcome::Refused, status};
    }
    for (AudioInputDevice& device : _devices) device.isDefault = device.id == id;
    _changes.push_back(id);
    return {DefaultInputChange::Outcome::Changed, 0};
}

} // namespace vesk::platform
