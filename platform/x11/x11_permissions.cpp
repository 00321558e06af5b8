#include "platform/x11/x11_permissions.h"

#include "engine/log.h"
#include "platform/desktop/pulse_audio_inputs.h"
#include "platform/desktop/pulse_source_watch.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>

// Xlib's macros (None, Bool, Status) clash with Qt names; it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace vesk::platform {

namespace {

bool isWaylandSession() {
    return !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()
           || qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

// The input extensions the server lacks, by the names the user may look up.
QStringList missingInputExtensions(Display* dpy) {
    QStringList missing;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, "XTEST", &opcode, &event, &error)) missing << QStringLiteral("XTEST");
    int major = 2, minor = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error)
        || XIQueryVersion(dpy, &major, &minor) != Success || major < 2)
        missing << QStringLiteral("XInput 2");
    return missing;
}

} // namespace

std::optional<bool> pulseHasNonMonitorSource() {
    const auto devices = pulseInputDevices();
    if (!devices) return std::nullopt;
    return !devices->empty();
}

X11Permissions::~X11Permissions() = default;

X11Permissions::X11Permissions(Launcher launcher) : _launcher(std::move(launcher)) {
    if (!_launcher) {
        _launcher = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

bool X11Permissions::isAccessibilityTrusted(bool prompt) {
    if (isWaylandSession()) {
        _missing = {QStringLiteral("an X11 session")};
        return false;
    }
    // A request asks the server again: the user may have restarted it with the extensions on.
    if (_serverTrusted && !prompt) return *_serverTrusted;
    // A connection of our own: announcing an XInput version on the toolkit's connection
    // could clash with the version it announced itself.
    Display* own = XOpenDisplay(nullptr);
    if (!own) {
        _missing = {QStringLiteral("an X display")};
        return false;
    }
    _missing = missingInputExtensions(own);
    XCloseDisplay(own);
    _serverTrusted = _missing.isEmpty();
    return *_serverTrusted;
}

MicrophoneAuthorization X11Permissions::microphoneAuthorization() {
    using namespace std::chrono_literals;
    if (!_sources) _sources = std::make_unique<PulseSourceWatch>();
    const std::optional<bool> pulse = _sources->hasNonMonitorSource(2s);
    // No sound server answered: that says nothing about the microphone. The second opinion
    // (Qt Multimedia's own device list) decides before the user is told none was found.
    const bool found = pulse ? *pulse : (_inputProbe && _inputProbe());
    return found ? MicrophoneAuthorization::Authorized : MicrophoneAuthorization::Denied;
}

void X11Permissions::requestMicrophoneAccess(std::function<void(bool granted)> done) {
    if (done) done(microphoneAuthorization() == MicrophoneAuthorization::Authorized);
}

QList<SettingsCommand> X11Permissions::soundSettingsCandidates(const QString& currentDesktop) {
    const SettingsCommand gnome{QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}};
    const SettingsCommand plasma{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
    const SettingsCommand plasma5{QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}};
    // The input devices tab.
    const SettingsCommand pavucontrol{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}};
    const QStringList desktops = currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto running = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (desktops.contains(QLatin1String(name))) return true;
        return false;
    };
    if (running({"kde"})) return {plasma, plasma5, pavucontrol, gnome};
    if (running({"gnome", "unity", "budgie", "pantheon"})) return {gnome, pavucontrol, plasma, plasma5};
    return {pavucontrol, gnome, plasma, plasma5};
}

namespace {

// The first installed sound settings program and its full path.
std::optional<std::pair<QString, SettingsCommand>> installedSoundSettings() {
    for (const SettingsCommand& command :
         X11Permissions::soundSettingsCandidates(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        QString program = QStandardPaths::findExecutable(command.program);
        if (!program.isEmpty()) return std::pair{std::move(program), command};
    }
    return std::nullopt;
}

} // namespace

bool X11Permissions::openSettings(SettingsSection section) {
    if (section != SettingsSection::Microphone) return false;
    const auto found = installedSoundSettings();
    if (!found) {
        engine::logLine(QStringLiteral("[Permissions] No sound settings program found"));
        return false;
    }
    const auto& [program, command] = *found;
    if (!_launcher(program, command.arguments))
        engine::logLine(QStringLiteral("[Permissions] Cannot start %1").arg(command.program));
    return true;
}

bool X11Permissions::canOpenSettings(SettingsSection section) {
    return section == SettingsSection::Microphone && installedSoundSettings().has_value();
}

} // namespace vesk::platform
