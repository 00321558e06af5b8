#pragma once

#include <QString>

#include <span>

namespace vesk {

// One language the user can dictate in, as the menus and the intro list it.
struct DictationLanguage {
    const char* name;
    const char* code;
    const char* flag; // UTF-8
};

// The hundred languages, English first; no "auto" entry.
[[nodiscard]] std::span<const DictationLanguage> dictationLanguages();

// What "available_languages" holds: a JSON array of {"name", "code", "flag"} in list order.
[[nodiscard]] QString availableLanguagesJson();

} // namespace vesk
