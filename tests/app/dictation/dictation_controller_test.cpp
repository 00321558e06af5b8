// One dictation from the key to the history and the statistics, its failures, the retry of a
// kept recording, and late endings that meet a newer recording.
#include "dictation_fixture.h"

#include "app/database/app_database.h"
#include "app/repositories/ai/ai_config_source.h"
#include "app/repositories/config_repository.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/utils/word_count.h"
#include "app/view_model/controllers/config/config_controller.h"

#include "root_provider.h"
#include "support/drain_events.h"
#include "support/log_capture.h"
#include "support/mains/main_setup.h"
#include "support/pg/holding_proxy.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QGuiApplication>

// A widget application: the clipboard that a retry from the history fills, and the root view.

// A widget application: the clipboard that a retry from the history fills, and the root view.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice", .prepareBackend = vesk::test::useRootProvider);

using namespace vesk;
using namespace vesk::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLoadFailed = "Transcript failed to load. You can always recover it from History.";
constexpr const char* kBlocked =
    "VeskVoice could not reach the transcription service from your current network or region. This is a "
    "restriction on the service side, not a problem with your connection. Using a different network or a VPN "
    "usually resolves it.";

const std::string kTwentyWords = "one two three four five six seven eight nine ten "
                                 "eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty";

class DictationTest : public DictationFixture {};

bool inAudioStore(const std::optional<QString>& path) {
    return path && path->startsWith(DictationAudioStore::folder() + QLatin1Char('/')) && QFileInfo::exists(*path);
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(DictationCounting, SavedSecondsRoundHalvesAwayFromZeroAndTheCountedOnesNeverGoBelowZero) {
    struct Row {
        std::int64_t words, seconds, saved, counted;
    } rows[] = {{20, 10, 20, 20}, {2, 10, -7, 0}, {3, 0, 5, 5}, {7, 10, 1, 1}, {1, 2, 0, 0}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.words) + " words, " + std::to_string(r.seconds) + " s");
        EXPECT_EQ(secondsSavedBySpeaking(r.words, r.seconds), r.saved);
        EXPECT_EQ(countedSecondsSaved(r.words, r.seconds), r.counted);
    }
}

TEST_F(DictationTest, ADictationIsPastedThenSavedAndCountedOnTheBackend) {
    signIn("Happy");
    ai.script("stt", Endpoint::Transcriptions, {Answer::transcript(kTwentyWords)});
    const std::string formatted = "One, two, three, four, five, six, seven, eight, nine, ten, eleven, twelve, "
                                  "thirteen, fourteen, fifteen, sixteen, seventeen, eighteen, nineteen, twenty.";
    ai.script("llm", Endpoint::ChatCompletions, {Answer::completion(formatted)});
    std::vector<QString> transcripts;
    std::optional<std::tuple<QString, int, std::int64_t>> synced;
    dictation->onTranscript = [&](const QString& t) { transcripts.push_back(t); };
    QObject::connect(dictation.get(), &vesk::DictationController::onSynced,
                     [&](const QString& t, int w, std::int64_t s) { synced.emplace(t, w, s); });

    dictate(10'400ms, "host recording");
    ASSERT_TRUE(waitForService([&] { return synced.has_value(); }));

    // The text reaches the pill before the history row exists. The pill notes a call when it
    // arrives, a turn after it was sent, so the end sound that follows the sending comes first.
    EXPECT_EQ(events, (std::vector<std::string>{"pill:showRecording", "sound:start", "pill:showProcessing", "sound:end",
                                                "pill:dictationResult", "history:completed"}));
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showProcessing").at(0), "mode"), "dictation");
    EXPECT_EQ(PillPeer::arg(pill.callsOf("dictationResult").at(0), "text"), formatted);
    EXPECT_EQ(transcripts, std::vector<QString>{QString::fromStdString(formatted)});
    EXPECT_EQ(*synced, std::make_tuple(QString::fromStdString(formatted), 20, std::int64_t{10}));
    EXPECT_EQ(dictation->state(), DictationState::idle);
    EXPECT_EQ(dictation->lastRecordingDuration(), 10'400ms);

    // The kept copy is what went up, not the host's file, which the next dictation overwrites.
    ASSERT_EQ(uploads().size(), 1u);
    const auto saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].status, "completed");
    EXPECT_EQ(saved[0].transcribedText.toStdString(), formatted);
    EXPECT_EQ(saved[0].durationSeconds, 10);
    EXPECT_EQ(saved[0].userId, uid);
    ASSERT_TRUE(inAudioStore(saved[0].audioPath));
    EXPECT_EQ(uploads()[0].files.at(0).fileName, QFileInfo(*saved[0].audioPath).fileName().toStdString());
    EXPECT_EQ(uploads()[0].files.at(0).content, "host recording");

    // 20 words in 10 s: round(30) − 10 saved; the session holds the new totals.
    EXPECT_EQ(lifetime(), (nlohmann::json{{"totalSeconds", 10}, {"totalWords", 20}, {"savedSeconds", 20}}));
    EXPECT_EQ(session->user().lifetime.totalWords, 20);
    const auto created = createdEvents();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["saved_seconds"], 20);
    EXPECT_EQ(created[0]["source"], "desktop_overlay");
    EXPECT_EQ(created[0]["word_count"], 20);
    EXPECT_EQ(created[0]["text_length"], formatted.size());

    // Two words in 10 s: nothing saved in the statistics, −7 in the event.
    synced.reset();
    ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("hello there")});
    dictate(10s, "second");
    ASSERT_TRUE(waitForService([&] { return synced.has_value(); }));
    EXPECT_EQ(lifetime(), (nlohmann::json{{"totalSeconds", 20}, {"totalWords", 22}, {"savedSeconds", 20}}));
    ASSERT_EQ(createdEvents().size(), 2u);
    EXPECT_EQ(createdEvents()[1]["saved_seconds"], -7);
    EXPECT_EQ(ai.requests("llm", Endpoint::ChatCompletions).size(), 1u) << "two words are not formatted";
}

