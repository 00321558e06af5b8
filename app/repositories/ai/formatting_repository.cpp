/*
 * Sends a transcript with a system prompt to the chat providers of the routing configuration, one
 * after another, and hands back the first usable answer. format() prepares what is the same for
 * every provider (prompt, size check, answer limit) and packs it into a Call; call() makes the
 * request to one provider and calls itself again for another budget or with refreshed keys. An
 * empty optional and an exception from call() both move format() on to the next provider. The
 * configuration has to be waited for before the chain is read from it.
 */
#include "app/repositories/ai/formatting_repository.h"

#include "app/models/ai/ai_provider.h"
#include "app/models/ai/ai_routing_config.h"
#include "app/models/dictionary_model.h"
#include "app/models/snippet_model.h"
#include "app/models/style_matching_settings.h"
#include "app/remote/http_transport.h"
#include "app/repositories/ai/ai_client_support.h"
#include "app/repositories/ai/ai_config_source.h"
#include "app/repositories/ai/formatting_prompt.h"
#include "app/utils/word_count.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace vesk {

namespace {

using namespace ai_client;

constexpr const char* kFormattingEndpoint = "llama";
constexpr std::int64_t kMinReasoning = 400;

// Four tokens a word for reasoning, held between kMinReasoning and the reserve, plus two a word
// for the answer. With a reserve of 2000, 100 words give 400 + 200 = 600 and 1000 words give 2000
// + 2000 = 4000.
std::int64_t completionBudget(int words, std::int64_t reasoningReserve) {
    // A reserve below the floor would cross the clamp's bounds; the floor wins then.
    const std::int64_t upper = std::max(kMinReasoning, reasoningReserve);
    // The LL literals make the products 64-bit, so a huge word count cannot overflow int before
    // the cap applies.
    return std::min<std::int64_t>(std::clamp<std::int64_t>(4LL * words, kMinReasoning, upper) + 2LL * words,
                                  FormattingRepository::kMaxBudget);
}

// Characters, not UTF-16 units.
std::int64_t characters(const QString& text) {
    std::int64_t n = 0;
    // A surrogate pair counts once, at its high half: an emoji stored as two QChars adds 1.
    for (const QChar c : text)
        if (!c.isLowSurrogate()) ++n;
    return n;
}

// ceil(characters / 3.5)
std::int64_t estimateTokens(const QString& systemPrompt, const QString& transcript) {
    const std::int64_t total = characters(systemPrompt) + characters(transcript);
    // Dividing by 3.5 is 2 * total / 7, and the added 6 rounds any remainder up: 7 characters give
    // 20 / 7 = 2, 8 give 22 / 7 = 3.
    return (2 * total + 6) / 7;
}

// A value that is no object, a missing key and a member that is no string (null, for instance) all
// read as an empty string, so odd provider JSON does not throw here.
QString textMember(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// What one attempt needs, held by value: call() is a coroutine that outlives its first suspension,
// and a retry moves the whole bundle into the next attempt.
struct FormattingRepository::Call {
    AiProvider provider;
    QString transcript;
    QString prompt;
    int words = 0;
    // An answer with more words than this is taken for a reply to the transcript and dropped.
    int maxAnswerWords = 0;
    std::int64_t reasoningReserve = 0;
};

FormattingRepository::FormattingRepository() : FormattingRepository(AiConfigSource::controller()) {}

// The configuration source is kept by reference, so it must outlive this object and any format()
// still running.
FormattingRepository::FormattingRepository(AiConfigSource& config, Options options)
    : _config(config), _options(options), _transport(std::make_unique<HttpTransport>()) {}

// Defined here because the header only declares HttpTransport, and the unique_ptr needs the
// complete type to delete it.
FormattingRepository::~FormattingRepository() = default;

// Swaps one code unit for one space in place, so the length does not change and neighbouring
// spaces are not merged.
QString FormattingRepository::normalizeOutput(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case 0x00A0:
        case 0x2007:
        case 0x2009:
        case 0x202F:
        case 0x2060: c = QLatin1Char(' '); break;
        default: break;
        }
    }
    return out;
}

