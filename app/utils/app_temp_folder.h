#pragma once

#include <QString>

#include <optional>

namespace vesk {

// The application's private temporary folder, the same one the host uses:
// $XDG_RUNTIME_DIR/veskvoice, else ~/.cache/veskvoice/tmp. The first candidate that is
// (or can be made) a real directory of ours with mode 0700; nothing when none is.
[[nodiscard]] std::optional<QString> appTemporaryFolder();

} // namespace vesk
