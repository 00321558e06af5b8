/*
 * Maps a backend kind to its platform object and its Qt plug-in; X11 gets its own and any other
 * kind runs headless. A QT_QPA_PLATFORM that is already set wins.
 */
#include "platform/platform.h"

#include "platform/headless/headless_platform.h"
#include "platform/x11/x11_platform.h"

#include <QtGlobal>

namespace vesk::platform {

std::unique_ptr<Platform> Platform::create(BackendKind kind) {
    if (kind == BackendKind::X11) return std::make_unique<X11Platform>();
    return std::make_unique<HeadlessPlatform>();
}

void Platform::prepareQtPlatform(BackendKind kind) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    qputenv("QT_QPA_PLATFORM", kind == BackendKind::X11 ? "xcb" : "offscreen");
}

} // namespace vesk::platform