QCoro::Task<QString> FormattingRepository::format(QString text, std::vector<DictionaryModel> dictionary,
                                                  std::vector<SnippetModel> snippets,
                                                  std::optional<StyleMatchingSettings> styleSettings, QString language,
                                                  std::optional<int> wordCount) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return text;

    auto configured = _config.ensureConfigured();
    (void)co_await configured; // formatting goes on with what there is
    // Own copies of the configuration and chain keep this run steady when call() refreshes the
    // source midway; keys, by contrast, are looked up anew in each call().
    const AiRoutingConfig config = _config.aiConfig();
    const std::vector<AiProvider> chain = config.formattingChain();
    if (chain.empty()) {
        log(QStringLiteral("Formatting: No providers configured — returning raw text."));
        co_return trimmed;
    }
    const int words = wordCount.value_or(countWords(trimmed));

    const QString prompt = buildFormattingSystemPrompt(dictionary, snippets, styleSettings, language);
    const std::int64_t estimate = estimateTokens(prompt, trimmed);
    // The limit belongs to the configuration, not to a provider, so an oversized input skips the
    // whole chain. An estimate equal to the limit still goes out.
    if (estimate > config.maxInputTokens()) {
        log(QStringLiteral("Formatting: Input ~%1 tokens exceeds %2 — returning raw transcript unformatted.")
                .arg(QString::number(estimate), QString::number(config.maxInputTokens())));
        track("formatting_skipped_too_large", Json{{"estimated_input_tokens", estimate},
                                                   {"max_input_tokens", config.maxInputTokens()},
                                                   {"input_words", words}});
        co_return trimmed;
    }

    // A snippet can turn a short phrase into a long text, so the words of all expansions are added
    // to the answer limit, whether the transcript uses them or not.
    int snippetWords = 0;
    for (const auto& snippet : snippets) snippetWords += countWords(snippet.expansion.trimmed());

    for (std::size_t i = 0; i < chain.size(); ++i) {
        const QString id = QString::fromStdString(chain[i].id());
        try {
            // Ten transcript words and 30 snippet words allow an answer of 2 * 10 + 20 + 30 = 70
            // words. The last two arguments ask for the computed budget and leave one refresh
            // after an auth refusal.
            auto calling =
                call(Call{chain[i], trimmed, prompt, words, 2 * words + 20 + snippetWords, config.reasoningReserve()},
                     std::nullopt, true);
            const std::optional<QString> result = co_await calling;
            if (result && !result->isEmpty()) {
                if (i > 0) trackFailover("formatting_provider_failover", chain, i);
                co_return *result;
            }
        } catch (const std::exception& e) {
            // The exception ends here and the loop goes on. An empty optional needs no log line at
            // this point, since call() logs before each such return.
            log(QStringLiteral("Formatting: %1 failed (%2) — %3").arg(id, errorText(e), nextInChain(chain, i)));
        }
    }

    log(QStringLiteral("Formatting: Chain exhausted — returning raw transcript."));
    track("formatting_chain_exhausted", Json{{"input_words", words}, {"providers_tried", chainIds(chain)}});
    co_return trimmed;
}

