#pragma once

#include "app/view/auth/setup_kit.h"
#include "app/view/auth/setup_services.h"
#include "app/view_model/controllers/dictation/dictation_hotkey_bridge.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QAbstractButton;

namespace vesk {

class GlassButton;
class GlassFieldSurface;
class PracticeComposer;
class PracticeRound;
class SetupFlowText;
class VeskText;
enum class DictationState;
enum class RecordingMode;

// The app of a practice round.
enum class PracticeApp { messages, email };
// "messages" or "email", the round's name for analytics.
[[nodiscard]] QString practiceRound(PracticeApp app);

// Setup pages 2 and 3: the user dictates for real into a mock Messages or Email composer. While a
// practice page lives, the dictation key drives real recordings through a bridge of its own, and
// the page's practice round (PracticeRoundController) hears the dictation's transcripts and
// failures while it is the newest. Each transcript adds its words and the recording's length to
// the setup's totals.
class SetupTryDictatingPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAppendDelay{900};
    static constexpr std::chrono::milliseconds kStartFade{250};

    struct Params {
        PracticeApp app = PracticeApp::messages;
        double progress = 0;
        std::shared_ptr<SetupStats> stats;
        SetupServices services; // the root view's where not given
    };
    explicit SetupTryDictatingPage(Params params, QWidget* parent = nullptr);
    ~SetupTryDictatingPage() override;

    [[nodiscard]] PracticeApp app() const { return _app; }
    [[nodiscard]] bool started() const { return _started; }
    [[nodiscard]] bool done() const { return _done; }
    [[nodiscard]] const std::optional<QString>& failureMessage() const { return _failureMessage; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QColor statusColor() const;
    [[nodiscard]] PracticeComposer* composer() const { return _composer; }
    [[nodiscard]] GlassFieldSurface* composerField() const { return _field; }
    [[nodiscard]] QAbstractButton* startButton() const;
    [[nodiscard]] QAbstractButton* nextButton() const;
    [[nodiscard]] QAbstractButton* skipButton() const { return _skip; }
    [[nodiscard]] QAbstractButton* notWorkingButton() const { return _notWorking; }
    [[nodiscard]] SetupShell* shell() const { return _shell; }
    [[nodiscard]] InlineKeyChip* keyChip() const { return _chip; }
    // The Email round's "press once to finish" chip; null for Messages.
    [[nodiscard]] InlineKeyChip* finishChip() const { return _finishChip; }
    [[nodiscard]] SetupFlowText* instruction() const { return _instruction; }
    // The received bubble (Messages) or the recipient line (Email).
    [[nodiscard]] QString headerText() const;

    // The first space-separated word of the trimmed name, "" for none.
    [[nodiscard]] static QString firstName(const QString& name);
    [[nodiscard]] static QString bubbleText(const QString& first);
    // The Email round's sample sentence, signed with the first name when there is one.
    [[nodiscard]] static QString emailSentence(const QString& first);
    // The status line's text; `keyInline` is the key as running text names it.
    [[nodiscard]] static QString statusFor(PracticeApp app, DictationState state, RecordingMode mode, bool failed,
                                           const QString& keyInline);

    // "Click here to start": the composer replaces the start well and takes the focus.
    void start();

signals:
    void back();
    void next();
    void skip();

private:
    class StartSwitch;

    void _onTranscript(const QString& text);
    void _onFailure(const QString& message);
    void _onDictationChanged();
    void _cancelRecording();
    void _leave(void (SetupTryDictatingPage::*signal)());
    void _changeKey();
    void refresh();
    [[nodiscard]] KeySpec key() const;
    [[nodiscard]] QString first() const;
    QWidget* buildHeader();
    QWidget* buildComposer();

    PracticeApp _app;
    std::shared_ptr<SetupStats> _stats;
    SetupServices _services;
    DictationHotkeyBridge _bridge;
    QPointer<PracticeRound> _round;
    bool _started = false;
    bool _done = false;
    std::optional<QString> _failureMessage;
    SetupShell* _shell = nullptr;
    StartSwitch* _switch = nullptr;
    GlassButton* _start = nullptr;
    PracticeComposer* _composer = nullptr;
    GlassFieldSurface* _field = nullptr;
    SetupFlowText* _instruction = nullptr;
    InlineKeyChip* _chip = nullptr;
    InlineKeyChip* _finishChip = nullptr;
    VeskText* _status = nullptr;
    VeskText* _header = nullptr;
    SetupPrimaryButton* _next = nullptr;
    QAbstractButton* _skip = nullptr;
    QAbstractButton* _notWorking = nullptr;
};

} // namespace vesk