TEST_F(DictationTest, WithoutAUserTheDictationIsStillPastedButNothingIsSavedOrCounted) {
    struct Case {
        const char* name;
        bool signedIn;
        bool mountedPage;
    } cases[] = {{"signed out", false, true}, {"no page mounted", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signedIn) signIn("NoPage");
        else makeControllers();
        mounted = c.mountedPage;
        events.clear();
        ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("just two")});
        const std::size_t results = pill.callsOf("dictationResult").size();
        dictate(3s, "audio");
        ASSERT_TRUE(pastedAgain(results));
        EXPECT_EQ(events, (std::vector<std::string>{"pill:showRecording", "sound:start", "pill:showProcessing",
                                                    "sound:end", "pill:dictationResult"}));
        drainEvents(&scheduler);
        EXPECT_EQ(rowCount(), 0);
    }
    EXPECT_TRUE(createdEvents().empty());
    EXPECT_EQ(lifetime(), (nlohmann::json{{"totalSeconds", 0}, {"totalWords", 0}, {"savedSeconds", 0}}));
}

TEST_F(DictationTest, EachFailureShowsItsNoticeAndKeepsAFailedRowWithTheAudio) {
    signIn("Failures");
    struct Case {
        const char* name;
        std::vector<Answer> transcription;
        bool withPath;
        const char* message;
        bool failedRow;
        bool pillRefusesError;
    } cases[] = {
        {"blocked by region", {Answer::json(403, {}), Answer::json(403, {})}, true, kBlocked, true, false},
        {"provider error", {Answer::json(500, {{"error", "down"}})}, true, kLoadFailed, true, false},
        {"blank transcript", {Answer::transcript("   ")}, true, kLoadFailed, true, false},
        {"no audio path", {}, false, "No audio was recorded.", false, false},
        {"the pill refuses the notice", {Answer::json(500, {})}, true, kLoadFailed, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pill.answers.clear();
        if (c.pillRefusesError) pill.answers["showError"] = MethodResult::error("FAIL", "no notice");
        pill.calls.clear();
        ai.clearScripts();
        ai.script("stt", Endpoint::Transcriptions, c.transcription);
        std::vector<QString> failures;
        dictation->onFailure = [&](const QString& m) { failures.push_back(m); };
        const std::size_t before = events.size();
        const std::size_t rowsBefore = rows().size();

        record(4s, QByteArray("audio of ") + c.name);
        dictation->stopRecording();
        if (c.withPath) pill.processDictation(recording);
        else pill.send("processDictation", EncodableMap{{EncodableValue("mode"), EncodableValue("dictation")}});
        ASSERT_TRUE(waitForService(
            [&] { return !pill.callsOf("showError").empty() && dictation->state() == DictationState::idle; }));

        std::vector<std::string> expected{"pill:showRecording", "sound:start", "pill:showProcessing"};
        if (c.failedRow) expected.push_back("history:failed");
        expected.insert(expected.end(), {"sound:error", "pill:showError"});
        if (c.pillRefusesError) expected.push_back("pill:showIdle");
        ASSERT_TRUE(waitForService([&] { return eventsFrom(before).size() >= expected.size(); }));
        EXPECT_EQ(eventsFrom(before), expected);
        EXPECT_EQ(failures, std::vector<QString>{QString::fromLatin1(c.message)});
        const MethodCall shown = pill.callsOf("showError").at(0);
        EXPECT_EQ(PillPeer::arg(shown, "message"), c.message);

        const auto saved = rows();
        ASSERT_EQ(saved.size(), rowsBefore + (c.failedRow ? 1 : 0));
        if (!c.failedRow) {
            EXPECT_EQ(PillPeer::arg(shown, "transcriptionId"), "-");
            continue;
        }
        const TranscriptionModel& failed = saved.front();
        EXPECT_EQ(PillPeer::arg(shown, "transcriptionId"), failed.docId->toStdString());
        EXPECT_EQ(failed.status, "failed");
        EXPECT_EQ(failed.transcribedText, "");
        EXPECT_EQ(failed.durationSeconds, 4);
        ASSERT_TRUE(inAudioStore(failed.audioPath));
        EXPECT_EQ(contentOf(*failed.audioPath), QByteArray("audio of ") + c.name);
    }
    EXPECT_EQ(lifetime()["totalWords"], 0);
}

// The configuration as the application reads it, from a controller of its own behind a service
// that can hold get-ai-config; counts the requests that asked for it.
class HeldConfigurationTest : public DictationTest {
protected:
    struct CountingSource final : AiConfigSource {
        explicit CountingSource(AiConfigSource& i) : inner(i) {}
        AiRoutingConfig aiConfig() const override { return inner.aiConfig(); }
        std::optional<QString> keyForProvider(const AiProvider& p) const override { return inner.keyForProvider(p); }
        QCoro::Task<void> refreshAiConfig(bool force) override { return inner.refreshAiConfig(force); }
        QCoro::Task<void> refreshKeys() override { return inner.refreshKeys(); }
        QCoro::Task<bool> ensureConfigured() override {
            ++asked;
            return inner.ensureConfigured();
        }
        AiConfigSource& inner;
        int asked = 0;
    };

    vesk::testing::HoldingProxy proxy{backend().port(), "POST /functions/v1/get-ai-config "};
    std::unique_ptr<ConfigController> configuration;
    std::unique_ptr<ControllerAiConfigSource> source;
    std::unique_ptr<CountingSource> counting;
    QString email;

    void SetUp() override {
        DictationTest::SetUp();
        startLibrary(proxy.url());
        configuration = std::make_unique<ConfigController>(ConfigRepository(SupabaseService::clientAccessor()));
        configuration->startAuthListener();
        drainEvents(&scheduler);
        source = std::make_unique<ControllerAiConfigSource>(*configuration);
        counting = std::make_unique<CountingSource>(*source);
        aiConfig = counting.get();
    }
    void TearDown() override {
        DictationTest::TearDown();
        counting.reset();
        source.reset();
        configuration.reset();
        // The provider serves the binary's other cases too.
        rootProvider().clearRecords();
        rootProvider().clearScripts();
    }
    // A sign-in whose configuration fetch the service holds, while everything else of it answers.
    void signInHeld(bool newAccount) {
        proxy.hold();
        const AuthResponse r =
            newAccount ? finish(SupabaseService::instance().authService().createAccountWithEmail(
                "Held", email = uniqueEmail("held"), kPassword))
                       : finish(SupabaseService::instance().authService().signInWithEmail(email, kPassword));
        ASSERT_TRUE(r.session);
        uid = r.user->id();
        ASSERT_TRUE(waitForService([&] { return proxy.waitingCount() > 0; })) << "the fetch is held";
    }
    // A dictation up to the point where it waits for the configuration.
    void dictateUntilAsked(const QByteArray& audio) {
        const int asked = counting->asked;
        dictate(2s, audio);
        ASSERT_TRUE(waitForService([&] { return counting->asked > asked; }));
    }
    // The real time the service and the pill take to answer, on a clock that stands still.
    void letTheServicesAnswer() {
        QDeadlineTimer deadline(300);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            scheduler.runUntilIdle();
        }
    }
};

