// A file through the controller: workers, progress, retries, the joined and formatted text
// with its history row, statistics and clipboard, and every notice of a file that cannot be
// transcribed.
#include "file_transcription_fixture.h"

#include "app/models/ai/ai_access_blocked_exception.h"

#include "support/log_capture.h"

#include <QClipboard>
#include <QGuiApplication>
#include "support/mains/main_setup.h"

// A GUI application, for the clipboard.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

using namespace std::chrono_literals;
using namespace vesk;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using test::Answer;
using test::Endpoint;

namespace {

class FileTranscriptionTest : public test::FileTranscriptionFixture {};

// The argument map cleanupChunks is expected to carry, with the paths in the order given.
EncodableValue paths(const std::vector<QString>& list) {
    EncodableList items;
    for (const QString& p : list) items.emplace_back(p);
    return EncodableMap{{"paths", std::move(items)}};
}

// Reads one counter straight from the backend's database, past the client. The ->> operator yields
// text, so numbers are compared as strings; a missing value gives an empty string.
std::string lifetime(const QString& uid, const char* key) {
    return vesk::testing::BackendEnvironment::shared()
        .cluster()
        .query("vesk",
               "SELECT lifetime->>'" + std::string(key) + "' FROM public.users WHERE id = '" + uid.toStdString() + "'")
        .value_or("");
}

} // namespace

// The whole successful path in one run: cutting, parallel transcription, one formatting pass,
// clipboard, history row, statistics, clean-up and the closing notice.
TEST_F(FileTranscriptionTest, ThreeChunksAreJoinedFormattedOnceCopiedAndKept) {
    signInAndStart("files-three");
    int completions = 0;
    QObject::connect(controller.get(), &vesk::FileTranscriptionController::onCompleted, [&] { ++completions; });
    const std::vector<QString> chunks = makeChunks(3);
    // Slow enough to overlap, and out of order on purpose: the last chunk answers first.
    const auto answer = [](const char* text, std::chrono::milliseconds delay) {
        Answer a = Answer::transcript(text);
        a.delay = delay;
        return a;
    };
    // With all three requests open together, the answers come in the order three, two, one. The
    // text must still follow the chunk numbers, as the formatting request further down shows.
    ai.answerForFile("stt", "_0.m4a", answer("one", 300ms));
    ai.answerForFile("stt", "_1.m4a", answer("two", 250ms));
    ai.answerForFile("stt", "_2.m4a", answer("three", 200ms));
    ai.script("fmt", Endpoint::ChatCompletions, {Answer::completion("One, two, three.")});
    const QString source = sourceFile();

    sendFile(source);
    ASSERT_TRUE(runUntil([&] { return finished(); }));

    EXPECT_EQ(controller->status().status, Status::completed);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(ai.maxInFlight(), 3) << "one worker per chunk, up to four";
    // Transcription fills the first 95 percent, rounded down: one of three chunks gives 31, two
    // give 63, all give 95. The second 95 and the 100 come after the last chunk.
    EXPECT_EQ(progress(), (std::vector<std::int64_t>{0, 31, 63, 95, 95, 100}));
    EXPECT_EQ(sent("prepareChunks"), (std::vector<EncodableValue>{EncodableMap{{"filePath", EncodableValue(source)}}}));
    // The host is told to delete the chunks in a single call that names all of them.
    EXPECT_EQ(sent("cleanupChunks"), std::vector<EncodableValue>{paths(chunks)});
    EXPECT_EQ(sent("showIdle").size(), 1u);
    EXPECT_EQ(sent("bringAppToFront").size(), 1u);
    EXPECT_EQ(sent("notify"),
              std::vector<EncodableValue>{notice("info", "Transcription Complete",
                                                 "Transcription saved to clipboard and added to your history.")});
    // One formatting pass over the text joined in the order of the file.
    const auto formatting = ai.requests("fmt", Endpoint::ChatCompletions);
    ASSERT_EQ(formatting.size(), 1u);
    EXPECT_NE(formatting[0].json.dump().find("one two three"), std::string::npos) << formatting[0].json.dump();

    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("One, two, three."));
    ASSERT_TRUE(history->transcriptions().data && !history->transcriptions().data->empty());
    const TranscriptionModel& row = history->transcriptions().data->front();
    EXPECT_EQ(row.transcribedText, QStringLiteral("One, two, three."));
    EXPECT_EQ(row.durationSeconds, 4) << "1.4 s three times, rounded";
    EXPECT_EQ(row.userId, uid);
    EXPECT_EQ(row.status, QStringLiteral("completed"));
    EXPECT_EQ(row.audioPath, std::nullopt);
    // Three words take 5 s to type; 4 s were spoken: 1 s saved.
    ASSERT_TRUE(runUntil([&] { return lifetime(uid, "totalWords") == "3"; }));
    EXPECT_EQ(lifetime(uid, "totalSeconds"), "4");
    EXPECT_EQ(lifetime(uid, "savedSeconds"), "1");
}

