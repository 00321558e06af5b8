#include "host/plugins/file_dialogs_plugin.h"

#include "platform/file_chooser.h"

namespace vesk::host {

QStringList FileDialogsPlugin::openFiles(const QString& title, const QStringList& extensions) {
    platform::FileChooserRequest request;
    request.title = title;
    request.prompt = QStringLiteral("Open");
    // File names are case-sensitive here, and cameras write "IMG.JPG".
    for (const QString& ext : extensions) {
        request.patterns << QStringLiteral("*.") + ext.toLower();
        if (ext.toUpper() != ext.toLower()) request.patterns << QStringLiteral("*.") + ext.toUpper();
    }
    return _chooser.chooseFiles(request);
}

std::optional<QString> FileDialogsPlugin::saveFile(const QString& title, const QString& suggestedName) {
    platform::FileChooserRequest request;
    request.title = title;
    request.prompt = QStringLiteral("Save");
    request.suggestedName = suggestedName;
    return _chooser.chooseSaveLocation(request);
}

} // namespace vesk::host
