#pragma once

#include "engine/plugins/updater.h"
#include "engine/scheduler.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QFile;
namespace QCoro {
template <typename T>
class Task;
}

namespace vesk::host {

struct AppcastItem;

struct UpdaterOptions {
    QString currentVersion;
    QByteArray publicKey;  // Ed25519, 32 raw bytes; without one no package is accepted
    QString packageFolder; // where verified packages are kept
    // Whom the feed and downloads trust; none: the system's, taken at the first fetch, since
    // setting TLS up touches megabytes of OpenSSL that a program not yet fetching has no use for.
    std::optional<QSslConfiguration> tls;
    std::function<bool(const QString& folder)> openFolder;
    std::function<bool(const QUrl& page)> openWebPage;
};

// The appcast updater: fetches the feed over HTTPS, reports the newest release, and for a check
// the user asked for offers to download it. A package is kept only when its Ed25519 signature
// verifies under the build's key; it is never run, only handed to the user in its folder.
class UpdaterPlugin final : public engine::Updater {
public:
    static constexpr std::chrono::seconds kFeedTimeout{60};
    // A download that receives nothing for this long is given up.
    static constexpr std::chrono::seconds kDownloadIdleTimeout{60};
    static constexpr qint64 kMaxPackageBytes = qint64(1) << 30;

    // `prompts`: the updater's own windows, shown until the library gives it others.
    UpdaterPlugin(engine::Scheduler& scheduler, std::shared_ptr<engine::UpdaterPrompts> prompts,
                  UpdaterOptions options);
    ~UpdaterPlugin() override;

    // The build's key, base64, replaced by $VESK_UPDATE_PUBLIC_KEY when set; empty when neither
    // decodes to 32 bytes.
    [[nodiscard]] static QByteArray configuredPublicKey();
    [[nodiscard]] static QString defaultPackageFolder();
    [[nodiscard]] static UpdaterOptions defaultOptions();

    void setFeedUrl(const QString& url) override;
    void setScheduledCheckInterval(std::chrono::seconds interval) override;
    int addListener(Listener listener) override;
    void removeListener(int id) override;
    void checkForUpdates() override;
    void setPrompts(std::shared_ptr<engine::UpdaterPrompts> prompts) override;

    [[nodiscard]] bool isChecking() const { return _checking; }
    [[nodiscard]] bool isDownloading() const { return _downloading; }

private:
    struct Fetched;
    QCoro::Task<void> check(bool asked);
    QCoro::Task<void> download(AppcastItem item, engine::UpdateItem reported);
    QCoro::Task<Fetched> fetch(QUrl url, qint64 maxBytes, QFile* sink, std::chrono::milliseconds timeout,
                               bool idleTimeout);
    QCoro::Task<void> handOver(engine::UpdateItem item, QString path);
    void report(engine::UpdaterReport report);
    void fail(const QString& text, bool asked);
    void scheduleNextCheck();
    [[nodiscard]] std::shared_ptr<engine::UpdaterPrompts> prompts() const;

    engine::Scheduler& _scheduler;
    std::shared_ptr<engine::UpdaterPrompts> _prompts;
    std::shared_ptr<engine::UpdaterPrompts> _libraryPrompts;
    UpdaterOptions _options;
    QNetworkAccessManager _network;
    QUrl _feed;
    std::chrono::seconds _interval{0};
    engine::TaskHandle _nextCheck;
    std::map<int, Listener> _listeners;
    int _nextListenerId = 0;
    bool _checking = false;
    bool _askedWhileChecking = false;
    bool _downloading = false;
    struct Kept {
        QString version;
        QString path;
    };
    std::optional<Kept> _kept;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vesk::host
