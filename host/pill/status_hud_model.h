#pragma once

#include "engine/change_notifier.h"

#include <QIcon>
#include <QString>

#include <optional>

namespace vesk::host {

// What the controller is doing.
enum class StatusHUDState { Idle, Recording, Transcribing, Pasted, Notice };

// Colour, default symbol and sound family of a notice; Vesk is the brand kind (greetings).
enum class NoticeKind { Error, Warning, Info, Success, Vesk };

// A short message card, or a card that shows a dictated text with its actions.
enum class NoticeStyle { Standard, Transcript };

// What the pill view draws; derived from the model, never stored.
enum class PillPhase { Idle, Hover, Recording, HandsFree, Transcribing, Pasted, Notice, Speaking };

// The notice in view as the pill shows it; its actions stay with the controller.
struct PillNotice {
    NoticeKind kind = NoticeKind::Warning;
    // A symbol name (the names the notice table uses) replacing the kind's default symbol.
    std::optional<QString> symbol;
    NoticeStyle style = NoticeStyle::Standard;
    QString title;
    QString message;
    std::optional<QString> actionLabel;
    std::optional<QString> secondaryActionLabel;
    // Raised for every notice shown: the view's identity of the notice in view.
    qint64 id = 0;
    bool hovered = false;
    bool actionDone = false;

    // The one-line compact notice rather than a card; meaningful only while one is in view.
    [[nodiscard]] bool isCompact() const {
        return style == NoticeStyle::Standard && message.isEmpty() && !secondaryActionLabel;
    }
};

// Everything the pill shows, as one value.
struct PillState {
    StatusHUDState status = StatusHUDState::Idle;
    // Icon of the application that will receive the text; null for none.
    QIcon appIcon;
    // Percent (0…100) of a running file transcription.
    std::optional<int> progress;
    bool handsFree = false;
    bool handsFreeHint = false;
    QString hotkeyLabel;
    PillNotice notice;
    // The hover card is open.
    bool isHovering = false;
    bool isSignedIn = false;
    qint64 totalWords = 0;
    qint64 savedSeconds = 0;
    bool canPasteLast = false;
    // The voice intro's mark has just landed in the pill.
    bool arriving = false;
    bool introSpeaking = false;

    [[nodiscard]] PillPhase phase() const;
};

// The pill's state for its views. The overlay controller is its only writer; views read it and
// redraw on changed(), which follows every write (also of an unchanged value). Texts are
// plain text: views never interpret them as markup.
class StatusHUDModel final : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // appIcon starts as the application's own icon.
    StatusHUDModel();

    [[nodiscard]] const PillState& pillState() const { return _value; }

    [[nodiscard]] StatusHUDState state() const { return _value.status; }
    void setState(StatusHUDState v) { set(_value.status, v); }
    [[nodiscard]] const QIcon& appIcon() const { return _value.appIcon; }
    void setAppIcon(const QIcon& v) { set(_value.appIcon, v); }
    [[nodiscard]] std::optional<int> progress() const { return _value.progress; }
    void setProgress(std::optional<int> v) { set(_value.progress, v); }
    [[nodiscard]] bool handsFree() const { return _value.handsFree; }
    void setHandsFree(bool v) { set(_value.handsFree, v); }
    [[nodiscard]] bool handsFreeHint() const { return _value.handsFreeHint; }
    void setHandsFreeHint(bool v) { set(_value.handsFreeHint, v); }
    [[nodiscard]] const QString& hotkeyLabel() const { return _value.hotkeyLabel; }
    void setHotkeyLabel(const QString& v) { set(_value.hotkeyLabel, v); }

    [[nodiscard]] const PillNotice& notice() const { return _value.notice; }
    // A whole notice in one write.
    void setNotice(const PillNotice& v) { set(_value.notice, v); }
    void setNoticeHovered(bool v) { set(_value.notice.hovered, v); }
    void setNoticeActionDone(bool v) { set(_value.notice.actionDone, v); }

    [[nodiscard]] bool isHovering() const { return _value.isHovering; }
    void setIsHovering(bool v) { set(_value.isHovering, v); }
    [[nodiscard]] bool isSignedIn() const { return _value.isSignedIn; }
    void setIsSignedIn(bool v) { set(_value.isSignedIn, v); }
    [[nodiscard]] qint64 totalWords() const { return _value.totalWords; }
    void setTotalWords(qint64 v) { set(_value.totalWords, v); }
    [[nodiscard]] qint64 savedSeconds() const { return _value.savedSeconds; }
    void setSavedSeconds(qint64 v) { set(_value.savedSeconds, v); }
    [[nodiscard]] bool canPasteLast() const { return _value.canPasteLast; }
    void setCanPasteLast(bool v) { set(_value.canPasteLast, v); }
    [[nodiscard]] bool arriving() const { return _value.arriving; }
    void setArriving(bool v) { set(_value.arriving, v); }
    [[nodiscard]] bool introSpeaking() const { return _value.introSpeaking; }
    void setIntroSpeaking(bool v) { set(_value.introSpeaking, v); }

    [[nodiscard]] PillPhase phase() const { return _value.phase(); }

private:
    template <class T>
    void set(T& field, const T& value) {
        field = value;
        notifyListeners();
    }

    PillState _value;
};

[[nodiscard]] const char* stateName(StatusHUDState state);
[[nodiscard]] const char* phaseName(PillPhase phase);

} // namespace vesk::host
