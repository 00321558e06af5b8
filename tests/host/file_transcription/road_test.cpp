// One file the whole way, in one process over the real channels: the host's bridge cuts a
// WAV file made here into AAC chunks, the library's controller transcribes them against the
// AI provider double for a signed-in user of the real service, and the pill in the host
// shows the progress and the result.
#include "app/auth/auth_test_harness.h"

#include "app/database/app_database.h"
#include "app/database/database_in_folder.h"
#include "app/repositories/auth_service.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/file_transcription/file_transcription_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/plugin_registry.h"
#include "host/file_transcription_bridge.h"
#include "host/dictation/dictation_overlay_controller.h"
#include "host/dictation/overlay_services.h"
#include "host/pill/window_levels.h"
#include "platform/headless/headless_platform.h"
#include "private_files/private_temp_dir.h"
#include "support/ai_provider/ai_provider_double.h"
#include "support/ai_provider/static_ai_config.h"
#include "support/wait_for.h"
#include "support/audio/audio_fixture.h"
#include "support/mains/main_setup.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

// Each test hands a file to the bridge with startTranscription and then runs the event loop until
// the controller's status is completed or error, since the work goes on after that call returns.
// The fixture gives the bridge and the pill one messenger and the controller another, so what the
// two sides know of each other travels as messages. A test then compares what each end saw: the
// uploads at the provider double, the clipboard, the history, the pill's notice and the chunk
// files still on disk. The bridge must report the library ready before the first start.
VESK_TEST_MAIN(.privateFolders = true, .applicationName = "veskvoice");

using namespace std::chrono_literals;
using namespace vesk;
using Answer = test::AiProviderDouble::Answer;
using Endpoint = test::AiProviderDouble::Endpoint;

namespace {

// Members are destroyed in reverse order of declaration, so the controller goes before the history
// and session it points to, and the temporary folder outlives the database kept in it.
class FileRoadTest : public test::LibraryFixture {
protected:
    // The host side is built and initialized before the controller exists, so its handlers are in
    // place when the library first speaks. A failed ASSERT leaves only this function, but gtest
    // then skips the test body, so no test runs half set up.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        database = test::databaseIn(folder);
        startLibrary();

        // The host: the pill and the bridge, with chunks of at most a second.
        overlay = std::make_unique<host::DictationOverlayController>(host::makeDictationOverlayServices(
            platform, scheduler, [] { return std::nullopt; }, plugins, QString(), levels));
        overlay->initialize(host);
        // The change signal can fire several times with the same percentage. A value is kept only
        // when it differs from the last one kept, so 0, 0, 15, 15 is recorded as 0, 15, and a test
        // can compare the whole list exactly.
        QObject::connect(&overlay->hudModel(), &host::StatusHUDModel::changed, [this] {
            const auto& model = overlay->hudModel();
            if (model.state() == host::StatusHUDState::Transcribing && model.progress()
                && (shownProgress.empty() || shownProgress.back() != *model.progress()))
                shownProgress.push_back(*model.progress());
        });
        host::FileTranscriptionBridge::Options bridgeOptions;
        // One second per chunk makes the number of chunks equal the length of the test file: six
        // seconds give six uploads, numbered 0 to 5.
        bridgeOptions.chunking.maxChunkSeconds = 1.0;
        bridgeOptions.showNotice = [this](host::Notice notice) { overlay->showNotice(std::move(notice)); };
        bridge = std::make_unique<host::FileTranscriptionBridge>([this] { ++fronted; }, bridgeOptions);
        bridge->initialize(host);

        // The library, for a new account.
        const AuthResponse r = test::finish(SupabaseService::instance().authService().createAccountWithEmail(
            "road", test::uniqueEmail("road"), "correct horse 1"));
        // The session is checked first because the next line reads the user without a check of its
        // own.
        ASSERT_TRUE(r.session);
        uid = r.user->id();
        session = std::make_unique<SessionController>(database.get());
        // The controller is given this session below, so the setup waits until the sign-in has
        // arrived there.
        ASSERT_TRUE(test::settleUntil([&] { return session->isLoaded() && session->hasSession(); }));
        // The lambda reads the member at each call, so the history follows whatever account uid
        // holds at that time.
        history = std::make_unique<TranscriptionController>([this] { return uid; }, database.get());
        FileTranscriptionController::Services services;
        services.messenger = &library;
        services.session = session.get();
        services.transcriptions = history.get();
        services.aiConfig = &config;
        const MirroredTable::ClientAccessor backend = []() -> SupabaseClient& { return LibraryFixture::client(); };
        services.dictionary.emplace(backend, *database);
        services.snippets.emplace(backend, *database);
        // A wait that is over at once: pauses the controller asks for through this service cost
        // the test no real time.
        services.wait = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        controller = std::make_unique<FileTranscriptionController>(std::move(services));
        // The last step, because every test calls startTranscription at once and relies on the
        // other side being there.
        ASSERT_TRUE(runUntil([&] { return bridge->libraryReady(); }));
    }
    // The controller was given plain pointers to the messenger, session, history and config, so it
    // is destroyed while all of them still exist.
    void TearDown() override {
        controller.reset();
    }

