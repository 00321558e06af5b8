#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vesk {

struct DictionaryModel;
struct SnippetModel;
struct StyleMatchingSettings;

// The system prompt of a formatting request: the fixed rules, then the language rule, the
// user's styles, vocabulary corrections and snippets where they apply, then the examples.
// The language is a code, or "auto" (or empty) for the spoken language.
[[nodiscard]] QString buildFormattingSystemPrompt(const std::vector<DictionaryModel>& dictionary,
                                                  const std::vector<SnippetModel>& snippets,
                                                  const std::optional<StyleMatchingSettings>& styleSettings,
                                                  const QString& language);

// Whether the user's settings ask for the language rule to translate.
[[nodiscard]] bool isExplicitLanguage(const QString& language);

} // namespace vesk
