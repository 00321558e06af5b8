#pragma once

#include "engine/scheduler.h"
#include "host/dictation/dictation_overlay_intro.h"
#include "host/dictation/dictation_paste.h"
#include "host/dictation/notice.h"
#include "host/dictation/notice_presenter.h"
#include "host/dictation/pill_pointer.h"
#include "host/pill/mic_level_model.h"
#include "host/pill/pill_panel.h"
#include "host/pill/pill_placement.h"
#include "host/pill/status_hud_model.h"
#include "host/pill/window_levels.h"

#include <nlohmann/json_fwd.hpp>

#include <QIcon>
#include <QObject>
#include <QSizeF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vesk::engine {
class BinaryMessenger;
class EncodableValue;
} // namespace vesk::engine
namespace vesk::platform {
class Permissions;
}

namespace vesk::host {

class DictationOverlayChannel;
class DictationRecording;
class ErrorSound;
enum class RecordingCheck;

// What the controller works with. Permissions, recording and paste are required.
struct DictationOverlayServices {
    DictationOverlayServices();
    ~DictationOverlayServices();
    DictationOverlayServices(DictationOverlayServices&&) noexcept;
    DictationOverlayServices& operator=(DictationOverlayServices&&) noexcept;

    engine::Scheduler* scheduler = nullptr; // null: Scheduler::instance()
    platform::Permissions* permissions = nullptr;
    std::unique_ptr<DictationRecording> recording;
    std::unique_ptr<DictationPaste> paste;
    std::unique_ptr<ErrorSound> errorSound; // null: the desktop's alert only
    PillPanelFactory createPanel;           // null: no panel (headless)
    QIcon hostIcon;                         // null: the application's window icon
    // The signed-in user the hover card counts for, read anew at each opening.
    std::function<std::optional<nlohmann::ordered_json>()> cachedUser;
    std::function<QPoint()> pointerPosition;    // null: the desktop's pointer
    std::function<QList<ScreenArea>()> screens; // null: the desktop's screens
};

// The host's side of every dictation: it keeps the pill's models, records, hands the
// recording to the library, pastes its text and says what happened. Its parts: the channel
// (`DictationOverlayChannel`), the notices (`NoticePresenter`), the pointer with the pill's
// place and hover (`PillPointer`) and the voice intro's hold (`DictationOverlayIntro`). Every
// change of the pill runs as a task posted to the scheduler, so changes take effect in the
// order the calls arrived, just after each call has been answered.
class DictationOverlayController final : public QObject {
    Q_OBJECT
public:
    static constexpr int dockLevel = WindowLevel::dock;
    static constexpr int restingLevel = WindowLevel::resting;
    static constexpr int introLevel = WindowLevel::intro;

    static constexpr std::chrono::milliseconds pastedDisplayDuration{1000};
    static constexpr std::chrono::milliseconds handsFreeHintDuration{4000};
    static constexpr std::chrono::milliseconds noticeResumeMinimum = NoticePresenter::resumeMinimum;
    static constexpr std::chrono::milliseconds actionDoneDuration = NoticePresenter::actionDoneDuration;
    static constexpr std::chrono::milliseconds pasteLastDelay{100};
    // The landed intro mark: the pill fades in this fast and glows this long.
    static constexpr std::chrono::milliseconds arrivalFadeDuration = DictationOverlayIntro::arrivalFadeDuration;
    static constexpr std::chrono::milliseconds arrivalGlowDuration = DictationOverlayIntro::arrivalGlowDuration;

    static constexpr QSize panelSize = PillPointer::panelSize;
    static constexpr std::chrono::milliseconds hoverDelay = PillPointer::hoverDelay;
    static constexpr std::chrono::milliseconds hoverExitDelay = PillPointer::hoverExitDelay;
    static constexpr std::chrono::milliseconds placementInterval = PillPointer::placementInterval;
    static constexpr std::chrono::milliseconds pointerPollInterval = PillPointer::pollInterval;
    static constexpr double hitSlop = PillPointer::hitSlop;

    explicit DictationOverlayController(DictationOverlayServices services, QObject* parent = nullptr);
    ~DictationOverlayController() override;

    // Opens `dictation_overlay` on the messenger and installs the pill (on the event loop).
    void initialize(engine::BinaryMessenger& messenger);

    [[nodiscard]] StatusHUDModel& hudModel() { return _hudModel; }
    [[nodiscard]] MicLevelModel& micLevel() { return _micLevel; }
    [[nodiscard]] PillPanel* panel() const { return _panel.get(); }

    // The last dictation text received; the tray's "Paste Previous Transcript" reads it.
    [[nodiscard]] const std::optional<QString>& lastTranscription() const { return _lastTranscription; }

    // The channel's methods as operations; each posts its change of the pill.
    [[nodiscard]] bool showRecording();
    void showProcessing(const QString& mode);
    void cancelRecording();
    void handleTranscriptionResult(const QString& text);
    // With an id: "Dictation failed" with Retry and History; without: the message alone.
    void showError(const QString& message, const std::optional<QString>& transcriptionId);
    void showIdle();
    void showFileProcessing(qint64 percent);
    void updateFileProgress(qint64 percent);
    void setHandsFree(bool enabled, const QString& hotkeyLabel);
    void setHotkeyLabel(const QString& label);
    // A brand notice for 5 s, without sound or actions.
    void showGreeting(const QString& title, const QString& message);
    void pasteLastTranscription();

