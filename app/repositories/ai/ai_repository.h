#pragma once

#include "app/repositories/ai/formatting_repository.h"
#include "app/repositories/ai/speech_repository.h"

#include <QString>

#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AiConfigSource;

// Speech-to-text and then formatting, for one dictation or one file; decides when formatting
// is worth a request at all.
class AiRepository {
public:
    // Over ConfigController::instance().
    AiRepository();
    explicit AiRepository(AiConfigSource& config, SpeechRepository::Options speech = {},
                          FormattingRepository::Options formatting = {});

    // The transcript, formatted unless it is short and nothing asks for formatting (then
    // trimmed); a blank transcript comes back as it is. Throws what speech-to-text throws.
    QCoro::Task<QString> transcribeAndFormat(QString audioPath, std::vector<DictionaryModel> dictionary,
                                             std::vector<SnippetModel> snippets,
                                             std::optional<StyleMatchingSettings> styleSettings, QString language);
    QCoro::Task<QString> transcribe(QString audioPath);
    // Never fails.
    QCoro::Task<QString> formatTranscription(QString text, std::vector<DictionaryModel> dictionary,
                                             std::vector<SnippetModel> snippets,
                                             std::optional<StyleMatchingSettings> styleSettings, QString language);

private:
    SpeechRepository _speech;
    FormattingRepository _formatting;
};

} // namespace vesk
