/*
 * Drives the dictation pill from the press of the hotkey to the pasted text. showRecording checks,
 * starts the recorder and remembers the application in front; showProcessing stops it and sends
 * the file's path to the library; handleTranscriptionResult delivers the text, and finishPaste
 * chooses what the pill then shows. The recorder is worked at once, while changes to the shared
 * _hudModel are mostly queued through post, so they apply in the order asked and after the caller
 * has moved on. Notices, pointer and intro are helpers on that same model that call back into the
 * controller. Messages to the library go nowhere until initialize has made the channel.
 */
#include "host/dictation/dictation_overlay_controller.h"

#include "contract/channels.h"
#include "engine/encodable_value.h"
#include "host/dictation/dictation_log.h"
#include "host/dictation/dictation_overlay_channel.h"
#include "host/dictation/dictation_recording.h"
#include "host/dictation/error_sound.h"
#include "host/pill/pill_marks.h"
#include "platform/permissions.h"

#include <nlohmann/json.hpp>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace vesk::host {

using namespace std::chrono_literals;
using engine::EncodableMap;
using engine::EncodableValue;
namespace overlay = contract::dictation_overlay;

namespace {

constexpr const char* kDashboardLink = "veskvoice://dashboard";

constexpr const engine::LogArea& dictationOverlayControllerLog = overlayLog;

// Clamps in 64 bits before narrowing: 4294967296 becomes 100, where a plain cast to int first
// would give 0. Negative values become 0.
int clampPercent(qint64 percent) { return int(std::clamp<qint64>(percent, 0, 100)); }

// The title is read as UTF-8 because some callers put a dash outside Latin-1 in it; the symbol
// names are plain ASCII.
Notice warning(const char* title, const char* symbol, std::chrono::milliseconds duration) {
    Notice notice;
    notice.kind = NoticeKind::Warning;
    notice.title = QString::fromUtf8(title);
    notice.symbol = QString::fromLatin1(symbol);
    notice.duration = duration;
    notice.playSound = true;
    return notice;
}

} // namespace

DictationOverlayServices::DictationOverlayServices() = default;
DictationOverlayServices::~DictationOverlayServices() = default;
DictationOverlayServices::DictationOverlayServices(DictationOverlayServices&&) noexcept = default;
DictationOverlayServices& DictationOverlayServices::operator=(DictationOverlayServices&&) noexcept = default;

// The permissions, the recording and the paste are used without a null check, so the services must
// bring them. The rest may be missing: the shared scheduler, the window icon and a default error
// sound stand in, no panel factory means no panel, and no cached user reads as signed out.
DictationOverlayController::DictationOverlayController(DictationOverlayServices services, QObject* parent)
    : QObject(parent), _scheduler(services.scheduler ? *services.scheduler : engine::Scheduler::instance()),
      _permissions(*services.permissions), _recording(std::move(services.recording)), _paste(std::move(services.paste)),
      _errorSound(std::move(services.errorSound)), _createPanel(std::move(services.createPanel)),
      _hostIcon(services.hostIcon.isNull() ? QGuiApplication::windowIcon() : services.hostIcon),
      _cachedUser(std::move(services.cachedUser)),
      _notices(_scheduler, _hudModel, *this,
               {.playSound = [this] { playErrorSound(); },
                .ended = [this] { endNotice(); },
                .closed = [this] { showIdle(); }}),
      _pointer(_scheduler, _hudModel, *this,
               {.pointerPosition = std::move(services.pointerPosition),
                .screens = std::move(services.screens),
                .mayHover = [this] { return mayHover(); },
                .refreshHover = [this] { refreshHoverContent(); },
                .moved = [this] { updateMouseInteraction(); },
                .placementMayHaveChanged = [this] { placementMayHaveChanged(); }}),
      _intro(_scheduler, _hudModel, _micLevel, *this,
             {.panel = [this] { return _panel.get(); },
              .ensurePanel = [this] { ensurePanel(); },
              .showPanel = [this] { showPanel(); },
              .positionPanel = [this] { positionPanel(); },
              .updateMouseInteraction = [this] { updateMouseInteraction(); }}) {
    if (!_errorSound) _errorSound = std::make_unique<ErrorSound>(nullptr);
    _recording->setLevelModel(&_micLevel);
    connect(_recording.get(), &DictationRecording::onCapReached, this, [this] { handleRecordingCapReached(); });
    // A start can also fail after startRecordingAudio has returned something other than Failed.
    // The user and the library are then told the same as for a failure at once in showRecording.
    connect(_recording.get(), &DictationRecording::onStartFailed, this, [this] {
        showRecorderFailure();
        sendToLibrary(overlay::kShowIdle, {});
    });
}