    // May be called on any thread; the notice appears on the event loop.
    void showNotice(Notice notice);
    void scheduleNoticeDismissal(std::chrono::milliseconds after);
    // The buttons of the notice with `noticeId`; a notice no longer in view does nothing.
    void handleNoticeAction(qint64 noticeId);
    void handleNoticeSecondaryAction(qint64 noticeId);
    void playErrorSound();
    void openAppToDashboard();
    static void openAccessibilitySettings(platform::Permissions& permissions);

    // The voice intro's hooks. All but pushIntroLevel may be called from any thread; their
    // changes run on the event loop in the order called.
    // The intro owns the pill: hidden, above the intro's window, click-through.
    void beginIntro();
    // The mark has landed: the pill fades in and shows the enlarged mark for a moment.
    void playArrival();
    // The guide's voice drives the bars (true starts them from silence).
    void setIntroSpeaking(bool speaking);
    // One level of the guide's voice (0 to 1); on the event loop's thread, applied at once.
    void pushIntroLevel(double level);
    // The pill rests again: its level, fully visible, taking clicks. Only while the intro owns it.
    void endIntro();
    [[nodiscard]] bool introActive() const { return _intro.active(); }

    // Moves the panel to the bottom centre of the active screen (when the frame changed).
    void positionPanel();
    // Re-places the resting pill; a pill that shows anything, or the voice intro's, stays.
    void placementMayHaveChanged();
    // After every pointer movement and pill change: which clicks the panel takes, the
    // notice's pause while the pointer rests on it, the hover card's opening and closing.
    void updateMouseInteraction();
    // A click on the idle pill: the hover card at once.
    void openHoverNow();
    // Closes the hover card and keeps it closed until the pointer has left the pill.
    void collapseHoverUnderPointer();
    // The hover card's counters from the cached user, and whether a paste-last is offered.
    void refreshHoverContent();
    // The pill surface's size as its view reports it.
    void setSurfaceSize(QSizeF size);
    // A right click on the open hover card, at `at` on the desktop.
    void requestHoverCardMenu(QPoint at);
    // The surface's bottom centre in desktop coordinates.
    [[nodiscard]] QPoint anchor() const { return _pointer.anchor(); }
    // The surface grown by the hit slop, in desktop coordinates.
    [[nodiscard]] QRectF pillHitArea() const;
    [[nodiscard]] bool isPointerOnPill() const;

signals:
    // Every dictation text received.
    void onTranscriptionUpdate(const std::optional<QString>& text);
    // A veskvoice:// link for the host's own handler; with no receiver it opens through the desktop.
    void openLink(const QString& url);
    // The open hover card was right-clicked: where the desktop has no tray, the tray menu's
    // commands open there.
    void hoverCardMenuRequested(QPoint at);

private:
    void sendToLibrary(const char* method, engine::EncodableValue arguments);
    void requestLibraryProcessing(const QString& mode);
    void handleRecordingCapReached();
    void showCheckNotice(RecordingCheck check);
    void applyNotice(const Notice& notice);
    void showRecorderFailure();
    void finishPaste(const QString& text, PasteOutcome outcome, const std::optional<platform::RunningApplication>& app);
    void showPasted();
    void showNotPasted(const QString& text, const std::optional<platform::RunningApplication>& app, bool autoPasteOff);
    // The application's icon for the pill: its own, else ours for this process, else the neutral one.
    [[nodiscard]] QIcon shownIcon(const std::optional<platform::RunningApplication>& app);
    // The end of the notice in view: back to idle, or for the cap notice back to the
    // transcribing pill while the dictation is still on its way.
    void endNotice();
    void installPill();
    // Creates the panel when there is none, at the level the intro asks for.
    void ensurePanel();
    void showPanel();
    // The idle pill outside the intro, which alone opens the hover card.
    [[nodiscard]] bool mayHover() const;
    // Runs `change` on the event loop while this controller exists.
    void post(std::function<void(DictationOverlayController&)> change);
    // The same from any thread.
    void postFromAnyThread(std::function<void(DictationOverlayController&)> change);

    engine::Scheduler& _scheduler;
    platform::Permissions& _permissions;
    std::unique_ptr<DictationRecording> _recording;
    std::unique_ptr<DictationPaste> _paste;
    std::unique_ptr<ErrorSound> _errorSound;
    PillPanelFactory _createPanel;
    QIcon _hostIcon;
    std::function<std::optional<nlohmann::ordered_json>()> _cachedUser;

    StatusHUDModel _hudModel;
    MicLevelModel _micLevel;
    std::unique_ptr<PillPanel> _panel;
    std::unique_ptr<DictationOverlayChannel> _channel;
    std::optional<QString> _lastTranscription;
    std::optional<platform::RunningApplication> _targetApp;
    // The recording reached the cap and went to the library; the user's release that
    // follows has nothing left to stop.
    bool _capFinalised = false;
    // The cap notice's id while the dictation it announced has not come back.
    std::optional<qint64> _capNoticeId;
    QString _activeMode = QStringLiteral("dictation");
    engine::TaskHandle _handsFreeHintWork;

    NoticePresenter _notices;
    PillPointer _pointer;
    DictationOverlayIntro _intro;
};

} // namespace vesk::host
