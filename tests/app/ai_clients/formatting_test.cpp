// The formatting prompt, the formatting client against the provider double, and the
// pipeline's decision when formatting is worth a request.
#include "ai_clients_fixture.h"

#include "app/models/dictionary_model.h"
#include "app/models/snippet_model.h"
#include "app/models/style_matching_settings.h"
#include "app/repositories/ai/ai_repository.h"
#include "app/repositories/ai/formatting_prompt.h"
#include "app/repositories/ai/formatting_repository.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace ai_test;
using namespace std::chrono_literals;
using vesk::DictionaryModel;
using vesk::FormattingRepository;
using vesk::SnippetModel;
using vesk::StyleMatchingSettings;

namespace {

// std::nullopt means no replacement at all, while QString() is a replacement that is present but
// empty; the tables below use both.
DictionaryModel entry(const char* word, std::optional<QString> replacement, bool isReplacement) {
    DictionaryModel d;
    d.word = QString::fromUtf8(word);
    d.replacement = std::move(replacement);
    d.isReplacement = isReplacement;
    return d;
}

SnippetModel snippet(const char* trigger, const char* expansion) {
    SnippetModel s;
    s.trigger = QString::fromUtf8(trigger);
    s.expansion = QString::fromUtf8(expansion);
    return s;
}

StyleMatchingSettings styles(bool enabled, vesk::StyleMap map) {
    StyleMatchingSettings s;
    s.isEnabled = enabled;
    s.stylesByCategory = std::move(map);
    return s;
}

// Builds n distinct words with single spaces between them: words(3) is "w0 w1 w2". The tests lean
// on the exact word count, since budgets and length limits follow from it.
std::string words(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += (i ? " w" : "w") + std::to_string(i);
    return text;
}

// Read as binary so that the comparison sees the bytes as stored. A file that cannot be opened
// gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A chain of three formatting providers, a then b then c, plus t for speech. Each has its key in
// the configuration, so a test makes a provider fail by scripting its answer or erasing its key.
class FormattingTest : public AiClientTest {
protected:
    // Declaration order matters: `config` is built from `defaults`, and `formatting` from
    // `config`.
    OrderedJson defaults{{"default_formatting_provider_id", "a"}, {"formatting_fallback_ids", {"b", "c"}}};
    vesk::test::StaticAiConfig config{
        vesk::test::routingDocument({provider("a", "formatting"), provider("b", "formatting"),
                                     provider("c", "formatting"), provider("t", "transcription")},
                                    defaults),
        {{"a_api_key", "key-a"}, {"b_api_key", "key-b"}, {"c_api_key", "key-c"}, {"t_api_key", "key-t"}}};
    FormattingRepository formatting{config};

    std::vector<vesk::test::AiProviderDouble::Request> chats(const std::string& id) {
        return ai.requests(id, Endpoint::ChatCompletions);
    }
    // Formats with no dictionary, no style and the language "auto", and waits for the result.
    // Tests that have to act while the request is running call start() themselves.
    QString format(const std::string& text, std::vector<SnippetModel> snippets = {}) {
        return start(formatting.format(QString::fromStdString(text), {}, std::move(snippets), std::nullopt,
                                       QStringLiteral("auto")))
            .get();
    }
    // Replaces the whole routing document, so t is gone afterwards. `params` reach provider a
    // alone, and `extraDefaults` are laid over the default chain.
    void useDocument(const OrderedJson& extraDefaults, const OrderedJson& params = OrderedJson::object()) {
        OrderedJson d = defaults;
        // A caller passing {} gives a null value, not an empty object, and update() would throw on
        // null.
        if (extraDefaults.is_object()) d.update(extraDefaults);
        config.setDocument(vesk::test::routingDocument(
            {provider("a", "formatting", params), provider("b", "formatting"), provider("c", "formatting")}, d));
    }
};

} // namespace

