#pragma once

#include "engine/fonts.h"

#include <QString>

namespace vesk::test {

// The display fonts of the source tree, as the host registers them; Inter comes from the system.
inline void registerDisplayFonts() {
    (void)engine::registerFonts(qEnvironmentVariable("VESK_SOURCE_DIR") + QStringLiteral("/assets/fonts"));
}

} // namespace vesk::test