// A new sign-in's first dictation goes to the session's own providers although their
// configuration comes after everything else of the sign-in. While the service does not answer,
// a dictation waits five seconds, ends with its recording kept for a retry, and the next one
// waits one second.
TEST_F(HeldConfigurationTest, TheFirstDictationOfASignInWaitsForItsConfigurationAFewSecondsAtMost) {
    AiProviderDouble& backendProvider = rootProvider();
    backendProvider.clearRecords();
    signInHeld(true);
    makeControllers();
    ASSERT_TRUE(waitForService([&] { return session->hasSession(); }));
    backendProvider.script("stt", Endpoint::Transcriptions, {Answer::transcript("held then heard")});
    std::size_t results = pill.callsOf("dictationResult").size();
    dictateUntilAsked("first");
    scheduler.advance(4s);
    letTheServicesAnswer();
    EXPECT_EQ(pill.callsOf("dictationResult").size(), results) << "it waits for the configuration";
    EXPECT_TRUE(pill.callsOf("showError").empty());
    proxy.release();
    ASSERT_TRUE(pastedAgain(results));
    EXPECT_EQ(backendProvider.requests("stt", Endpoint::Transcriptions).size(), 1u) << "the session's provider";

    // Signed out and in again while the service does not answer: five seconds, then the failure
    // with its row; the next dictation waits one second.
    finish(client().auth().signOut());
    signInHeld(false);
    for (const auto [audio, wait] : {std::pair{"second", ControllerAiConfigSource::kWait},
                                     std::pair{"third", ControllerAiConfigSource::kWaitAfterTimeout}}) {
        SCOPED_TRACE(audio);
        const std::size_t shown = pill.callsOf("showError").size();
        dictateUntilAsked(audio);
        scheduler.advance(wait - 1ms);
        letTheServicesAnswer();
        EXPECT_EQ(pill.callsOf("showError").size(), shown);
        scheduler.advance(1ms);
        ASSERT_TRUE(waitForService([&] { return pill.callsOf("showError").size() > shown; }));
        const MethodCall failure = pill.callsOf("showError").back();
        EXPECT_EQ(PillPeer::arg(failure, "message"), kLoadFailed);
        const auto row = this->row(QString::fromStdString(PillPeer::arg(failure, "transcriptionId")));
        ASSERT_TRUE(row.has_value()) << "the recording is kept for a retry";
        EXPECT_EQ(row->status, "failed");
        EXPECT_EQ(contentOf(*row->audioPath), QByteArray(audio));
    }
    EXPECT_EQ(backendProvider.requests("stt", Endpoint::Transcriptions).size(), 1u);

    // The service answers again: the pill's Retry transcribes the kept recording.
    proxy.release();
    ASSERT_TRUE(waitForService([&] { return configuration->aiConfig().has_value(); }));
    results = pill.callsOf("dictationResult").size();
    backendProvider.script("stt", Endpoint::Transcriptions, {Answer::transcript("heard at last")});
    pill.send("retryDictation",
              EncodableMap{{EncodableValue("transcriptionId"),
                            EncodableValue(PillPeer::arg(pill.callsOf("showError").back(), "transcriptionId"))}});
    ASSERT_TRUE(pastedAgain(results));
    EXPECT_EQ(backendProvider.requests("stt", Endpoint::Transcriptions).back().files.at(0).content, "third");
}

