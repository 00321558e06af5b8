/*
 * Runs a recording through speech-to-text and then, when it pays off, through formatting. The
 * formatting step is a second request, so short transcripts skip it unless the user's settings
 * could change them. The other two calls expose each step alone, without that decision.
 */
#include "app/repositories/ai/ai_repository.h"

#include "app/models/dictionary_model.h"
#include "app/models/snippet_model.h"
#include "app/models/style_matching_settings.h"
#include "app/repositories/ai/ai_config_source.h"
#include "app/repositories/ai/formatting_prompt.h"
#include "app/utils/word_count.h"

#include "engine/log.h"

#include <QCoroTask>

#include <algorithm>

namespace vesk {

namespace {

// Four words or fewer are sent as spoken unless a setting of the user asks for formatting.
constexpr int kMaxUnformattedWords = 4;

} // namespace

// Delegates to the constructor below, so both steps share the one controller-backed source.
AiRepository::AiRepository() : AiRepository(AiConfigSource::controller()) {}

// The source is passed to both repositories by reference and stays owned by the caller.
AiRepository::AiRepository(AiConfigSource& config, SpeechRepository::Options speech,
                           FormattingRepository::Options formatting)
    : _speech(config, std::move(speech)), _formatting(config, formatting) {}

QCoro::Task<QString> AiRepository::transcribeAndFormat(QString audioPath, std::vector<DictionaryModel> dictionary,
                                                       std::vector<SnippetModel> snippets,
                                                       std::optional<StyleMatchingSettings> styleSettings,
                                                       QString language) {
    auto transcribing = _speech.transcribe(audioPath);
    const QString text = co_await transcribing;
    const QString trimmed = text.trimmed();
    // Nothing was spoken, so no words are counted and no formatting request is made.
    if (trimmed.isEmpty()) co_return text;

    const int words = countWords(trimmed);
    // Only replacement entries count, since buildFormattingSystemPrompt writes no line for the
    // others.
    const bool replaces =
        std::any_of(dictionary.begin(), dictionary.end(), [](const DictionaryModel& e) { return e.isReplacement; });
    // One reason is enough. "see you at noon" has four words and is skipped with language "auto"
    // and no settings, but is sent with language "de", an enabled style, a replacement entry or a
    // single snippet. Five words are sent whatever the settings.
    const bool worthFormatting = words > kMaxUnformattedWords || isExplicitLanguage(language)
                                 || (styleSettings && styleSettings->isEnabled) || replaces || !snippets.empty();
    if (!worthFormatting) {
        engine::logLine(QStringLiteral("AI: Text is small (%1 words), skipping formatting for speed").arg(words));
        co_return trimmed;
    }
    // Decided before this call because the arguments are moved away here. The untrimmed text is
    // passed on, together with the word count already made.
    auto formatting = _formatting.format(text, std::move(dictionary), std::move(snippets), std::move(styleSettings),
                                         std::move(language), words);
    co_return co_await formatting;
}

// Not a coroutine: it hands back the speech repository's task directly, so no extra frame is
// involved.
QCoro::Task<QString> AiRepository::transcribe(QString audioPath) { return _speech.transcribe(std::move(audioPath)); }

QCoro::Task<QString> AiRepository::formatTranscription(QString text, std::vector<DictionaryModel> dictionary,
                                                       std::vector<SnippetModel> snippets,
                                                       std::optional<StyleMatchingSettings> styleSettings,
                                                       QString language) {
    // Skips the short-text test, so a caller asking for formatting explicitly gets it for one word
    // too. No word count is given, which leaves that parameter at its default.
    return _formatting.format(std::move(text), std::move(dictionary), std::move(snippets), std::move(styleSettings),
                              std::move(language));
}

} // namespace vesk
