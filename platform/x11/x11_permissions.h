#pragma once

#include "platform/permissions.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vesk::platform {

class PulseSourceWatch;

// A settings program and its arguments, started without a shell.
struct SettingsCommand {
    QString program;
    QStringList arguments;
};

// Trust comes from the X server's input extensions; the microphone from PulseAudio's sources.
// No desktop here has a permission prompt, so requests answer from the current state.
class X11Permissions final : public Permissions {
public:
    // Starts the found program; true when it started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    explicit X11Permissions(Launcher launcher = {});
    ~X11Permissions() override;

    // An X11 session (not Wayland) whose server offers XTEST and XInput 2.
    [[nodiscard]] bool isAccessibilityTrusted(bool prompt) override;
    // XTEST or XInput 2 the server lacks, or the X11 session itself on Wayland.
    [[nodiscard]] QStringList accessibilityMissing() override { return _missing; }
    // Granted while an input source other than a sink's monitor exists, else denied; answered
    // from a watch of the sound server, so a server that hangs never holds the caller (the first
    // call waits 2 s at most for the watch's first answer).
    [[nodiscard]] MicrophoneAuthorization microphoneAuthorization() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
    // The microphone opens the desktop's sound settings; trust has no settings page here.
    [[nodiscard]] bool openSettings(SettingsSection section) override;
    [[nodiscard]] bool canOpenSettings(SettingsSection section) override;

    // Asked whether any capture device exists when PulseAudio does not answer.
    void setInputProbe(std::function<bool()> probe) { _inputProbe = std::move(probe); }

    // The sound settings of the desktop named in XDG_CURRENT_DESKTOP first, then the others.
    [[nodiscard]] static QList<SettingsCommand> soundSettingsCandidates(const QString& currentDesktop);

private:
    Launcher _launcher;
    // The server's extensions do not change while it runs.
    std::optional<bool> _serverTrusted;
    QStringList _missing;
    std::unique_ptr<PulseSourceWatch> _sources; // from the first microphone question on
    std::function<bool()> _inputProbe;
};

// Whether PulseAudio (or PipeWire's Pulse server) lists a source that is not a monitor;
// nothing when the server cannot be reached.
[[nodiscard]] std::optional<bool> pulseHasNonMonitorSource();

} // namespace vesk::platform