// A data folder that takes nothing (the database and the audio store lie under a plain file):
// a pasted dictation says that History will not have it; a failed one does not point there.
TEST_F(DictationTest, ADictationHistoryCannotKeepSaysSoAndPointsNowhere) {
    signIn("Unkept");
    const QString blocker = folder.filePath(QStringLiteral("not-a-folder"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString store = DictationAudioStore::folder();
    QDir(store).removeRecursively();
    QDir().mkpath(QFileInfo(store).path());
    // The store's folder comes back for the tests after this one, however this one ends.
    const std::unique_ptr<const QString, void (*)(const QString*)> restore(&store,
                                                                     [](const QString* at) { QFile::remove(*at); });
    {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    AppDatabase::Options options;
    options.databasePath = [blocker] { return blocker + QStringLiteral("/db.sqlite"); };
    options.temporaryFolder = [blocker] { return std::optional<QString>(blocker); };
    dictation.reset();
    history.reset();
    session.reset();
    database = std::make_unique<AppDatabase>(options);
    makeControllers();
    ASSERT_TRUE(waitForService([&] { return session->hasSession(); }));

    ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("kept nowhere")});
    dictate(3s, "audio");
    ASSERT_TRUE(waitForService([&] { return !pill.callsOf("showError").empty(); }));
    EXPECT_EQ(PillPeer::arg(pill.callsOf("dictationResult").at(0), "text"), "kept nowhere") << "pasted all the same";
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "message"),
              "This dictation could not be kept in History.");
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "transcriptionId"), "-");

    pill.calls.clear();
    ai.script("stt", Endpoint::Transcriptions, {Answer::json(500, {{"error", "down"}})});
    dictate(3s, "audio");
    ASSERT_TRUE(waitForService(
        [&] { return !pill.callsOf("showError").empty() && dictation->state() == DictationState::idle; }));
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "message"),
              "Transcript failed to load, and it could not be kept in History.");
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "transcriptionId"), "-");

    // A newer recording has the pill when the row fails: it is logged at once, and told by its
    // words once the newer dictation is done with the pill.
    const auto olderThenNewer = [&](const char* older, bool newerKept) {
        pill.calls.clear();
        ai.clearScripts();
        ai.script("stt", Endpoint::Transcriptions, {Answer::transcript(older), Answer::transcript("a second one")});
        // The older dictation waits inside its transcription until the newer recording runs.
        config.keys.erase("stt_api_key");
        config.gate.emplace();
        config.waiting = false;
        dictate(3s, "older");
        ASSERT_TRUE(waitForService([&] { return config.waiting; }));
        finish(dictation->startRecording());
        config.keys["stt_api_key"] = "key-stt";
        std::exchange(config.gate, std::nullopt)->complete(true);
        ASSERT_TRUE(waitForService([&] { return pill.callsOf("dictationResult").size() == 1; }));
        drainEvents(&scheduler);
        EXPECT_TRUE(pill.callsOf("showError").empty()) << "not over the newer recording";
        // The newer one is pasted, with or without a page to keep it for.
        mounted = newerKept;
        writeRecording("newer");
        scheduler.advance(2s);
        dictation->stopRecording();
        pill.processDictation(recording);
        ASSERT_TRUE(waitForService([&] { return !pill.callsOf("showError").empty(); }));
        EXPECT_EQ(PillPeer::arg(pill.callsOf("dictationResult").at(1), "text"), "a second one");
        mounted = true;
    };
    LogCapture logs;
    olderThenNewer("the first of two dictations today", true);
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "message"), "2 dictations could not be kept in History.");
    const std::string said = logs.take();
    EXPECT_NE(said.find("[DictationOverlay] Background Sync: History could not keep the dictation (6 words)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("the first of two"), std::string::npos) << "a transcript never goes into the log";
    // Only the older one is for History: it is named by its words.
    olderThenNewer("one more that History could not keep today", false);
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "message"),
              "Your dictation “one more that History could not…” could not be kept in History.");
}

