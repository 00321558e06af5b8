// Speech-to-text through the chain: the request on the wire, the retry rules, the size limit,
// time-outs and the analytics events.
#include "ai_clients_fixture.h"

#include "app/models/ai/ai_access_blocked_exception.h"
#include "app/repositories/ai/speech_repository.h"

#include <set>

using namespace ai_test;
using namespace std::chrono_literals;
using vesk::SpeechRepository;

namespace {

// Runs transcription calls against a scripted server with two providers, a first and b as its
// fallback, and checks from the outside what each call does. A test scripts the answers, starts a
// call, drives the event loop or the test clock, and then compares the returned text or error with
// the recorded requests, waits, config refreshes, log lines and analytics events. A provider
// without a script answers "hello world", which is how several tests see that the chain moved on.
// Records build up within a test, so one that counts afresh after an earlier call clears them
// first.
class SpeechTest : public AiClientTest {
protected:
    // The chain is the default provider followed by the fallback ids, so a is asked before b. Each
    // has its own key, which lets a test tell from the bearer header whose key was sent.
    vesk::test::StaticAiConfig config{
        vesk::test::routingDocument(
            {provider("a", "transcription"), provider("b", "transcription")},
            {{"default_transcription_provider_id", "a"}, {"transcription_fallback_ids", {"b"}}}),
        {{"a_api_key", "key-a"}, {"b_api_key", "key-b"}}};
    // Filled by the wait function handed to the repository below, in the order the waits were
    // asked for.
    std::vector<std::chrono::milliseconds> waits;
    // The first option is the time limit for a request, the second replaces the pause before a
    // retry. This one records the length and returns at once, so the retry tests neither sleep nor
    // move the clock. The member stands after config and waits because it uses both: they are
    // built before it and destroyed after it.
    SpeechRepository speech{config, {120s, [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
                                         waits.push_back(d);
                                         co_return;
                                     }}};

    int calls(const std::string& id) { return static_cast<int>(ai.requests(id, Endpoint::Transcriptions).size()); }
};

} // namespace

TEST_F(SpeechTest, UploadsTheFileAsMultipartWithTheModelFieldsAndBearerKey) {
    // The length is given because the leading zero byte would otherwise end the string at once.
    // The content has line breaks and a line that looks like a multipart boundary, so a body that
    // is cut or split at such bytes fails the comparison below. 31 bytes times 1000 is 31000
    // bytes, which the log shows as 30 KB.
    const QByteArray audio = QByteArray("\x00\x01m4a-bytes\r\n--not-a-boundary\r\n", 31).repeated(1000);
    const QString path = audioFile(audio, QStringLiteral("take \"one\".m4a"));
    // The document is replaced after the repository was built, so this also relies on the routing
    // being read when a call is made. Provider b keeps no params of its own, to show the default
    // fields.
    config.setDocument(vesk::test::routingDocument(
        {provider("a", "transcription", {{"temperature", 0}, {"language", "de"}, {"timestamps", true}}),
         provider("b", "transcription")},
        {{"default_transcription_provider_id", "a"}, {"transcription_fallback_ids", {"b"}}}));
    // The second answer of a is meant for the second call: its 500 is not retried and sends that
    // call on to b. Together the two calls make three requests: a, a, b.
    ai.script("a", Endpoint::Transcriptions, {Answer::transcript("  Hello there.  "), Answer::json(500, {})});
    ai.script("b", Endpoint::Transcriptions, {Answer::transcript("second")});
    LogCapture log;

    // Not trimmed: the text as the provider gave it.
    EXPECT_EQ(start(speech.transcribe(path)).get(), QStringLiteral("  Hello there.  "));
    // Without params, a provider sends the default fields.
    EXPECT_EQ(start(speech.transcribe(audioFile(QByteArray("x"), QStringLiteral("b.m4a")))).get(),
              QStringLiteral("second"));
    const std::string printed = log.take();

    const auto sent = ai.requests();
    ASSERT_EQ(sent.size(), 3u);
    const auto& first = sent[0];
    EXPECT_EQ(first.path, "/a/v1/audio/transcriptions");
    EXPECT_EQ(first.header("authorization"), "Bearer key-a");
    // Compared as a list, so the order counts: the model comes first, then the params as the
    // document has them. Numbers and booleans travel as plain text, 0 as "0" and true as "true".
    EXPECT_EQ(first.fields,
              (std::vector<std::pair<std::string, std::string>>{
                  {"model", "model-a"}, {"temperature", "0"}, {"language", "de"}, {"timestamps", "true"}}));
    ASSERT_EQ(first.files.size(), 1u);
    EXPECT_EQ(first.files[0].name, "file");
    // The double quotes in the name on disk become underscores, since a bare quote would end the
    // quoted file name in the part's header.
    EXPECT_EQ(first.files[0].fileName, "take _one_.m4a");
    EXPECT_EQ(first.files[0].content, audio.toStdString());

    EXPECT_EQ(sent[2].path, "/b/v1/audio/transcriptions");
    EXPECT_EQ(sent[2].header("authorization"), "Bearer key-b");
    EXPECT_EQ(sent[2].fields, (std::vector<std::pair<std::string, std::string>>{
                                  {"model", "model-b"}, {"temperature", "0"}, {"response_format", "verbose_json"}}));

    EXPECT_NE(printed.find("Speech: Starting transcription for " + path.toStdString() + " (30 KB) via a\n"),
              std::string::npos)
        << printed;
    // The 12 characters of the sentence plus two spaces on either side give 16, so the logged
    // length is also that of the untrimmed text.
    EXPECT_NE(printed.find("Speech: Transcription finished, text length: 16\n"), std::string::npos) << printed;
    // The log may name the provider but must not contain its key.
    EXPECT_EQ(printed.find("key-a"), std::string::npos);
}

