#pragma once

#include "engine/scheduler.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

class QNetworkAccessManager;
class QNetworkRequest;

namespace vesk {

struct PosthogClientConfig {
    QString host;   // ingestion host, e.g. "https://us.i.posthog.com"; empty: nothing is sent
    QString apiKey; // project key, trimmed; blank: nothing is sent
    int flushAt = 20;
    int maxQueueSize = 1000;
    int maxBatchSize = 50;
    std::chrono::milliseconds flushInterval{30'000};
    // Flags are asked for at start and whenever the user changes.
    bool preloadFeatureFlags = true;
    // The first read of each flag value sends "$feature_flag_called".
    bool sendFeatureFlagEvents = true;
    // "Application Installed", "Application Updated", "Application Opened", "Application Backgrounded".
    bool captureApplicationLifecycleEvents = true;
    // The version those events report.
    QString appVersion;

    // The build's host and key, each replaced by $VESK_ANALYTICS_HOST / $VESK_ANALYTICS_KEY when set,
    // and the application's version.
    [[nodiscard]] static PosthogClientConfig fromBuild();
};

// A small batching client of the analytics service's capture API (POST <host>/batch/) and its
// feature flags (POST <host>/flags/?v=2). Keeps the identity, the queue, the current screen and
// the flags; sends in the background on the event loop and never reports a failure to its caller.
class PosthogClient {
public:
    using Json = nlohmann::ordered_json;

    PosthogClient(PosthogClientConfig config, engine::Scheduler& scheduler);
    ~PosthogClient();
    PosthogClient(const PosthogClient&) = delete;
    PosthogClient& operator=(const PosthogClient&) = delete;

    [[nodiscard]] bool isEnabled() const { return _enabled; }
    void capture(const QString& event, Json properties = Json::object());
    // A "$screen" event; the name is then added to later events that carry no screen name.
    void screen(const QString& name, Json properties = Json::object());
    // From now on events belong to `distinctId`; `set` and `setOnce` become person properties.
    void identify(const QString& distinctId, Json set, Json setOnce);
    // Forgets the identified user and the screen; later events are anonymous again.
    void reset();
    // Sends everything queued, in batches.
    void flush();

    // Asks the service for the current user's flags; the answer replaces the known ones.
    void reloadFeatureFlags();
    // The flag's value (true, false or a variant's name); nothing for a flag the service did not name.
    [[nodiscard]] std::optional<Json> featureFlag(const QString& key);
    [[nodiscard]] bool featureFlagsLoaded() const { return _flagsLoaded; }
    [[nodiscard]] bool isLoadingFeatureFlags() const { return _flagsLoading; }

    // At start: "Application Installed" (no earlier version) or "Application Updated" when
    // `versionChangeStored` says this version has just replaced the stored one, then
    // "Application Opened" {"from_background": false}.
    void applicationLaunched(const std::optional<QString>& previousVersion, bool versionChangeStored);
    // "Application Backgrounded" once, then "Application Opened" {"from_background": true} on return.
    void applicationBackgrounded();
    void applicationForegrounded();

    [[nodiscard]] QString distinctId() const { return _distinctId; }
    [[nodiscard]] bool isIdentified() const { return _identified; }
    [[nodiscard]] QString currentScreen() const { return _screen; }
    [[nodiscard]] int queuedCount() const { return static_cast<int>(_queue.size()); }
    [[nodiscard]] bool isSending() const { return _inFlight; }

private:
    void enqueue(const QString& event, Json properties);
    void sendNext();
    void onBatchDone(std::deque<Json> batch, bool retry);
    void armTimer();
    void onTick();
    [[nodiscard]] QString isoNow() const;
    [[nodiscard]] QNetworkRequest jsonRequest(const QString& path) const;
    void onFlagsAnswer(const QByteArray& body);

    PosthogClientConfig _config;
    engine::Scheduler& _scheduler;
    bool _enabled = false;
    QNetworkAccessManager* _network = nullptr;
    std::deque<Json> _queue;
    QString _anonymousId;
    QString _distinctId;
    bool _identified = false;
    QString _screen;
    bool _inFlight = false;
    bool _draining = false;
    // After a failed send, nothing more goes out before the next interval.
    bool _backingOff = false;
    engine::TaskHandle _timer;
    std::map<std::string, Json> _flags;
    bool _flagsLoaded = false;
    bool _flagsLoading = false;
    quint64 _flagsRequest = 0;            // an answer for an older request or user is dropped
    std::set<std::string> _reportedFlags; // flag and value pairs already sent for this user
    bool _inBackground = false;
};

} // namespace vesk
