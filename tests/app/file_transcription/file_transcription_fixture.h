/*
 * Test scaffolding that puts the controller and both host channels in one process. SetUp installs
 * one recording handler on the two channels, signInAndStart creates an account and a session, and
 * start builds the history and the controller on top of them. A test then loads chunkAnswer
 * through makeChunks, pushes a path with sendFile and waits with runUntil. What the controller
 * sends ends up in calls, which sent and progress filter, while requestsFor reads the provider
 * double's own log. chunkAnswer is read when prepareChunks arrives, so it has to be set before
 * that.
 */
#pragma once

// The file-transcription controller with a signed-in user of the real service, its own
// database, the AI provider double, and a host that the test scripts on the other end of the
// messenger: it answers prepareChunks as told and records every call.
#include "app/auth/auth_test_harness.h"

#include "app/database/app_database.h"
#include "app/database/database_in_folder.h"
#include "app/repositories/auth_service.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/file_transcription/file_transcription_controller.h"
#include "app/view_model/controllers/session/session_controller.h"

#include "support/ai_provider/ai_provider_double.h"
#include "support/ai_provider/static_ai_config.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

namespace vesk::test {

using Endpoint = AiProviderDouble::Endpoint;
using Answer = AiProviderDouble::Answer;

struct HostCall {
    std::string channel;
    std::string method;
    engine::EncodableValue arguments;
};

class FileTranscriptionFixture : public LibraryFixture {
protected:
    // Declared ahead of the database, so it is destroyed after it: members go in reverse order,
    // and the folder must outlast the database opened in it.
    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    // Has to stay above config, whose initialiser already calls ai.baseUrl; members are
    // initialised in the order of declaration.
    AiProviderDouble ai;
    StaticAiConfig config{
        routingDocument({providerEntry("stt", "transcription", ai.baseUrl("stt"), "whisper", "stt_key"),
                         providerEntry("fmt", "formatting", ai.baseUrl("fmt"), "llm", "fmt_key")},
                        {{"default_transcription_provider_id", "stt"}, {"default_formatting_provider_id", "fmt"}}),
        {{"stt_key", "key-stt"}, {"fmt_key", "key-fmt"}}};
    engine::MethodChannel hostFiles{host, QStringLiteral("file_transcription")};
    engine::MethodChannel hostOverlay{host, QStringLiteral("dictation_overlay")};
    std::vector<HostCall> calls;
    // The host's answer to prepareChunks.
    engine::MethodResult chunkAnswer = engine::MethodResult::success(engine::EncodableList{});
    std::unique_ptr<SessionController> session;
    std::unique_ptr<TranscriptionController> history;
    std::unique_ptr<FileTranscriptionController> controller;
    QString uid;
    std::vector<std::chrono::milliseconds> waits;

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        database = test::databaseIn(folder);
        for (engine::MethodChannel* channel : {&hostFiles, &hostOverlay}) {
            // The loop's pointer is captured by value, so each handler still knows its own channel
            // once the loop has moved on.
            channel->setMethodCallHandler(
                [this, channel](const engine::MethodCall& call, engine::MethodResponder reply) {
                    // Recorded before the reply, so the call is already in the list when the
                    // controller acts on the answer. Methods other than prepareChunks get an empty
                    // success.
                    calls.push_back({channel->name().toStdString(), call.method, call.arguments});
                    if (call.method == "prepareChunks") return reply.answer(chunkAnswer);
                    reply.success();
                });
        }
        startLibrary();
    }
    void TearDown() override {
        // Users go before what they use: the controller was given raw pointers to the history and
        // the session, and those two hold one to the database, which is left to the destructor.
        controller.reset();
        history.reset();
        session.reset();
    }

