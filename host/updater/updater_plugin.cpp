/*
 * Runs the update cycle: a check fetches the feed, picks the newest release and reports it to the
 * listeners; if the user asked, it goes on to offer, download, verify and hand over the package.
 * The steps are coroutines that share two flags, one for a running check and one for a running
 * download, which keep a second request from running beside the first. Code that resumes after a
 * wait tests a weak pointer to a member before using the plugin, which may be gone by then. A
 * package is staged under a temporary name and gets its final one only after its signature
 * verifies.
 */
#include "host/updater/updater_plugin.h"

#include "engine/async.h"
#include "engine/completer.h"
#include "engine/log.h"
#include "host/updater/appcast.h"
#include "host/updater/package_signature.h"
#include "host/updater/updater_prompts.h"
#include "private_files/atomic_file.h"
#include "private_files/private_temp_dir.h"

#include <QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUuid>

#include <cstdio>
#include <stdexcept>

#ifndef VESK_UPDATE_PUBLIC_KEY
#define VESK_UPDATE_PUBLIC_KEY ""
#endif

namespace vesk::host {

namespace {

using Kind = engine::UpdaterReport::Kind;

constexpr engine::LogArea updaterPluginLog{"Updater", engine::LogArea::Form::Bracketed};

bool isHttps(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

engine::UpdateItem reportedItem(const AppcastItem& item) {
    return {item.displayVersion, item.version, item.downloadUrl, item.infoUrl};
}

// Only the plain characters of the package's own name; it decides a path on this machine.
QString packageFileName(const AppcastItem& item) {
    QString safe;
    const QString name = QUrl(item.downloadUrl).fileName();
    // Other characters are dropped, not replaced: "Vesk Voice (2).zip" becomes "VeskVoice2.zip".
    // No path separator can survive this.
    for (const QChar c : name)
        if ((c.unicode() < 128 && c.isLetterOrNumber()) || c == u'.' || c == u'-' || c == u'_') safe += c;
    // A leading dot would make a hidden file or even "..", and a name holding the temp marker
    // would look like a staged file. These, empty names and names over 128 characters all get the
    // same fallback.
    if (safe.isEmpty() || safe.startsWith(u'.') || safe.size() > 128
        || safe.contains(QLatin1String(private_files::kTempMarker)))
        return QStringLiteral("VeskVoice-update");
    return safe;
}

} // namespace

// Test the error first: after a failure the body can hold part of a feed, and the size includes
// the chunk that went over the limit.
struct UpdaterPlugin::Fetched {
    QByteArray body; // only when there was no sink
    qint64 size = 0;
    QString error; // empty on success
};

UpdaterPlugin::UpdaterPlugin(engine::Scheduler& scheduler, std::shared_ptr<UpdaterPrompts> prompts,
                             UpdaterOptions options)
    : _scheduler(scheduler), _prompts(std::move(prompts)), _options(std::move(options)) {
    // Downloads are never cached or sent anywhere but where the feed points.
    _network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Dropping the flag first expires the weak pointers held by queued callbacks and waiting
// coroutines before the members they use are destroyed.
UpdaterPlugin::~UpdaterPlugin() {
    _alive.reset();
    _nextCheck.cancel();
}

QByteArray UpdaterPlugin::configuredPublicKey() {
    const QByteArray fromEnv = qgetenv("VESK_UPDATE_PUBLIC_KEY");
    // A value in the environment replaces the built-in key even when it is malformed; the result
    // is then no key at all, not a return to the built-in one.
    const QByteArray text = fromEnv.isEmpty() ? QByteArray(VESK_UPDATE_PUBLIC_KEY) : fromEnv;
    // Trimming allows for a trailing newline, but a stray character inside the text is an error
    // instead of being skipped. A 32-byte key is 44 base64 characters with padding.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32 ? *decoded : QByteArray();
}

QString UpdaterPlugin::defaultPackageFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/updates");
}

UpdaterOptions UpdaterPlugin::defaultOptions() {
    UpdaterOptions options;
    options.currentVersion = QStringLiteral(VESK_VERSION);
    options.publicKey = configuredPublicKey();
    options.packageFolder = defaultPackageFolder();
    options.openFolder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    options.openWebPage = [](const QUrl& page) { return QDesktopServices::openUrl(page); };
    return options;
}

void UpdaterPlugin::setFeedUrl(const QString& url) {
    if (url.isEmpty()) {
        _feed = QUrl();
        return;
    }
    const QUrl feed(url, QUrl::StrictMode);
    // Thrown before the member is assigned, so a refused address leaves the earlier feed in force.
    if (!isHttps(feed)) throw std::invalid_argument("the update feed must be an https address");
    _feed = feed;
}

void UpdaterPlugin::setScheduledCheckInterval(std::chrono::seconds interval) {
    _interval = interval;
    scheduleNextCheck();
}

// Cancelling first keeps a single timer pending, so a changed interval takes effect at once. Zero
// or a negative interval turns scheduled checks off; otherwise the first one comes a full interval
// from now.
void UpdaterPlugin::scheduleNextCheck() {
    _nextCheck.cancel();
    if (_interval.count() <= 0) return;
    std::weak_ptr<bool> alive = _alive;
    _nextCheck = _scheduler.postDelayed(_interval, [this, alive] {
        if (alive.expired()) return;
        // Armed again before the check starts, so a slow or failing check does not end the series:
        // with 3600 seconds, checks start about an hour apart however long each one takes.
        scheduleNextCheck();
        engine::fireAndForget(check(false), "[Updater] Scheduled check");
    });
}

int UpdaterPlugin::addListener(Listener listener) {
    const int id = _nextListenerId++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void UpdaterPlugin::removeListener(int id) { _listeners.erase(id); }

void UpdaterPlugin::checkForUpdates() { engine::fireAndForget(check(true), "[Updater] Check"); }

void UpdaterPlugin::report(engine::UpdaterReport report) {
    std::weak_ptr<bool> alive = _alive;
    // Posted instead of called directly, so a listener does not run in the middle of a check or
    // download.
    _scheduler.post([this, alive, report = std::move(report)] {
        if (alive.expired()) return;
        const auto listeners = _listeners; // a listener may remove itself
        // Walks the copy but looks each id up in the live map: a listener removed earlier in this
        // round is skipped, and one added during it waits for the next report.
        for (const auto& [id, listener] : listeners)
            if (_listeners.count(id) != 0) listener(report);
    });
}

// Passing null brings the updater's own windows back.
void UpdaterPlugin::setPrompts(std::shared_ptr<UpdaterPrompts> prompts) { _libraryPrompts = std::move(prompts); }

std::shared_ptr<UpdaterPrompts> UpdaterPlugin::prompts() const { return _libraryPrompts ? _libraryPrompts : _prompts; }

// Listeners hear of the failure either way; a window opens only when the user asked, so scheduled
// checks fail quietly.
void UpdaterPlugin::fail(const QString& text, bool asked) {
    updaterPluginLog(text);
    report({Kind::Error, std::nullopt, text});
    if (const auto shown = prompts(); asked && shown) shown->showError(text);
}

QCoro::Task<void> UpdaterPlugin::check(bool asked) {
    // A running check absorbs this one. If the user clicks while a scheduled check is fetching,
    // the request is remembered and that check shows its outcome in windows, as if it had been
    // asked for from the start.
    if (_checking) {
        _askedWhileChecking = _askedWhileChecking || asked;
        co_return;
    }
    _checking = true;
    _askedWhileChecking = false;
    report({Kind::CheckStarted, std::nullopt, std::nullopt});
    std::weak_ptr<bool> alive = _alive;
    if (_feed.isEmpty()) {
        _checking = false;
        fail(QStringLiteral("No update feed is configured."), asked);
        co_return;
    }
    auto fetching = fetch(_feed, kMaxFeedBytes, nullptr, kFeedTimeout, false);
    const Fetched fetched = co_await fetching;
    if (alive.expired()) co_return;
    // Cleared before any window opens, so a check requested while an offer is still on screen runs
    // in full.
    _checking = false;
    asked = asked || _askedWhileChecking;
    if (!fetched.error.isEmpty()) co_return fail(fetched.error, asked);
    const AppcastParse feed = parseAppcast(fetched.body);
    if (!feed.ok()) co_return fail(feed.error, asked);

    const std::optional<AppcastItem> newest = newestUpdate(feed.items, _options.currentVersion);
    if (!newest) {
        report({Kind::NoUpdate, std::nullopt, std::nullopt});
        if (const auto shown = prompts(); asked && shown) shown->showUpToDate(_options.currentVersion);
        co_return;
    }
    const engine::UpdateItem item = reportedItem(*newest);
    // A package verified earlier in this run is handed over again without a new download, unless
    // its file has been removed since. The record is held in memory only, so a restart forgets it.
    if (_kept && _kept->version == newest->version && QFileInfo::exists(_kept->path)) {
        report({Kind::UpdateDownloaded, item, std::nullopt});
        if (!asked) co_return;
        auto handing = handOver(item, _kept->path);
        co_await handing;
        co_return;
    }
    report({Kind::UpdateAvailable, item, std::nullopt});
    // The local pointer keeps these prompts alive during the wait below, even if others are set
    // meanwhile.
    const auto shown = prompts();
    if (!asked || !shown || _downloading) co_return;
    auto offer = shown->offerUpdate(item, _options.currentVersion);
    const UpdaterPrompts::UpdateChoice choice = co_await offer;
    if (alive.expired()) co_return;
    if (choice == UpdaterPrompts::UpdateChoice::Download) {
        auto downloading = download(*newest, item);
        co_await downloading;
    } else if (choice == UpdaterPrompts::UpdateChoice::LearnMore && !item.infoUrl.isEmpty() && _options.openWebPage) {
        _options.openWebPage(QUrl(item.infoUrl));
    }
}

QCoro::Task<void> UpdaterPlugin::download(AppcastItem item, engine::UpdateItem reported) {
    // Two offers can be open at once, since the check flag is already clear by then; the second
    // one accepted stops here.
    if (_downloading) co_return;
    const QUrl source(item.downloadUrl);
    if (!isHttps(source)) co_return fail(QStringLiteral("This update has no package to download."), true);
    // Refused before a byte is fetched: a package that cannot be checked is never kept.
    if (_options.publicKey.size() != 32)
        co_return fail(QStringLiteral("No key to check update packages with is configured."), true);
    if (item.signature.size() != 64)
        co_return fail(QStringLiteral("The update package carries no valid signature."), true);
    const QString folder = _options.packageFolder;
    if (!private_files::ensurePrivateFolder(folder))
        co_return fail(QStringLiteral("The folder for update packages cannot be created."), true);
    const QString name = packageFileName(item);
    // Staged in the destination folder so that the rename below stays on one file system. The name
    // is the final name, the temp marker and 12 random hex digits, which keep separate attempts
    // apart.
    const QString stagedName =
        name + QLatin1String(private_files::kTempMarker) + QUuid::createUuid().toString(QUuid::Id128).left(12);
    private_files::ExclusiveFile staged = private_files::createExclusiveFile(folder, stagedName);
    if (!staged.ok()) co_return fail(QStringLiteral("The update package cannot be saved."), true);

    _downloading = true;
    std::weak_ptr<bool> alive = _alive;
    // The stated size caps the transfer, but never above 1 GiB: a feed stating 5000000 bytes has
    // its download given up once more than that arrives, and one stating 2 GiB still stops at 1
    // GiB.
    const qint64 limit = item.length >= 0 ? std::min(item.length, kMaxPackageBytes) : kMaxPackageBytes;
    std::shared_ptr<QFile> file(std::move(staged.file));
    auto fetching = fetch(source, limit, file.get(), kDownloadIdleTimeout, true);
    const Fetched fetched = co_await fetching;
    const QString stagedPath = folder + QLatin1Char('/') + stagedName;
    // Flushed and closed before the check below, which reads the file again by its path and would
    // miss bytes still in the buffer. The result is kept because a full disk may show only here.
    const bool flushed = file->flush();
    file->close();
    // With the plugin gone, only locals may be used: the staged file is deleted and the members
    // are left alone.
    if (alive.expired()) {
        QFile::remove(stagedPath);
        co_return;
    }
    _downloading = false;
    QString error = fetched.error;
    // Each step from here runs only while there is no error, so the first failure is the one
    // reported.
    if (error.isEmpty() && !flushed) error = QStringLiteral("The update package cannot be saved.");
    // Only a file that is too short can fail here; a longer one went over the limit and was given
    // up during the fetch.
    if (error.isEmpty() && item.length >= 0 && fetched.size != item.length)
        error = QStringLiteral("The downloaded update package does not have the size the feed states.");
    if (error.isEmpty()) error = verifyPackageFile(stagedPath, _options.publicKey, item.signature);
    const QString finalPath = folder + QLatin1Char('/') + name;
    // The package takes its final name only now, after it has verified. On POSIX systems this call
    // replaces an older file of that name in one step, which QFile::rename would refuse to do.
    if (error.isEmpty()
        && std::rename(QFile::encodeName(stagedPath).constData(), QFile::encodeName(finalPath).constData()) != 0)
        error = QStringLiteral("The update package cannot be saved.");
    if (!error.isEmpty()) {
        QFile::remove(stagedPath);
        updaterPluginLog(QStringLiteral("Package refused and deleted: ") + name);
        co_return fail(error, true);
    }
    updaterPluginLog(QStringLiteral("Package verified: ") + name);
    _kept = Kept{item.version, finalPath};
    report({Kind::UpdateDownloaded, reported, std::nullopt});
    auto handing = handOver(reported, finalPath);
    co_await handing;
}

// The path is taken by value because a check passes the one in the kept record, which another
// download may replace while this window is open.
QCoro::Task<void> UpdaterPlugin::handOver(engine::UpdateItem item, QString path) {
    const auto shown = prompts();
    if (!shown) co_return;
    std::weak_ptr<bool> alive = _alive;
    auto offer = shown->offerHandOver(item, path);
    const bool show = co_await offer;
    if (alive.expired() || !show || !_options.openFolder) co_return;
    if (!_options.openFolder(QFileInfo(path).absolutePath()))
        updaterPluginLog(QStringLiteral("The package's folder could not be opened"));
}

// Serves both transfers. Without a sink the body is gathered in memory and the timeout covers the
// whole request; with one, the chunks go to the file and the timeout covers only the silence
// between them. Failures come back as text in the result.
QCoro::Task<UpdaterPlugin::Fetched> UpdaterPlugin::fetch(QUrl url, qint64 maxBytes, QFile* sink,
                                                         std::chrono::milliseconds timeout, bool idleTimeout) {
    if (!isHttps(url)) co_return Fetched{{}, 0, QStringLiteral("Updates are fetched over https only.")};
    const bool feed = sink == nullptr;
    QNetworkRequest request(url);
    request.setSslConfiguration(_options.tls ? *_options.tls : QSslConfiguration::defaultConfiguration());
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("VeskVoice/") + _options.currentVersion);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = _network.get(request);

    struct State {
        Fetched result;
        engine::TaskHandle timer;
    };
    auto state = std::make_shared<State>();
    engine::Completer<bool> done;
    std::weak_ptr<bool> alive = _alive;
    // The reason is stored before the abort, which itself makes the reply finish; the handler
    // below then finds an error already set and does not replace it with a generic one about
    // cancelling.
    const auto giveUp = [reply, state](const QString& error) {
        if (state->result.error.isEmpty()) state->result.error = error;
        reply->abort();
    };
    const auto armTimer = [this, state, giveUp, timeout, feed] {
        state->timer.cancel();
        state->timer = _scheduler.postDelayed(timeout, [giveUp, feed] {
            giveUp(feed ? QStringLiteral("The update feed did not answer in time.")
                        : QStringLiteral("The update package download stalled."));
        });
    };
    armTimer();
    // Redirects are followed automatically, so each new target has to pass the same test as the
    // first address.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [giveUp](const QUrl& target) {
        if (!isHttps(target)) giveUp(QStringLiteral("Updates are fetched over https only."));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, state, sink, maxBytes, giveUp, armTimer, idleTimeout, feed] {
                         const QByteArray chunk = reply->readAll();
                         // Counted before it is stored, so a chunk that crosses the limit reaches
                         // neither memory nor disk. A feed of exactly 1048576 bytes passes; one
                         // byte more is refused.
                         state->result.size += chunk.size();
                         if (state->result.size > maxBytes)
                             return giveUp(feed ? QStringLiteral("The update feed is larger than 1 MiB.")
                                                : QStringLiteral("The update package is larger than the feed states."));
                         if (sink == nullptr) state->result.body += chunk;
                         else if (sink->write(chunk) != chunk.size())
                             return giveUp(QStringLiteral("The update package cannot be saved."));
                         // A feed does not restart the timer, so one that trickles in steadily
                         // still has to be complete within its single period.
                         if (idleTimeout) armTimer();
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, done, alive, feed] {
        state->timer.cancel();
        // Deleted later because the reply is still emitting this signal.
        reply->deleteLater();
        if (state->result.error.isEmpty()) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString what =
                feed ? QStringLiteral("The update feed") : QStringLiteral("The update package download");
            // The status comes first because a 404 also sets a reply error, with a less exact
            // text. Anything but 200 is refused, even 204 or 206; 0 means no HTTP status came, so
            // the reply's own error is used.
            if (status != 0 && status != 200)
                state->result.error = QStringLiteral("%1 answered with HTTP status %2.").arg(what).arg(status);
            else if (reply->error() != QNetworkReply::NoError)
                state->result.error = QStringLiteral("%1 failed: %2").arg(what, reply->errorString());
        }
        if (!alive.expired()) done.complete(true);
    });
    auto finished = done.future();
    co_await finished;
    co_return state->result;
}

} // namespace vesk::host