TEST_F(SpeechTest, RetryTable) {
    // Taken from the exception itself, so the rows follow when its wording changes.
    const std::string blocked = vesk::AiAccessBlockedException("whisper").what();
    struct Row {
        const char* name;
        std::vector<Answer> a;
        std::vector<Answer> b;
        std::string text;  // the result, or
        std::string error; // the error's text
        int callsA;        // -1: not checked
        int callsB;
        // The exact pauses before retries, in order. An empty list means that no pause was asked
        // for, not that it went unchecked.
        std::vector<std::chrono::milliseconds> waits;
        // The exact config calls in order. A 401 or 403 brings one forced config refresh and one
        // key refresh before the single retry; a second refusal brings no further refresh.
        std::vector<std::string> refreshes;
    };
    // The waits follow from the seconds named in a 429 body, held between 1 and 6, plus 250 ms:
    // 0.5 s gives 1250 ms, 2 s gives 2250 ms and 12 s gives 6250 ms. Without a readable number 3 s
    // is assumed, giving 3250 ms. A demand of 45 s is not waited for at all, and the chain moves
    // on after one call. Each provider gets one retry at most, and when all fail the caller sees
    // the error of the first, not the last.
    const std::vector<Row> rows = {
        {"401 then 200",
         {Answer::json(401, {}), Answer::transcript("ok a")},
         {},
         "ok a",
         "",
         2,
         0,
         {},
         {"config!", "keys"}},
        {"403 twice, then 500 on the next",
         {Answer::json(403, {}), Answer::json(403, {})},
         {Answer::text(500, "down")},
         "",
         blocked,
         2,
         1,
         {},
         {"config!", "keys"}},
        {"401 twice fails with the status",
         {Answer::json(401, {{"error", "bad key"}}), Answer::json(401, {{"error", "bad key"}})},
         {Answer::transcript("ok b")},
         "ok b",
         "",
         2,
         1,
         {},
         {"config!", "keys"}},
        {"429 asking 0.5 s",
         {Answer::text(429, "Please try again in 0.5s."), Answer::transcript("ok a")},
         {},
         "ok a",
         "",
         2,
         0,
         {1250ms},
         {}},
        {"429 asking 12 s",
         {Answer::text(429, R"({"error":{"message":"Rate limit reached. Please try again in 12s."}})"),
          Answer::transcript("ok a")},
         {},
         "ok a",
         "",
         2,
         0,
         {6250ms},
         {}},
        {"429 asking 45 s",
         {Answer::text(429, "try again in 45s")},
         {Answer::transcript("ok b")},
         "ok b",
         "",
         1,
         1,
         {},
         {}},
        {"429 without the phrase",
         {Answer::text(429, "slow down"), Answer::transcript("ok a")},
         {},
         "ok a",
         "",
         2,
         0,
         {3250ms},
         {}},
        {"429 with an unreadable number",
         {Answer::text(429, "try again in 1.2.3s"), Answer::transcript("ok a")},
         {},
         "ok a",
         "",
         2,
         0,
         {3250ms},
         {}},
        {"429 twice fails with the status",
         {Answer::text(429, "try again in 2s"), Answer::text(429, "try again in 2s")},
         {Answer::transcript("ok b")},
         "ok b",
         "",
         2,
         1,
         {2250ms},
         {}},
        {"2xx without text",
         {Answer::json(200, {{"segments", Json::array()}})},
         {Answer::text(500, "down")},
         "",
         "Transcription returned an empty transcript",
         1,
         1,
         {},
         {}},
        {"blank text", {Answer::transcript(" \n ")}, {Answer::transcript("ok b")}, "ok b", "", 1, 1, {}, {}},
        {"not JSON", {Answer::text(200, "<html>")}, {Answer::transcript("ok b")}, "ok b", "", 1, 1, {}, {}},
        // Qt sends a request again itself when a reused connection closes unanswered.
        {"connection dropped",
         {Answer::dropped(), Answer::dropped(), Answer::dropped()},
         {Answer::transcript("ok b")},
         "ok b",
         "",
         -1,
         1,
         {},
         {}},
        {"all fail: the first error",
         {Answer::text(503, "busy")},
         {Answer::json(403, {}), Answer::json(403, {})},
         "",
         "Transcription API Error: status 503, body: busy",
         1,
         2,
         {},
         {"config!", "keys"}},
    };
    const QString path = audioFile(QByteArray("audio"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one fixture, so requests, leftover answers, waits and refreshes of the
        // row before have to go first. Otherwise the exact counts below would include them.
        ai.clearRecords();
        ai.clearScripts();
        waits.clear();
        config.refreshes.clear();
        ai.script("a", Endpoint::Transcriptions, row.a);
        ai.script("b", Endpoint::Transcriptions, row.b);
        auto run = start(speech.transcribe(path));
        // A row with an error text expects failure and its text field is ignored; a row without
        // one expects success.
        if (row.error.empty()) {
            EXPECT_EQ(run.get().toStdString(), row.text);
        } else {
            EXPECT_EQ(run.error(), row.error);
        }
        // Zero is a real expectation, that the provider was not asked, so only a negative number
        // skips the check.
        if (row.callsA >= 0) EXPECT_EQ(calls("a"), row.callsA);
        EXPECT_EQ(calls("b"), row.callsB);
        EXPECT_EQ(waits, row.waits);
        EXPECT_EQ(config.refreshes, row.refreshes);
    }
}

TEST_F(SpeechTest, TheBlockedAccessOfTheFirstProviderIsWhatTheCallerGets) {
    ai.script("a", Endpoint::Transcriptions, {Answer::json(403, {}), Answer::json(403, {})});
    ai.script("b", Endpoint::Transcriptions, {Answer::text(500, "down")});
    auto run = start(speech.transcribe(audioFile(QByteArray("audio"))));
    // The table compares only texts. Here the type is checked as well, because a caller can tell
    // blocked access from other failures only if the exception passes through the chain unchanged.
    EXPECT_THROW(run.get(), vesk::AiAccessBlockedException);
}

TEST_F(SpeechTest, TheUploadLimitIsInclusiveAndALargerFileStopsTheWholeChain) {
    // Given a number, audioFile makes a file of that size. The limit is 25 * 1024 * 1024 =
    // 26214400 bytes, and a file of exactly that size must still go out whole.
    const QString path = audioFile(SpeechRepository::kUploadLimitBytes);
    EXPECT_EQ(start(speech.transcribe(path)).get(), QStringLiteral("hello world"));
    const auto sent = ai.requests();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].files.size(), 1u);
    EXPECT_EQ(sent[0].files[0].content.size(), std::size_t(SpeechRepository::kUploadLimitBytes));
    ai.clearRecords();

    (void)audioFile(SpeechRepository::kUploadLimitBytes + 1);
    // The larger file was written under the same default name, so path now leads to it. One byte
    // over the limit still rounds to 25.0 MB in the message.
    EXPECT_EQ(start(speech.transcribe(path)).error(), "This recording is too long to transcribe in one piece (25.0 MB, "
                                                      "limit 25 MB). It was most likely left recording by accident.");
    // Neither provider is asked: the size would be the same for the next one, so this error ends
    // the chain instead of moving it on.
    EXPECT_EQ(ai.requestCount(), 0);
    const auto sentEvents = events();
    // A single event, carrying the provider whose turn it was. No failover or exhaustion event
    // follows, since the chain was stopped and not used up.
    ASSERT_EQ(sentEvents.size(), 1u);
    EXPECT_EQ(sentEvents[0].first, "groq_upload_too_large");
    EXPECT_EQ(sentEvents[0].second, (Json{{"bytes", 26214401}, {"limit_bytes", 26214400}, {"provider_id", "a"}}));
}

