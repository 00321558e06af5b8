#pragma once

#include <QString>

namespace vesk::platform {

enum class BackendKind { Headless, X11 };

// VESK_PLATFORM chooses ("headless" or "x11"); otherwise x11 when an X display is present.
[[nodiscard]] BackendKind selectBackend(const QString& requested, const QString& display);
[[nodiscard]] BackendKind selectBackendFromEnvironment();
[[nodiscard]] const char* backendName(BackendKind kind);

} // namespace vesk::platform