// Covers every optional section at once: a plain spelling, replacements with and without text,
// snippets, mixed styles and a target language. A deliberate change of the prompt's wording
// therefore needs the golden file updated too.
TEST(FormattingPromptTest, TheRichCaseMatchesTheGoldenFileByteForByte) {
    const std::vector<DictionaryModel> dictionary = {
        entry("Vesk", std::nullopt, false),
        entry("vesk voice", QStringLiteral("VeskVoice"), true),
        entry("kubernetes", QString(), true),
        entry("jason", QStringLiteral("JSON"), true),
    };
    const std::vector<SnippetModel> snippets = {snippet("my address", "221B Baker Street, London"),
                                                snippet("sig", "Best regards, Anna")};
    const auto style = styles(true, {{"Casual Messaging", "Casual"},
                                     {"Work Messaging", "Default"},
                                     {"Email Clients", "Formal"},
                                     {"All Other Apps", "Default"}});
    const std::string prompt =
        vesk::buildFormattingSystemPrompt(dictionary, snippets, style, QStringLiteral("de")).toStdString();
    // The path is built from VESK_SOURCE_DIR, so the variable has to be set for this test to run.
    const std::string golden =
        readFile(std::string(std::getenv("VESK_SOURCE_DIR")) + "/tests/app/ai_clients/formatting_prompt_rich.golden");
    // Stops at a missing or empty golden file, which would otherwise show up as a difference over
    // the whole prompt.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(prompt, golden);
}

// Each row lists text that must occur in the prompt and text that must not. Several expected
// pieces run on into the "### EXAMPLES" heading, which proves that no other section stands between
// them.
TEST(FormattingPromptTest, SectionsAppearOnlyWhenTheSettingsAskForThem) {
    struct Row {
        const char* name;
        std::vector<DictionaryModel> dictionary;
        std::vector<SnippetModel> snippets;
        std::optional<StyleMatchingSettings> style;
        QString language;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::string sameLanguage =
        "### LANGUAGE RULE:\n- The output MUST be in the exact same language as the input.\n"
        "- NEVER translate, even partially. If the input is English, the output is English; "
        "if Russian, the output is Russian.\n\n### EXAMPLES:\n";
    // The edges are in the middle rows: an enabled style with nothing but "Default" keeps its
    // heading without a "- For" line, and a replacement with empty text does not open the
    // vocabulary section. The last row uses "%1" and "%2" as user text, which chained QString::arg
    // calls would take for placeholders and fill in.
    const std::vector<Row> rows = {
        {"nothing set",
         {},
         {},
         std::nullopt,
         "auto",
         {sameLanguage},
         {"TRANSLATION", "STYLE", "VOCABULARY", "SNIPPETS"}},
        {"empty language", {}, {}, std::nullopt, "", {sameLanguage}, {"TRANSLATION"}},
        {"style disabled", {}, {}, styles(false, {{"Email Clients", "Formal"}}), "auto", {}, {"STYLE"}},
        {"style enabled, all Default",
         {},
         {},
         styles(true, {{"Email Clients", "Default"}}),
         "auto",
         {"### STYLE PREFERENCES:\n\n### EXAMPLES:"},
         {"- For"}},
        {"only spellings and empty replacements",
         {entry("Vesk", std::nullopt, false), entry("k8s", QString(), true)},
         {},
         std::nullopt,
         "auto",
         {},
         {"VOCABULARY"}},
        {"a replacement beside a spelling",
         {entry("Vesk", QStringLiteral("x"), false), entry("k8s", QStringLiteral("Kubernetes"), true)},
         {},
         std::nullopt,
         "auto",
         {"- Replace 'k8s' with 'Kubernetes'\n\n### EXAMPLES"},
         {"'Vesk'"}},
        {"user text is not a placeholder",
         {entry("%2", QStringLiteral("%1"), true)},
         {snippet("%1", "%2")},
         styles(true, {{"%2", "%1"}}),
         "auto",
         {"- For %2, apply %1 style.\n", "- Replace '%2' with '%1'\n", "- Trigger: '%1' => Expansion: '%2'\n"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string prompt =
            vesk::buildFormattingSystemPrompt(row.dictionary, row.snippets, row.style, row.language).toStdString();
        for (const auto& p : row.present) EXPECT_NE(prompt.find(p), std::string::npos) << p;
        for (const auto& a : row.absent) EXPECT_EQ(prompt.find(a), std::string::npos) << a;
    }
}

// Checks the body as a whole, so an extra or missing member fails as well. The expected prompt
// comes from the same builder the client uses; its wording is pinned by the golden file test.
TEST_F(FormattingTest, TheRequestCarriesThePromptTheTranscriptTheBudgetAndTheParams) {
    // `params` are expected as top-level members of the body, beside the ones the client sets
    // itself.
    useDocument({}, {{"reasoning_effort", "low"}, {"temperature", 0.1}, {"stream", true}});
    const auto dictionary = std::vector{entry("jason", QStringLiteral("JSON"), true)};
    ai.script("a", Endpoint::ChatCompletions, {Answer::completion("Send the JSON file.")});
    const QString out = start(formatting.format(QStringLiteral("  send the jason file  "), dictionary, {}, std::nullopt,
                                                QStringLiteral("auto")))
                            .get();
    EXPECT_EQ(out, QStringLiteral("Send the JSON file."));

    const auto sent = chats("a");
    // ASSERT and not EXPECT, because the lines below index sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/a/v1/chat/completions");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer key-a");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    const std::string prompt =
        vesk::buildFormattingSystemPrompt(dictionary, {}, std::nullopt, QStringLiteral("auto")).toStdString();
    // The user message holds the trimmed transcript inside its tags. Its 4 words give the budget 2
    // × 4 + 400 = 408, by the rule that the rows of BudgetTable follow.
    const OrderedJson expected{
        {"model", "model-a"},
        {"messages",
         {{{"role", "system"}, {"content", prompt}},
          {{"role", "user"}, {"content", "<transcription>send the jason file</transcription>"}}}},
        {"max_completion_tokens", 408},
        {"stream", true},
        {"reasoning_effort", "low"},
        {"temperature", 0.1}};
    // Parsing the dump turns the ordered document into the plain Json type, so the order of
    // members does not count.
    EXPECT_EQ(sent[0].json, Json::parse(expected.dump()));
}

TEST_F(FormattingTest, BudgetTable) {
    struct Row {
        int words;
        std::int64_t reserve;
        std::int64_t budget;
    };
    // The rows fit 2 × words for the text plus 4 × words for reasoning, the latter held between
    // 400 and the reserve. 150 words give 300 + 600 = 900; 1000 words give 2000 + 800 = 2800, as
    // the reserve caps 4000. With a reserve of 200 both limits are 400: 300 words give 600 + 400 =
    // 1000. 40000 words would give 80800 and stop at the ceiling of 65536.
    const Row rows[] = {
        {100, 800, 600},
        {150, 800, 900},
        {1000, 800, 2800},
        // A reserve below the floor: the floor bounds both sides.
        {10, 200, 420},
        {300, 200, 1000},
        {40000, 800, 65536},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words);
        // Forgets the requests of earlier rows, so that exactly one is expected each time.
        ai.clearRecords();
        // The input limit is raised far out of the way; otherwise the row of 40000 words could be
        // turned down as too large and send nothing.
        useDocument({{"max_input_tokens", 1'000'000}, {"reasoning_reserve", row.reserve}});
        (void)format(words(row.words));
        const auto sent = chats("a");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].json["max_completion_tokens"], row.budget);
    }
}

