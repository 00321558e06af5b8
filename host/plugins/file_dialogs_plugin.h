#pragma once

#include "engine/plugins/file_dialogs.h"

namespace vesk::platform {
class FileChooser;
}

namespace vesk::host {

// The library's open and save panels, run by the platform's file chooser.
class FileDialogsPlugin final : public engine::FileDialogs {
public:
    explicit FileDialogsPlugin(platform::FileChooser& chooser) : _chooser(chooser) {}

    [[nodiscard]] QStringList openFiles(const QString& title, const QStringList& extensions) override;
    [[nodiscard]] std::optional<QString> saveFile(const QString& title, const QString& suggestedName,
                                                  const QStringList& extensions) override;

private:
    platform::FileChooser& _chooser;
};

} // namespace vesk::host