// The channel goes first, so no call from the library reaches a controller being taken apart. The
// hint timer holds a bare reference to the controller and must be cancelled with it.
DictationOverlayController::~DictationOverlayController() {
    _channel.reset();
    _handsFreeHintWork.cancel();
}

void DictationOverlayController::initialize(engine::BinaryMessenger& messenger) {
    // The old end lets go of the channel before the new one takes it.
    _channel.reset();
    _channel = std::make_unique<DictationOverlayChannel>(messenger, *this);
    // Queued, so initialize returns without waiting for the panel. Calling initialize again is
    // harmless to the pill, since installPill returns when a panel exists.
    post([](DictationOverlayController& c) { c.installPill(); });
    dictationOverlayControllerLog(QStringLiteral("Initialized"));
}

void DictationOverlayController::sendToLibrary(const char* method, EncodableValue arguments) {
    // Without a channel, before initialize or during destruction, the message is dropped.
    if (_channel) _channel->send(method, std::move(arguments));
}

// The change receives the controller as its argument, so callers need not capture it. For use on
// the controller's own thread; others go through postFromAnyThread.
void DictationOverlayController::post(std::function<void(DictationOverlayController&)> change) {
    _scheduler.post(this, [this, change = std::move(change)] { change(*this); });
}

void DictationOverlayController::postFromAnyThread(std::function<void(DictationOverlayController&)> change) {
    // On the controller's thread the change joins the queue directly. From another thread it takes
    // two steps: a queued Qt call to this thread, then post, and Qt drops that call if the
    // controller is destroyed first.
    if (QThread::currentThread() == thread()) return post(std::move(change));
    // The scheduler lives on the event loop's thread; the hop keeps the calls' order.
    QMetaObject::invokeMethod(
        this, [this, change = std::move(change)]() mutable { post(std::move(change)); }, Qt::QueuedConnection);
}

// Returns true once the recorder has accepted the start; the pill itself changes a little later
// through post. On false a notice is on its way and the library has been told to go idle, so the
// caller has nothing to undo.
bool DictationOverlayController::showRecording() {
    const RecordingCheck check = _recording->validateBeforeRecording();
    if (check != RecordingCheck::Passed) {
        showCheckNotice(check);
        dictationOverlayControllerLog(QStringLiteral("⛔ Pre-recording validation failed. Not recording."));
        sendToLibrary(overlay::kShowIdle, {});
        return false;
    }
    _activeMode = QStringLiteral("dictation");
    // Forgets a cap reached in an earlier recording. Left set, the flag could make showProcessing
    // take this recording's release for one already handled, and the old id could match no notice
    // of this one.
    _capFinalised = false;
    _capNoticeId.reset();
    if (_recording->startRecordingAudio() == RecordingStart::Failed) {
        // Told at once, rather than a pill that records nothing until the release.
        showRecorderFailure();
        sendToLibrary(overlay::kShowIdle, {});
        return false;
    }
    const std::optional<platform::RunningApplication> front = _paste->frontmostApplication();
    // Taken at the start, so the text is aimed at the application the user was in when dictation
    // began, even if another is in front when the transcript arrives. With our own process in
    // front there is no target, though its icon is still shown.
    _targetApp = front && !front->isCurrentProcess() ? front : std::nullopt;
    const QIcon icon = shownIcon(front);
    // Hands-free mode is reset for each recording. A setHandsFree call made after showRecording
    // queues behind this change, so its setting is the one that stays.
    post([icon](DictationOverlayController& c) {
        c._notices.cancel();
        c._hudModel.setAppIcon(icon);
        c._handsFreeHintWork.cancel();
        c._hudModel.setHandsFree(false);
        c._hudModel.setHandsFreeHint(false);
        c._hudModel.setIsHovering(false);
        c._hudModel.setState(StatusHUDState::Recording);
        c.showPanel();
        c.updateMouseInteraction();
    });
    return true;
}

