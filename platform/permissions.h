#pragma once

#include <QStringList>

#include <functional>

namespace vesk::platform {

enum class MicrophoneAuthorization { NotDetermined, Authorized, Denied, Restricted };

// The desktop settings pages the host can send the user to.
enum class SettingsSection { Accessibility, Microphone };

// What the desktop lets the process do in other applications and with the microphone.
class Permissions {
public:
    virtual ~Permissions() = default;
    // Whether the process may watch keys and post keystrokes in other applications. With
    // `prompt` the desktop may ask the user when it is not (where it has such a prompt).
    [[nodiscard]] virtual bool isAccessibilityTrusted(bool prompt) = 0;
    // What this desktop lacks for that trust, named for the user ("XTEST", "XInput 2", "an X11
    // session"), as of the last check; empty where the user can still grant it.
    [[nodiscard]] virtual QStringList accessibilityMissing() { return {}; }
    [[nodiscard]] virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // Asks for capture access where the desktop has a prompt; `done` gets the answer once,
    // at once or later, on any thread.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;
    // Opens the desktop's settings for the section; false when it has none to open.
    [[nodiscard]] virtual bool openSettings(SettingsSection section) = 0;
    // Whether openSettings would find something to open for the section, without opening it.
    [[nodiscard]] virtual bool canOpenSettings(SettingsSection /*section*/) { return true; }
};

} // namespace vesk::platform
