/*
 * Recognises the windows of known settings programs by their WM_CLASS and picks the one to stand
 * beside. Both lookups go through programOf, which searches one fixed table, so a program added
 * there is known to both.
 */
#include "platform/settings_window.h"

namespace vesk::platform {

const QList<SettingsProgram>& settingsPrograms() {
    // Built on first use and never changed, so the pointers programOf returns into it stay valid.
    static const QList<SettingsProgram> programs{
        {{QStringLiteral("gnome-control-center"), QStringLiteral("org.gnome.Settings")}, QStringLiteral("Settings")},
        {{QStringLiteral("systemsettings"), QStringLiteral("systemsettings5")}, QStringLiteral("System Settings")},
        {{QStringLiteral("pavucontrol"), QStringLiteral("pavucontrol-qt")}, QStringLiteral("Volume Control")},
    };
    return programs;
}

namespace {

const SettingsProgram* programOf(const QString& instanceName, const QString& windowClass) {
    for (const SettingsProgram& program : settingsPrograms()) {
        for (const QString& name : program.windowClasses) {
            if (instanceName.compare(name, Qt::CaseInsensitive) == 0
                || windowClass.compare(name, Qt::CaseInsensitive) == 0)
                return &program;
        }
    }
    return nullptr;
}

} // namespace

bool isSettingsProgram(const QString& instanceName, const QString& windowClass) {
    return programOf(instanceName, windowClass) != nullptr;
}

std::optional<QRect> findSettingsWindow(const QList<ScreenWindow>& frontToBack) {
    std::optional<QRect> anyTitle;
    for (const ScreenWindow& window : frontToBack) {
        // Both sides must exceed 300: a 300 × 800 frame is skipped, a 301 × 301 one is kept.
        if (!window.normal || window.frame.width() <= 300 || window.frame.height() <= 300) continue;
        const SettingsProgram* program = programOf(window.instanceName, window.windowClass);
        if (!program) continue;
        if (window.title.contains(program->title, Qt::CaseInsensitive)) return window.frame;
        // Only the first is kept, so the frontmost wins. The loop goes on because a window further
        // back may still match by title.
        if (!anyTitle) anyTitle = window.frame;
    }
    return anyTitle;
}

} // namespace vesk::platform