TEST_F(SpeechTest, FailoverAndExhaustionEventsCarryTheChainAndABoundedBody) {
    // A provider's error page is long; only its start reaches the log, the event and the error.
    const std::string page = "<html>" + std::string(2 * 1024 * 1024, 'x') + "</html>";
    ai.script("a", Endpoint::Transcriptions, {Answer::text(502, page)});
    ai.script("b", Endpoint::Transcriptions, {Answer::transcript("from b")});
    LogCapture log;
    EXPECT_EQ(start(speech.transcribe(audioFile(QByteArray("audio")))).get(), QStringLiteral("from b"));
    const std::string printed = log.take();

    // The first 300 characters of the page, its opening tag included, and an ellipsis. The same
    // excerpt is expected in the event and in the log.
    const std::string excerpt = page.substr(0, 300) + "…";
    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "groq_api_error");
    EXPECT_EQ(sent[0].second,
              (Json{{"endpoint", "whisper"}, {"status_code", 502}, {"response", excerpt}, {"provider_id", "a"}}));
    EXPECT_EQ(sent[1].first, "transcription_provider_failover");
    // The position counts from zero, so b, the second in the chain, is 1.
    EXPECT_EQ(sent[1].second,
              (Json{{"succeeded_provider_id", "b"}, {"failed_provider_id", "a"}, {"chain_position", 1}}));
    EXPECT_NE(
        printed.find("Speech: a failed (Transcription API Error: status 502, body: " + excerpt + ") — trying b\n"),
        std::string::npos);
    // The excerpt holds 294 x characters after the 6 of the tag. A run of 400 could only come from
    // a longer piece of the page.
    EXPECT_EQ(printed.find(std::string(400, 'x')), std::string::npos);

    ai.clearRecords();
    ai.script("a", Endpoint::Transcriptions, {Answer::json(403, {}), Answer::json(403, {})});
    ai.script("b", Endpoint::Transcriptions, {Answer::transcript("")});
    LogCapture secondLog;
    EXPECT_FALSE(start(speech.transcribe(audioFile(QByteArray("audio")))).error().empty());
    const std::string secondPrinted = secondLog.take();
    const std::string blocked = vesk::AiAccessBlockedException("whisper").what();
    const auto all = events();
    // Clearing the server's records leaves the events in place: the two from the first call are
    // still there, and the second call adds four.
    ASSERT_EQ(all.size(), 6u);
    // Blocked access gives two events for a, one with the status and one with the error text, and
    // both come after the retry failed. The first 403 only shows up in the log. Nothing succeeded,
    // so there is no failover event, and the last one lists the providers tried in chain order.
    const std::vector<std::pair<std::string, Json>> expected = {
        {"groq_api_error",
         {{"endpoint", "whisper"}, {"status_code", 403}, {"error_type", "access_blocked"}, {"provider_id", "a"}}},
        {"groq_api_error", {{"endpoint", "whisper"}, {"error", blocked}, {"provider_id", "a"}}},
        {"groq_api_error",
         {{"endpoint", "whisper"}, {"error", "Transcription returned an empty transcript"}, {"provider_id", "b"}}},
        {"transcription_chain_exhausted", {{"providers_tried", "a,b"}}},
    };
    EXPECT_EQ(std::vector(all.begin() + 2, all.end()), expected);
    EXPECT_NE(secondPrinted.find("Speech: Auth error 403. Refreshing config and retrying...\n"), std::string::npos);
    EXPECT_NE(secondPrinted.find("Speech: a failed (" + blocked + ") — trying b\n"), std::string::npos);
    EXPECT_NE(secondPrinted.find("Speech: b failed (Transcription returned an empty transcript) — chain exhausted\n"),
              std::string::npos);
}

