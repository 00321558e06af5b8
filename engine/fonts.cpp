/*
 * Offers the font files lying directly in one folder to Qt's application font database and counts
 * those it takes.
 */
#include "engine/fonts.h"

#include <QDir>
#include <QFontDatabase>

namespace vesk::engine {

int registerFonts(const QString& folder, QStringList* refused) {
    int added = 0;
    const QStringList files = QDir(folder).entryList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.woff")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        // addApplicationFont() gives -1 for a file it cannot load.
        if (QFontDatabase::addApplicationFont(folder + QLatin1Char('/') + name) >= 0) ++added;
        else if (refused) refused->append(name);
    }
    return added;
}

} // namespace vesk::engine