TEST_F(DictationTest, ARetryTranscribesTheKeptCopyAndPastesOrCopiesTheText) {
    signIn("Retry");
    auto* clipboard = QGuiApplication::clipboard();
    struct Case {
        const char* name;
        bool pasteResult;
    } cases[] = {{"from the pill", true}, {"from the history", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ai.script("stt", Endpoint::Transcriptions, {Answer::json(500, {})});
        dictate(6s, QByteArray("kept ") + c.name);
        ASSERT_TRUE(waitForService(
            [&] { return !pill.callsOf("showError").empty() && dictation->state() == DictationState::idle; }));
        const QString id = QString::fromStdString(PillPeer::arg(pill.callsOf("showError").back(), "transcriptionId"));
        // The host's file now holds the next dictation; the retry reads the kept copy.
        QFile overwritten(recording);
        ASSERT_TRUE(overwritten.open(QIODevice::WriteOnly | QIODevice::Truncate));
        overwritten.write("someone else");
        overwritten.close();

        pill.calls.clear();
        clipboard->setText(QStringLiteral("before"));
        ai.clearRecords();
        ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("recovered words")});
        const std::size_t before = events.size();
        bool retried = false;
        if (c.pasteResult) {
            pill.send("retryDictation", EncodableMap{{EncodableValue("transcriptionId"), EncodableValue(id)}});
            ASSERT_TRUE(waitForService([&] { return !pill.callsOf("dictationResult").empty(); }));
            retried = true;
        } else {
            retried = finish(dictation->retryTranscription(id));
        }
        ASSERT_TRUE(retried);
        ASSERT_TRUE(
            waitForService([&] { return row(id)->status == "completed" && !dictation->retryingTranscriptionId(); }));

        ASSERT_EQ(uploads().size(), 1u);
        EXPECT_EQ(uploads()[0].files.at(0).content, std::string("kept ") + c.name);
        const auto updated = row(id);
        EXPECT_EQ(updated->transcribedText, "recovered words");
        EXPECT_TRUE(inAudioStore(updated->audioPath));
        if (c.pasteResult) {
            EXPECT_EQ(eventsFrom(before),
                      (std::vector<std::string>{"pill:showFileProcessing", "sound:end", "pill:dictationResult"}));
            EXPECT_EQ(PillPeer::arg(pill.callsOf("showFileProcessing").at(0), "percent"), "0");
            EXPECT_EQ(PillPeer::arg(pill.callsOf("dictationResult").at(0), "text"), "recovered words");
            EXPECT_EQ(clipboard->text(), "before");
        } else {
            EXPECT_EQ(eventsFrom(before), std::vector<std::string>{"sound:end"});
            EXPECT_EQ(clipboard->text(), "recovered words");
        }
        EXPECT_EQ(dictation->state(), DictationState::idle);
        const auto loaded = history->transcriptions().data;
        ASSERT_TRUE(loaded && !loaded->empty());
        EXPECT_EQ(loaded->front().status, "completed");
        EXPECT_EQ(loaded->front().transcribedText, "recovered words");
    }
    // Each recovered row is counted once, with its stored 6 s and round(3) − 6 floored to 0.
    ASSERT_TRUE(waitForService([&] { return lifetime()["totalWords"] == 4; }));
    EXPECT_EQ(lifetime(), (nlohmann::json{{"totalSeconds", 12}, {"totalWords", 4}, {"savedSeconds", 0}}));

    // A row that had completed gets its new text and is not counted again.
    const QString completed = *rows().front().docId;
    ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("three new words")});
    ASSERT_TRUE(finish(dictation->retryTranscription(completed)));
    EXPECT_EQ(row(completed)->transcribedText, "three new words");
    EXPECT_EQ(lifetime()["totalWords"], 4);
}

