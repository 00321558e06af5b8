#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::platform {

// What a file panel offers.
struct FileChooserRequest {
    QString title;
    QString prompt;        // the confirming button's label
    QStringList patterns;  // file-name patterns such as "*.mp3", in the order shown
    QString suggestedName; // a save panel's starting file name
};

// The desktop's panels for picking files and a place to save one. Each runs modally.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // One existing file, never a folder; nothing when the user cancels.
    [[nodiscard]] virtual std::optional<QString> chooseFile(const FileChooserRequest& request) = 0;
    // Several existing files, in the order chosen; empty when the user cancels.
    [[nodiscard]] virtual QStringList chooseFiles(const FileChooserRequest& request) = 0;
    // Where to save, starting from the suggested name; nothing when the user cancels.
    [[nodiscard]] virtual std::optional<QString> chooseSaveLocation(const FileChooserRequest& request) = 0;
};

} // namespace vesk::platform
