/*
 * Declares a chooser whose three calls each block in the dialog's own event loop until the user
 * closes it, then return the choice.
 */
#pragma once

#include "platform/file_chooser.h"

namespace vesk::platform {

// Qt's file dialog, run modally.
class X11FileChooser final : public FileChooser {
public:
    [[nodiscard]] std::optional<QString> chooseFile(const FileChooserRequest& request) override;
    [[nodiscard]] QStringList chooseFiles(const FileChooserRequest& request) override;
    [[nodiscard]] std::optional<QString> chooseSaveLocation(const FileChooserRequest& request) override;
};

} // namespace vesk::platform