// A set budgetOverride also marks a budget retry, and a false authRetryLeft a spent refresh. Each
// recursive call hands the other mark on, so one provider gets at most three requests.
QCoro::Task<std::optional<QString>> FormattingRepository::call(Call c, std::optional<std::int64_t> budgetOverride,
                                                               bool authRetryLeft) {
    // A reference into c, so it must not be read once c has been moved into a retry; both retries
    // return straight after the move.
    const AiProvider& provider = c.provider;
    const QString id = QString::fromStdString(provider.id());
    // Looked up on each call, which is how the retry after refreshKeys() comes to use the new key.
    const std::optional<QString> key = _config.keyForProvider(provider);
    if (!key || key->isEmpty()) throw failure(QStringLiteral("no key configured for ") + id);

    const std::int64_t budget =
        budgetOverride ? std::min(*budgetOverride, kMaxBudget) : completionBudget(c.words, c.reasoningReserve);
    Json body{{"model", provider.model()},
              {"messages", Json::array({Json{{"role", "system"}, {"content", str(c.prompt)}},
                                        Json{{"role", "user"},
                                             {"content", str(QStringLiteral("<transcription>") + c.transcript
                                                             + QStringLiteral("</transcription>"))}}})},
              {"max_completion_tokens", budget},
              {"stream", false}};
    // Applied last, so a provider parameter replaces an entry of the same name above, the budget
    // included.
    for (const auto& [name, value] : provider.params().items()) body[name] = value;

    HttpRequest request = providerPost(provider.chatUrl(), *key, _options.requestTimeout);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(body.dump());
    auto sending = _transport->send(std::move(request));
    const HttpResponse response = co_await sending;
    const int status = response.status;

    if (response.ok()) {
        // With exceptions switched off, broken JSON parses to a discarded value, so it can share
        // one failure with a truncated body.
        const Json answer =
            response.truncated ? Json(nullptr) : Json::parse(response.body.toStdString(), nullptr, false);
        if (response.truncated || answer.is_discarded())
            throw failure(id + QStringLiteral(" answered with malformed JSON"));
        // For an answer that is no object the condition below stops at its first test, so this
        // iterator is not dereferenced.
        const auto choices = answer.is_object() ? answer.find("choices") : answer.end();
        if (!answer.is_object() || choices == answer.end() || !choices->is_array() || choices->empty()) {
            log(QStringLiteral("Formatting: %1 returned empty choices.").arg(id));
            co_return std::nullopt;
        }
        const Json& choice = choices->front();
        // Reading a missing key through operator[] of a const Json is undefined, hence the
        // contains() test; a missing message then reads as empty content.
        const QString content =
            textMember(choice.is_object() && choice.contains("message") ? choice["message"] : Json(), "content")
                .trimmed();
        const QString finishReason = textMember(choice, "finish_reason");

        if (!content.isEmpty()) {
            const int outputWords = countWords(content);
            // Five words without snippets allow 30: an answer of 30 words passes, one of 31 is
            // dropped.
            if (outputWords <= c.maxAnswerWords) {
                log(QStringLiteral("Formatting: %1 finished.").arg(id));
                co_return normalizeOutput(content);
            }
            log(QStringLiteral("Formatting: %1 produced %2 words for a %3-word input — model likely answered instead "
                               "of formatting.")
                    .arg(id, QString::number(outputWords), QString::number(c.words)));
            track("groq_format_answered_prompt", Json{{"model", provider.model()},
                                                      {"provider_id", provider.id()},
                                                      {"input_words", c.words},
                                                      {"output_words", outputWords}});
            co_return std::nullopt;
        }
        // No content and a "length" finish mean the budget ran out before any text came. The
        // budgetOverride test limits this to one retry; a second empty answer is tracked below.
        if (finishReason == QLatin1String("length") && !budgetOverride) {
            log(QStringLiteral("Formatting: %1 truncated mid-reasoning — retrying with a larger completion budget.")
                    .arg(id));
            auto retrying = call(std::move(c), kRetryBudget, authRetryLeft);
            co_return co_await retrying;
        }
        log(QStringLiteral("Formatting: %1 returned empty content — using raw text.").arg(id));
        track("groq_format_empty_content",
              Json{{"model", provider.model()},
                   {"provider_id", provider.id()},
                   {"input_words", c.words},
                   {"finish_reason", finishReason.isEmpty() ? "unknown" : str(finishReason)},
                   {"token_budget", budget},
                   {"was_retry", budgetOverride.has_value()}});
        co_return std::nullopt;
    }

    if (status == 401 || status == 403) {
        if (authRetryLeft) {
            log(QStringLiteral("Formatting: %1 auth error %2. Refreshing config...").arg(id, QString::number(status)));
            auto refreshConfig = _config.refreshAiConfig(true);
            co_await refreshConfig;
            auto refreshKeys = _config.refreshKeys();
            co_await refreshKeys;
            // The budget is passed on unchanged, so a budget retry that meets an auth refusal is
            // repeated with the same budget. The provider stays the one held in c; only its key is
            // looked up again.
            auto retrying = call(std::move(c), budgetOverride, false);
            co_return co_await retrying;
        }
        track("groq_api_error", Json{{"endpoint", kFormattingEndpoint},
                                     {"status_code", status},
                                     {"error_type", "access_blocked"},
                                     {"provider_id", provider.id()}});
        throw failure(QStringLiteral("%1 auth/access blocked (%2)").arg(id, QString::number(status)));
    }
    // Any other status, 429 included, is thrown at once, and format() tries the next provider
    // without a wait.
    track("groq_api_error", Json{{"endpoint", kFormattingEndpoint},
                                 {"status_code", status},
                                 {"response", str(bodyExcerpt(response))},
                                 {"provider_id", provider.id()}});
    throw failure(QStringLiteral("%1 returned %2").arg(id, QString::number(status)));
}

} // namespace vesk