TEST_F(DictationTest, ARetryThatCannotRunOrFailsReportsFalse) {
    signIn("RetryFails");
    ai.script("stt", Endpoint::Transcriptions, {Answer::json(500, {})});
    dictate(2s, "kept");
    ASSERT_TRUE(waitForService(
        [&] { return !pill.callsOf("showError").empty() && dictation->state() == DictationState::idle; }));
    const QString id = QString::fromStdString(PillPeer::arg(pill.callsOf("showError").back(), "transcriptionId"));

    struct Case {
        const char* name;
        bool pasteResult;
        std::vector<std::string> events; // after the retry
        const char* notice;              // "" when none
    } cases[] = {
        {"from the history", false, {"sound:error"}, ""},
        {"from the pill", true, {"pill:showFileProcessing", "sound:error", "pill:showError"}, kLoadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ai.script("stt", Endpoint::Transcriptions, {Answer::json(500, {})});
        pill.calls.clear();
        const std::size_t before = events.size();
        EXPECT_FALSE(finish(dictation->retryTranscription(id, c.pasteResult)));
        EXPECT_EQ(eventsFrom(before), c.events);
        if (*c.notice) {
            // The same row again, so the pill offers Retry once more.
            EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "message"), c.notice);
            EXPECT_EQ(PillPeer::arg(pill.callsOf("showError").at(0), "transcriptionId"), id.toStdString());
        }
        EXPECT_EQ(row(id)->status, "failed");
        EXPECT_EQ(dictation->state(), DictationState::idle);
        EXPECT_FALSE(dictation->retryingTranscriptionId());
    }

    // A second retry while one runs changes nothing; the first waits in its key refresh.
    ai.clearRecords();
    config.keys.erase("stt_api_key");
    config.gate.emplace();
    ai.script("stt", Endpoint::Transcriptions, {Answer::json(500, {})});
    auto first = dictation->retryTranscription(id);
    ASSERT_TRUE(waitForService([&] { return config.waiting; }));
    EXPECT_EQ(dictation->retryingTranscriptionId(), id);
    EXPECT_FALSE(finish(dictation->retryTranscription(id)));
    config.keys["stt_api_key"] = "key-stt";
    std::exchange(config.gate, std::nullopt)->complete(true);
    EXPECT_FALSE(finish(std::move(first)));
    EXPECT_EQ(ai.requestCount(), 1);

    // No retry starts while a recording runs.
    ai.clearRecords();
    finish(dictation->startRecording());
    EXPECT_FALSE(finish(dictation->retryTranscription(id)));
    EXPECT_EQ(dictation->state(), DictationState::recording);
    EXPECT_EQ(ai.requestCount(), 0);
    finish(dictation->cancelRecording());

    // The audio is gone.
    QFile::remove(*row(id)->audioPath);
    pill.calls.clear();
    EXPECT_FALSE(finish(dictation->retryTranscription(id)));
    ASSERT_EQ(pill.callsOf("showError").size(), 1u);
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError")[0], "message"),
              "The audio for this dictation is no longer available.");
    EXPECT_EQ(PillPeer::arg(pill.callsOf("showError")[0], "transcriptionId"), "-");
    EXPECT_EQ(ai.requestCount(), 0);
}