TEST_F(SpeechTest, AMissingKeyIsSyncedOnceThenTheProviderIsSkipped) {
    config.keys.erase("a_api_key");
    // Only the key refresh supplies the key, so the call succeeds only if the keys are read again
    // after both refreshes.
    config.onRefresh = [this](const std::string& which) {
        if (which == "keys") config.keys["a_api_key"] = "fresh-a";
    };
    EXPECT_EQ(start(speech.transcribe(audioFile(QByteArray("audio")))).get(), QStringLiteral("hello world"));
    EXPECT_EQ(config.refreshes, (std::vector<std::string>{"config!", "keys"}));
    ASSERT_EQ(ai.requests().size(), 1u);
    EXPECT_EQ(ai.requests()[0].header("authorization"), "Bearer fresh-a");

    ai.clearRecords();
    config.refreshes.clear();
    // Without the hook a refresh no longer brings a key, so the syncs in the second half change
    // nothing.
    config.onRefresh = nullptr;
    config.keys = {{"b_api_key", ""}};
    LogCapture log;
    EXPECT_EQ(start(speech.transcribe(audioFile(QByteArray("audio")))).error(),
              "API key is unavailable. Please restart the app or re-login.");
    EXPECT_EQ(ai.requestCount(), 0);
    // Each provider syncs once for itself, config before keys, before it is given up. Two
    // providers make four entries, and no request is sent without a key.
    EXPECT_EQ(config.refreshes, (std::vector<std::string>{"config!", "keys", "config!", "keys"}));
    EXPECT_NE(log.take().find("Speech: No key for a. Syncing from cloud...\n"), std::string::npos);
}

