#pragma once

#include "app/config/components/action_icon.h"
#include "app/config/components/text_link.h"
#include "app/config/components/vesk_popup_menu.h"
#include "app/models/transcription_model.h"
#include "app/view/auth/setup_kit.h"
#include "engine/scheduler.h"
#include "engine/text_layout.h"
#include "engine/ticker.h"

#include <QDate>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QVBoxLayout;

namespace vesk {

class VeskDots;
class VeskText;

// One day of the history: its label and its items in list order.
struct HistoryDay {
    QString label;
    std::vector<TranscriptionModel> items;
};

// "TODAY", "YESTERDAY" (the calendar day before, however long it was), else "MARCH 3, 2026".
[[nodiscard]] QString historyDayLabel(const DateTime& timestamp, const QDate& today);
// Consecutive items of one local calendar day form one group.
[[nodiscard]] std::vector<HistoryDay> groupHistoryByDay(const std::vector<TranscriptionModel>& items,
                                                        const QDate& today);
// Brings `days`, grouped from an earlier list, in line with `items`: the days up to the first
// one that differs stay, the rest are grouped anew, so a page appends to the days it touches.
void regroupHistoryByDay(std::vector<HistoryDay>& days, const std::vector<TranscriptionModel>& items,
                         const QDate& today);
// The local date of the scheduler's wall clock.
[[nodiscard]] QDate historyToday();
// "09:05 AM"
[[nodiscard]] QString historyTime(const DateTime& timestamp);
// "Mar 3, 2026 • 75s"
[[nodiscard]] QString historyTimeTooltip(const TranscriptionModel& item);
// Minutes and two-digit seconds: 75 gives "1:15".
[[nodiscard]] QString historyDuration(std::int64_t seconds);
// "VeskVoice 2026-03-03 09.05.m4a"
[[nodiscard]] QString extractedAudioName(const TranscriptionModel& item, const QString& extension);

// A transcript: two lines with an ellipsis, or all of it while expanded; the two forms cross-fade
// over 200 ms and the height follows.
class TranscriptText : public QWidget {
    Q_OBJECT
    // A screen reader reads the whole transcript, folded or not.
    Q_PROPERTY(QString spokenText READ text)
public:
    static constexpr std::chrono::milliseconds kFade{200};
    static constexpr int kCollapsedLines = 2;

    explicit TranscriptText(QWidget* parent = nullptr);
    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return _text; }
    // Cross-fades into the other form, or shows it at once without `animate`.
    void setExpanded(bool expanded, bool animate = true);
    [[nodiscard]] bool isExpanded() const { return _expanded; }
    // Whether the text needs more than two lines at `width`.
    [[nodiscard]] bool overflows(int width) const;
    // The same at its width, once a layout gave it one.
    [[nodiscard]] bool overflowsNow() const { return _overflows; }
    [[nodiscard]] static engine::TextStyle style();

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

signals:
    void overflowChanged(bool overflows);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString _text;
    bool _expanded = false;
    bool _overflows = false;
    double _t = 0; // 0 two lines, 1 all
    engine::Animation _fade;
    // The text's height in two lines and whole at the last few widths a layout asked for: a
    // layout pass asks each row many times at a handful of widths, and shaping every row of a
    // day again and again for each new dictation stalls the loop.
    struct Measured {
        int width = -1;
        double two = 0;
        double all = 0;
    };
    [[nodiscard]] const Measured& measured(int width) const;
    mutable std::array<Measured, 4> _measured;
    mutable std::size_t _nextMeasured = 0;
};

// One history row: the time (with the date and length as its tooltip), the transcript or the
// retry line of a failed item, the copy icon and the "More" menu.
class TranscriptionItem : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onDelete;       // always given
        std::function<void()> onRetry;        // none without kept audio
        std::function<void()> onExtractAudio; // none without kept audio
        bool isRetrying = false;
    };
    static constexpr int kTimeWidth = 72;
    static constexpr std::chrono::milliseconds kTooltipDelay{600};

    TranscriptionItem(TranscriptionModel item, Actions actions, QWidget* parent = nullptr);
    ~TranscriptionItem() override;

    // The same row with new content; its expansion stays. False when nothing shown changed.
    bool set(TranscriptionModel item, Actions actions);
    [[nodiscard]] const TranscriptionModel& item() const { return _item; }
    [[nodiscard]] bool isRetrying() const { return _actions.isRetrying; }
    // The transcript whole, at once.
    void showExpanded();
    [[nodiscard]] bool isExpanded() const;
    // The height at `width`.
    [[nodiscard]] int rowHeight(int width) const;
    [[nodiscard]] QSize sizeHint() const override;
    // The height a row of `item` will about have at `width`, before one is built.
    [[nodiscard]] static int estimatedHeight(const TranscriptionModel& item, int width);

    [[nodiscard]] QString timeText() const;
    [[nodiscard]] VeskText* timeLabel() const { return _time; }
    [[nodiscard]] TranscriptText* transcript() const { return _text; }
    [[nodiscard]] TextLink* seeMoreLink() const { return _seeMore; }
    [[nodiscard]] bool showsSeeMore() const;
    // The retry line as shown ("Retry your 1:15 transcription", "Transcribing…"); empty for a
    // completed item.
    [[nodiscard]] QString retryLineText() const;
    // None but for a failed item.
    [[nodiscard]] TextLink* retryLink() const { return _retry; }
    [[nodiscard]] ActionIcon* copyButton() const { return _copy; }
    [[nodiscard]] QAbstractButton* moreButton() const { return _more; }
    [[nodiscard]] VeskPopupMenu* menu() const { return _menu; }
    // The menu's entries as they would show now.
    [[nodiscard]] std::vector<QString> menuLabels() const;
    void openMenu();

