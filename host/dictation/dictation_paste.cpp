/*
 * Delivers a text to another application through the clipboard and a paste keystroke, and reports
 * how that ended. A delivery first checks the permission, then either brings its target to the
 * front or waits briefly for whatever is frontmost; both ways meet in pasteAndConfirm. There the
 * text goes onto the clipboard as a PasteReceipt before the keystroke is posted, and the first of
 * a read, a failed keystroke or a timeout decides the outcome. Activations share one generation
 * counter, by which a newer activation silences the pending callbacks of an older one.
 */
#include "host/dictation/dictation_paste.h"

#include "host/dictation/dictation_log.h"
#include "platform/paste_keystroke.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace vesk::host {

using platform::RunningApplication;

namespace {

constexpr const engine::LogArea& dictationPasteLog = overlayLog;

QString nameOf(const RunningApplication& app) { return app.name.isEmpty() ? QStringLiteral("?") : app.name; }

constexpr int kIconSize = 64;

} // namespace

PasteReceipt::PasteReceipt(platform::Pasteboard& pasteboard, QString text)
    : _pasteboard(pasteboard), _text(std::move(text)) {}

// The offer is shared and may outlive this receipt, so the callback is taken off it here.
PasteReceipt::~PasteReceipt() {
    if (_offer) _offer->setOnRead(nullptr);
}

bool PasteReceipt::isRead() const { return _offer && _offer->isRead(); }

// Without an offer the callback is dropped, so place() has to succeed before this is called.
void PasteReceipt::setOnRead(std::function<void()> onRead) {
    if (_offer) _offer->setOnRead(std::move(onRead));
}

bool PasteReceipt::place() {
    _offer = _pasteboard.offerText(_text);
    return _offer != nullptr;
}

void PasteReceipt::settle() {
    if (_offer) (void)_pasteboard.settle(*_offer);
}

bool PasteTarget::isMissing(const std::optional<RunningApplication>& app, platform::Workspace& workspace) {
    if (!app || app->isCurrentProcess()) return false;
    // Window bounds come in pixels; the limits are points.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // At a ratio of 2 a window of 100 by 50 pixels counts as 50 by 25 points and passes; one 80
    // pixels wide is exactly 40 points and does not. Without a screen, pixels are taken as points.
    const qreal scale = screen ? std::max<qreal>(1.0, screen->devicePixelRatio()) : 1.0;
    const auto shows = [&](const platform::ScreenWindow& window) {
        // With a known process id any window of that process will do, not just the one the
        // application was found in; without one, only that very window counts.
        const bool its = app->processId > 0 ? window.processId == app->processId : window.window == app->window;
        return its && window.bounds.width() / scale > 40 && window.bounds.height() / scale > 20;
    };
    // The window it was found in answers nearly always, for a few requests to the display
    // server where the whole list costs them for every window.
    if (const auto own = app->window ? workspace.onScreenWindow(app->window) : std::nullopt; own && shows(*own))
        return false;
    // A list that cannot be read says nothing is missing: better a paste that lands
    // nowhere, settled on the clipboard and shown, than no paste under such a desktop.
    const auto windows = workspace.onScreenWindows();
    if (!windows) return false;
    // A list that was read but is empty means missing, since none_of is true when there is nothing
    // to test.
    return std::none_of(windows->begin(), windows->end(), shows);
}

DictationPaste::DictationPaste(engine::Scheduler& scheduler, platform::Permissions& permissions,
                               platform::Workspace& workspace, platform::Pasteboard& pasteboard,
                               platform::PasteKeystroke& keystroke, QObject* parent)
    : QObject(parent), _scheduler(scheduler), _permissions(permissions), _workspace(workspace), _pasteboard(pasteboard),
      _keystroke(keystroke) {}

DictationPaste::~DictationPaste() { cancelActivationObserver(); }

std::optional<RunningApplication> DictationPaste::frontmostApplication() { return _workspace.frontmostApplication(); }

