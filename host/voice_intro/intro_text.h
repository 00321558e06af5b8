#pragma once

#include <QString>

namespace vesk::host {

// The text without the spaces and tabs at its ends (line breaks stay).
[[nodiscard]] QString trimSpacesAndTabs(const QString& text);
// The text without the space-like separators and tabs at its ends (line breaks stay).
[[nodiscard]] QString trimSeparatorsAndTabs(const QString& text);
// Characters as the user sees them (grapheme clusters).
[[nodiscard]] qint64 graphemeClusters(const QString& text);
// The first user-perceived character upper-cased in full ("ß" gives "SS"), the rest as it is.
[[nodiscard]] QString upperFirst(const QString& text);

} // namespace vesk::host
