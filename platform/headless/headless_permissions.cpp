/*
 * Plays the user's part in permission prompts: microphone requests queue up while the status is
 * undetermined and are answered together, and settings sections that were opened are logged. A
 * login-item switch with a one-time failure is kept here too.
 */
#include "platform/headless/headless_permissions.h"

#include <thread>

namespace vesk::platform {

bool HeadlessPermissions::isAccessibilityTrusted(bool prompt) {
    // Asking while already trusted shows no prompt, so it is not counted.
    if (prompt && !_trusted) ++_accessibilityPrompts;
    return _trusted;
}

void HeadlessPermissions::requestMicrophoneAccess(std::function<void(bool granted)> done) {
    if (!done) return;
    switch (_microphone) {
    case MicrophoneAuthorization::Authorized: deliver(done, true); return;
    case MicrophoneAuthorization::Denied:
    case MicrophoneAuthorization::Restricted: deliver(done, false); return;
    case MicrophoneAuthorization::NotDetermined:
        // Requests made while a prompt is open share it, so only the first one counts.
        if (_pending.empty()) ++_microphonePrompts;
        _pending.push_back(std::move(done));
        return;
    }
}

void HeadlessPermissions::answerMicrophonePrompt(bool granted) {
    _microphone = granted ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::Denied;
    // The status is set and the queue emptied before the callbacks run, so one that asks again is
    // answered at once instead of joining the old queue.
    auto waiting = std::move(_pending);
    _pending.clear();
    for (const auto& done : waiting) deliver(done, granted);
}

void HeadlessPermissions::deliver(const std::function<void(bool)>& done, bool granted) const {
    if (!_otherThread) {
        done(granted);
        return;
    }
    std::thread worker([done, granted] { done(granted); });
    // The caller blocks until the callback returns, so the callback must not wait for the calling
    // thread.
    worker.join();
}

bool HeadlessPermissions::openSettings(SettingsSection section) {
    if (!_settingsAvailable) return false;
    _opened.append(section);
    return true;
}

std::optional<LoginItemError> HeadlessLoginItems::change(bool enabled) {
    if (_failure) {
        auto failure = std::move(_failure);
        // Moving from an optional leaves it engaged; without the reset the later changes would
        // fail too.
        _failure.reset();
        return failure;
    }
    _enabled = enabled;
    return std::nullopt;
}

} // namespace vesk::platform