    bool runUntil(const std::function<bool()>& done) { return test::waitFor(done, 60'000); }
    // An error counts as finished too, so a failed run ends the wait at once instead of using up
    // the time limit. Each test checks afterwards which of the two it got.
    bool finished() const {
        return controller->status().status == Status::completed || controller->status().status == Status::error;
    }
    // EXPECT is used because ASSERT cannot return from a function that gives a value. The path
    // comes back even when writing failed, with the failure already recorded.
    QString wav(const char* name, double seconds) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(test::writeToneWav(path, seconds, 44100, 2));
        return path;
    }
    // The pattern picks out chunk files only, so other things in the private folder do not disturb
    // the check. An empty list means that every chunk was deleted.
    static QStringList chunksLeft() {
        return QDir(private_files::PrivateTempDir::path()).entryList({"veskvoice_chunk_*"}, QDir::Files);
    }

    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    platform::HeadlessPlatform platform;
    engine::PluginRegistry plugins;
    host::WindowLevels levels;
    std::unique_ptr<host::DictationOverlayController> overlay;
    std::unique_ptr<host::FileTranscriptionBridge> bridge;
    std::vector<int> shownProgress;
    int fronted = 0;
    // Must stay above config, whose initializer asks this object for its base URLs; members are
    // initialized in the order they are declared.
    test::AiProviderDouble ai;
    test::StaticAiConfig config{
        test::routingDocument(
            {test::providerEntry("stt", "transcription", ai.baseUrl("stt"), "whisper", "stt_key"),
             test::providerEntry("fmt", "formatting", ai.baseUrl("fmt"), "llm", "fmt_key")},
            {{"default_transcription_provider_id", "stt"}, {"default_formatting_provider_id", "fmt"}}),
        {{"stt_key", "key-stt"}, {"fmt_key", "key-fmt"}}};
    QString uid;
    std::unique_ptr<SessionController> session;
    std::unique_ptr<TranscriptionController> history;
    std::unique_ptr<FileTranscriptionController> controller;
};

} // namespace

TEST_F(FileRoadTest, AFileWithOneLostSegmentIsSavedWithGaps) {
    const char* words[] = {"zero", "one", "two", "three", "four", "five"};
    for (int i = 0; i < 6; ++i) {
        // The answer is chosen by the end of the uploaded file's name, not by arrival order, so
        // the chunk ending in _3.m4a fails on every attempt however the requests overlap.
        Answer a = i == 3 ? Answer::json(500, {{"error", "busy"}}) : Answer::transcript(words[i]);
        // The delay keeps requests open long enough to overlap; with instant answers the count of
        // simultaneous requests below could stay under its limit.
        a.delay = 100ms;
        ai.answerForFile("stt", "_" + std::to_string(i) + ".m4a", a);
    }
    bridge->startTranscription(wav("six_seconds.wav", 6.0));
    ASSERT_TRUE(runUntil([&] { return finished(); }));

    // One lost segment does not make the run an error.
    EXPECT_EQ(controller->status().status, Status::completed);
    // Six chunks of a second, each an AAC upload.
    const auto uploads = ai.requests("stt", Endpoint::Transcriptions);
    ASSERT_EQ(uploads.size(), 8u) << "five chunks once, the lost one three times";
    for (const auto& upload : uploads) {
        ASSERT_EQ(upload.files.size(), 1u);
        // An MP4 file starts with a four-byte box size, so the type and brand stand at bytes 4 to
        // 11. The length 8 keeps the brand's trailing space in the comparison.
        EXPECT_EQ(upload.files[0].content.substr(4, 8), std::string("ftypM4A ", 8)) << upload.files[0].fileName;
    }
    // An exact match: the six chunks must reach four requests at once and must not go past that.
    EXPECT_EQ(ai.maxInFlight(), 4);
    // The steps between 0 and 100 fit 95 * n / 6 rounded down: 15.8 gives 15, 31.7 gives 31, 47.5
    // gives 47, up to 95 for the sixth. The lost segment therefore moves the bar like the others,
    // and 100 comes separately at the end.
    EXPECT_EQ(shownProgress, (std::vector<int>{0, 15, 31, 47, 63, 79, 95, 100}));

    // The text follows the order of the chunks, with the marker in the place of the fourth.
    const QString text = QStringLiteral("zero one two [unrecoverable segment] four five");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    ASSERT_TRUE(history->transcriptions().data && history->transcriptions().data->size() == 1);
    EXPECT_EQ(history->transcriptions().data->front().transcribedText, text);
    EXPECT_EQ(history->transcriptions().data->front().durationSeconds, 6);
    test::finish(history->fetchTranscriptions(true));
    ASSERT_EQ(history->transcriptions().data->size(), 1u) << "the row is in the database";

    const host::StatusHUDModel& pill = overlay->hudModel();
    EXPECT_EQ(pill.state(), host::StatusHUDState::Notice);
    EXPECT_EQ(pill.notice().kind, host::NoticeKind::Warning);
    EXPECT_EQ(pill.notice().title, QStringLiteral("Saved with Gaps"));
    // The count is of segments, not of requests: three failed attempts at one chunk still read as
    // 1 of 6.
    EXPECT_EQ(
        pill.notice().message,
        QStringLiteral("Transcription saved to clipboard. 1 of 6 segments could not be transcribed and were marked."));
    EXPECT_GT(fronted, 0);
    EXPECT_EQ(chunksLeft(), QStringList()) << "the library had the host delete its chunks";
}