// Gives each refused check a notice whose button leads to its cure. The actions run when the user
// clicks, possibly much later, so they hold the controller weakly and do nothing once it is gone.
void DictationOverlayController::showCheckNotice(RecordingCheck check) {
    QPointer<DictationOverlayController> self(this);
    Notice notice;
    switch (check) {
    case RecordingCheck::NotSignedIn:
        notice = warning("Sign in to start dictating", "person.crop.circle", 5s);
        notice.actionLabel = QStringLiteral("Open Vesk");
        notice.action = [self] {
            if (self) self->openAppToDashboard();
        };
        break;
    case RecordingCheck::AccessibilityMissing:
        notice = warning("Allow Accessibility access", "accessibility", 6s);
        notice.actionLabel = QStringLiteral("Open Settings");
        notice.action = [self] {
            if (self) openAccessibilitySettings(self->_permissions);
        };
        break;
    case RecordingCheck::MicrophoneRefused:
        notice = warning("Allow microphone access", "mic.slash.fill", 6s);
        notice.actionLabel = QStringLiteral("Open Settings");
        notice.action = [self] {
            // The result of opening the settings matters here: when it is false, a second notice
            // replaces a click that would seem to do nothing.
            if (self && !self->_permissions.openSettings(platform::SettingsSection::Microphone))
                self->showNotice(warning("No sound settings program found", "mic.slash.fill", 4s));
        };
        break;
    // Returns rather than breaks, as falling out of the switch would show a blank notice.
    case RecordingCheck::Passed: return;
    }
    showNotice(std::move(notice));
}

void DictationOverlayController::showRecorderFailure() {
    Notice notice;
    notice.kind = NoticeKind::Error;
    notice.title = QStringLiteral("Could not start recording");
    notice.symbol = QStringLiteral("mic.slash.fill");
    notice.duration = 3s;
    notice.playSound = true;
    showNotice(std::move(notice));
}

// Handles the release of the hotkey: stops the recorder, then either sends the recording to the
// library or discards it as too short.
void DictationOverlayController::showProcessing(const QString& mode) {
    // The flag is cleared whatever the outcome. Set and with no recorder left, it means the cap
    // already stopped this recording and requested its transcription, so going on would request it
    // twice. With a recorder running, the release belongs to that one and is handled as usual.
    if (std::exchange(_capFinalised, false) && !_recording->hasRecorder()) {
        dictationOverlayControllerLog(QStringLiteral("Release after the cap — the recording is already transcribing."));
        return;
    }
    // Asked before the recorder stops and the start time is cleared, while the recording's length
    // can still be told.
    const bool longEnough = _recording->isRecordingLongEnough();
    _recording->stopRecordingAudio();
    _recording->clearRecordingStartTime();
    if (longEnough) {
        post([](DictationOverlayController& c) { c._hudModel.setState(StatusHUDState::Transcribing); });
        requestLibraryProcessing(mode);
        return;
    }
    dictationOverlayControllerLog(QStringLiteral("⚠️ Recording too short — discarding."));
    showNotice(warning("Too short — hold a little longer", "timer", 2s));
    // The library gets no processDictation for this recording, so it is told to go idle instead of
    // waiting for a transcript.
    sendToLibrary(overlay::kShowIdle, {});
}

