#pragma once

#include "engine/completer.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::engine {

// One release of the update feed.
struct UpdateItem {
    QString displayVersion; // the version as people read it; may be empty
    QString version;        // the build's version
    QString downloadUrl;    // the package; empty when the release has none
    QString infoUrl;        // the release's web page; may be empty
    // The version as the user is told it: the display version, else the build's.
    [[nodiscard]] QString shownVersion() const { return displayVersion.isEmpty() ? version : displayVersion; }
    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

// What the updater tells its listeners, one report per event.
struct UpdaterReport {
    enum class Kind {
        Error,           // `errorText` when the updater gave one
        CheckStarted,    // a scheduled or an asked-for check began
        UpdateAvailable, // `item` when the feed named one
        NoUpdate,
        UpdateDownloaded, // `item` when the updater had one
        WillQuitToInstall,
    };
    Kind kind = Kind::Error;
    std::optional<UpdateItem> item;
    std::optional<QString> errorText;
};

// The updater's windows, shown only for checks the user asked for.
class UpdaterPrompts {
public:
    enum class UpdateChoice { Download, LearnMore, Later };
    virtual ~UpdaterPrompts() = default;

    virtual void showUpToDate(const QString& currentVersion) = 0;
    virtual void showError(const QString& text) = 0;
    virtual Future<UpdateChoice> offerUpdate(const UpdateItem& item, const QString& currentVersion) = 0;
    // The package is verified and kept; true opens its folder, since the application never
    // installs or runs what it downloaded.
    virtual Future<bool> offerHandOver(const UpdateItem& item, const QString& packagePath) = 0;
};

// Finds, downloads and hands over new versions of the application from an appcast feed, with
// its own dialogs for checks the user asked for; the host implements it.
class Updater {
public:
    using Listener = std::function<void(const UpdaterReport& report)>;
    virtual ~Updater() = default;

    // Throws std::invalid_argument for an address the updater will not fetch from; the empty
    // address means no feed (checks then report an error).
    virtual void setFeedUrl(const QString& url) = 0;
    // Background checks run this often from now on; zero or less stops them.
    virtual void setScheduledCheckInterval(std::chrono::seconds interval) = 0;
    // Reports reach every listener in order, on the event loop, never inside the updater's own
    // call. The id removes the listener again.
    virtual int addListener(Listener listener) = 0;
    virtual void removeListener(int id) = 0;
    // A check whose outcome the updater's own window shows; returns once the check is under way.
    virtual void checkForUpdates() = 0;
    // Windows in the application's own looks instead of the updater's; none brings its own back.
    // An updater without windows has nothing to replace.
    virtual void setPrompts(std::shared_ptr<UpdaterPrompts> prompts) { (void)prompts; }
};

} // namespace vesk::engine
