#pragma once

#include "platform/workspace.h"

#include <QList>
#include <QRect>
#include <QStringList>

#include <optional>

namespace vesk::platform {

// A desktop settings program as its windows name themselves.
struct SettingsProgram {
    QStringList windowClasses; // WM_CLASS instance or class, compared without case
    QString title;             // its main window's title, or a part of it, in English
};

// GNOME Settings, KDE System Settings and PulseAudio's volume control (GTK and Qt).
[[nodiscard]] const QList<SettingsProgram>& settingsPrograms();

// Whether a window of this WM_CLASS belongs to one of them.
[[nodiscard]] bool isSettingsProgram(const QString& instanceName, const QString& windowClass);

// The frame of the settings window to stand beside, from windows listed front to back: the
// first normal window of a settings program larger than 300 × 300 pixels whose title is the
// program's; without one, the first such window of a settings program whatever its title
// (a title in another language).
[[nodiscard]] std::optional<QRect> findSettingsWindow(const QList<ScreenWindow>& frontToBack);

} // namespace vesk::platform