TEST_F(DictationTest, AProcessingThatEndsLateLeavesANewerRecordingAlone) {
    signIn("Late");
    struct Case {
        const char* name;
        Answer answer;
        const char* lateEvent; // what the older dictation still sends to the pill
        const char* row;
    } cases[] = {{"late success", Answer::transcript("older words"), "pill:dictationResult", "completed"},
                 {"late failure", Answer::json(500, {}), nullptr, "failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t rowsBefore = rows().size();
        // The first dictation waits inside its transcription until the gate opens.
        config.keys.erase("stt_api_key");
        config.gate.emplace();
        config.waiting = false;
        ai.script("stt", Endpoint::Transcriptions, {c.answer});
        dictate(3s, "older");
        ASSERT_TRUE(waitForService([&] { return config.waiting; }));

        // A newer recording starts meanwhile.
        finish(dictation->startRecording());
        ASSERT_EQ(dictation->state(), DictationState::recording);
        const std::size_t before = events.size();
        config.keys["stt_api_key"] = "key-stt";
        std::exchange(config.gate, std::nullopt)->complete(true);
        ASSERT_TRUE(waitForService([&] { return rows().size() == rowsBefore + 1; }));
        drainEvents(&scheduler);

        // The older text is still delivered and saved; the newer recording keeps its state and pill.
        std::vector<std::string> expected;
        if (c.lateEvent) expected.push_back(c.lateEvent);
        expected.push_back(std::string("history:") + c.row);
        EXPECT_EQ(eventsFrom(before), expected);
        EXPECT_EQ(rows().front().status, c.row);
        EXPECT_EQ(dictation->state(), DictationState::recording);

        // And it ends as any other.
        ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("newer words")});
        scheduler.advance(2s);
        dictation->stopRecording();
        const std::size_t results = pill.callsOf("dictationResult").size();
        pill.processDictation(recording);
        ASSERT_TRUE(pastedAgain(results));
        EXPECT_EQ(PillPeer::arg(pill.callsOf("dictationResult").back(), "text"), "newer words");
    }
}

