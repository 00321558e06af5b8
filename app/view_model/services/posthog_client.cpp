/*
 * Queues analytics events in memory, posts them as JSON batches, and keeps the feature flags last
 * answered by the service. Events from the public methods go through enqueue, which stamps the
 * current identity and screen on them; flush starts sendNext, and onBatchDone either goes on to
 * the next batch or puts a failed one back. At most one batch is in flight, and a timer that
 * re-arms itself sends what is left over. The state has no locks, so calls belong on the thread
 * whose event loop delivers the replies.
 */
#include "app/view_model/services/posthog_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

#include <memory>

#ifndef VESK_ANALYTICS_HOST
#define VESK_ANALYTICS_HOST ""
#endif
#ifndef VESK_ANALYTICS_KEY
#define VESK_ANALYTICS_KEY ""
#endif

namespace vesk {

namespace {

QString newEventId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString setting(const char* name, const char* built) {
    const QByteArray env = qgetenv(name);
    // Null means the variable is not set; one that is set but empty still replaces the built-in
    // value.
    return env.isNull() ? QString::fromUtf8(built) : QString::fromUtf8(env);
}

std::string str(const QString& s) { return s.toStdString(); }

} // namespace

PosthogClientConfig PosthogClientConfig::fromBuild() {
    PosthogClientConfig config;
    config.host = setting("VESK_ANALYTICS_HOST", VESK_ANALYTICS_HOST);
    config.apiKey = setting("VESK_ANALYTICS_KEY", VESK_ANALYTICS_KEY);
    config.appVersion = QCoreApplication::applicationVersion();
    return config;
}

// _distinctId is copied from _anonymousId, which works because the header declares _anonymousId
// first. Without a host and a key there is neither a network manager nor a timer, but identity and
// screen are still tracked.
PosthogClient::PosthogClient(PosthogClientConfig config, engine::Scheduler& scheduler)
    : _config(std::move(config)), _scheduler(scheduler), _anonymousId(newEventId()), _distinctId(_anonymousId) {
    _config.apiKey = _config.apiKey.trimmed();
    _config.host = _config.host.trimmed();
    while (_config.host.endsWith('/')) _config.host.chop(1);
    _enabled = !_config.host.isEmpty() && !_config.apiKey.isEmpty();
    if (_enabled) {
        _network = new QNetworkAccessManager;
        armTimer();
        if (_config.preloadFeatureFlags) reloadFeatureFlags();
    }
}

// Events still queued or in flight are dropped, not flushed. The timer goes first because its
// callback captures this object.
PosthogClient::~PosthogClient() {
    _timer.cancel();
    if (_network) {
        // Replies still running end here without reaching this object.
        for (auto* reply : _network->findChildren<QNetworkReply*>()) reply->disconnect();
        delete _network;
    }
}

QString PosthogClient::isoNow() const {
    return QDateTime::fromMSecsSinceEpoch(_scheduler.wallClockMs(), Qt::UTC).toString(Qt::ISODateWithMs);
}

void PosthogClient::capture(const QString& event, Json properties) { enqueue(event, std::move(properties)); }

void PosthogClient::screen(const QString& name, Json properties) {
    // Indexing a JSON array or string by key would throw, so anything but an object is replaced by
    // an empty one.
    if (!properties.is_object()) properties = Json::object();
    properties["$screen_name"] = str(name);
    _screen = name;
    enqueue(QStringLiteral("$screen"), std::move(properties));
}

void PosthogClient::identify(const QString& distinctId, Json set, Json setOnce) {
    if (distinctId.isEmpty()) return;
    Json properties = Json::object();
    // This test and newUser compare against the old _distinctId, so both must come before it is
    // overwritten. Identifying the same id again still sends its properties, but no anonymous id
    // and no flag request.
    if (!_identified || distinctId != _distinctId) properties["$anon_distinct_id"] = str(_anonymousId);
    properties["$set"] = set.is_object() ? std::move(set) : Json::object();
    properties["$set_once"] = setOnce.is_object() ? std::move(setOnce) : Json::object();
    const bool newUser = distinctId != _distinctId;
    _distinctId = distinctId;
    _identified = true;
    // Queued after the identity has changed, so the event itself carries the new id and counts as
    // identified.
    enqueue(QStringLiteral("$identify"), std::move(properties));
    if (newUser) {
        _reportedFlags.clear();
        if (_config.preloadFeatureFlags) reloadFeatureFlags();
    }
}

void PosthogClient::reset() {
    _anonymousId = newEventId();
    _distinctId = _anonymousId;
    _identified = false;
    _screen.clear();
    // The flags were the old user's.
    _flags.clear();
    _flagsLoaded = false;
    _reportedFlags.clear();
    // Makes the answer to a request still running for the old user stale. That answer returns
    // before it clears _flagsLoading, so the field is cleared here.
    ++_flagsRequest;
    _flagsLoading = false;
    if (_config.preloadFeatureFlags) reloadFeatureFlags();
}

QNetworkRequest PosthogClient::jsonRequest(const QString& path) const {
    // The constructor stripped trailing slashes from the host, so a path must begin with its own
    // slash.
    QNetworkRequest request(QUrl(_config.host + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled transfer is aborted after 30 seconds and still emits finished. Without this limit
    // a hanging batch would keep _inFlight set and hold up the queue.
    request.setTransferTimeout(30'000);
    return request;
}

void PosthogClient::reloadFeatureFlags() {
    if (!_enabled) return;
    Json body = Json::object();
    body["api_key"] = str(_config.apiKey);
    body["distinct_id"] = str(_distinctId);
    if (_identified) body["$anon_distinct_id"] = str(_anonymousId);
    // Each request takes the next number and its answer counts only while that number is the
    // latest: if request 2 starts before 1 has answered, the answer to 1 is ignored.
    const quint64 request = ++_flagsRequest;
    _flagsLoading = true;
    QNetworkReply* reply =
        _network->post(jsonRequest(QStringLiteral("/flags/?v=2")), QByteArray::fromStdString(body.dump()));
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, request] {
        reply->deleteLater();
        if (request != _flagsRequest) return;
        _flagsLoading = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A failed answer keeps the flags known so far.
        if (reply->error() == QNetworkReply::NoError && status == 200) onFlagsAnswer(reply->readAll());
    });
}

void PosthogClient::onFlagsAnswer(const QByteArray& body) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so leaves the known flags alone.
    const Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (!answer.is_object()) return;
    const auto named = answer.find("flags");
    if (named == answer.end() || !named->is_object()) return;
    // Built aside and swapped in whole, so flags missing from the new answer disappear. A variant
    // string wins over the boolean: {"enabled": true, "variant": "blue"} is stored as "blue". An
    // entry with neither is left out.
    std::map<std::string, Json> flags;
    for (const auto& [name, flag] : named->items()) {
        if (!flag.is_object()) continue;
        const auto variant = flag.find("variant");
        const auto enabled = flag.find("enabled");
        if (variant != flag.end() && variant->is_string()) flags[name] = *variant;
        else if (enabled != flag.end() && enabled->is_boolean()) flags[name] = *enabled;
    }
    _flags = std::move(flags);
    _flagsLoaded = true;
}

std::optional<PosthogClient::Json> PosthogClient::featureFlag(const QString& key) {
    const std::string name = str(key);
    const auto it = _flags.find(name);
    const Json value = it == _flags.end() ? Json(nullptr) : it->second;
    // The set holds name and value joined by a newline, so a flag is reported again when its value
    // changes, but not on repeated reads. An unknown flag is reported once with null; before the
    // first answer nothing is reported.
    if (_flagsLoaded && _config.sendFeatureFlagEvents && _reportedFlags.insert(name + '\n' + value.dump()).second) {
        Json properties = Json::object();
        properties["$feature_flag"] = name;
        properties["$feature_flag_response"] = value;
        enqueue(QStringLiteral("$feature_flag_called"), std::move(properties));
    }
    if (it == _flags.end()) return std::nullopt;
    return value;
}

void PosthogClient::applicationLaunched(const std::optional<QString>& previousVersion, bool versionChangeStored) {
    if (!_config.captureApplicationLifecycleEvents) return;
    const std::string version = str(_config.appVersion);
    // With a stored change and no previous version this branch is taken, so the next one can
    // dereference previousVersion.
    if (versionChangeStored && !previousVersion) {
        enqueue(QStringLiteral("Application Installed"), Json{{"version", version}});
    } else if (versionChangeStored && *previousVersion != _config.appVersion) {
        enqueue(QStringLiteral("Application Updated"),
                Json{{"version", version}, {"previous_version", str(*previousVersion)}});
    }
    enqueue(QStringLiteral("Application Opened"), Json{{"version", version}, {"from_background", false}});
}

void PosthogClient::applicationBackgrounded() {
    if (!_config.captureApplicationLifecycleEvents || _inBackground) return;
    _inBackground = true;
    enqueue(QStringLiteral("Application Backgrounded"), Json::object());
}

void PosthogClient::applicationForegrounded() {
    if (!_config.captureApplicationLifecycleEvents || !_inBackground) return;
    _inBackground = false;
    enqueue(QStringLiteral("Application Opened"),
            Json{{"version", str(_config.appVersion)}, {"from_background", true}});
}

void PosthogClient::enqueue(const QString& event, Json properties) {
    if (!_enabled) return;
    if (!properties.is_object()) properties = Json::object();
    // Identity is fixed when the event is queued, so events waiting across a reset or identify
    // stay with the earlier user. A caller's own "distinct_id" is overwritten, while its
    // "$screen_name" is kept.
    properties["distinct_id"] = str(_distinctId);
    if (!_screen.isEmpty() && !properties.contains("$screen_name")) properties["$screen_name"] = str(_screen);
    // Person profiles are made for identified users only.
    if (!_identified) properties["$process_person_profile"] = false;
    properties["$lib"] = "veskvoice-desktop";
    Json e = Json::object();
    e["event"] = str(event);
    e["properties"] = std::move(properties);
    e["timestamp"] = str(isoNow());
    e["uuid"] = str(newEventId());
    _queue.push_back(std::move(e));
    while (static_cast<int>(_queue.size()) > _config.maxQueueSize) _queue.pop_front();
    // After a failed send a growing queue does not trigger another one until onTick clears
    // _backingOff; a direct flush does not look at that flag.
    if (!_backingOff && static_cast<int>(_queue.size()) >= _config.flushAt) flush();
}

void PosthogClient::flush() {
    if (!_enabled || _queue.empty()) return;
    // Set even while a batch is in flight: onBatchDone then keeps sending until the queue is
    // empty, instead of stopping below flushAt.
    _draining = true;
    if (!_inFlight) sendNext();
}

void PosthogClient::sendNext() {
    if (_queue.empty()) {
        _draining = false;
        return;
    }
    // The events leave the queue but are kept in this batch for a possible retry. With a
    // maxBatchSize of 50, flushing 120 events takes three posts of 50, 50 and 20.
    std::deque<Json> batch;
    while (!_queue.empty() && static_cast<int>(batch.size()) < _config.maxBatchSize) {
        batch.push_back(std::move(_queue.front()));
        _queue.pop_front();
    }
    Json body = Json::object();
    body["api_key"] = str(_config.apiKey);
    body["batch"] = Json::array();
    for (const auto& e : batch) body["batch"].push_back(e);
    body["sent_at"] = str(isoNow());

    _inFlight = true;
    QNetworkReply* reply =
        _network->post(jsonRequest(QStringLiteral("/batch/")), QByteArray::fromStdString(body.dump()));
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, batch = std::move(batch)]() mutable {
        reply->deleteLater();
        // Zero when no HTTP answer came, as with a lost connection; that is neither ok nor
        // refused, so the batch is retried. So are 408, 429 and the 5xx codes.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The service refused the batch itself (4xx): sending it again would not help.
        const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        onBatchDone(std::move(batch), !ok && !refused);
    });
}

// Without retry the batch is finished with, whether it was delivered or refused. With retry it
// returns to a queue that may have grown meanwhile: 980 waiting plus 50 returned against a limit
// of 1000 drops the 30 oldest, all from the returned batch.
void PosthogClient::onBatchDone(std::deque<Json> batch, bool retry) {
    _inFlight = false;
    if (retry) {
        // Back at the front, in order; the oldest events give way when the queue is full.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) _queue.push_front(std::move(*it));
        while (static_cast<int>(_queue.size()) > _config.maxQueueSize) _queue.pop_front();
        _draining = false;
        _backingOff = true;
        return;
    }
    if (_draining || static_cast<int>(_queue.size()) >= _config.flushAt) sendNext();
}

void PosthogClient::armTimer() {
    _timer = _scheduler.postDelayed(_config.flushInterval, [this] { onTick(); });
}

void PosthogClient::onTick() {
    // Cleared before flush, so that this tick is the retry and later events can trigger sends
    // again.
    _backingOff = false;
    flush();
    armTimer();
}

} // namespace vesk