// Losing the history row must not lose the text: the run still completes and the clipboard holds
// the result, while the database's own error goes to the log.
TEST_F(FileTranscriptionTest, AHistoryRowThatCannotBeStoredIsLoggedWithItsErrorAndCountsNothing) {
    signInAndStart("files-unsaved");
    // The trigger aborts every insert into transcriptions with a recognisable message, so the
    // failure arises in the database itself.
    test::finish(database->run<int>([](DatabaseConnection& c) {
        return c.execute("CREATE TRIGGER refuse BEFORE INSERT ON transcriptions"
                         " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    }));
    makeChunks(1);
    ai.setDefault("stt", Endpoint::Transcriptions, Answer::transcript("kept only on the clipboard"));
    ai.script("fmt", Endpoint::ChatCompletions, {Answer::completion("Kept only on the clipboard.")});
    LogCapture capture;
    sendFile(sourceFile());
    ASSERT_TRUE(runUntil([&] { return finished() && !sent("notify").empty(); }));
    const std::string log = capture.take();

    EXPECT_NE(log.find("[FileTranscription] save error: "), std::string::npos) << log;
    EXPECT_NE(log.find("the disk is full"), std::string::npos) << log;
    EXPECT_EQ(controller->status().status, Status::completed);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Kept only on the clipboard."));
    // No statistics without the row.
    scheduler.runUntilIdle();
    // The text has five words, so 5 is what a counted run would show. Comparing for inequality
    // accepts both an absent counter and a zero.
    EXPECT_NE(lifetime(uid, "totalWords"), "5");
    EXPECT_EQ(sent("showIdle").size(), 1u);
}

// More chunks than workers, so the limit of four requests at a time is what holds them back.
TEST_F(FileTranscriptionTest, TwentyChunksRunOnFourWorkersAndReportEveryFivePercent) {
    signInAndStart("files-twenty");
    makeChunks(20, 30.0);
    Answer slow = Answer::transcript("words");
    // Holds each request open long enough for the four workers to overlap; instant answers might
    // never reach the limit.
    slow.delay = 60ms;
    ai.setDefault("stt", Endpoint::Transcriptions, slow);
    sendFile(sourceFile());
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    EXPECT_EQ(controller->status().status, Status::completed);
    EXPECT_EQ(ai.maxInFlight(), 4);
    EXPECT_EQ(ai.requests("stt", Endpoint::Transcriptions).size(), 20u);
    // Each chunk adds 4.75 percent, rounded down, and a value is reported only when it is at least
    // 5 above the last one reported. One chunk gives 4 and is skipped, two give 9, three 14, four
    // 19; five give 23, only 4 more, and are skipped; six give 28.
    EXPECT_EQ(progress(),
              (std::vector<std::int64_t>{0, 9, 14, 19, 28, 33, 38, 47, 52, 57, 66, 71, 76, 85, 90, 95, 95, 100}));
    // Twenty chunks of 30 s each.
    EXPECT_EQ(history->transcriptions().data->front().durationSeconds, 600);
}

// One chunk fails for good while its neighbours succeed. It is asked for three times, with 500 ms
// and then 1000 ms between the attempts and no wait after the last one.
TEST_F(FileTranscriptionTest, AChunkFailingEveryAttemptIsMarkedAfterTwoWaits) {
    signInAndStart("files-gap");
    makeChunks(3);
    ai.answerForFile("stt", "_0.m4a", Answer::transcript("first"));
    ai.answerForFile("stt", "_1.m4a", Answer::json(500, {{"error", "overloaded"}}));
    ai.answerForFile("stt", "_2.m4a", Answer::transcript("third"));
    sendFile(sourceFile());
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    EXPECT_EQ(requestsFor("_1.m4a"), 3);
    EXPECT_EQ(requestsFor("_0.m4a"), 1);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));

    const auto formatting = ai.requests("fmt", Endpoint::ChatCompletions);
    ASSERT_EQ(formatting.size(), 1u);
    // The marker stands where the missing text would have been, so the formatter receives the gap
    // in its place.
    EXPECT_NE(formatting[0].json.dump().find("first [unrecoverable segment] third"), std::string::npos);
    EXPECT_EQ(sent("notify"),
              std::vector<EncodableValue>{notice("warning", "Saved with Gaps",
                                                 "Transcription saved to clipboard. 1 of 3 segments could "
                                                 "not be transcribed and were marked.")});
    EXPECT_EQ(controller->status().status, Status::completed) << "a file with gaps is still saved";
    EXPECT_EQ(history->transcriptions().data->size(), 1u);
}

// With no text at all the run is an error: one notice however many chunks failed, no formatting
// request, and the clipboard left alone.
TEST_F(FileTranscriptionTest, WhenNoChunkGivesTextTheFirstFailureNamesTheNotice) {
    signInAndStart("files-failed");
    // One kind of failure, with the requests and waits it must cost and the notice it must lead
    // to.
    struct Row {
        const char* name;
        Answer answer;
        int requestsPerChunk;
        std::size_t waits; // before further attempts, of both chunks
        const char* title;
        std::string message;
    };
    const std::string longBody(2000, 'z');
    // A 403 ends the chunk after one attempt, so there are no waits. A 500 takes three attempts
    // with two waits between them, which makes four waits for the two chunks.
    const Row rows[] = {
        // The speech client has refreshed and asked again: two requests, one attempt.
        {"access refused", Answer::json(403, {{"error", "region"}}), 2, 0, "Service Unavailable In Your Region",
         AiAccessBlockedException::kMessage},
        {"server error", Answer::text(500, longBody), 3, 4, "Transcription Failed",
         "Transcription API Error: status 500, body: " + longBody.substr(0, 300)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one controller and one provider, so calls, records and scripted answers
        // from the row before have to go first.
        calls.clear();
        ai.clearRecords();
        ai.clearScripts();
        ai.setDefault("stt", Endpoint::Transcriptions, row.answer);
        const std::vector<QString> chunks = makeChunks(2);
        // A known text to compare with afterwards, which shows that a failed run does not write to
        // the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        waits.clear();
        sendFile(sourceFile());
        ASSERT_TRUE(runUntil([&] { return finished() && !sent("notify").empty(); }));
        EXPECT_EQ(controller->status().status, Status::error);
        EXPECT_EQ(requestsFor("_0.m4a"), row.requestsPerChunk);
        EXPECT_EQ(requestsFor("_1.m4a"), row.requestsPerChunk);
        const auto notices = sent("notify");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(engine::stringArg(notices[0], "kind"), "error");
        EXPECT_EQ(engine::stringArg(notices[0], "title"), row.title);
        const std::string message = engine::stringArg(notices[0], "message").value_or("");
        // Compares only the beginning, as long as the expected text. For the 500 this covers the
        // status and the first 300 characters of the 2000-character body.
        EXPECT_EQ(message.substr(0, row.message.size()), row.message);
        EXPECT_EQ(message.find("Exception: "), std::string::npos);
        // The chunk files are removed after a failed run too.
        EXPECT_EQ(sent("cleanupChunks"), std::vector<EncodableValue>{paths(chunks)});
        EXPECT_TRUE(ai.requests("fmt", Endpoint::ChatCompletions).empty());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        EXPECT_EQ(waits.size(), row.waits);
    }
}

// Each way a file can fail before transcription, with the exact notice, the clean-up and the
// resulting status. In none of them may a request reach the AI provider.
TEST_F(FileTranscriptionTest, FilesThatCannotStartOrBeCutEndWithTheirNotice) {
    signInAndStart("files-refused");
    const QString source = sourceFile();
    struct Row {
        const char* name;
        QString path;
        engine::MethodResult answer;
        EncodableValue notice;
        std::vector<QString> cleaned; // none: no cleanupChunks at all
        Status status;
    };
    const QString half = folder.filePath("veskvoice_chunk_half_0.m4a");
    // The rows run in order on one controller. The missing file comes first, while the status is
    // still initial, and must leave it so; the later rows each end in error. Its host answer is
    // only a filler.
    const Row rows[] = {
        {"missing file",
         folder.filePath("gone.mp3"),
         engine::MethodResult::success(),
         notice("error", "File Not Found", "The selected file could not be opened."),
         {},
         Status::initial},
        {"host error",
         source,
         engine::MethodResult::error("PREPARE_FAILED", "File not found."),
         notice("error", "Could Not Prepare File", "Failed to read the audio: File not found."),
         {},
         Status::error},
        {"empty list",
         source,
         engine::MethodResult::success(EncodableList{}),
         notice("error", "No Audio Found", "The selected file does not contain a usable audio track."),
         {},
         Status::error},
        {"not a list",
         source,
         engine::MethodResult::success(EncodableValue("chunks")),
         notice("error", "No Audio Found", "The selected file does not contain a usable audio track."),
         {},
         Status::error},
        // Whatever paths a broken list names are still deleted.
        {"malformed list",
         source,
         engine::MethodResult::success(EncodableList{
             EncodableMap{{"seq", 0}, {"filePath", EncodableValue(half)}, {"durationSeconds", 1.0}},
             EncodableMap{{"seq", "one"}, {"filePath", "/elsewhere/veskvoice_chunk_x_1.m4a"}}, EncodableValue(7)}),
         notice("error", "Could Not Prepare File",
                "Failed to read the audio: a chunk of the host's list lacks its seq, filePath or durationSeconds"),
         {half, "/elsewhere/veskvoice_chunk_x_1.m4a"},
         Status::error},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        chunkAnswer = row.answer;
        sendFile(row.path);
        ASSERT_TRUE(runUntil([&] { return !sent("notify").empty(); }));
        EXPECT_EQ(sent("notify"), std::vector<EncodableValue>{row.notice});
        // Without any path to delete the call must be left out altogether, not sent with an empty
        // list.
        EXPECT_EQ(sent("cleanupChunks"), row.cleaned.empty() ? std::vector<EncodableValue>{}
                                                             : std::vector<EncodableValue>{paths(row.cleaned)});
        EXPECT_EQ(controller->status().status, row.status);
        EXPECT_TRUE(ai.requests().empty());
    }

    // Nobody signed in: nothing reaches the host but the notice.
    start({}, nullptr);
    calls.clear();
    sendFile(source);
    ASSERT_TRUE(runUntil([&] { return !sent("notify").empty(); }));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(sent("notify"), std::vector<EncodableValue>{notice("warning", "Login Required",
                                                                 "Please log in to your VeskVoice account first.")});
}

// The controller has to count as busy from the moment a file is accepted, not from its first
// request, or the second file would slip in during the start.
TEST_F(FileTranscriptionTest, ASecondFileIsRefusedWhileTheFirstStartsOrRuns) {
    signInAndStart("files-busy");
    makeChunks(2);
    Answer slow = Answer::transcript("steady");
    slow.delay = 50ms;
    ai.setDefault("stt", Endpoint::Transcriptions, slow);
    const QString source = sourceFile();
    // Two files held back until the library was ready arrive back to back, while the first
    // still reads the dictionary; a third comes while the first one runs.
    sendFile(source);
    sendFile(source);
    // Once a request has arrived the first file is past its start, and the 50 ms answers keep it
    // running while the third file is sent.
    ASSERT_TRUE(runUntil([&] { return ai.requestCount() > 0; }));
    sendFile(source);
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    EXPECT_EQ(controller->status().status, Status::completed);
    // The refused files never reach the host: one call for three files.
    EXPECT_EQ(sent("prepareChunks").size(), 1u);
    const EncodableValue busy =
        notice("warning", "Already Transcribing", "Please wait for the current file to finish.");
    // Both refusals come at once, ahead of the first file's completion, and do not disturb it.
    EXPECT_EQ(sent("notify"),
              (std::vector<EncodableValue>{busy, busy,
                                           notice("info", "Transcription Complete",
                                                  "Transcription saved to clipboard and added to your history.")}));
    // Once it ended, the next file starts.
    calls.clear();
    // The same path again: what was refused before is accepted now that the controller is free.
    sendFile(source);
    ASSERT_TRUE(runUntil([&] { return sent("notify").size() == 1; }));
    EXPECT_EQ(sent("prepareChunks").size(), 1u);
}

// A start that fails early must release the controller as a finished run does, or every later file
// would be refused as busy.
TEST_F(FileTranscriptionTest, AVocabularyThatCannotBeReadEndsTheStartAndFreesTheController) {
    // A database whose folder would have to be made inside a plain file.
    const QString plainFile = folder.filePath("plain");
    // Creates the plain file that stands where the database's folder would have to be, so opening
    // the database fails.
    QFile(plainFile).open(QIODevice::WriteOnly);
    AppDatabase::Options broken;
    broken.databasePath = [plainFile] { return plainFile + "/db.sqlite"; };
    broken.temporaryFolder = [plainFile] { return std::optional<QString>(plainFile); };
    AppDatabase unreadable(broken);
    FileTranscriptionController::Services services;
    const MirroredTable::ClientAccessor backend = []() -> SupabaseClient& { return LibraryFixture::client(); };
    // Only the dictionary is replaced, and it alone reads from the broken database.
    services.dictionary.emplace(backend, unreadable);
    signInAndStart("files-vocabulary", std::move(services));
    makeChunks(1);
    const QString source = sourceFile();
    // The second pass is the real check: it must meet the same failure again, not the busy notice,
    // which shows that the first pass let go.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        calls.clear();
        LogCapture capture;
        sendFile(source);
        ASSERT_TRUE(runUntil([&] { return !sent("notify").empty(); }));
        const auto notices = sent("notify");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(engine::stringArg(notices[0], "title"), "Transcription Failed") << "never Already Transcribing";
        // The database's own text is for the log, the notice says it plainly.
        EXPECT_EQ(engine::stringArg(notices[0], "message"),
                  "Something went wrong while transcribing the file. Please try again.");
        EXPECT_NE(capture.take().find("[FileTranscription] transcribeFile error: "), std::string::npos);
        EXPECT_EQ(controller->status().status, Status::error);
        // The vocabulary is read before the file is cut, so the host is not asked for chunks and
        // has none to clean up.
        EXPECT_TRUE(sent("prepareChunks").empty());
    }
}

// Calls arriving from the host: an unknown method gets an error that names it, and a known one
// with an empty path is answered normally but ignored.
TEST_F(FileTranscriptionTest, TheHostsOtherCallsAreRefusedByName) {
    start({}, nullptr);
    ASSERT_FALSE(sent("libraryReady").empty()) << "sent at construction";
    auto asking = hostFiles.invoke("somethingNew");
    const engine::MethodResult r = test::finish(std::move(asking));
    ASSERT_TRUE(r.isError());
    EXPECT_EQ(r.errorCode, "NOT_IMPLEMENTED");
    EXPECT_EQ(r.errorMessage, "Method somethingNew not implemented");
    // Nobody is signed in here, and an existing file would bring the Login Required notice in this
    // state. No notice at all therefore shows that the empty path was dropped before that check.
    auto empty = hostFiles.invoke("transcribeFile", EncodableMap{{"filePath", ""}});
    EXPECT_TRUE(test::finish(std::move(empty)).ok());
    scheduler.runUntilIdle();
    EXPECT_TRUE(sent("notify").empty()) << "an empty path starts nothing";
}