QIcon DictationPaste::icon(const std::optional<RunningApplication>& app) {
    if (!app) return {};
    const QImage image = _workspace.icon(*app, kIconSize);
    if (image.isNull()) return {};
    // The picture is fetched at each call and compared by content; an equal one gets the QIcon
    // already made, a different one replaces it.
    if (image != _iconImage) {
        _iconImage = image;
        _icon = QIcon(QPixmap::fromImage(image));
    }
    return _icon;
}

void DictationPaste::deliverResult(const QString& text, std::optional<RunningApplication> target, Done done) {
    if (!_permissions.isAccessibilityTrusted(false)) {
        dictationPasteLog(QStringLiteral("⚠️ Accessibility permission not granted — cannot auto-paste."));
        _pasteboard.writeText(text);
        done(PasteOutcome::AutoPasteOff, target ? target : frontmostApplication());
        return;
    }
    QPointer<DictationPaste> self(this);
    // A target that has ended is treated like no target: the text goes to the application in front
    // after the delay.
    if (target && !_workspace.isTerminated(*target)) {
        activate(*target, [self, text, target, done] {
            if (self) self->pasteAndConfirm(text, target, done);
        });
        return;
    }
    (void)_scheduler.postDelayed(frontmostPasteDelay, [self, text, done] {
        // The frontmost application is asked for when the delay is over, not when it starts, so a
        // change of focus in between is followed.
        if (self) self->pasteAndConfirm(text, self->frontmostApplication(), done);
    });
}

void DictationPaste::activate(const RunningApplication& app, std::function<void()> completion) {
    cancelActivationObserver();
    // From 0, a first activation takes 1 and its finish moves the counter to 2, so its other
    // callbacks, still holding 1, return at once. If a second activation starts before that
    // finish, it takes 2 and the first one's completion never runs.
    const qint64 generation = ++_pasteGeneration;
    QPointer<DictationPaste> self(this);
    // The first of the three wins; an activation started later makes all of them stale.
    auto finish = [self, generation, app, completion = std::move(completion)](const QString& reason) {
        if (!self || self->_pasteGeneration != generation) return;
        // Raised before completion() runs, so an activation started from within it gets a number
        // of its own.
        ++self->_pasteGeneration;
        self->cancelActivationObserver();
        dictationPasteLog(reason + QStringLiteral(": ") + nameOf(app));
        completion();
    };
    const auto finishAfter = [this, finish](std::chrono::milliseconds delay, QString reason) {
        (void)_scheduler.postDelayed(delay, [finish, reason = std::move(reason)] { finish(reason); });
    };
    const auto front = _workspace.frontmostApplication();
    if (front && platform::isSameApplication(*front, app)) {
        finishAfter(activatedSettleDelay, QStringLiteral("✅ Target app already active"));
        return;
    }
    // Connected before the request below, so an activation reported while the request is being
    // made is not missed.
    _activationObserver =
        connect(&_workspace, &platform::Workspace::applicationActivated, this,
                [app, finishAfter](const RunningApplication& activated) {
                    if (platform::isSameApplication(activated, app))
                        finishAfter(activatedSettleDelay, QStringLiteral("✅ Target app active (notification)"));
                });
    // The window manager may find it already in front by the time it is asked.
    if (_workspace.activate(app) == platform::ActivationRequest::AlreadyActive)
        finishAfter(activatedSettleDelay, QStringLiteral("✅ Target app already active"));
    dictationPasteLog(QStringLiteral("🔄 Re-activating: ") + nameOf(app));
    // Queued whatever happened above and not cancelled: after a finish at 50 ms it still fires at
    // 1000 ms, finds the counter moved on and does nothing.
    finishAfter(activationTimeout, QStringLiteral("⏱ Activation timeout — pasting anyway"));
}

void DictationPaste::cancelActivationObserver() {
    if (_activationObserver) disconnect(_activationObserver);
    _activationObserver = {};
}

