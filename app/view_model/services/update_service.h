#pragma once

#include "engine/change_notifier.h"
#include "engine/plugins/updater.h"
#include "engine/scheduler.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vesk {

namespace engine {
class BinaryMessenger;
}

enum class UpdateStatus { idle, checking, available, upToDate, downloaded, installerError };
// "UpdateStatus.<name>"
[[nodiscard]] QString toString(UpdateStatus status);

// Keeps the application up to date through the host's updater: checks every four hours and on
// demand, turns the updater's reports into a status the settings show, and tells the host's menu
// about available and downloaded updates over update_status.
class UpdateService final : public engine::ChangeNotifier {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kScheduledCheckInterval{14400};
    // A check without any report gives up after this long and restores the earlier status.
    static constexpr std::chrono::seconds kCheckTimeout{20};

    UpdateService();
    ~UpdateService() override;

    // The process's one service.
    [[nodiscard]] static UpdateService& instance();
    // The build's feed address, replaced by $VESK_UPDATE_FEED_URL when set.
    [[nodiscard]] static QString configuredFeedUrl();

    // Sets the updater's feed, then its schedule, then listens to it; what the updater throws
    // reaches the caller. Status messages go over `messenger` (none without one). Without a feed
    // the host's menu hears that there are no updates to check for.
    void initialize(std::shared_ptr<engine::Updater> updater, engine::BinaryMessenger* messenger,
                    const QString& feedUrl = configuredFeedUrl());
    // Remembers the status, shows checking and asks the updater for a check it reports itself;
    // nothing in a build without a feed.
    void checkNow();
    // False once initialized without a feed: this build cannot check for updates.
    [[nodiscard]] bool hasFeed() const { return _hasFeed; }
    void onUpdaterError(const std::optional<QString>& error);
    void dispose();

    [[nodiscard]] UpdateStatus status() const { return _status; }
    [[nodiscard]] UpdateStatus previousStatus() const { return _previousStatus; }
    [[nodiscard]] const std::optional<engine::UpdateItem>& currentItem() const { return _currentItem; }
    // The package's address, else the release page's, else none.
    [[nodiscard]] std::optional<QString> downloadURL() const;

private:
    void handle(const engine::UpdaterReport& report);
    void setStatus(UpdateStatus status);
    void startCheckTimer();
    void cancelCheckTimer();
    void sendToHost(const char* method) const;

    std::shared_ptr<engine::Updater> _updater;
    QPointer<engine::BinaryMessenger> _messenger;
    int _listenerId = -1;
    bool _hasFeed = true;
    UpdateStatus _status = UpdateStatus::idle;
    UpdateStatus _previousStatus = UpdateStatus::idle;
    std::optional<engine::UpdateItem> _currentItem;
    engine::TaskHandle _checkTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vesk