TEST_F(SpeechTest, AMissingFileFailsEveryProviderWithItsPath) {
    // The path lies in the test's folder but is never written, so opening the file fails before
    // anything is sent.
    const QString path = folder.filePath(QStringLiteral("gone.m4a"));
    EXPECT_EQ(start(speech.transcribe(path)).error(), "Audio file not found at " + path.toStdString());
    EXPECT_EQ(ai.requestCount(), 0);
}

TEST_F(SpeechTest, TheWholeAnswerMustArriveWithinTheLimit) {
    // No answer at all: at 120 s the next provider is asked.
    ai.script("a", Endpoint::Transcriptions, {Answer::hang()});
    auto hung = start(speech.transcribe(audioFile(QByteArray("audio"))));
    // The request has to be under way before the clock moves. A limit that started after the
    // advance would count from the later time and not run out when expected.
    ASSERT_TRUE(runUntil([&] { return ai.inFlight() == 1; }));
    clock.advance(119'999ms);
    // Gives a time-out that came too early the chance to run. Without this the check on b would
    // pass merely because no event had been handled yet.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(calls("b"), 0);
    // The last millisecond of the 120 s, so the limit is pinned to the exact value from both
    // sides.
    clock.advance(1ms);
    EXPECT_EQ(hung.get(), QStringLiteral("hello world"));
    EXPECT_EQ(calls("b"), 1);
    EXPECT_TRUE(runUntil([&] { return ai.abandoned() == 1; })); // the client closed the request

    // An answer that keeps trickling in is cut off at the same limit, not taken in part.
    ai.clearRecords();
    // Over 100,000 bytes at one byte every 5 ms take more than 500 s, so the answer cannot be
    // complete when the clock is moved.
    Answer trickle = Answer::transcript(std::string(100'000, ' ') + "late");
    trickle.trickleBytes = 1;
    trickle.trickleInterval = 5ms;
    ai.script("a", Endpoint::Transcriptions, {trickle});
    LogCapture log;
    auto trickling = start(speech.transcribe(audioFile(QByteArray("audio"))));
    // Waits until part of the answer has gone out, so the limit strikes during the body and not
    // while waiting for the first byte.
    ASSERT_TRUE(runUntil([&] { return ai.bytesAnswered() > 3; }));
    clock.advance(120s);
    EXPECT_EQ(trickling.get(), QStringLiteral("hello world"));
    EXPECT_NE(log.take().find("Speech: a failed (Network error: request timed out) — trying b\n"), std::string::npos);
}

TEST_F(SpeechTest, TheRequestLimitCanBeSet) {
    // Leaves the wait function empty, which selects the built-in one. It plays no part here
    // because no 429 is answered.
    SpeechRepository quick(config, {5s, {}});
    ai.script("a", Endpoint::Transcriptions, {Answer::hang()});
    auto run = start(quick.transcribe(audioFile(QByteArray("audio"))));
    ASSERT_TRUE(runUntil([&] { return ai.inFlight() == 1; }));
    // Moves just the 5 s set above. With the fixture's 120 s the call would still be waiting for
    // a.
    clock.advance(5s);
    EXPECT_EQ(run.get(), QStringLiteral("hello world"));
}

TEST_F(SpeechTest, TheRateLimitWaitRunsOnTheSchedulerByDefault) {
    // A request limit far beyond the clock's moves below.
    SpeechRepository plain(config, {std::chrono::hours(1), {}});
    ai.script("a", Endpoint::Transcriptions,
              {Answer::text(429, "try again in 2s"), Answer::transcript("after the wait")});
    auto run = start(plain.transcribe(audioFile(QByteArray("audio"))));
    // Both conditions matter: one request has arrived and its 429 has been answered, so what
    // remains is the pause before the retry.
    ASSERT_TRUE(runUntil([&] { return calls("a") == 1 && ai.inFlight() == 0; }));
    // Watches for 250 ms of real time that no second request comes. A pause on a real timer would
    // not be caught here, but it would fail the check on the test clock at the end.
    EXPECT_FALSE(vesk::test::waitFor([&] { return calls("a") != 1; }, 250))
        << "still waiting: the clock has not moved";
    const auto waitFrom = clock.now();
    std::optional<std::chrono::milliseconds> retriedAt;
    // Moves the clock in steps of 250 ms and stops as soon as the second request is seen, so the
    // recorded time stays close to the retry. The pause of 2 s plus 250 ms takes nine such steps.
    ASSERT_TRUE(runUntil([&] {
        if (calls("a") == 2 && !retriedAt) retriedAt = clock.now();
        if (calls("a") == 1) clock.advance(250ms);
        return run.done();
    }));
    EXPECT_EQ(run.get(), QStringLiteral("after the wait"));
    ASSERT_TRUE(retriedAt.has_value());
    // A lower bound only, because the clock may take another step or more before the server has
    // seen the retry.
    EXPECT_GE(*retriedAt - waitFrom, 2250ms);
}

TEST_F(SpeechTest, CallsAreIndependentAndRunAtOnce) {
    // Long enough that the second upload arrives while the first is held, also on a busy machine.
    Answer slow = Answer::transcript("one");
    slow.delay = 1500ms;
    Answer slower = Answer::transcript("two");
    slower.delay = 1600ms;
    ai.script("a", Endpoint::Transcriptions, {slow, slower});
    // The two files need different names: under the shared default name the second would overwrite
    // the first, perhaps before it was read.
    auto first = start(speech.transcribe(audioFile(QByteArray("first"), QStringLiteral("1.m4a"))));
    auto second = start(speech.transcribe(audioFile(QByteArray("second"), QStringLiteral("2.m4a"))));
    const QString a = first.get();
    const QString b = second.get();
    // Compared as sets because either upload may reach the server first and take the first answer.
    // What counts is that each call gets one answer and no answer is given twice.
    EXPECT_EQ((std::set<QString>{a, b}), (std::set<QString>{QStringLiteral("one"), QStringLiteral("two")}));
    // The peak of two shows that the uploads overlapped; calls run one after the other would peak
    // at one and still return the same texts.
    EXPECT_EQ(ai.maxInFlight(), 2);
    EXPECT_EQ(ai.inFlight(), 0);
}
