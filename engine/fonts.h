#pragma once

#include <QString>
#include <QStringList>

namespace vesk::engine {

// Registers every font file (.ttf, .otf, .woff) of `folder` with the process, in name order;
// returns how many were taken. The files that were refused are named in `refused`.
int registerFonts(const QString& folder, QStringList* refused = nullptr);

} // namespace vesk::engine