void DictationOverlayController::cancelRecording() {
    _capFinalised = false;
    // Called even without a recorder, because a start may still be pending and would otherwise
    // begin recording after the cancel.
    _recording->cancelPendingStart();
    if (_recording->hasRecorder()) {
        _recording->stopRecordingAudio();
        _recording->clearRecordingStartTime();
    }
    showIdle();
}

void DictationOverlayController::requestLibraryProcessing(const QString& mode) {
    EncodableMap arguments{{"mode", EncodableValue(mode)}};
    // Without a recorded file the key is left out altogether, rather than sent empty.
    if (const auto& path = _recording->audioFilePath())
        arguments[EncodableValue("audioFilePath")] = EncodableValue(*path);
    sendToLibrary(overlay::kProcessDictation, std::move(arguments));
}

// Finalised and handed over once; the notice tells why, and its end returns the pill to
// transcribing rather than idle while the text is on its way.
void DictationOverlayController::handleRecordingCapReached() {
    // The release may have stopped the recorder before this signal is handled; the recording is
    // then already dealt with.
    if (!_recording->hasRecorder()) return;
    dictationOverlayControllerLog(QStringLiteral("⏱️ Recording hit the 900s cap — finalizing."));
    _recording->stopRecordingAudio();
    _recording->clearRecordingStartTime();
    showNotice(warning("Stopped at 15 minutes — transcribing", "stop.circle.fill", 3s));
    // showNotice only queues the notice, so its id is not in the model yet. This change queues
    // behind it and reads the new id; read at once, it would be that of an earlier notice.
    post([](DictationOverlayController& c) { c._capNoticeId = c._hudModel.notice().id; });
    // The cap comes from the recorder and brings no mode, so the one stored by showRecording is
    // used.
    requestLibraryProcessing(_activeMode);
    // The user is probably still holding the hotkey. This makes showProcessing ignore the release
    // that follows.
    _capFinalised = true;
}

void DictationOverlayController::handleTranscriptionResult(const QString& text) {
    // The transcript itself never reaches the log.
    dictationOverlayControllerLog(QStringLiteral("Received transcription (%1 characters)").arg(text.size()));
    _lastTranscription = text;
    emit onTranscriptionUpdate(_lastTranscription);
    // The target serves one result. A later result without a new recording, such as one from
    // Retry, is delivered with no target instead of an old one.
    std::optional<platform::RunningApplication> target = std::exchange(_targetApp, std::nullopt);
    QPointer<DictationOverlayController> self(this);
    _paste->deliverResult(text, std::move(target),
                          [self, text](PasteOutcome outcome, std::optional<platform::RunningApplication> app) {
                              // Delivery reports back through this callback, by which time the
                              // controller may be gone.
                              if (self) self->finishPaste(text, outcome, app);
                          });
}

void DictationOverlayController::finishPaste(const QString& text, PasteOutcome outcome,
                                             const std::optional<platform::RunningApplication>& app) {
    // After the pill changes already posted, so the state read is the one they leave.
    post([text, outcome, app](DictationOverlayController& c) {
        const StatusHUDState state = c._hudModel.state();
        // The cap's notice counts as waiting because its transcript is still due. With cap id 7, a
        // notice 7 in view gives way to the result, while a notice 8 stays. An unset cap id equals
        // no notice's id.
        const bool capNotice = state == StatusHUDState::Notice && c._capNoticeId == c._hudModel.notice().id;
        const bool waiting = state == StatusHUDState::Transcribing || state == StatusHUDState::Idle || capNotice;
        // A new recording or another notice on the pill keeps it; the text is on the
        // clipboard (or pasted) whatever the pill shows.
        if (!waiting) return;
        switch (outcome) {
        case PasteOutcome::Pasted:
        case PasteOutcome::Read: c.showPasted(); break;
        case PasteOutcome::NotRead:
            dictationOverlayControllerLog(QStringLiteral("Nothing read the paste — showing the transcript."));
            c.showNotPasted(text, app, false);
            break;
        case PasteOutcome::NoTarget:
            dictationOverlayControllerLog(QStringLiteral("Nothing to paste into — showing the transcript."));
            c.showNotPasted(text, app, false);
            break;
        case PasteOutcome::AutoPasteOff: c.showNotPasted(text, app, true); break;
        }
    });
}

