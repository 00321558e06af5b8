#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vesk::host {

// One entry of the language list the library stores under `available_languages`; a member the
// entry does not have is none.
struct StoredLanguage {
    std::optional<QString> code;
    std::optional<QString> name;
    std::optional<QString> flag;
};

// The stored list when it is a JSON array of objects whose values are all strings; none for
// anything else (absent, unreadable, another shape).
[[nodiscard]] std::optional<QList<StoredLanguage>> parseStoredLanguages(const QString& text);

} // namespace vesk::host
