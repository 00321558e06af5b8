/*
 * Turns the reports of the host's updater into one status for the settings and into messages for
 * the host's menu. initialize() connects an updater and registers handle(), which maps each report
 * to a status, the current item and, for some kinds, a message. checkNow() shows the checking
 * status before the updater answers, and a timer restores the earlier status if no report comes.
 * Callbacks hold a weak reference to `_alive`, so those that arrive after dispose() or destruction
 * do nothing.
 */
#include "app/view_model/services/update_service.h"

#include "contract/channels.h"
#include "engine/async.h"
#include "engine/binary_messenger.h"
#include "engine/log.h"
#include "engine/method_channel.h"

#include <QCoroTask>

#ifndef VESK_UPDATE_FEED_URL
#define VESK_UPDATE_FEED_URL ""
#endif

namespace vesk {

namespace {

using Kind = engine::UpdaterReport::Kind;
namespace channel = contract::update_status;

constexpr engine::LogArea updateServiceLog{"UpdateService", engine::LogArea::Form::Bracketed};

// The method name and version are taken by value because they must live in the coroutine frame:
// the caller does not wait for the reply. Errors from the host are only logged, so a failed
// message leaves the status untouched.
QCoro::Task<void> send(engine::BinaryMessenger* messenger, std::string method, QString version) {
    const engine::MethodChannel updateStatus(*messenger, QString::fromLatin1(channel::kChannel));
    const engine::EncodableMap arguments{{engine::EncodableValue("version"), engine::EncodableValue(version)}};
    auto call = updateStatus.invoke(std::move(method), engine::EncodableValue(arguments));
    const engine::MethodResult result = co_await call;
    if (result.isError())
        updateServiceLog(
            QStringLiteral("Native channel error: %1: %2")
                .arg(QString::fromStdString(result.errorCode), QString::fromStdString(result.errorMessage)));
    else if (result.isNotImplemented()) updateServiceLog(QStringLiteral("Native channel error: not implemented"));
}

} // namespace

QString toString(UpdateStatus status) {
    switch (status) {
    case UpdateStatus::idle: return QStringLiteral("UpdateStatus.idle");
    case UpdateStatus::checking: return QStringLiteral("UpdateStatus.checking");
    case UpdateStatus::available: return QStringLiteral("UpdateStatus.available");
    case UpdateStatus::upToDate: return QStringLiteral("UpdateStatus.upToDate");
    case UpdateStatus::downloaded: return QStringLiteral("UpdateStatus.downloaded");
    case UpdateStatus::installerError: return QStringLiteral("UpdateStatus.installerError");
    }
    // Reached only for a value outside the enumeration, which gives a null string.
    return {};
}

UpdateService::UpdateService() = default;

UpdateService::~UpdateService() {
    // The timer's callback holds a plain `this`, so it is cancelled before the members go.
    _checkTimer.cancel();
    if (_updater && _listenerId >= 0) _updater->removeListener(_listenerId);
}

UpdateService& UpdateService::instance() {
    static auto* service = new UpdateService; // lives for the process, like the updater it listens to
    return *service;
}

QString UpdateService::configuredFeedUrl() {
    const QString fromEnv = qEnvironmentVariable("VESK_UPDATE_FEED_URL");
    return fromEnv.isEmpty() ? QStringLiteral(VESK_UPDATE_FEED_URL) : fromEnv;
}

void UpdateService::initialize(std::shared_ptr<engine::Updater> updater, engine::BinaryMessenger* messenger,
                               const QString& feedUrl) {
    // Without an updater nothing changes, so hasFeed() keeps its value and no message is sent.
    if (!updater) return;
    updater->setFeedUrl(feedUrl);
    updater->setScheduledCheckInterval(kScheduledCheckInterval);
    // A repeated initialize() first leaves the earlier updater; otherwise its reports would still
    // arrive here beside those of the new one.
    if (_updater && _listenerId >= 0) _updater->removeListener(_listenerId);
    _updater = std::move(updater);
    _messenger = messenger;
    // The flag is held weakly: a report delivered after dispose() or destruction finds it expired
    // and never touches `this`.
    std::weak_ptr<bool> alive = _alive;
    _listenerId = _updater->addListener([this, alive](const engine::UpdaterReport& report) {
        if (!alive.expired()) handle(report);
    });
    // `_hasFeed` starts as true, so a first initialize() with an empty feed notifies the
    // listeners, while one with a feed changes nothing for them.
    const bool hadFeed = _hasFeed;
    _hasFeed = !feedUrl.isEmpty();
    if (!_hasFeed) sendToHost(channel::kUpdatesUnavailable);
    if (hadFeed != _hasFeed) notifyListeners();
}

void UpdateService::checkNow() {
    if (!_hasFeed) return;
    // Kept for the timeout: with upToDate before the call and no report within 20 seconds, the
    // status goes from checking back to upToDate.
    _previousStatus = _status;
    setStatus(UpdateStatus::checking);
    // The timer is armed before the updater is asked, so a report that comes during the call can
    // already cancel it.
    startCheckTimer();
    if (_updater) _updater->checkForUpdates();
}

std::optional<QString> UpdateService::downloadURL() const {
    if (!_currentItem) return std::nullopt;
    if (!_currentItem->downloadUrl.isEmpty()) return _currentItem->downloadUrl;
    if (!_currentItem->infoUrl.isEmpty()) return _currentItem->infoUrl;
    return std::nullopt;
}

void UpdateService::onUpdaterError(const std::optional<QString>& error) {
    cancelCheckTimer();
    updateServiceLog(QStringLiteral("Updater error: ") + error.value_or(QString()));
    // Read before the status changes. An error after an update was found becomes installerError
    // and keeps the item, so downloadURL() can still offer it; an error while checking goes back
    // to idle.
    const bool hadUpdate = _status == UpdateStatus::available || _status == UpdateStatus::downloaded
                           || _status == UpdateStatus::installerError;
    setStatus(hadUpdate ? UpdateStatus::installerError : UpdateStatus::idle);
}

void UpdateService::dispose() {
    cancelCheckTimer();
    if (_updater && _listenerId >= 0) _updater->removeListener(_listenerId);
    // With -1 a second dispose() or the destructor does not remove the listener again.
    _listenerId = -1;
    _alive = std::make_shared<bool>(true); // reports already posted find the old flag gone
}

void UpdateService::handle(const engine::UpdaterReport& report) {
    switch (report.kind) {
    case Kind::Error: onUpdaterError(report.errorText); break;
    case Kind::CheckStarted:
        startCheckTimer();
        setStatus(UpdateStatus::checking);
        break;
    case Kind::UpdateAvailable:
        cancelCheckTimer();
        // The item is stored before the status is set, because listeners may read it when notified
        // and sendToHost() takes the version from it.
        _currentItem = report.item;
        setStatus(UpdateStatus::available);
        sendToHost(channel::kUpdateAvailable);
        break;
    case Kind::NoUpdate:
        cancelCheckTimer();
        // Dropping the item first makes the up-to-date message carry an empty version.
        _currentItem.reset();
        setStatus(UpdateStatus::upToDate);
        sendToHost(channel::kUpToDate);
        break;
    case Kind::UpdateDownloaded:
        cancelCheckTimer();
        // The item from the earlier availability report wins; the one in this report only fills a
        // gap.
        if (!_currentItem) _currentItem = report.item;
        setStatus(UpdateStatus::downloaded);
        sendToHost(channel::kUpdateDownloaded);
        break;
    case Kind::WillQuitToInstall: break;
    }
}

void UpdateService::setStatus(UpdateStatus status) {
    // Listeners hear only real changes, so the CheckStarted report that follows checkNow() does
    // not notify them a second time.
    if (_status == status) return;
    _status = status;
    notifyListeners();
}

void UpdateService::startCheckTimer() {
    // Each start replaces the running timer, so the 20 seconds count from the latest one.
    _checkTimer.cancel();
    std::weak_ptr<bool> alive = _alive;
    _checkTimer = engine::Scheduler::instance().postDelayed(kCheckTimeout, [this, alive] {
        // A report may have moved the status on already; only a check still shown as running is
        // taken back.
        if (alive.expired() || _status != UpdateStatus::checking) return;
        setStatus(_previousStatus);
    });
}

void UpdateService::cancelCheckTimer() { _checkTimer.cancel(); }

void UpdateService::sendToHost(const char* method) const {
    // The QPointer becomes null when the messenger is destroyed, so later status changes are
    // simply not sent.
    if (!_messenger) return;
    const QString version = _currentItem ? _currentItem->shownVersion() : QString();
    engine::fireAndForget(send(_messenger, method, version), "[UpdateService] Sending " + std::string(method));
}

} // namespace vesk