// Changes the model directly, since finishPaste already runs it as a posted change.
void DictationOverlayController::showPasted() {
    _notices.cancel();
    _hudModel.setIsHovering(false);
    _hudModel.setState(StatusHUDState::Pasted);
    showPanel();
    updateMouseInteraction();
    // Its end finds no notice in view, so the pill goes idle.
    _notices.scheduleDismissal(pastedDisplayDuration);
}

// Shows the transcript in a notice with a Copy button, so the text can be had without a paste. The
// Transcript style also makes showNotice leave the message uncut. When auto-paste is off, a second
// button leads to the accessibility settings.
void DictationOverlayController::showNotPasted(const QString& text,
                                               const std::optional<platform::RunningApplication>& app,
                                               bool autoPasteOff) {
    _hudModel.setAppIcon(shownIcon(app));
    QPointer<DictationOverlayController> self(this);
    Notice notice;
    notice.kind = NoticeKind::Info;
    notice.style = NoticeStyle::Transcript;
    notice.title = autoPasteOff ? QStringLiteral("Auto-paste is off") : QStringLiteral("No text box selected");
    notice.message = text;
    notice.actionLabel = QStringLiteral("Copy");
    notice.action = [self, text] {
        if (self) self->_paste->copyToClipboard(text);
    };
    if (autoPasteOff) {
        notice.secondaryActionLabel = QStringLiteral("Turn on");
        notice.secondaryAction = [self] {
            if (self) openAccessibilitySettings(self->_permissions);
        };
    }
    // The time in view depends on the text, unlike the fixed durations of the other notices.
    notice.duration = transcriptNoticeDuration(text);
    showNotice(std::move(notice));
}

// Takes one of two forms. Without an id the message is the title of a notice that lasts 2 seconds.
// With an id the failed transcription can be tried again, so the message moves below a fixed
// title, Retry sends the id back to the library, and the notice stays for 10 seconds to leave time
// for the buttons.
void DictationOverlayController::showError(const QString& message, const std::optional<QString>& transcriptionId) {
    Notice notice;
    notice.kind = NoticeKind::Error;
    if (!transcriptionId) {
        notice.title = message;
        notice.duration = 2s;
        showNotice(std::move(notice));
        return;
    }
    QPointer<DictationOverlayController> self(this);
    notice.title = QStringLiteral("Dictation failed");
    notice.message = message;
    notice.actionLabel = QStringLiteral("Retry");
    notice.action = [self, id = *transcriptionId] {
        if (self) self->sendToLibrary(overlay::kRetryDictation, EncodableMap{{"transcriptionId", EncodableValue(id)}});
    };
    notice.secondaryActionLabel = QStringLiteral("History");
    notice.secondaryAction = [self] {
        if (self) self->openAppToDashboard();
    };
    notice.duration = 10s;
    showNotice(std::move(notice));
}

// Queued like the other changes, so it undoes what was posted before it and not what is posted
// after. The panel stays on screen; just the pill's state changes.
void DictationOverlayController::showIdle() {
    post([](DictationOverlayController& c) {
        c._notices.cancel();
        // Cleared so that a dictation after a file does not show the file's percentage while
        // transcribing.
        c._hudModel.setProgress(std::nullopt);
        c._hudModel.setState(StatusHUDState::Idle);
        c._hudModel.setIsHovering(false);
        c._hudModel.setNoticeHovered(false);
        c._hudModel.setHandsFreeHint(false);
        c.updateMouseInteraction();
    });
}

