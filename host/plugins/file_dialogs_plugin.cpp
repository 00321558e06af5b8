/*
 * Turns the engine's open and save calls into chooser requests and hands back the chooser's answer
 * unchanged. Both methods build their file name filters from bare extensions through
 * `patternsFor`, so the two panels filter alike.
 */
#include "host/plugins/file_dialogs_plugin.h"

#include "platform/file_chooser.h"

namespace vesk::host {

namespace {

QStringList patternsFor(const QStringList& extensions) {
    QStringList patterns;
    // File names are case-sensitive here, and cameras write "IMG.JPG".
    for (const QString& ext : extensions) {
        patterns << QStringLiteral("*.") + ext.toLower();
        // "jpg" gives "*.jpg" and "*.JPG", while an extension without letters, such as "123", has
        // one form and is listed once. An empty list gives no patterns.
        if (ext.toUpper() != ext.toLower()) patterns << QStringLiteral("*.") + ext.toUpper();
    }
    return patterns;
}

} // namespace

QStringList FileDialogsPlugin::openFiles(const QString& title, const QStringList& extensions) {
    platform::FileChooserRequest request;
    request.title = title;
    request.prompt = QStringLiteral("Open");
    request.patterns = patternsFor(extensions);
    return _chooser.chooseFiles(request);
}

std::optional<QString> FileDialogsPlugin::saveFile(const QString& title, const QString& suggestedName,
                                                   const QStringList& extensions) {
    platform::FileChooserRequest request;
    request.title = title;
    request.prompt = QStringLiteral("Save");
    request.suggestedName = suggestedName;
    request.patterns = patternsFor(extensions);
    return _chooser.chooseSaveLocation(request);
}

} // namespace vesk::host
