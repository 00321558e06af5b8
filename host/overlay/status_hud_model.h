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

// Everything the pill shows. The overlay controller is its only writer; views read it and
// redraw on changed(), which follows every write (also of an unchanged value). Texts are
// plain text: views never interpret them as markup.
class StatusHUDModel final : public engine::ChangeNotifier {
    Q_OBJECT
public:
    // appIcon starts as the application's own icon.
    StatusHUDModel();

    [[nodiscard]] StatusHUDState state() const { return _state; }
    void setState(StatusHUDState v) { set(_state, v); }
    // Icon of the application that will receive the text; null for none.
    [[nodiscard]] const QIcon& appIcon() const { return _appIcon; }
    void setAppIcon(const QIcon& v) { set(_appIcon, v); }
    // Percent (0…100) of a running file transcription.
    [[nodiscard]] std::optional<int> progress() const { return _progress; }
    void setProgress(std::optional<int> v) { set(_progress, v); }
    [[nodiscard]] bool handsFree() const { return _handsFree; }
    void setHandsFree(bool v) { set(_handsFree, v); }
    [[nodiscard]] bool handsFreeHint() const { return _handsFreeHint; }
    void setHandsFreeHint(bool v) { set(_handsFreeHint, v); }
    [[nodiscard]] const QString& hotkeyLabel() const { return _hotkeyLabel; }
    void setHotkeyLabel(const QString& v) { set(_hotkeyLabel, v); }

    [[nodiscard]] NoticeKind noticeKind() const { return _noticeKind; }
    void setNoticeKind(NoticeKind v) { set(_noticeKind, v); }
    // A symbol name (the names the notice table uses) replacing the kind's default symbol.
    [[nodiscard]] const std::optional<QString>& noticeSymbol() const { return _noticeSymbol; }
    void setNoticeSymbol(const std::optional<QString>& v) { set(_noticeSymbol, v); }
    [[nodiscard]] NoticeStyle noticeStyle() const { return _noticeStyle; }
    void setNoticeStyle(NoticeStyle v) { set(_noticeStyle, v); }
    [[nodiscard]] const QString& noticeTitle() const { return _noticeTitle; }
    void setNoticeTitle(const QString& v) { set(_noticeTitle, v); }
    [[nodiscard]] const QString& noticeMessage() const { return _noticeMessage; }
    void setNoticeMessage(const QString& v) { set(_noticeMessage, v); }
    [[nodiscard]] const std::optional<QString>& noticeActionLabel() const { return _noticeActionLabel; }
    void setNoticeActionLabel(const std::optional<QString>& v) { set(_noticeActionLabel, v); }
    [[nodiscard]] const std::optional<QString>& noticeSecondaryActionLabel() const {
        return _noticeSecondaryActionLabel;
    }
    void setNoticeSecondaryActionLabel(const std::optional<QString>& v) { set(_noticeSecondaryActionLabel, v); }
    // Raised for every notice shown: the view's identity of the notice in view.
    [[nodiscard]] qint64 noticeID() const { return _noticeID; }
    void setNoticeID(qint64 v) { set(_noticeID, v); }
    [[nodiscard]] bool noticeHovered() const { return _noticeHovered; }
    void setNoticeHovered(bool v) { set(_noticeHovered, v); }
    [[nodiscard]] bool noticeActionDone() const { return _noticeActionDone; }
    void setNoticeActionDone(bool v) { set(_noticeActionDone, v); }

    // The hover card is open.
    [[nodiscard]] bool isHovering() const { return _isHovering; }
    void setIsHovering(bool v) { set(_isHovering, v); }
    [[nodiscard]] bool isSignedIn() const { return _isSignedIn; }
    void setIsSignedIn(bool v) { set(_isSignedIn, v); }
    [[nodiscard]] qint64 totalWords() const { return _totalWords; }
    void setTotalWords(qint64 v) { set(_totalWords, v); }
    [[nodiscard]] qint64 savedSeconds() const { return _savedSeconds; }
    void setSavedSeconds(qint64 v) { set(_savedSeconds, v); }
    [[nodiscard]] bool canPasteLast() const { return _canPasteLast; }
    void setCanPasteLast(bool v) { set(_canPasteLast, v); }
    // The voice intro's mark has just landed in the pill.
    [[nodiscard]] bool arriving() const { return _arriving; }
    void setArriving(bool v) { set(_arriving, v); }
    [[nodiscard]] bool introSpeaking() const { return _introSpeaking; }
    void setIntroSpeaking(bool v) { set(_introSpeaking, v); }

    [[nodiscard]] PillPhase phase() const;
    // Whether the notice in view is the one-line compact notice rather than a card;
    // meaningful only while the state is Notice.
    [[nodiscard]] bool noticeIsCompact() const;

private:
    template <class T>
    void set(T& field, const T& value) {
        field = value;
        notifyListeners();
    }

    StatusHUDState _state = StatusHUDState::Idle;
    QIcon _appIcon;
    std::optional<int> _progress;
    bool _handsFree = false;
    bool _handsFreeHint = false;
    QString _hotkeyLabel;
    NoticeKind _noticeKind = NoticeKind::Warning;
    std::optional<QString> _noticeSymbol;
    NoticeStyle _noticeStyle = NoticeStyle::Standard;
    QString _noticeTitle;
    QString _noticeMessage;
    std::optional<QString> _noticeActionLabel;
    std::optional<QString> _noticeSecondaryActionLabel;
    qint64 _noticeID = 0;
    bool _noticeHovered = false;
    bool _noticeActionDone = false;
    bool _isHovering = false;
    bool _isSignedIn = false;
    qint64 _totalWords = 0;
    qint64 _savedSeconds = 0;
    bool _canPasteLast = false;
    bool _arriving = false;
    bool _introSpeaking = false;
};

[[nodiscard]] const char* stateName(StatusHUDState state);
[[nodiscard]] const char* phaseName(PillPhase phase);

} // namespace vesk::host