// File work borrows the Transcribing state and adds a percentage. The icon is the host's own, or
// the neutral one, because no other application is being dictated into.
void DictationOverlayController::showFileProcessing(qint64 percent) {
    post([percent = clampPercent(percent)](DictationOverlayController& c) {
        c._notices.cancel();
        c._hudModel.setAppIcon(c._hostIcon.isNull() ? NeutralAppIcon::icon() : c._hostIcon);
        c._hudModel.setIsHovering(false);
        c._hudModel.setProgress(percent);
        c._hudModel.setState(StatusHUDState::Transcribing);
        c.showPanel();
        c.updateMouseInteraction();
    });
}

void DictationOverlayController::updateFileProgress(qint64 percent) {
    // Leaves the state alone, so an update that arrives after showIdle does not bring the
    // transcribing pill back.
    post([percent = clampPercent(percent)](DictationOverlayController& c) { c._hudModel.setProgress(percent); });
}

void DictationOverlayController::setHandsFree(bool enabled, const QString& hotkeyLabel) {
    post([enabled, hotkeyLabel](DictationOverlayController& c) {
        c._hudModel.setHotkeyLabel(hotkeyLabel);
        c._hudModel.setHandsFree(enabled);
        // An earlier hint's timer must go before a new one is set. If hands-free were switched on
        // twice in a row, the first timer would otherwise hide the second hint too soon.
        c._handsFreeHintWork.cancel();
        c._hudModel.setHandsFreeHint(enabled);
        if (!enabled) return;
        c._handsFreeHintWork =
            c._scheduler.postDelayed(&c, handsFreeHintDuration, [&c] { c._hudModel.setHandsFreeHint(false); });
    });
}

void DictationOverlayController::setHotkeyLabel(const QString& label) {
    post([label](DictationOverlayController& c) { c._hudModel.setHotkeyLabel(label); });
}

void DictationOverlayController::showGreeting(const QString& title, const QString& message) {
    Notice notice;
    notice.kind = NoticeKind::Vesk;
    notice.title = title;
    notice.message = message;
    notice.duration = 5s;
    showNotice(std::move(notice));
}

// Does nothing until a transcript that is not empty has arrived. The text is copied at the call,
// so a result that comes in during the delay does not change what is pasted.
void DictationOverlayController::pasteLastTranscription() {
    if (!_lastTranscription || _lastTranscription->isEmpty()) return;
    QPointer<DictationOverlayController> self(this);
    (void)_scheduler.postDelayed(pasteLastDelay, [self, text = *_lastTranscription] {
        if (!self) return;
        // The application in front is looked up after the delay, so the paste goes to whatever has
        // the focus by then. The outcome takes the same path through finishPaste as a fresh
        // dictation.
        self->_paste->pasteAndConfirm(
            text, self->_paste->frontmostApplication(),
            [self, text](PasteOutcome outcome, std::optional<platform::RunningApplication> app) {
                if (self) self->finishPaste(text, outcome, app);
            });
    });
}

// The way in for every notice raised in this class, from whichever thread. The texts are shortened
// on the caller's copy, and the rest is left to applyNotice on the controller's thread.
void DictationOverlayController::showNotice(Notice notice) {
    // Pure text work, safe on the caller's thread.
    notice.title = readableNoticeText(notice.title, kNoticeTitleLimit);
    // A transcript is the user's own text, which "Copy" hands over whole.
    if (notice.style == NoticeStyle::Standard) notice.message = readableNoticeText(notice.message, kNoticeMessageLimit);
    postFromAnyThread([notice = std::move(notice)](DictationOverlayController& c) { c.applyNotice(notice); });
}

// Presenting comes first because it puts the notice in the model: updateMouseInteraction reads the
// state at the end, and the panel accepts clicks on the buttons in the Notice state.
void DictationOverlayController::applyNotice(const Notice& notice) {
    _notices.present(notice);
    showPanel();
    _notices.scheduleDismissal(notice.duration);
    updateMouseInteraction();
}

void DictationOverlayController::scheduleNoticeDismissal(std::chrono::milliseconds after) {
    _notices.scheduleDismissal(after);
}