// Empty content with the finish reason "length" earns a single retry at the same provider. When
// that comes back empty too, the chain goes on to b instead of asking a third time.
TEST_F(FormattingTest, ACutOffAnswerIsAskedOnceMoreWithTheLargerBudget) {
    // Content can be missing in two forms, null and an empty string; the script uses one for each
    // attempt.
    ai.script("a", Endpoint::ChatCompletions,
              {Answer::completion(nullptr, "length"), Answer::completion("", "length")});
    ai.script("b", Endpoint::ChatCompletions, {Answer::completion("Fine.", "stop")});
    LogCapture log;
    EXPECT_EQ(format(words(100)), QStringLiteral("Fine."));
    const std::string printed = log.take();

    const auto sent = chats("a");
    ASSERT_EQ(sent.size(), 2u);
    // 100 words give 200 + 400 = 600 at first, and the retry asks for 12000.
    EXPECT_EQ(sent[0].json["max_completion_tokens"], 600);
    EXPECT_EQ(sent[1].json["max_completion_tokens"], 12000);
    EXPECT_EQ(chats("b").size(), 1u);
    EXPECT_NE(printed.find("Formatting: a truncated mid-reasoning — retrying with a larger completion budget.\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Formatting: a returned empty content — using raw text.\n"), std::string::npos);

    const auto sentEvents = events();
    // One event for both attempts at a, carrying the budget of the retry, then one for the switch.
    // chain_position counts from 0, so b, second in the chain, is 1.
    ASSERT_EQ(sentEvents.size(), 2u);
    EXPECT_EQ(sentEvents[0].first, "groq_format_empty_content");
    EXPECT_EQ(sentEvents[0].second, (Json{{"model", "model-a"},
                                          {"provider_id", "a"},
                                          {"input_words", 100},
                                          {"finish_reason", "length"},
                                          {"token_budget", 12000},
                                          {"was_retry", true}}));
    EXPECT_EQ(sentEvents[1].first, "formatting_provider_failover");
    EXPECT_EQ(sentEvents[1].second,
              (Json{{"succeeded_provider_id", "b"}, {"failed_provider_id", "a"}, {"chain_position", 1}}));
}

