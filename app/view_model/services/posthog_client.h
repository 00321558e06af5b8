#pragma once

#include "engine/scheduler.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>

class QNetworkAccessManager;

namespace vesk {

struct PosthogClientConfig {
    QString host;   // ingestion host, e.g. "https://us.i.posthog.com"; empty: nothing is sent
    QString apiKey; // project key, trimmed; blank: nothing is sent
    int flushAt = 20;
    int maxQueueSize = 1000;
    int maxBatchSize = 50;
    std::chrono::milliseconds flushInterval{30'000};

    // The build's host and key, each replaced by $VESK_ANALYTICS_HOST / $VESK_ANALYTICS_KEY when set.
    [[nodiscard]] static PosthogClientConfig fromBuild();
};

// A small batching client of the analytics service's capture API (POST <host>/batch/). Keeps
// the identity, the queue and the current screen; sends in the background on the event loop
// and never reports a failure to its caller.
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
};

} // namespace vesk
