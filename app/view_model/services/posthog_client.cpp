#include "app/view_model/services/posthog_client.h"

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

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString setting(const char* name, const char* built) {
    const QByteArray env = qgetenv(name);
    return env.isNull() ? QString::fromUtf8(built) : QString::fromUtf8(env);
}

std::string str(const QString& s) { return s.toStdString(); }

} // namespace

PosthogClientConfig PosthogClientConfig::fromBuild() {
    PosthogClientConfig config;
    config.host = setting("VESK_ANALYTICS_HOST", VESK_ANALYTICS_HOST);
    config.apiKey = setting("VESK_ANALYTICS_KEY", VESK_ANALYTICS_KEY);
    return config;
}

PosthogClient::PosthogClient(PosthogClientConfig config, engine::Scheduler& scheduler)
    : _config(std::move(config)), _scheduler(scheduler), _anonymousId(newId()), _distinctId(_anonymousId) {
    _config.apiKey = _config.apiKey.trimmed();
    _config.host = _config.host.trimmed();
    while (_config.host.endsWith('/')) _config.host.chop(1);
    _enabled = !_config.host.isEmpty() && !_config.apiKey.isEmpty();
    if (_enabled) {
        _network = new QNetworkAccessManager;
        armTimer();
    }
}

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
    if (!properties.is_object()) properties = Json::object();
    properties["$screen_name"] = str(name);
    _screen = name;
    enqueue(QStringLiteral("$screen"), std::move(properties));
}

void PosthogClient::identify(const QString& distinctId, Json set, Json setOnce) {
    if (distinctId.isEmpty()) return;
    Json properties = Json::object();
    if (!_identified || distinctId != _distinctId) properties["$anon_distinct_id"] = str(_anonymousId);
    properties["$set"] = set.is_object() ? std::move(set) : Json::object();
    properties["$set_once"] = setOnce.is_object() ? std::move(setOnce) : Json::object();
    _distinctId = distinctId;
    _identified = true;
    enqueue(QStringLiteral("$identify"), std::move(properties));
}

void PosthogClient::reset() {
    _anonymousId = newId();
    _distinctId = _anonymousId;
    _identified = false;
    _screen.clear();
}

void PosthogClient::enqueue(const QString& event, Json properties) {
    if (!_enabled) return;
    if (!properties.is_object()) properties = Json::object();
    properties["distinct_id"] = str(_distinctId);
    if (!_screen.isEmpty() && !properties.contains("$screen_name")) properties["$screen_name"] = str(_screen);
    // Person profiles are made for identified users only.
    if (!_identified) properties["$process_person_profile"] = false;
    properties["$lib"] = "veskvoice-desktop";
    Json e = Json::object();
    e["event"] = str(event);
    e["properties"] = std::move(properties);
    e["timestamp"] = str(isoNow());
    e["uuid"] = str(newId());
    _queue.push_back(std::move(e));
    while (static_cast<int>(_queue.size()) > _config.maxQueueSize) _queue.pop_front();
    if (!_backingOff && static_cast<int>(_queue.size()) >= _config.flushAt) flush();
}

void PosthogClient::flush() {
    if (!_enabled || _queue.empty()) return;
    _draining = true;
    if (!_inFlight) sendNext();
}

void PosthogClient::sendNext() {
    if (_queue.empty()) {
        _draining = false;
        return;
    }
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

    QNetworkRequest request(QUrl(_config.host + QStringLiteral("/batch/")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(30'000);
    _inFlight = true;
    QNetworkReply* reply = _network->post(request, QByteArray::fromStdString(body.dump()));
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, batch = std::move(batch)]() mutable {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The service refused the batch itself (4xx): sending it again would not help.
        const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        onBatchDone(std::move(batch), !ok && !refused);
    });
}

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
    _backingOff = false;
    flush();
    armTimer();
}

} // namespace vesk
