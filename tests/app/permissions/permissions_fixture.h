#pragma once

// The permissions controller as it runs in the application: the library on the real messenger,
// the host's permission channels over the scripted headless desktop behind a relay that counts
// and can hold every call, the profile on the real service.
#include "app/auth/auth_test_harness.h"
#include "support/analytics/analytics_double.h"
#include "support/drain_events.h"
#include "support/task_runner.h"

#include "app/database/app_database.h"
#include "app/repositories/auth_service.h"
#include "app/view_model/controllers/permissions/permissions_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "app/view_model/services/posthog_client.h"
#include "app/view_model/services/posthog_service.h"
#include "engine/standard_codec.h"
#include "host/channels/helper_panel.h"
#include "host/channels/permission_channels.h"
#include "platform/headless/headless_permissions.h"

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vesk::test {

// Between the library and the host's channels: counts each method, holds calls while told
// (a host that answers late) and answers the methods named in `failing` with an error.
class HostRelay {
public:
    HostRelay(engine::BinaryMessenger& libraryPeer, engine::BinaryMessenger& host) : _peer(libraryPeer) {
        for (const char* name : kChannels) {
            const QString channel = QString::fromLatin1(name);
            libraryPeer.setMessageHandler(channel, [this, &host, channel](const QByteArray& message,
                                                                          engine::BinaryMessenger::Reply reply) {
                const auto call = engine::StandardMethodCodec::decodeMethodCall(message);
                const std::string method = call ? call->method : std::string("?");
                ++calls[method];
                log.push_back(method);
                if (failing.count(method)) {
                    reply(engine::StandardMethodCodec::encodeErrorEnvelope("FAIL", "scripted"));
                    return;
                }
                auto forward = [&host, channel, message, reply] { host.send(channel, message, reply); };
                if (holding) held.push_back(std::move(forward));
                else forward();
            });
        }
    }
    // Later calls wait for the next relay.
    ~HostRelay() {
        for (const char* name : kChannels) _peer.setMessageHandler(QString::fromLatin1(name), nullptr);
    }
    HostRelay(const HostRelay&) = delete;
    HostRelay& operator=(const HostRelay&) = delete;

    void release() {
        holding = false;
        auto waiting = std::exchange(held, {});
        for (auto& forward : waiting) forward();
    }
    [[nodiscard]] int count(const std::string& method) const {
        auto it = calls.find(method);
        return it == calls.end() ? 0 : it->second;
    }
    void clear() {
        calls.clear();
        log.clear();
    }

    std::map<std::string, int> calls;
    std::vector<std::string> log;
    std::set<std::string> failing;
    bool holding = false;
    std::vector<std::function<void()>> held;

private:
    static constexpr const char* kChannels[] = {"accessibility_settings", "microphone_settings", "login_items"};
    engine::BinaryMessenger& _peer;
};

class RecordingHelperPanel final : public host::HelperPanel {
public:
    void show(host::HelperKind kind) override {
        calls.push_back(kind == host::HelperKind::Accessibility ? "show accessibility" : "show microphone");
    }
    void hide() override { calls.push_back("hide"); }
    std::vector<std::string> calls;
};

class PermissionsFixture : public LibraryFixture {
protected:
    static constexpr const char* kPassword = "correct horse 1";

    QTemporaryDir folder;
    std::unique_ptr<AppDatabase> database;
    std::unique_ptr<SessionController> session;
    QString uid;
    AnalyticsDouble analytics;
    engine::BinaryMessenger hostChannels{scheduler}; // unpaired: the channels answer on it
    platform::HeadlessPermissions permissions;
    platform::HeadlessLoginItems loginItems;
    std::shared_ptr<RecordingHelperPanel> panel = std::make_shared<RecordingHelperPanel>();
    host::PermissionChannels channels{hostChannels, permissions, loginItems, panel};
    HostRelay relay{host, hostChannels};
    TaskRunner runner{scheduler};
    std::unique_ptr<PermissionsController> controller;
    int notifications = 0;

    void SetUp() override {
        AppDatabase::Options options;
        options.databasePath = [this] { return folder.filePath("db.sqlite"); };
        options.temporaryFolder = [this] { return std::optional<QString>(folder.path()); };
        database = std::make_unique<AppDatabase>(options);
        PosthogClientConfig analyticsConfig;
        analyticsConfig.host = QString::fromStdString(analytics.url());
        analyticsConfig.apiKey = QStringLiteral("phc_test");
        finish(PosthogService::init(analyticsConfig));
        startLibrary();
    }
    void TearDown() override {
        controller.reset();
        session.reset();
        scheduler.runUntilIdle();
        PosthogService::shutdown();
    }

    // A new account, signed in, its session loaded.
    void signUp(const char* tag) {
        const AuthResponse r = finish(SupabaseService::instance().authService().createAccountWithEmail(
            QString::fromLatin1(tag), uniqueEmail(tag), QString::fromLatin1(kPassword)));
        ASSERT_TRUE(r.session);
        uid = r.user->id();
        session = std::make_unique<SessionController>(database.get());
        finish(awaitLoaded(session->loaded()));
        ASSERT_TRUE(session->hasSession());
    }
    static QCoro::Task<void> awaitLoaded(engine::Future<bool> loaded) { co_await loaded; }

    // The controller, past its first checks.
    PermissionsController& start() {
        controller = std::make_unique<PermissionsController>(session.get());
        QObject::connect(controller.get(), &engine::ChangeNotifier::changed, [this] { ++notifications; });
        EXPECT_TRUE(runner.runUntil([this] { return controller->initialized().isReady(); }));
        return *controller;
    }
    // Moves the clock on and lets what the ticks started reach the host and come back.
    void advance(std::chrono::milliseconds by) {
        scheduler.advance(by);
        settle();
    }
    // Every check and profile write in flight has ended.
    void settle() {
        EXPECT_TRUE(runner.runUntil([this] {
            return relay.held.empty() && !controller->isCheckingAccessibility() && !controller->isCheckingMicrophone()
                   && session->loaded().isReady();
        }));
        // The replies of calls that do not flag a check (login items, requests).
        drainEvents(&scheduler);
    }

    [[nodiscard]] std::string column(const char* name) const {
        return testing::BackendEnvironment::shared()
            .cluster()
            .query("vesk", std::string("SELECT ") + name + "::text FROM public.users WHERE id = '"
                               + uid.toStdString() + "'")
            .value_or("");
    }
    // The analytics events of that name sent so far.
    std::vector<nlohmann::json> events(const char* name) {
        auto* client = PosthogService::client();
        client->flush();
        EXPECT_TRUE(runner.runUntil([&] { return client->queuedCount() == 0 && !client->isSending(); }));
        std::vector<nlohmann::json> out;
        for (const auto& e : analytics.events())
            if (e["event"] == name) out.push_back(e["properties"]);
        return out;
    }
};

} // namespace vesk::test