TEST_F(FormattingTest, AnAnswerLongerThanTheInputAllowsIsRefused) {
    // 10 words and a snippet of 30 words: up to 2 × 10 + 20 + 30 = 70 words pass.
    const std::vector<SnippetModel> snippets = {snippet("sig", ("  " + words(30) + "  ").c_str())};
    // 70 and 71 stand on either side of the limit, so a shift by one word in either direction
    // fails a row.
    struct Row {
        int answerWords;
        bool accepted;
    };
    for (const Row row : {Row{70, true}, Row{71, false}}) {
        SCOPED_TRACE(row.answerWords);
        ai.clearRecords();
        ai.script("a", Endpoint::ChatCompletions, {Answer::completion(words(row.answerWords))});
        ai.script("b", Endpoint::ChatCompletions, {Answer::completion("From b.")});
        // The spaces around the input, like those around the snippet's expansion, must not add to
        // the word counts.
        const QString out = format("  " + words(10) + " ", snippets);
        EXPECT_EQ(out.toStdString(), row.accepted ? words(row.answerWords) : "From b.");
        // An accepted answer leaves b's scripted one unused; it is dropped so that it does not
        // carry over into the next row.
        if (row.accepted) ai.clearScripts();
    }
    const auto sentEvents = events();
    // Both events belong to the refused row, because the accepted one reports nothing. The first
    // says why a was refused and is checked in full.
    ASSERT_EQ(sentEvents.size(), 2u);
    EXPECT_EQ(sentEvents[0].first, "groq_format_answered_prompt");
    EXPECT_EQ(sentEvents[0].second,
              (Json{{"model", "model-a"}, {"provider_id", "a"}, {"input_words", 10}, {"output_words", 71}}));
}

