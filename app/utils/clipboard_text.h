#pragma once

#include <QString>

namespace vesk {

// Puts plain text on the system clipboard. The library may run under a plain core
// application (tests, a headless start), which has no clipboard: false then, and nothing
// is touched.
bool setClipboardText(const QString& text);

} // namespace vesk
