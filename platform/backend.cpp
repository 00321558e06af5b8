/*
 * Picks the platform backend from a requested name, falling back to whether a display is named.
 */
#include "platform/backend.h"

#include <QByteArray>
#include <QtGlobal>

#include <iostream>

namespace vesk::platform {

BackendKind selectBackend(const QString& requested, const QString& display) {
    // Case and outer spaces do not matter: " X11 " selects x11. An unknown name is reported and
    // then treated like an empty one, so it never stops the start.
    const QString choice = requested.trimmed().toLower();
    if (choice == QLatin1String("headless")) return BackendKind::Headless;
    if (choice == QLatin1String("x11")) return BackendKind::X11;
    if (!choice.isEmpty())
        std::cout << "[Platform] Unknown VESK_PLATFORM value " << choice.toStdString() << "; choosing by display"
                  << std::endl;
    return display.isEmpty() ? BackendKind::Headless : BackendKind::X11;
}

BackendKind selectBackendFromEnvironment() {
    return selectBackend(qEnvironmentVariable("VESK_PLATFORM"), qEnvironmentVariable("DISPLAY"));
}

const char* backendName(BackendKind kind) { return kind == BackendKind::X11 ? "x11" : "headless"; }

} // namespace vesk::platform