TEST_F(DictationTest, TheHostsAnswersAndCallsOnThePillsChannel) {
    signIn("Channel");
    // "showRecording": only a true answer starts a recording.
    struct Answered {
        const char* name;
        std::optional<MethodResult> answer; // none: true
        DictationState state;
    } answers[] = {{"true", std::nullopt, DictationState::recording},
                   {"false", MethodResult::success(false), DictationState::idle},
                   {"an error", MethodResult::error("UNAVAILABLE", "no pill"), DictationState::idle},
                   {"not implemented", MethodResult::notImplemented(), DictationState::idle}};
    for (const Answered& a : answers) {
        SCOPED_TRACE(a.name);
        pill.answers.clear();
        if (a.answer) pill.answers["showRecording"] = *a.answer;
        events.clear();
        finish(dictation->startRecording());
        EXPECT_EQ(dictation->state(), a.state);
        const bool started = a.state == DictationState::recording;
        const std::vector<std::string> expected = started
                                                      ? std::vector<std::string>{"pill:showRecording", "sound:start"}
                                                      : std::vector<std::string>{"pill:showRecording"};
        EXPECT_EQ(events, expected);
        if (started) finish(dictation->cancelRecording());
    }
    pill.answers.clear();

    // A failed cancel hands the recording to the host's normal stop.
    finish(dictation->startRecording());
    pill.answers["cancelRecording"] = MethodResult::error("FAIL", "stuck");
    pill.calls.clear();
    finish(dictation->cancelRecording());
    EXPECT_EQ(dictation->state(), DictationState::processing);
    ASSERT_TRUE(waitForService([&] { return pill.calls.size() == 2; }));
    EXPECT_EQ(pill.calls[1].method, "showProcessing");
    pill.answers.clear();

    // "showIdle" resets a processing; a later hand-over is still processed.
    writeRecording("audio");
    pill.send("showIdle");
    ASSERT_TRUE(idleAgain());
    ai.script("stt", Endpoint::Transcriptions, {Answer::transcript("still processed")});
    pill.processDictation(recording);
    ASSERT_TRUE(waitForService([&] { return !pill.callsOf("dictationResult").empty(); }));

    // While "showRecording" waits, an idle request of an older recording does not end the new one.
    pill.holdRecording = true;
    auto starting = dictation->startRecording();
    ASSERT_TRUE(waitForService([&] { return pill.held.size() == 1; }));
    pill.send("showIdle");
    drainEvents(&scheduler);
    pill.held[0].success(true);
    finish(std::move(starting));
    EXPECT_EQ(dictation->state(), DictationState::recording);
    pill.holdRecording = false;
    finish(dictation->cancelRecording());

    // Unknown methods, and a retry without an id.
    const MethodResult unknown = pill.call("startDictation");
    EXPECT_TRUE(unknown.isError());
    EXPECT_EQ(unknown.errorCode, "NOT_IMPLEMENTED");
    EXPECT_EQ(unknown.errorMessage, "Method startDictation not implemented");
    ai.clearRecords();
    EXPECT_TRUE(
        pill.call("retryDictation", EncodableMap{{EncodableValue("transcriptionId"), EncodableValue("")}}).ok());
    EXPECT_TRUE(pill.call("retryDictation").ok());
    EXPECT_EQ(ai.requestCount(), 0);

    // The key bridge starts a recording and sets hands-free without waiting in between: the pill
    // still gets "showRecording" first, since hands-free is undone by it.
    pill.calls.clear();
    {
        DictationKeyTarget& key = *dictation;
        auto starting = key.startRecording();
        auto handsFree = key.setHandsFree(true, QStringLiteral("Ctrl Right"));
        finish(std::move(starting));
        finish(std::move(handsFree));
        EXPECT_TRUE(key.isRecording());
    }
    ASSERT_EQ(pill.calls.size(), 2u);
    EXPECT_EQ(pill.calls[0].method, "showRecording");
    EXPECT_EQ(pill.calls[1].method, "setHandsFree");
    finish(dictation->cancelRecording());

    // The small calls carry their arguments.
    pill.calls.clear();
    finish(dictation->setHandsFree(true, QStringLiteral("Ctrl Right")));
    finish(dictation->setHotkeyLabel(QStringLiteral("Alt Left")));
    finish(dictation->showGreeting(QStringLiteral("Hi"), QStringLiteral("Welcome")));
    ASSERT_EQ(pill.calls.size(), 3u);
    EXPECT_EQ(PillPeer::arg(pill.calls[0], "enabled") + " " + PillPeer::arg(pill.calls[0], "hotkeyLabel"),
              "true Ctrl Right");
    EXPECT_EQ(PillPeer::arg(pill.calls[1], "hotkeyLabel"), "Alt Left");
    EXPECT_EQ(PillPeer::arg(pill.calls[2], "title") + " " + PillPeer::arg(pill.calls[2], "message"), "Hi Welcome");
}