// Each provider fails in its own way: a with a server error, b with a 401 and then a 403 after the
// refresh, c with a valid answer that has no choices. The caller still gets text and no exception.
TEST_F(FormattingTest, WhenEveryProviderFailsTheTrimmedInputComesBack) {
    ai.script("a", Endpoint::ChatCompletions, {Answer::text(500, std::string(5000, 'e'))});
    ai.script("b", Endpoint::ChatCompletions, {Answer::json(401, {}), Answer::json(403, {})});
    ai.script("c", Endpoint::ChatCompletions, {Answer::json(200, {{"choices", Json::array()}})});
    LogCapture log;
    EXPECT_EQ(format("  one two three four five  "), QStringLiteral("one two three four five"));
    const std::string printed = log.take();

    // The 401 leads to a refresh and a second request to b; the 403 that follows ends b's turn
    // without another refresh.
    EXPECT_EQ(chats("b").size(), 2u);
    EXPECT_EQ(config.refreshes, (std::vector<std::string>{"config!", "keys"}));
    for (const char* line :
         {"Formatting: a failed (a returned 500) — trying b\n", "Formatting: b auth error 401. Refreshing config...\n",
          "Formatting: b failed (b auth/access blocked (403)) — trying c\n", "Formatting: c returned empty choices.\n",
          "Formatting: Chain exhausted — returning raw transcript.\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;

    // The 5000 characters of a's answer are cut to 300 plus an ellipsis. The 401 and the empty
    // choices leave log lines but no events, and no failover is reported because no provider
    // succeeded.
    const std::vector<std::pair<std::string, Json>> expected = {
        {"groq_api_error",
         {{"endpoint", "llama"},
          {"status_code", 500},
          {"response", std::string(300, 'e') + "…"},
          {"provider_id", "a"}}},
        {"groq_api_error",
         {{"endpoint", "llama"}, {"status_code", 403}, {"error_type", "access_blocked"}, {"provider_id", "b"}}},
        {"formatting_chain_exhausted", {{"input_words", 5}, {"providers_tried", "a,b,c"}}},
    };
    EXPECT_EQ(events(), expected);
}

// Three failures without a usable HTTP answer: a has no key and is never contacted, b does not
// reply, and c sends JSON that breaks off.
TEST_F(FormattingTest, NoKeyATimeOutAndABrokenAnswerEachMoveOn) {
    config.keys.erase("a_api_key");
    ai.script("b", Endpoint::ChatCompletions, {Answer::hang()});
    ai.script("c", Endpoint::ChatCompletions, {Answer::text(200, "{\"choices\": [")});
    LogCapture log;
    auto run =
        start(formatting.format(QStringLiteral("some words here"), {}, {}, std::nullopt, QStringLiteral("auto")));
    // Waits until b holds the request before the clock moves, so that the advance below counts
    // against a request that is already waiting.
    ASSERT_TRUE(runUntil([&] { return ai.inFlight() == 1; }));
    // The time limit is 60 seconds on the fake clock: at 59,999 ms b must still be waited for, and
    // one more millisecond ends it.
    clock.advance(59'999ms);
    // Gives a switch that came too early the chance to reach c, so that the empty list below means
    // something.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(chats("c").empty());
    clock.advance(1ms);
    EXPECT_EQ(run.get(), QStringLiteral("some words here"));
    const std::string printed = log.take();
    EXPECT_TRUE(chats("a").empty());
    EXPECT_TRUE(config.refreshes.empty()); // formatting does not sync keys before its first request
    for (const char* line : {"Formatting: a failed (no key configured for a) — trying b\n",
                             "Formatting: b failed (Network error: request timed out) — trying c\n",
                             "Formatting: c failed (c answered with malformed JSON) — chain exhausted\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << line;
}

TEST_F(FormattingTest, TooLargeARequestIsNotSent) {
    useDocument({{"max_input_tokens", 1300}});
    // Up to 1300 × 3.5 characters of prompt and transcript pass; one more does not.
    const int promptChars = vesk::buildFormattingSystemPrompt({}, {}, std::nullopt, QStringLiteral("auto")).size();
    // Written as 7 / 2 to stay in whole numbers: 1300 × 7 / 2 = 4550 characters, less the length
    // of the prompt.
    const int fits = 1300 * 7 / 2 - promptChars;
    // Guards the test's own arithmetic: a prompt grown to about 4550 characters would leave no
    // room for a transcript.
    ASSERT_GT(fits, 10);
    (void)format(std::string(fits, 'a'));
    EXPECT_EQ(chats("a").size(), 1u);

    LogCapture log;
    const std::string text(fits + 1, 'a');
    // One character more makes 4551 / 3.5, just above 1300, which is rounded up to 1301. The
    // spaces around the text are trimmed before the estimate and are missing from the returned
    // text.
    EXPECT_EQ(format(" " + text + " ").toStdString(), text);
    // Still the one request from the text that fitted.
    EXPECT_EQ(chats("a").size(), 1u);
    EXPECT_NE(log.take().find("Formatting: Input ~1301 tokens exceeds 1300 — returning raw transcript unformatted.\n"),
              std::string::npos);
    const auto sentEvents = events();
    ASSERT_EQ(sentEvents.size(), 1u);
    // The text is one unbroken run of letters, hence a single input word. The request that fitted
    // has left no event of its own.
    EXPECT_EQ(sentEvents[0], (std::pair<std::string, Json>{
                                 "formatting_skipped_too_large",
                                 {{"estimated_input_tokens", 1301}, {"max_input_tokens", 1300}, {"input_words", 1}}}));
}

TEST_F(FormattingTest, NoBreakSpacesInAnAnswerBecomePlainSpaces) {
    ai.script("a", Endpoint::ChatCompletions, {Answer::completion("  Let\u2019s meet at 10\u202Fa.m.  ")});
    EXPECT_EQ(format("lets meet at ten am"), QStringLiteral("Let\u2019s meet at 10 a.m."));
    // U+2060 has no width, yet it becomes a space like the others. U+2008 is left alone, which
    // shows that the replacement follows a fixed set and not every Unicode space.
    EXPECT_EQ(FormattingRepository::normalizeOutput(QStringLiteral("a\u00A0b\u2007c\u2009d\u202Fe\u2060f\u2008g")),
              QStringLiteral("a b c d e f\u2008g"));
}

// The two cases differ in trimming: blank input comes back exactly as given, while text without a
// formatting provider comes back trimmed.
TEST_F(FormattingTest, EmptyInputAndEmptyChainNeedNoRequest) {
    EXPECT_EQ(format("  \n "), QStringLiteral("  \n "));
    // The document now holds a speech provider alone and no defaults, so the formatting chain is
    // empty.
    config.setDocument(vesk::test::routingDocument({provider("t", "transcription")}, {}));
    EXPECT_EQ(format("  two words "), QStringLiteral("two words"));
    EXPECT_EQ(ai.requestCount(), 0);
}

// Up to four words skip formatting unless a setting needs it: a language other than "auto" or
// empty, an enabled style, a replacement or a snippet.
TEST_F(FormattingTest, ThePipelineFormatsOnlyWhenTheTextOrASettingAsksForIt) {
    vesk::AiRepository pipeline(config);
    const QString path = audioFile(QByteArray("audio"));
    struct Row {
        const char* name;
        std::string transcript;
        std::vector<DictionaryModel> dictionary;
        std::vector<SnippetModel> snippets;
        std::optional<StyleMatchingSettings> style;
        QString language;
        bool formatted;
    };
    // Four and five words mark the limit. An enabled style counts even with an empty map, and a
    // replacement counts even with empty text, although the prompt then has no vocabulary section;
    // a spelling alone does not count.
    const std::vector<Row> rows = {
        {"three words", "  hello there friend \n", {}, {}, std::nullopt, "auto", false},
        {"four words", "one two three four", {}, {}, std::nullopt, "", false},
        {"five words", "one two three four five", {}, {}, std::nullopt, "auto", true},
        {"a language", "hello there friend", {}, {}, std::nullopt, "de", true},
        {"style disabled", "hello there friend", {}, {}, styles(false, {{"Email Clients", "Formal"}}), "auto", false},
        {"style enabled", "hello there friend", {}, {}, styles(true, {}), "auto", true},
        {"spellings only", "hello there friend", {entry("Vesk", std::nullopt, false)}, {}, std::nullopt, "auto", false},
        {"a replacement", "hello there friend", {entry("vesk", QString(), true)}, {}, std::nullopt, "auto", true},
        {"a snippet", "hello there friend", {}, {snippet("sig", "Anna")}, std::nullopt, "auto", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ai.clearRecords();
        ai.script("t", Endpoint::Transcriptions, {Answer::transcript(row.transcript)});
        // A standing default and not a scripted answer, because rows that skip formatting would
        // leave a scripted one behind for a later row.
        ai.setDefault("a", Endpoint::ChatCompletions, Answer::completion("Formatted."));
        LogCapture log;
        const QString out =
            start(pipeline.transcribeAndFormat(path, row.dictionary, row.snippets, row.style, row.language)).get();
        const std::string printed = log.take();
        EXPECT_EQ(chats("a").size(), row.formatted ? 1u : 0u);
        if (row.formatted) {
            EXPECT_EQ(out, QStringLiteral("Formatted."));
            // Shows that the language reaches the system prompt and does not merely switch
            // formatting on.
            if (row.language == "de")
                EXPECT_NE(chats("a")[0].json["messages"][0]["content"].get<std::string>().find("ONLY into 'de'"),
                          std::string::npos);
        } else {
            // Without formatting the transcript is still trimmed: the first row loses its leading
            // spaces and its line break.
            EXPECT_EQ(out, QString::fromStdString(row.transcript).trimmed());
            // Counted from the row itself, so the log line is expected to say 3 for "hello there
            // friend" and 4 for the second row.
            const auto n = QString::fromStdString(row.transcript).trimmed().split(' ', Qt::SkipEmptyParts).size();
            EXPECT_NE(
                printed.find("AI: Text is small (" + std::to_string(n) + " words), skipping formatting for speed\n"),
                std::string::npos);
        }
    }
}

// A failed transcription reaches the caller as an exception, since there is no text to fall back
// on, unlike a failed formatting, which returns its input.
TEST_F(FormattingTest, ThePipelinePassesSpeechErrorsOnAndFormatsFilesWithoutTheShortcut) {
    vesk::AiRepository pipeline(config);
    ai.script("t", Endpoint::Transcriptions, {Answer::text(500, "down")});
    EXPECT_EQ(start(pipeline.transcribeAndFormat(audioFile(QByteArray("audio")), {}, {}, std::nullopt,
                                                 QStringLiteral("auto")))
                  .error(),
              "Transcription API Error: status 500, body: down");
    // The scripted 500 has been used up, so the double's default transcript answers here; it comes
    // back without formatting.
    EXPECT_EQ(start(pipeline.transcribe(audioFile(QByteArray("audio")))).get(), QStringLiteral("hello world"));
    ai.script("a", Endpoint::ChatCompletions, {Answer::completion("Hi.")});
    // A single word would be skipped by transcribeAndFormat, but formatTranscription sends it all
    // the same: "Hi." can come from the scripted answer alone.
    EXPECT_EQ(
        start(pipeline.formatTranscription(QStringLiteral("hi"), {}, {}, std::nullopt, QStringLiteral("auto"))).get(),
        QStringLiteral("Hi."));
}