// Runs when a notice's time is up. An ordinary one leads to idle. The cap's notice, shown for 3
// seconds while the library is still at work, leads back to Transcribing, where finishPaste still
// counts the pill as waiting.
void DictationOverlayController::endNotice() {
    const bool capNotice = _hudModel.state() == StatusHUDState::Notice && _capNoticeId == _hudModel.notice().id;
    if (!capNotice) return showIdle();
    // The id has served: from here the Transcribing state alone tells finishPaste that a result is
    // due.
    _capNoticeId.reset();
    post([](DictationOverlayController& c) {
        c._notices.clearActions();
        c._hudModel.setNoticeHovered(false);
        c._hudModel.setState(StatusHUDState::Transcribing);
        c.updateMouseInteraction();
    });
}

void DictationOverlayController::handleNoticeAction(qint64 noticeId) { _notices.handleAction(noticeId); }

void DictationOverlayController::handleNoticeSecondaryAction(qint64 noticeId) {
    _notices.handleSecondaryAction(noticeId);
}

void DictationOverlayController::playErrorSound() { _errorSound->play(); }

void DictationOverlayController::openAppToDashboard() {
    const QString link = QString::fromLatin1(kDashboardLink);
    // Whoever is connected to openLink handles the link in the application; with no listener it
    // goes to the desktop's handler for its scheme.
    if (isSignalConnected(QMetaMethod::fromSignal(&DictationOverlayController::openLink))) emit openLink(link);
    else QDesktopServices::openUrl(QUrl(link));
}

// Both results are ignored, so unlike the microphone's case no notice follows when the settings do
// not open.
void DictationOverlayController::openAccessibilitySettings(platform::Permissions& permissions) {
    (void)permissions.isAccessibilityTrusted(true);
    (void)permissions.openSettings(platform::SettingsSection::Accessibility);
}

QRectF DictationOverlayController::pillHitArea() const { return _pointer.hitArea(); }

bool DictationOverlayController::isPointerOnPill() const { return _pointer.isOnPill(); }

void DictationOverlayController::setSurfaceSize(QSizeF size) {
    _pointer.setSurfaceSize(size);
    // A new surface size can move the pill's edges under a still pointer, so the pointer is judged
    // again without waiting for it to move.
    updateMouseInteraction();
}

QIcon DictationOverlayController::shownIcon(const std::optional<platform::RunningApplication>& app) {
    QIcon own = _paste->icon(app);
    if (!own.isNull()) return own;
    // Another application without an icon of its own gets the neutral one, not ours.
    const bool other = app && !app->isCurrentProcess();
    return other || _hostIcon.isNull() ? NeutralAppIcon::icon() : _hostIcon;
}

void DictationOverlayController::requestHoverCardMenu(QPoint at) {
    // The menu belongs to the hover card, so a request is dropped when the card is not open, or
    // when a recording, a notice or the intro has taken the pill.
    if (mayHover() && _hudModel.isHovering()) emit hoverCardMenuRequested(at);
}

bool DictationOverlayController::mayHover() const {
    return _hudModel.state() == StatusHUDState::Idle && !_intro.active();
}

void DictationOverlayController::updateMouseInteraction() {
    if (!_panel) return;
    const bool onPill = isPointerOnPill();
    const StatusHUDState state = _hudModel.state();
    // The panel's input shape is the drawn pill, so "clicks only while the pointer is on it"
    // holds by itself; a recording, a transcription, the pasted mark and the intro take none.
    _panel->setIgnoresMouseEvents(
        !((state == StatusHUDState::Idle || state == StatusHUDState::Notice) && !_intro.active()));
    // A notice has first claim on the pointer. When it takes it, the pointer helper is still told
    // where the pointer is, but with hovering refused, so the hover card does not open over the
    // notice.
    if (_notices.followPointer(onPill)) {
        _pointer.followPointer(onPill, false);
        return;
    }
    _pointer.followPointer(onPill, mayHover());
}

void DictationOverlayController::openHoverNow() { _pointer.openHoverNow(); }

void DictationOverlayController::collapseHoverUnderPointer() { _pointer.collapseHover(); }

