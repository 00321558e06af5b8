#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::platform {

// What an open panel offers: one existing file, never a folder.
struct FileChooserRequest {
    QString title;
    QString prompt;       // the confirming button's label
    QStringList patterns; // file-name patterns such as "*.mp3", in the order shown
};

// The desktop's panel for picking a file.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Runs modally; the chosen file's path, or nothing when the user cancels.
    [[nodiscard]] virtual std::optional<QString> chooseFile(const FileChooserRequest& request) = 0;
};

} // namespace vesk::platform
