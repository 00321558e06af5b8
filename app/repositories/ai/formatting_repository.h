#pragma once

#include "app/models/dictionary_model.h"
#include "app/models/snippet_model.h"
#include "app/models/style_matching_settings.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace vesk {

class AiConfigSource;
class AiProvider;
class AiRoutingConfig;
class HttpTransport;

struct FormattingRepositoryOptions {
    // The whole answer must have arrived by then.
    std::chrono::milliseconds requestTimeout{60'000};
};

// Cleans a transcript up through the routing configuration's formatting chain. Never fails:
// on any failure the trimmed transcript is the result. Keeps no state between calls.
class FormattingRepository {
public:
    // The completion budget of a retry after an answer cut off by the budget.
    static constexpr std::int64_t kRetryBudget = 12'000;
    static constexpr std::int64_t kMaxBudget = 65'536;

    using Options = FormattingRepositoryOptions;

    // Over ConfigController::instance().
    FormattingRepository();
    explicit FormattingRepository(AiConfigSource& config, Options options = {});
    ~FormattingRepository();
    FormattingRepository(const FormattingRepository&) = delete;
    FormattingRepository& operator=(const FormattingRepository&) = delete;

    // The formatted text, or the trimmed transcript (the transcript as given when it is blank).
    // Empty lists mean none; the words are counted when not given.
    QCoro::Task<QString> format(QString text, std::vector<DictionaryModel> dictionary,
                                std::vector<SnippetModel> snippets, std::optional<StyleMatchingSettings> styleSettings,
                                QString language, std::optional<int> wordCount = std::nullopt);

    // The no-break and thin spaces and the word joiner become plain spaces.
    [[nodiscard]] static QString normalizeOutput(const QString& text);

private:
    struct Call;
    // The provider's text; nothing when it gave none; throws when the request failed.
    QCoro::Task<std::optional<QString>> call(Call call, std::optional<std::int64_t> budgetOverride, bool authRetryLeft);

    AiConfigSource& _config;
    Options _options;
    std::unique_ptr<HttpTransport> _transport;
};

} // namespace vesk