void DictationOverlayController::refreshHoverContent() {
    const std::optional<nlohmann::ordered_json> user = _cachedUser ? _cachedUser() : std::nullopt;
    // Reads one whole number from the user's "lifetime" object. A missing user, object or key
    // gives 0, and so does a value of another type, such as 12.5 or "12".
    const auto lifetime = [&user](const char* key) -> qint64 {
        if (!user || !user->is_object()) return 0;
        const auto found = user->find("lifetime");
        if (found == user->end() || !found->is_object()) return 0;
        const auto value = found->find(key);
        if (value == found->end() || !value->is_number_integer()) return 0;
        // JSON can hold unsigned values beyond qint64. They are capped, so 9223372036854775808
        // becomes 9223372036854775807 instead of turning negative.
        if (value->is_number_unsigned())
            return qint64(std::min<std::uint64_t>(value->get<std::uint64_t>(), std::uint64_t(INT64_MAX)));
        return value->get<qint64>();
    };
    // Being signed in depends on there being a cached user at all, even one whose totals cannot be
    // read.
    _hudModel.setIsSignedIn(user.has_value());
    _hudModel.setTotalWords(lifetime("totalWords"));
    _hudModel.setSavedSeconds(lifetime("savedSeconds"));
    _hudModel.setCanPasteLast(_lastTranscription.has_value());
}

void DictationOverlayController::installPill() {
    // A panel already there means the pill is in place, so the pointer helper is not started a
    // second time.
    if (_panel) return;
    ensurePanel();
    refreshHoverContent();
    if (!_panel) return; // nothing to place or point at without a desktop
    positionPanel();
    if (!_panel->isVisible()) _panel->orderFront();
    _pointer.start();
}

// Makes the panel on first need. The factory may be missing or return null; callers therefore
// check _panel afterwards, and a later call tries again.
void DictationOverlayController::ensurePanel() {
    if (_panel || !_createPanel) return;
    _panel = _createPanel(*this);
    if (!_panel) return;
    // The level depends on the intro because the panel may be created while the intro is already
    // running.
    _panel->setLevel(_intro.active() ? introLevel : restingLevel);
    // Clicks are refused until updateMouseInteraction has looked at the state.
    _panel->setIgnoresMouseEvents(true);
    positionPanel();
}

void DictationOverlayController::showPanel() {
    ensurePanel();
    if (!_panel) return;
    // Placed before it is brought to the front, so it does not appear in an old position and then
    // jump. A panel already visible is moved but not raised again.
    positionPanel();
    if (!_panel->isVisible()) _panel->orderFront();
}

void DictationOverlayController::positionPanel() {
    if (_panel) _pointer.place(*_panel);
}

void DictationOverlayController::placementMayHaveChanged() {
    // Follows a changed placement just while the pill is at rest. A recording, a notice, an open
    // hover card or the intro stays where it is; the next showPanel places it anew.
    if (_hudModel.state() != StatusHUDState::Idle || _hudModel.isHovering() || _intro.active()) return;
    positionPanel();
}

// The voice intro's hooks, in the order called whatever the thread.
void DictationOverlayController::beginIntro() {
    postFromAnyThread([](DictationOverlayController& c) { c._intro.begin(); });
}

void DictationOverlayController::playArrival() {
    postFromAnyThread([](DictationOverlayController& c) { c._intro.playArrival(); });
}

void DictationOverlayController::setIntroSpeaking(bool speaking) {
    postFromAnyThread([speaking](DictationOverlayController& c) { c._intro.setSpeaking(speaking); });
}

// Goes straight to the intro on the caller's thread, unlike its neighbours, so it keeps no order
// with begin or end, and pushLevel must be able to run on that thread.
void DictationOverlayController::pushIntroLevel(double level) { _intro.pushLevel(level); }

void DictationOverlayController::endIntro() {
    postFromAnyThread([](DictationOverlayController& c) { c._intro.end(); });
}

} // namespace vesk::host
