#pragma once

// The dictation controller as it runs in the application: a scripted pill on the host's end of
// the real messenger, the AI provider double, a SQLite file of its own, and the real backend
// for the signed-in user and the statistics. Sounds, pill calls and history rows go into one
// ordered list of events.
#include "app/auth/auth_test_harness.h"

#include "app/database/app_database.h"
#include "app/database/database_in_folder.h"
#include "app/database/database_connection.h"
#include "app/repositories/auth_service.h"
#include "app/repositories/local_transcription_repository.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/audio_service.h"
#include "app/view_model/services/posthog_client.h"
#include "app/view_model/services/posthog_service.h"

#include "engine/completer.h"
#include "engine/plugin_registry.h"
#include "engine/plugins/sound_player.h"
#include "support/ai_provider/ai_provider_double.h"
#include "support/ai_provider/static_ai_config.h"
#include "support/analytics/analytics_double.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vesk {
inline void PrintTo(DictationState state, std::ostream* os) { *os << toString(state).toStdString(); }
} // namespace vesk

namespace vesk::test {

using Endpoint = AiProviderDouble::Endpoint;
using Answer = AiProviderDouble::Answer;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;

// The backend and the provider double answer on real time.
inline bool waitForService(const std::function<bool()>& done) { return waitFor(done, 30'000); }

// The sound playback the host offers; each cue becomes "sound:start", "sound:end" or "sound:error".
class RecordingSounds final : public engine::SoundPlayers {
public:
    explicit RecordingSounds(std::vector<std::string>& events) : _player(std::make_shared<Player>(events)) {}
    std::shared_ptr<engine::SoundPlayer> createPlayer() override { return _player; }

private:
    struct Player final : engine::SoundPlayer {
        explicit Player(std::vector<std::string>& e) : events(e) {}
        void stop() override {}
        std::optional<QString> play(const QString& asset, double) override {
            const QString name = asset.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
            events.push_back("sound:" + name.mid(QStringLiteral("dictation_").size()).toStdString());
            return std::nullopt;
        }
        bool isPlaying() const override { return false; }
        std::vector<std::string>& events;
    };
    std::shared_ptr<Player> _player;
};

// The host's end of `dictation_overlay`: answers each call as scripted ("showRecording" true and
// everything else null unless told otherwise), can hold "showRecording" unanswered, and sends
// the host's own calls.
class PillPeer {
public:
    PillPeer(engine::BinaryMessenger& host, std::vector<std::string>& events)
        : _channel(host, QStringLiteral("dictation_overlay")), _events(events) {
        _channel.setMethodCallHandler([this](const MethodCall& call, engine::MethodResponder reply) {
            calls.push_back(call);
            _events.push_back("pill:" + call.method);
            if (call.method == "showRecording" && holdRecording) {
                held.push_back(reply);
                return;
            }
            const auto it = answers.find(call.method);
            if (it != answers.end()) return reply.answer(it->second);
            reply.success(call.method == "showRecording" ? EncodableValue(true) : EncodableValue());
        });
    }

    void send(const std::string& method, EncodableValue arguments = {}) {
        _channel.invokeWithoutReply(method, std::move(arguments));
    }
    MethodResult call(const std::string& method, EncodableValue arguments = {}) {
        return finish(_channel.invoke(method, std::move(arguments)));
    }
    void processDictation(const QString& path) {
        send("processDictation", EncodableMap{{EncodableValue("mode"), EncodableValue("dictation")},
                                              {EncodableValue("audioFilePath"), EncodableValue(path)}});
    }

    [[nodiscard]] std::vector<MethodCall> callsOf(const std::string& method) const {
        std::vector<MethodCall> out;
        for (const auto& c : calls)
            if (c.method == method) out.push_back(c);
        return out;
    }
    // The argument of the call as text, or "-" when it is absent.
    static std::string arg(const MethodCall& call, const char* key) {
        if (const auto text = engine::stringArg(call.arguments, key)) return *text;
        if (const auto* value = engine::lookup(call.arguments, key)) {
            if (const auto* n = value->getIf<int32_t>()) return std::to_string(*n);
            if (const auto* b = value->getIf<bool>()) return *b ? "true" : "false";
        }
        return "-";
    }

    std::map<std::string, MethodResult> answers;
    bool holdRecording = false;
    std::vector<engine::MethodResponder> held;
    std::vector<MethodCall> calls;

private:
    engine::MethodChannel _channel;
    std::vector<std::string>& _events;
};

// A configuration whose key refresh waits while a gate is set, so a test can hold a dictation
// in the middle of its transcription.
class GatedAiConfig final : public StaticAiConfig {
public:
    using StaticAiConfig::StaticAiConfig;
    QCoro::Task<void> refreshKeys() override {
        if (gate) {
            waiting = true;
            auto opening = gate->future();
            co_await opening;
        }
        auto refreshing = StaticAiConfig::refreshKeys();
        co_await refreshing;
    }
    std::optional<engine::Completer<bool>> gate;
    bool waiting = false;
};

class DictationFixture : public LibraryFixture {
protected:
    static constexpr const char* kPassword = "correct horse 1";

    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    AiProviderDouble ai;
    AnalyticsDouble analytics;
    GatedAiConfig config{
        routingDocument({vesk::test::providerEntry("stt", "transcription", ai.baseUrl("stt"), "whisper", "stt_api_key"),
                         vesk::test::providerEntry("llm", "formatting", ai.baseUrl("llm"), "chat", "llm_api_key")},
                        {{"default_transcription_provider_id", "stt"}, {"default_formatting_provider_id", "llm"}}),
        {{"stt_api_key", "key-stt"}, {"llm_api_key", "key-llm"}}};
    // The controllers' configuration when set; `config` otherwise.
    AiConfigSource* aiConfig = nullptr;
    std::vector<std::string> events;
    engine::PluginRegistry plugins;
    PillPeer pill{host, events};
    std::unique_ptr<SessionController> session;
    std::unique_ptr<TranscriptionController> history;
    std::unique_ptr<DictationController> dictation;
    // Whether the root view has a mounted page.
    bool mounted = true;
    QString uid;
    // The host's recording file, overwritten by each dictation.
    QString recording;

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        database = test::databaseIn(folder);
        plugins.provide<engine::SoundPlayers>(std::make_shared<RecordingSounds>(events));
        PosthogClientConfig analyticsConfig;
        analyticsConfig.host = QString::fromStdString(analytics.url());
        analyticsConfig.apiKey = QStringLiteral("phc_test");
        finish(PosthogService::init(analyticsConfig));
        recording = folder.filePath(QStringLiteral("veskvoice_recording.m4a"));
        startLibrary();
    }
    void TearDown() override {
        dictation.reset();
        history.reset();
        session.reset();
        PosthogService::shutdown();
    }

    // A new account, signed in, with the session loaded and the controllers made.
    void signIn(const char* tag) {
        const AuthResponse r =
            finish(SupabaseService::instance().authService().createAccountWithEmail(tag, uniqueEmail(tag), kPassword));
        ASSERT_TRUE(r.session) << "the service confirms sign-ups at once";
        uid = r.user->id();
        makeControllers();
        ASSERT_TRUE(waitForService([&] { return session->hasSession(); }));
    }
    void makeControllers() {
        // The channel has one handler: the old controller's goes before the new one's comes.
        dictation.reset();
        history.reset();
        session.reset();
        historyRows = 0;
        session = std::make_unique<SessionController>(database.get());
        finish(awaitLoaded(session->loaded()));
        history = std::make_unique<TranscriptionController>([this] { return session->user().uid.value_or(QString()); },
                                                            database.get());
        QObject::connect(history.get(), &TranscriptionController::changed, [this] {
            const auto& rows = history->transcriptions().data;
            const std::size_t count = rows ? rows->size() : 0;
            if (count > historyRows) events.push_back("history:" + rows->front().status.toStdString());
            historyRows = count;
        });
        DictationController::Options options;
        options.scope = [this]() -> std::optional<DictationController::Scope> {
            if (!mounted) return std::nullopt;
            return DictationController::Scope{session.get(), history.get()};
        };
        options.database = database.get();
        options.aiConfig = aiConfig ? aiConfig : &config;
        options.sounds = std::make_shared<AudioService>(&plugins);
        dictation = std::make_unique<DictationController>(&library, std::move(options));
    }
    static QCoro::Task<void> awaitLoaded(engine::Future<bool> loaded) { co_await loaded; }

    // The host records: "showRecording" is answered and the clock runs for the recording's length.
    void record(std::chrono::milliseconds length, const QByteArray& audio) {
        finish(dictation->startRecording());
        writeRecording(audio);
        scheduler.advance(length);
    }
    void writeRecording(const QByteArray& audio) {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(audio);
    }
    // A whole dictation up to the host's hand-over; the processing then runs on its own.
    void dictate(std::chrono::milliseconds length, const QByteArray& audio) {
        record(length, audio);
        dictation->stopRecording();
        pill.processDictation(recording);
    }
    bool idleAgain() {
        return waitForService([&] { return dictation->state() == DictationState::idle; });
    }
    // Idle again with one more text handed to the pill, which notes a call a turn after it was sent.
    bool pastedAgain(std::size_t resultsBefore) {
        return waitForService([&] {
            return dictation->state() == DictationState::idle && pill.callsOf("dictationResult").size() > resultsBefore;
        });
    }

    // Events since the given one, from its index on.
    std::vector<std::string> eventsFrom(std::size_t index) const {
        return {events.begin() + static_cast<std::ptrdiff_t>(std::min(index, events.size())), events.end()};
    }

    std::optional<TranscriptionModel> row(const QString& id) {
        return finish(LocalTranscriptionRepository(*database).getById(id));
    }
    // Rows of every user.
    std::int64_t rowCount() {
        return finish(database->run<std::int64_t>([](DatabaseConnection& c) {
            return c.select("SELECT COUNT(*) FROM transcriptions", {}).front().columns().front().second.toInt();
        }));
    }
    std::vector<TranscriptionModel> rows() {
        return finish(LocalTranscriptionRepository(*database).fetchPage(0, uid)).items;
    }

    // The user's lifetime totals on the backend, as JSON.
    nlohmann::json lifetime() const {
        const auto text = testing::BackendEnvironment::shared().cluster().query(
            "vesk", "SELECT lifetime::text FROM public.users WHERE id = '" + uid.toStdString() + "'");
        return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    }

    // The "transcription_created" events sent so far.
    std::vector<nlohmann::json> createdEvents() {
        auto* client = PosthogService::client();
        client->flush();
        EXPECT_TRUE(waitForService([&] { return client->queuedCount() == 0 && !client->isSending(); }));
        std::vector<nlohmann::json> out;
        for (const auto& e : analytics.events())
            if (e["event"] == "transcription_created") out.push_back(e["properties"]);
        return out;
    }

    std::vector<AiProviderDouble::Request> uploads() { return ai.requests("stt", Endpoint::Transcriptions); }

private:
    std::size_t historyRows = 0;
};

} // namespace vesk::test
