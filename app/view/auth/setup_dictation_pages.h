#pragma once

#include "app/view/auth/setup_kit.h"
#include "app/view/auth/setup_services.h"
#include "app/view_model/controllers/dictation/dictation_hotkey_bridge.h"

#include "engine/caret_blink.h"
#include "engine/ticker.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QAbstractButton;

namespace vesk {

class FadedContent;
class GlassButton;
class GlassFieldSurface;
class SetupFlowText;
class VeskText;
enum class DictationState;
enum class RecordingMode;

// The mock composer's editor. Its caret is 2 px of deep teal, drawn by the editor itself so it
// blinks on the scheduler at the desktop's flash time.
class PracticeComposer : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr QRgb kCaretColor = 0xFF034F46;
    static constexpr int kCaretWidth = 2;

    explicit PracticeComposer(QWidget* parent = nullptr);
    [[nodiscard]] bool caretShown() const { return hasFocus() && _caret.visible(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QRect caretArea() const;

    engine::CaretBlink _caret{[this] { viewport()->update(caretArea()); }};
};

// The app of a practice round.
enum class PracticeApp { messages, email };
// "messages" or "email", the round's name for analytics.
[[nodiscard]] QString practiceRound(PracticeApp app);

// Setup pages 2 and 3: the user dictates for real into a mock Messages or Email composer. While a
// practice page lives, the dictation key drives real recordings through a bridge of its own, and
// the dictation controller's transcript and failure callbacks are the newest live practice
// page's; the callbacks from before the first one come back when the last one goes. Each
// transcript adds its words and the recording's length to the setup's totals.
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

    // Practice pages alive now.
    [[nodiscard]] static int activePages();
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
    struct Callbacks;
    friend struct Callbacks;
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

// What the speed page shows for a speed: words per minute against typing's 40.
struct SpeedResult {
    int wpm = 0;
    double ratio = 0;
    bool faster = false;
    QString multiple; // "1.5x", "3x"
    QString lead;     // "You just spoke" / "You just dictated"
    QString big;      // "1.5x faster!" / "45 words"
    QString tail;     // "than the average typing speed" / "without touching the keyboard"

    [[nodiscard]] static SpeedResult of(double wordsPerMinute, int words);
};

// Setup page 4: the practice's speed as a multiple of typing speed, or the words dictated; the
// user's number counts up while the page fades in.
class SetupSpeedPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReveal{1400};
    static constexpr int kTypingSpeed = 40;

    struct Params {
        double progress = 0;
        std::shared_ptr<const SetupStats> stats;
        SetupServices services;
    };
    explicit SetupSpeedPage(Params params, QWidget* parent = nullptr);
    ~SetupSpeedPage() override;

    [[nodiscard]] const SpeedResult& result() const { return _result; }
    // The user's card's value now.
    [[nodiscard]] QString shownValue() const;
    [[nodiscard]] double contentOpacity() const;
    [[nodiscard]] double reveal() const { return _r; }
    [[nodiscard]] SetupShell* shell() const { return _shell; }
    [[nodiscard]] QAbstractButton* continueButton() const { return _continue; }
    // The texts of the content from top to bottom.
    [[nodiscard]] QStringList texts() const;

signals:
    void back();
    void next();

private:
    void setReveal(double r);

    SpeedResult _result;
    double _r = 0;
    SetupShell* _shell = nullptr;
    FadedContent* _body = nullptr;
    VeskText* _value = nullptr;
    QAbstractButton* _continue = nullptr;
    engine::Animation _reveal;
};

} // namespace vesk