    // A signed-in user, the history over the test's database, and the controller.
    void signInAndStart(const char* tag, FileTranscriptionController::Services services = {}) {
        const AuthResponse r = finish(
            SupabaseService::instance().authService().createAccountWithEmail(tag, uniqueEmail(tag), "correct horse 1"));
        // A failed ASSERT leaves only this function, not the test that called it; the controller
        // is then still null.
        ASSERT_TRUE(r.session);
        uid = r.user->id();
        session = std::make_unique<SessionController>(database.get());
        ASSERT_TRUE(settleUntil([&] { return session->isLoaded() && session->hasSession(); }));
        start(std::move(services), session.get());
    }
    void start(FileTranscriptionController::Services services, SessionController* who) {
        controller.reset(); // its handler goes with it
        // The lambda reads uid each time it is called, so a later change of the member is seen.
        // Replacing the old history is possible here because the controller that pointed to it is
        // already gone.
        history = std::make_unique<TranscriptionController>([this] { return uid; }, database.get());
        // These four are set whatever the caller passed; wait, dictionary and snippets are filled
        // in only when left empty.
        services.messenger = &library;
        services.session = who;
        services.transcriptions = history.get();
        services.aiConfig = &config;
        // The waits before another attempt are noted and spent at once: the provider's
        // answers take real time, which a moving fake clock would turn into time-outs.
        if (!services.wait) {
            // Ends without suspending, so the next attempt follows directly, and waits holds the
            // requested delays in order. A test that brings its own wait leaves waits empty.
            services.wait = [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
                waits.push_back(d);
                co_return;
            };
        }
        const MirroredTable::ClientAccessor backend = []() -> SupabaseClient& { return LibraryFixture::client(); };
        if (!services.dictionary) services.dictionary.emplace(backend, *database);
        if (!services.snippets) services.snippets.emplace(backend, *database);
        controller = std::make_unique<FileTranscriptionController>(std::move(services));
        // Work that the constructor queued is done before a test goes on.
        scheduler.runUntilIdle();
    }

    // Chunk files (any bytes do: the provider double reads none of them) and the host's list of them.
    std::vector<QString> makeChunks(int count, double seconds = 1.4) {
        // For a count of 2 the host lists seq 0 and 1, each 1.4 s long by default. A second call
        // writes to the same names again and replaces the whole answer.
        std::vector<QString> paths;
        engine::EncodableList list;
        for (int i = 0; i < count; ++i) {
            const QString path = folder.filePath(QStringLiteral("veskvoice_chunk_test_%1.m4a").arg(i));
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("chunk");
            paths.push_back(path);
            list.emplace_back(engine::EncodableMap{
                {"seq", std::int64_t(i)}, {"filePath", engine::EncodableValue(path)}, {"durationSeconds", seconds}});
        }
        chunkAnswer = engine::MethodResult::success(std::move(list));
        return paths;
    }
    QString sourceFile() {
        const QString path = folder.filePath(QStringLiteral("interview.mp3"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4321, 'x'));
        return path;
    }

    // The host sends the file, as it does for one picked in the open panel.
    void sendFile(const QString& path) {
        hostFiles.invokeWithoutReply("transcribeFile",
                                     engine::EncodableMap{{"filePath", engine::EncodableValue(path)}});
    }

    bool runUntil(const std::function<bool()>& done) { return test::waitFor(done, 60'000); }
    // An error counts as finished too, so a test that expects success has to check the status
    // afterwards.
    bool finished() const {
        return controller->status().status == Status::completed || controller->status().status == Status::error;
    }

    // The calls to one method, in order.
    std::vector<engine::EncodableValue> sent(const std::string& method) const {
        // Matches the method name alone: calls of one name on both channels come out as one list.
        std::vector<engine::EncodableValue> out;
        for (const HostCall& c : calls)
            if (c.method == method) out.push_back(c.arguments);
        return out;
    }
    std::vector<std::int64_t> progress() const {
        std::vector<std::int64_t> out;
        // A call without a percent is kept as -1 instead of being dropped: 0, 50 and a missing
        // value give {0, 50, -1}.
        for (const HostCall& c : calls)
            if (c.method == "showFileProcessing" || c.method == "updateFileProgress")
                out.push_back(engine::intArg(c.arguments, "percent").value_or(-1));
        return out;
    }
    static engine::EncodableValue notice(const char* kind, const char* title, const std::string& message) {
        return engine::EncodableMap{{"kind", kind}, {"title", title}, {"message", message}};
    }
    // Counts transcription requests whose first file name has this ending, repeated attempts
    // included. With "_1.m4a", veskvoice_chunk_test_1.m4a counts and veskvoice_chunk_test_11.m4a
    // does not. The length is compared first, as the unsigned subtraction would wrap round for a
    // name shorter than the ending.
    int requestsFor(const std::string& ending) const {
        int n = 0;
        for (const auto& r : ai.requests("stt", Endpoint::Transcriptions))
            if (!r.files.empty() && r.files.front().fileName.size() >= ending.size()
                && r.files.front().fileName.compare(r.files.front().fileName.size() - ending.size(), ending.size(),
                                                    ending)
                       == 0)
                ++n;
        return n;
    }
};

} // namespace vesk::test