void DictationPaste::pasteAndConfirm(const QString& text, std::optional<RunningApplication> app, Done done) {
    // Checked again because the permission may have changed during the activation, and because
    // this method can also be called directly.
    if (!_permissions.isAccessibilityTrusted(false)) {
        _pasteboard.writeText(text);
        done(PasteOutcome::AutoPasteOff, std::move(app));
        return;
    }
    if (PasteTarget::isMissing(app, _workspace)) {
        dictationPasteLog(QStringLiteral("Nothing to paste into — showing the transcript."));
        _pasteboard.writeText(text);
        done(PasteOutcome::NoTarget, std::move(app));
        return;
    }
    auto receipt = std::make_shared<PasteReceipt>(_pasteboard, text);
    // place() is not tried for this program itself. An offer that could not be placed ends up here
    // too, and then Pasted says no more than that the keystroke was posted.
    if ((app && app->isCurrentProcess()) || !receipt->place()) {
        // Into this program itself nothing could report a read: pasted without a receipt.
        _pasteboard.writeText(text);
        const bool posted = pasteFromClipboard();
        done(posted ? PasteOutcome::Pasted : PasteOutcome::NotRead, std::move(app));
        return;
    }
    // Replacing the member releases the previous receipt. If that paste is still waiting, its
    // timeout finds the receipt gone and reports NotRead.
    _pasteReceipt = receipt;
    // Shared by the copies of `finish` held by the read callback and the timeout, so that `done`
    // runs once.
    auto finished = std::make_shared<bool>(false);
    // Weak because the receipt's offer stores the callback: a strong pointer in it would make the
    // receipt keep itself alive.
    const std::weak_ptr<PasteReceipt> weakReceipt = receipt;
    auto finish = [weakReceipt, finished, app, done](bool read) {
        if (*finished) return;
        *finished = true;
        if (const auto r = weakReceipt.lock()) {
            r->setOnRead(nullptr);
            // After a read the offer stays in place, held by `_pasteReceipt`; an unread one gives
            // way to plain text.
            if (!read) r->settle();
        }
        done(read ? PasteOutcome::Read : PasteOutcome::NotRead, app);
    };
    // Set before the keystroke, so that even an immediate read is reported.
    receipt->setOnRead([finish] { finish(true); });
    if (!pasteFromClipboard()) {
        // Nothing will paste it: the text stays on the clipboard and is shown.
        finish(false);
        return;
    }
    QPointer<DictationPaste> self(this);
    (void)_scheduler.postDelayed(pasteReadTimeout, [self, weakReceipt, finish] {
        const auto r = weakReceipt.lock();
        // Asks the receipt itself, so a read whose callback has not run yet still counts.
        finish(self && r && r->isRead());
    });
}

void DictationPaste::copyToClipboard(const QString& text) { _pasteboard.writeText(text); }

// True means the keystroke was posted, not that anything took the text; the receipt is what tells
// that.
bool DictationPaste::pasteFromClipboard() {
    // The keystroke reads what is in front to choose its shortcut; the line names that.
    const platform::PasteKeystrokeResult result = _keystroke.post();
    dictationPasteLog(QStringLiteral("📋 Pasting into: ")
                      + (result.frontName.isEmpty() ? QStringLiteral("unknown") : result.frontName));
    if (!result.posted) {
        dictationPasteLog(QStringLiteral("❌ Could not post the paste keystroke: ") + result.error);
        return false;
    }
    switch (result.shortcut) {
    case platform::PasteShortcut::CtrlV: dictationPasteLog(QStringLiteral("✅ Ctrl+V sent")); break;
    case platform::PasteShortcut::CtrlShiftV: dictationPasteLog(QStringLiteral("✅ Ctrl+Shift+V sent")); break;
    case platform::PasteShortcut::ShiftInsert: dictationPasteLog(QStringLiteral("✅ Shift+Insert sent")); break;
    }
    return true;
}

} // namespace vesk::host