private:
    struct MenuAction {
        QString label, icon;
        bool destructive;
        std::function<void()> run;
    };
    [[nodiscard]] std::vector<MenuAction> menuActions() const;
    void apply();
    void makeRetryLine();
    void copy();

    TranscriptionModel _item;
    Actions _actions;
    VeskText* _time;
    QVBoxLayout* _textColumn;
    TranscriptText* _text;
    TextLink* _seeMore;
    QWidget* _retryLine = nullptr;
    VeskDots* _dots = nullptr;
    VeskText* _transcribing = nullptr;
    TextLink* _retry = nullptr;
    VeskText* _retryRest = nullptr;
    ActionIcon* _copy;
    ActionIcon* _more;
    QPointer<VeskPopupMenu> _menu;
};

// A day of the history: its label above one glass panel of its rows, with hairlines between.
// Rows are kept by id across changes, and only those within the span its list shows have
// widgets; the others keep the height they last had at the width they had it.
class HistoryDayGroup : public QWidget {
    Q_OBJECT
public:
    using ActionsFor = std::function<TranscriptionItem::Actions(const TranscriptionModel&)>;
    static constexpr int kLabelGap = 10;
    static constexpr int kBottom = 24;
    // Rows are built this far beyond the viewport: a scroll step finds the next ones ready,
    // and a page that arrives builds a few rows, not all it brought.
    static constexpr int kRowMargin = 80;

    HistoryDayGroup(const HistoryDay& day, ActionsFor actionsFor, QWidget* parent = nullptr);
    ~HistoryDayGroup() override;
    // False when nothing shown changed.
    bool set(const HistoryDay& day);
    // Gives the built rows their actions anew (a retry began or ended); false when none changed.
    bool refreshActions();
    // Builds the rows that reach into the viewport's `top` .. `bottom` (own coordinates, at
    // `width`) or kRowMargin beyond, and drops the others; false when the built ones stayed.
    bool showSpan(int width, int top, int bottom);
    [[nodiscard]] const QString& label() const { return _label; }
    // The built rows, in order.
    [[nodiscard]] const std::vector<TranscriptionItem*>& rows() const { return _shown; }
    [[nodiscard]] int rowCount() const { return int(_slots.size()); }
    [[nodiscard]] int hairlineCount() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    // The height a group of `day` will about have at `width`, before one is built.
    [[nodiscard]] static int estimatedHeight(const HistoryDay& day, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class RowsArea;
    struct Slot {
        QString key;
        TranscriptionModel item;
        TranscriptionItem* row = nullptr;
        mutable int width = -1; // `height` was taken at this width
        mutable int height = 0;
        bool expanded = false;
    };

    [[nodiscard]] int slotHeight(const Slot& slot, int width) const;
    [[nodiscard]] int rowsTop() const;
    [[nodiscard]] int rowsHeight(int width) const;
    // Places the label, the panel and the built rows at the group's width.
    void place();
    void build(Slot& slot, int width);
    void drop(Slot& slot);
    void updateShown();

    QString _label;
    ActionsFor _actionsFor;
    VeskText* _labelText;
    int _labelHeight = 0;
    QWidget* _panel;
    RowsArea* _area;
    std::vector<Slot> _slots;
    std::vector<TranscriptionItem*> _shown;
};

// The key cap of the empty history, pressed for 1.2 s of every 2.6 s; at rest under reduce-motion.
class PressingKey : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPeriod{2600};
    static constexpr std::chrono::milliseconds kHeld{1200};
    static constexpr double kSize = 84;

    explicit PressingKey(KeySpec spec, QWidget* parent = nullptr);
    ~PressingKey() override;
    void setSpec(KeySpec spec);
    [[nodiscard]] bool isPressed() const { return _pressed; }
    [[nodiscard]] SetupKeycap* keycap() const { return _cap; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void restart();
    void tick();

    SetupKeycap* _cap;
    bool _pressed = false;
    bool _started = false;
    engine::TaskHandle _timer;
    engine::TaskHandle _release;
};

// The history with nothing in it: the user's key pressing itself, and two lines.
class EmptyHistoryState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyHistoryState(KeySpec spec, QWidget* parent = nullptr);
    void setSpec(const KeySpec& spec);
    [[nodiscard]] PressingKey* pressingKey() const { return _key; }

private:
    PressingKey* _key;
};

} // namespace vesk