TEST_F(FileRoadTest, AProvidersLongErrorIsCutOnThePill) {
    // Every upload fails, so no text is left to save and the run ends as an error instead of a
    // result with gaps.
    ai.setDefault("stt", Endpoint::Transcriptions, Answer::text(500, std::string(2000, 'e')));
    bridge->startTranscription(wav("two_seconds.wav", 2.0));
    // The controller's status and the pill's notice are set on different sides of the channel, so
    // both are awaited before the notice is read.
    ASSERT_TRUE(runUntil([&] { return finished() && overlay->hudModel().state() == host::StatusHUDState::Notice; }));

    const host::StatusHUDModel& pill = overlay->hudModel();
    EXPECT_EQ(pill.notice().kind, host::NoticeKind::Error);
    EXPECT_EQ(pill.notice().title, QStringLiteral("Transcription Failed"));
    EXPECT_TRUE(pill.notice().message.startsWith(QStringLiteral("Transcription API Error: status 500, body: eee")));
    EXPECT_LE(pill.notice().message.size(), host::kNoticeMessageLimit);
    // The ellipsis proves that the text was cut, and it counts towards the limit checked above.
    EXPECT_TRUE(pill.notice().message.endsWith(QStringLiteral("…")));
    EXPECT_EQ(chunksLeft(), QStringList());
}


TEST_F(FileRoadTest, APlaylistOrAFileListUnderAnAudioNameReachesNoOtherFileAndNoNetwork) {
    // A real listener on the loopback, counting every connection that reaches it.
    QTcpServer listener;
    // No port is given, so the system picks a free one; the URL below can be built only after this
    // call.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++connections;
            socket->deleteLater();
        }
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/other.wav").arg(listener.serverPort());
    (void)wav("other.wav", 2.0);
    // The end marker makes the playlist complete, so a reader has no cause to wait for further
    // entries.
    const auto hls = [](const QString& entry) {
        return QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n%1\n#EXT-X-ENDLIST\n").arg(entry);
    };
    const auto concat = [](const QString& entry) { return QStringLiteral("ffconcat version 1.0\nfile '%1'\n").arg(entry); };
    struct Case {
        const char* name;
        QString fileName;
        QString content;
    };
    const Case cases[] = {
        {"an HLS playlist of a local file", "playlist.mp3", hls(folder.filePath("other.wav"))},
        {"an HLS playlist of a loopback URL", "stream.mp3", hls(url)},
        {"a concat list of a local file", "list.m4a", concat("other.wav")},
        {"a concat list of a loopback URL", "remote.m4a", concat(url)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(folder.filePath(c.fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content.toUtf8());
        // Closing writes out the buffered text before the bridge opens the file.
        file.close();
        bridge->startTranscription(file.fileName());
        ASSERT_TRUE(runUntil([&] { return finished() && overlay->hudModel().state() == host::StatusHUDState::Notice; }));
        EXPECT_EQ(controller->status().status, Status::error);
        const host::StatusHUDModel& pill = overlay->hudModel();
        EXPECT_EQ(pill.notice().kind, host::NoticeKind::Error);
        EXPECT_EQ(pill.notice().title, QStringLiteral("Could Not Prepare File"));
        // The double keeps its requests across the cases, so this also covers all earlier ones.
        EXPECT_TRUE(ai.requests("stt", Endpoint::Transcriptions).empty()) << "nothing was read to upload";
        EXPECT_EQ(chunksLeft(), QStringList());
        // The controller's status stays at error after a case. Without the return to idle, the old
        // notice would satisfy the next case's wait before its file had been looked at.
        overlay->showIdle();
        ASSERT_TRUE(runUntil([&] { return overlay->hudModel().state() == host::StatusHUDState::Idle; }));
    }
    // Give a late connection the time to show.
    QElapsedTimer settle;
    // New connections are announced through the event loop, so the time is spent running events; a
    // plain sleep would leave the counter untouched.
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(connections, 0);
}
