/*
 * Shows past transcriptions grouped by local calendar day, with row widgets built only near the
 * span asked for. Items become days in groupHistoryByDay, or in regroupHistoryByDay when an older
 * grouping can be reused, and each day fills a HistoryDayGroup. Its slots outlive the row widgets
 * and remember height and expansion; showSpan builds and drops rows, and place positions them. A
 * row's TranscriptText measures itself folded and whole and signals overflow, on which the row
 * offers "See more". The keycap animation and the empty screen at the end work apart from the
 * rows.
 */
#include "app/view/dashboard/history_list.h"

#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/glass_tooltip.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_popup_menu.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/utils/clipboard_text.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/dashboard/tab_parts.h"
#include "engine/curves.h"
#include "engine/motion_preference.h"
#include "engine/painter_state_guard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// Month names and AM/PM stay English whatever locale the system uses.
const QLocale& usLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// Milliseconds are dropped, which does not matter to the file name made from this, as it goes down
// to the minute only.
QDateTime localDateTime(const DateTime& t) {
    const DateTime::Parts p = t.toLocal().parts();
    return {QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second)};
}

// The local calendar day alone, without a QDateTime's look-up of the zone.
QDate localDate(const DateTime& t) {
    const DateTime::Parts p = t.toLocal().parts();
    return {p.year, p.month, p.day};
}

QColor grey() { return tabLook().grey; }
QColor red() { return QColor::fromRgba(0xFFE53935); }

// Shared by the label itself and by HistoryDayGroup::estimatedHeight, so the estimate follows a
// change of the style.
engine::TextStyle dayLabelStyle() { return interStyle(11, 700, grey(), 1.2); }

} // namespace

// --- formatting

QString historyDayLabel(const DateTime& timestamp, const QDate& today) {
    const QDate day = localDate(timestamp);
    if (day == today) return QStringLiteral("TODAY");
    // The calendar day before: a day of 23 or 25 hours is still yesterday.
    if (day == today.addDays(-1)) return QStringLiteral("YESTERDAY");
    // Days after today land here too, so a timestamp ahead of the clock gets its full date.
    return usLocale().toString(day, QStringLiteral("MMMM d, yyyy")).toUpper();
}

namespace {

// Groups `items` from `from` on after `days`, the last of which they may continue.
void appendHistoryDays(std::vector<HistoryDay>& days, const std::vector<TranscriptionModel>& items, size_t from,
                       const QDate& today) {
    // An invalid date when there are no days yet. Reading back() twice is allowed because a day is
    // created together with its first item and so is never empty.
    QDate current = days.empty() ? QDate() : localDate(days.back().items.back().timestamp);
    for (size_t i = from; i < items.size(); ++i) {
        const TranscriptionModel& item = items[i];
        const QDate day = localDate(item.timestamp);
        // Only the day just before is compared, so items have to come in time order: rows of days
        // A, B, A would give three groups.
        if (!days.empty() && day == current) {
            days.back().items.push_back(item);
            continue;
        }
        current = day;
        days.push_back({historyDayLabel(item.timestamp, today), {item}});
    }
}

} // namespace

std::vector<HistoryDay> groupHistoryByDay(const std::vector<TranscriptionModel>& items, const QDate& today) {
    std::vector<HistoryDay> days;
    appendHistoryDays(days, items, 0, today);
    return days;
}

// Replaces only the days in [front, back). Take days {a, b} and {c, d} and items n, a, b, c, d:
// nothing matches at the start, so before = 0, and all four old rows match from the end, so after
// = 4. The second day stays, and n, a, b are grouped anew in place of the first. Kept days keep
// their labels, so the old grouping must have been made with the same today.
void regroupHistoryByDay(std::vector<HistoryDay>& days, const std::vector<TranscriptionModel>& items,
                         const QDate& today) {
    // The rows both lists share at the start and at the end (rows copied from one list share
    // their text, so equal rows compare at once); only the days between are grouped anew, so a
    // new dictation on top regroups today alone and a page appends to the last day.
    size_t before = 0;
    for (size_t d = 0; d < days.size() && before < items.size(); ++d) {
        const std::vector<TranscriptionModel>& rows = days[d].items;
        size_t i = 0;
        while (i < rows.size() && before < items.size() && rows[i] == items[before]) ++i, ++before;
        // The first row that differs ends the shared start, even in the middle of a day.
        if (i < rows.size()) break;
    }
    size_t oldCount = 0;
    for (const HistoryDay& day : days) oldCount += day.items.size();
    // Rows already counted in before are taken off the limit, so none is shared from both sides.
    // For old row x and items x, x, before is 1 and the limit 1 − 1 = 0.
    size_t after = 0;
    for (size_t d = days.size(); d-- > 0 && after < std::min(oldCount, items.size()) - before;) {
        const std::vector<TranscriptionModel>& rows = days[d].items;
        size_t i = rows.size();
        while (i > 0 && after < std::min(oldCount, items.size()) - before
               && rows[i - 1] == items[items.size() - 1 - after])
            --i, ++after;
        if (i > 0) break;
    }
    // A day stays whole when the row past it is shared too: that row begins another day in both.
    size_t front = 0, end = 0;
    while (front < days.size() && end + days[front].items.size() < before) end += days[front++].items.size();
    // end counts the rows in the days kept at the front, begin is the old index at which those
    // kept at the back start. Both tests are strict: with one day {a, b} and items a, b, c, before
    // is 2, but 0 + 2 < 2 fails and the day is grouped again, since c may belong to it.
    size_t back = days.size(), begin = oldCount;
    while (back > front && begin - days[back - 1].items.size() > oldCount - after) begin -= days[--back].items.size();
    std::vector<HistoryDay> middle;
    // Takes the items between the kept days. In the example with n on top, begin is 2 and the end
    // lies at 5 − (4 − 2) = 3, which gives n, a, b.
    appendHistoryDays(
        middle,
        std::vector<TranscriptionModel>(items.begin() + qsizetype(end), items.end() - qsizetype(oldCount - begin)), 0,
        today);
    days.erase(days.begin() + qsizetype(front), days.begin() + qsizetype(back));
    days.insert(days.begin() + qsizetype(front), std::make_move_iterator(middle.begin()),
                std::make_move_iterator(middle.end()));
}

// Uses the scheduler's wall clock and the local zone; localDate is local as well, which comparing
// the two needs.
QDate historyToday() { return QDateTime::fromMSecsSinceEpoch(engine::Scheduler::instance().wallClockMs()).date(); }

// Twelve-hour time with a leading zero: 09:05 AM, and 12:05 AM just after midnight.
QString historyTime(const DateTime& timestamp) {
    const DateTime::Parts p = timestamp.toLocal().parts();
    return usLocale().toString(QTime(p.hour, p.minute, p.second), QStringLiteral("hh:mm AP"));
}

QString historyTimeTooltip(const TranscriptionModel& item) {
    return usLocale().toString(localDate(item.timestamp), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" • ")
           + QString::number(item.durationSeconds) + QStringLiteral("s");
}

// 75 gives 1:15 and 5 gives 0:05. Negative input counts as 0, and minutes run on past the hour:
// 3661 gives 61:01.
QString historyDuration(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(0, seconds);
    return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The extension comes without its dot. Hours and minutes are parted by a dot because Windows file
// names cannot hold a colon. Items of the same minute get the same name.
QString extractedAudioName(const TranscriptionModel& item, const QString& extension) {
    return QStringLiteral("VeskVoice ") + localDateTime(item.timestamp).toString(QStringLiteral("yyyy-MM-dd HH.mm"))
           + QLatin1Char('.') + extension;
}

// --- TranscriptText

TranscriptText::TranscriptText(QWidget* parent) : QWidget(parent) {
    installKitAccessibility();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Measuring, painting and TranscriptionItem::estimatedHeight all use this style; a different one
// in any of them would make heights and drawn text disagree.
engine::TextStyle TranscriptText::style() {
    engine::TextStyle s = VeskTheme::lightTheme().textTheme.bodyMedium;
    s.lineHeight = 1.4;
    s.color = Qt::black;
    return s;
}

void TranscriptText::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    // The measurements are keyed by width alone, so they must be cleared before overflows asks for
    // the new text's.
    _measured = {};
    updateGeometry();
    update();
    // Before a layout gave it its width there is nothing to measure at.
    const bool over = testAttribute(Qt::WA_Resized) && overflows(width());
    if (over != _overflows) {
        // Stored before the signal, because TranscriptionItem answers with apply, which queries
        // this widget again and calls setText with the same text; the early return there ends the
        // round.
        _overflows = over;
        emit overflowChanged(over);
    }
}

// _expanded flips at once, while _t travels between 0 (folded) and 1 (whole) and decides the
// height and the painting.
void TranscriptText::setExpanded(bool expanded, bool animate) {
    if (expanded == _expanded) return;
    _expanded = expanded;
    const double to = expanded ? 1 : 0;
    auto step = [this](double t) {
        _t = t;
        // The layouts above keep their heights per width: each must ask again.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (w->layout()) w->layout()->invalidate();
        updateGeometry();
        update();
    };
    if (!animate || reduceMotion()) {
        // A fade still running would go on setting _t after the jump.
        _fade.stop();
        step(to);
        return;
    }
    // Starts from the present _t, so a click in mid-fade turns back from there: at 0.4 it runs
    // from 0.4 to 0 without a jump.
    _fade.start(_t, to, kFade, step, engine::curves::easeInOut);
}

// A small ring of measurements, one per width, since layouts ask for the same few widths
// repeatedly. When it is full the oldest entry is overwritten, so a returned reference should not
// be held across another call.
const TranscriptText::Measured& TranscriptText::measured(int width) const {
    for (const Measured& m : _measured)
        if (m.width == width) return m;
    const engine::TextStyle s = style();
    Measured& m = _measured[_nextMeasured];
    _nextMeasured = (_nextMeasured + 1) % _measured.size();
    // First the height cut at kCollapsedLines, then that of the whole text.
    m = {width, engine::TextLayout::measure(_text, s, width, kCollapsedLines).height(),
         engine::TextLayout::measure(_text, s, width, 0).height()};
    return m;
}

bool TranscriptText::overflows(int width) const {
    if (width <= 0 || _text.isEmpty()) return false;
    const Measured& m = measured(width);
    // Half a pixel of tolerance keeps rounding in the measurements from counting as overflow.
    return m.all > m.two + 0.5;
}

// Slides between the two heights: with 40 folded and 100 whole, _t = 0.5 gives 70. Rounded up, so
// the last line is not cut.
int TranscriptText::heightForWidth(int width) const {
    const Measured& m = measured(width);
    return int(std::ceil(m.two + (m.all - m.two) * _t));
}

// Layouts take the height for the width they give; this one is only nominal, so no text is
// measured at a width it never gets.
QSize TranscriptText::sizeHint() const {
    const engine::TextStyle s = style();
    return {200, int(std::ceil(s.pixelSize * s.lineHeight * kCollapsedLines))};
}

// A text that fits at one width may overflow at another, so each resize decides again and signals
// only a change.
void TranscriptText::resizeEvent(QResizeEvent*) {
    const bool over = overflows(width());
    if (over == _overflows) return;
    _overflows = over;
    emit overflowChanged(over);
}

void TranscriptText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(rect());
    // Two layers cross-fade, folded text at 1 − _t and whole text at _t. At either end of the fade
    // only one of them is painted.
    if (_t < 1) {
        const engine::PainterStateGuard saved(p);
        p.setOpacity(1 - _t);
        engine::TextLayout::paint(p, box, _text, style(), Qt::AlignLeft | Qt::AlignTop, kCollapsedLines);
    }
    if (_t > 0) {
        const engine::PainterStateGuard saved(p);
        p.setOpacity(_t);
        // The whole text is laid out in a box far taller than the widget; the clip cuts it to the
        // present height, so more of it appears as the widget grows.
        p.setClipRect(box);
        engine::TextLayout::paint(p, QRectF(box.topLeft(), QSizeF(box.width(), 1e6)), _text, style());
    }
}

// --- TranscriptionItem

TranscriptionItem::TranscriptionItem(TranscriptionModel item, Actions actions, QWidget* parent)
    : QWidget(parent), _item(std::move(item)), _actions(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(0);

    _time = new VeskText(QString(), interStyle(13, 500, grey()));
    _time->setObjectName(QStringLiteral("historyTime"));
    _time->setFixedWidth(kTimeWidth);
    GlassTooltips::setDelay(_time, kTooltipDelay);
    row->addWidget(_time, 0, Qt::AlignTop);

    // A layout, not a widget: a widget's size hint would measure the text at a width it never has.
    auto* column = new QVBoxLayout;
    _textColumn = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _text = new TranscriptText;
    column->addWidget(_text);
    _seeMore = new TextLink(QStringLiteral("See more"), interStyle(12, 600, tabLook().teal), false);
    _seeMore->setObjectName(QStringLiteral("seeMore"));
    _seeMore->hide();
    column->addWidget(_seeMore, 0, Qt::AlignLeft);
    connect(_text, &TranscriptText::overflowChanged, this, [this] { apply(); });
    connect(_seeMore, &QAbstractButton::clicked, this, [this] {
        // The link's own label depends on the expansion, so apply has to follow the change.
        _text->setExpanded(!_text->isExpanded());
        apply();
    });

    row->addLayout(column, 1);
    row->addSpacing(12);
    _copy = new ActionIcon(QStringLiteral("icons/copy.svg"), QStringLiteral("Copy"));
    _copy->setObjectName(QStringLiteral("copyButton"));
    connect(_copy, &QAbstractButton::clicked, this, [this] { copy(); });
    row->addWidget(_copy, 0, Qt::AlignTop);
    _more = new ActionIcon(QStringLiteral("icons/ellipsis.vertical.svg"), QStringLiteral("More"));
    _more->setObjectName(QStringLiteral("moreButton"));
    connect(_more, &QAbstractButton::clicked, this, [this] { openMenu(); });
    row->addWidget(_more, 0, Qt::AlignTop);
    apply();
}

TranscriptionItem::~TranscriptionItem() {
    // The menu's entries act on this row's item, so an open menu goes with the row.
    if (_menu) _menu->dismiss();
}

void TranscriptionItem::makeRetryLine() {
    // Only a failed item shows it: most rows of a long history never make one.
    _retryLine = new QWidget;
    auto* retry = new QHBoxLayout(_retryLine);
    retry->setContentsMargins(0, 0, 0, 0);
    retry->setSpacing(0);
    _dots = new VeskDots(tabLook().teal, 4.5);
    retry->addWidget(_dots);
    retry->addSpacing(8);
    _transcribing = new VeskText(QStringLiteral("Transcribing…"), interStyle(14, 400, grey()));
    retry->addWidget(_transcribing);
    _retry = new TextLink(QStringLiteral("Retry"), interStyle(14, 600, tabLook().teal), true);
    _retry->setObjectName(QStringLiteral("retryLink"));
    retry->addWidget(_retry);
    _retryRest = new VeskText(QString(), interStyle(14, 400, grey()));
    retry->addWidget(_retryRest, 1);
    // Looks up the callback at the click, so set can swap _actions without connecting again.
    connect(_retry, &QAbstractButton::clicked, this, [this] {
        if (_actions.onRetry) _actions.onRetry();
    });
    _textColumn->addWidget(_retryLine);
    // Made after the row's icons, it reads before them, in the Tab round and in the tree.
    _retryLine->stackUnder(_copy);
    QWidget::setTabOrder(_seeMore, _retry);
}

bool TranscriptionItem::set(TranscriptionModel item, Actions actions) {
    // The actions follow from the item and the retry: the same ones show the same row.
    const bool same = item == _item && actions.isRetrying == _actions.isRetrying
                      && bool(actions.onRetry) == bool(_actions.onRetry)
                      && bool(actions.onExtractAudio) == bool(_actions.onExtractAudio);
    // Stored even when the row looks the same: callbacks can be compared only by whether they
    // exist, and the newest ones must be the ones that run.
    _item = std::move(item);
    _actions = std::move(actions);
    if (same) return false;
    apply();
    return true;
}

// Brings every part of the row in line with _item and _actions. It may run at any time and
// repeatedly, as it sets states rather than toggling them.
void TranscriptionItem::apply() {
    _time->setText(historyTime(_item.timestamp));
    _time->setToolTip(historyTimeTooltip(_item));
    const bool failed = _item.isFailed();
    _text->setVisible(!failed);
    // This may emit overflowChanged and so run apply once more from within. The inner run sees the
    // same item, and the outer one then sets the same values again.
    _text->setText(failed ? QString() : _item.transcribedText);
    // As measured at the text's width once it has one: a row not laid out yet has none.
    const bool overflows = !failed && _text->overflowsNow();
    _seeMore->setText(_text->isExpanded() ? QStringLiteral("See less") : QStringLiteral("See more"));
    _seeMore->setVisible(overflows);
    _seeMore->updateGeometry();
    _copy->setVisible(!failed);
    // The menu was filled when it opened and may still offer a retry, which must not be started
    // twice.
    if (_menu && _actions.isRetrying) _menu->dismiss();
    // A row that never failed stops here. Once made, the retry line is kept and only hidden when
    // the item succeeds.
    if (!failed && !_retryLine) return;
    if (!_retryLine) makeRetryLine();
    _retryLine->setVisible(failed);
    _dots->setVisible(_actions.isRetrying);
    _transcribing->setVisible(_actions.isRetrying);
    _retry->setVisible(!_actions.isRetrying);
    // Without a retry callback the link's word is still needed for the sentence, so it is made
    // inactive instead of hidden.
    _retry->setActive(bool(_actions.onRetry));
    _retryRest->setVisible(!_actions.isRetrying);
    // Together with the link it reads, for 75 seconds, "Retry your 1:15 transcription".
    _retryRest->setText(QStringLiteral(" your ") + historyDuration(_item.durationSeconds)
                        + QStringLiteral(" transcription"));
}

QString TranscriptionItem::timeText() const { return _time->text(); }

void TranscriptionItem::showExpanded() {
    // Not animated: the group calls this when it rebuilds a row that was expanded before, and that
    // row should appear as it was left.
    _text->setExpanded(true, false);
    apply();
}

bool TranscriptionItem::isExpanded() const { return _text->isExpanded(); }

int TranscriptionItem::rowHeight(int width) const {
    // A failed item's row has no text to wrap, and then no height for width of its own.
    return hasHeightForWidth() ? heightForWidth(width) : layout()->totalSizeHint().height();
}

QSize TranscriptionItem::sizeHint() const {
    // At the width it has: any other would have its transcript measured for nothing.
    const int w = width() > 0 ? width() : 400;
    return {w, rowHeight(w)};
}

// Guesses a row's height without making a widget. It need not be exact, as slotHeight replaces it
// once the row is built, but a change to the row's insets or fonts should be followed here.
int TranscriptionItem::estimatedHeight(const TranscriptionModel& item, int width) {
    // The row's insets and its fixed parts beside the text; one line as high as the icons.
    constexpr int kOneLine = 60, kTwoLines = 68, kFolded = 88;
    if (item.isFailed()) return kOneLine;
    const engine::TextStyle style = TranscriptText::style();
    // The average width of a character, from a sample of 25, measured once for the whole run.
    static const double perChar =
        engine::TextLayout::measure(QStringLiteral("the quick brown fox jumps"), style).width() / 25;
    // Subtracts the margins, the time column and the fixed room beside the text; at least 1, so
    // the division below holds for very narrow widths.
    const double textWidth = std::max(1, width - 16 - kTimeWidth - 12 - 64 - 12);
    // At 7 px a character and 500 px of width, 100 characters give ceil(1.4) = 2 lines, hence 68.
    // Beyond two lines the row counts as folded, whatever its length.
    const double lines = std::ceil(double(item.transcribedText.size()) * perChar / textWidth);
    return lines <= 1 ? kOneLine : lines <= 2 ? kTwoLines : kFolded;
}

bool TranscriptionItem::showsSeeMore() const { return _seeMore->isVisibleTo(this); }

QString TranscriptionItem::retryLineText() const {
    if (!_item.isFailed() || !_retryLine) return {};
    if (_actions.isRetrying) return _transcribing->text();
    return _retry->text() + _retryRest->text();
}

void TranscriptionItem::copy() {
    // The whole transcript is copied, even while the row shows it folded.
    const QString text = _item.transcribedText;
    setClipboardText(text);
    SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Copied!"), SnackbarType::success);
}

// Retry is left out while one is running. Delete is added without a test, so the menu is never
// empty, but its callback may be.
std::vector<TranscriptionItem::MenuAction> TranscriptionItem::menuActions() const {
    std::vector<MenuAction> out;
    if (_actions.onRetry && !_actions.isRetrying)
        out.push_back({_item.isFailed() ? QStringLiteral("Retry transcription") : QStringLiteral("Retry transcript"),
                       QStringLiteral("icons/arrow.triangle.2.circlepath.svg"), false, _actions.onRetry});
    if (_actions.onExtractAudio)
        out.push_back(
            {QStringLiteral("Extract audio"), QStringLiteral("icons/audio.file.svg"), false, _actions.onExtractAudio});
    out.push_back({QStringLiteral("Delete transcript"), QStringLiteral("icons/trash.svg"), true, _actions.onDelete});
    return out;
}

std::vector<QString> TranscriptionItem::menuLabels() const {
    std::vector<QString> out;
    for (const MenuAction& a : menuActions()) out.push_back(a.label);
    return out;
}

void TranscriptionItem::openMenu() {
    if (_menu) return;
    // The chosen index refers to this list. The handler keeps its own copy, so a set call while
    // the menu is open cannot shift an entry onto another action.
    const std::vector<MenuAction> actions = menuActions();
    VeskPopupMenu::Params params;
    params.entryHeight = 36;
    params.offset = QPointF(0, 32);
    params.background = QColor(Qt::white);
    params.radius = 10;
    params.elevation = 4;
    params.textSize = 13;
    params.iconSize = 16;
    for (const MenuAction& a : actions) params.entries.push_back({a.label, a.icon, a.destructive, false});
    _menu = VeskPopupMenu::open(_more, params);
    if (!_menu) return;
    connect(_menu, &VeskPopupMenu::chosen, this, [actions](int index) {
        const auto& run = actions[size_t(index)].run;
        if (run) run();
    });
}

// --- HistoryDayGroup

namespace {
// A row not stored yet has no id; its time keeps it apart.
QString rowKey(const TranscriptionModel& item) { return item.docId.value_or(item.timestamp.toIso8601String()); }
} // namespace

// The panel's inside: the built rows where their slots put them, and the hairlines between all
// of them. A row's new size wish reaches the group, which has no layout to take it.
class HistoryDayGroup::RowsArea final : public QWidget {
public:
    explicit RowsArea(HistoryDayGroup* group) : _group(group) {}
    // The top of each row but the first, where a hairline lies above it.
    std::vector<int> hairlines;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            _group->place();
            // Places the rows at once within the group's present size. The request to the group is
            // posted, so it is handled after this event and not inside it.
            QCoreApplication::postEvent(_group, new QEvent(QEvent::LayoutRequest));
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        // 0.5 px of teal at 10 %, 16 px in from each side, in the pixel above the row.
        QPainter p(this);
        QColor c = tabLook().teal;
        c.setAlphaF(0.10);
        // place leaves one pixel between rows: a first row of 60 puts the second at 61, and the
        // line falls in the gap at 60.
        for (int top : hairlines) p.fillRect(QRectF(16, top - 1, std::max(0, width() - 32), 0.5), c);
    }

private:
    HistoryDayGroup* _group;
};

HistoryDayGroup::HistoryDayGroup(const HistoryDay& day, ActionsFor actionsFor, QWidget* parent)
    : QWidget(parent), _label(day.label), _actionsFor(std::move(actionsFor)) {
    _labelText = new VeskText(day.label, dayLabelStyle(), this);
    _labelText->setObjectName(QStringLiteral("dayLabel"));
    _labelHeight = _labelText->sizeHint().height(); // one line, and a group keeps its label
    _area = new RowsArea(this);
    _panel = new GlassPanel(_area, 16, std::nullopt, VeskGlass::panel(), this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth and would give the group its
    // nominal height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    set(day);
}

HistoryDayGroup::~HistoryDayGroup() {
    // Deletes the rows while the group's members still exist. A deleted child leaves its parent,
    // so the area does not delete it again.
    for (Slot& slot : _slots) delete slot.row;
}

// Matches the new items to the old slots by key, so a row that stays keeps its widget, expansion
// and measured height even when it moves. Returns true when rows were added, removed, moved or
// changed in look. New slots get no widget here; showSpan builds them.
bool HistoryDayGroup::set(const HistoryDay& day) {
    QHash<QString, qsizetype> old;
    old.reserve(qsizetype(_slots.size()));
    for (qsizetype i = 0; i < qsizetype(_slots.size()); ++i) old.insert(_slots[size_t(i)].key, i);
    bool changed = day.items.size() != _slots.size();
    std::vector<Slot> next;
    next.reserve(day.items.size());
    for (const TranscriptionModel& item : day.items) {
        QString key = rowKey(item);
        const auto found = old.constFind(key);
        // A slot already taken has a null key, so a second item with the same key gets a slot of
        // its own instead of sharing one row.
        if (found == old.constEnd() || _slots[size_t(*found)].key.isNull()) {
            next.push_back({std::move(key), item});
            changed = true;
            continue;
        }
        Slot& slot = _slots[size_t(*found)];
        // A slot found at another index has moved: with a new row on top, old index 0 meets
        // position 1.
        if (*found != qsizetype(next.size())) changed = true;
        // An equal item does not reach its row, so a change in the actions alone has to come
        // through refreshActions.
        if (!(slot.item == item)) {
            if (slot.row && slot.row->set(item, _actionsFor(item))) changed = true;
            if (slot.item.transcribedText != item.transcribedText || slot.item.isFailed() != item.isFailed())
                slot.width = -1; // measured for another text
            slot.item = item;
        }
        next.push_back(std::move(slot));
        slot.key = QString(); // NOLINT(bugprone-use-after-move): marks the moved-from slot taken
        // Moving a raw pointer only copies it. Left set, the loop below would delete a row that
        // the new slot still uses.
        slot.row = nullptr;
    }
    for (Slot& gone : _slots)
        if (gone.row) {
            gone.row->hide();
            // Deferred, in case the change was set off by a signal of that very row.
            gone.row->deleteLater();
        }
    _slots = std::move(next);
    if (!changed) return false;
    // Both read _slots, so they come after the new list is in place.
    updateShown();
    place();
    updateGeometry();
    return true;
}

// Asks for the actions of built rows only; the others get theirs in build.
bool HistoryDayGroup::refreshActions() {
    bool changed = false;
    for (Slot& slot : _slots)
        if (slot.row && slot.row->set(slot.item, _actionsFor(slot.item))) changed = true;
    return changed;
}

int HistoryDayGroup::hairlineCount() const { return std::max(0, int(_slots.size()) - 1); }

// Three sources in order: the built row itself, the height remembered for this very width, or the
// estimate. Asking a built row also renews what the slot remembers.
int HistoryDayGroup::slotHeight(const Slot& slot, int width) const {
    if (slot.row) {
        // Asked each time: the row's layouts keep their answers, and its content may have grown.
        slot.width = width;
        slot.height = slot.row->rowHeight(width);
        return slot.height;
    }
    return slot.width == width ? slot.height : TranscriptionItem::estimatedHeight(slot.item, width);
}

int HistoryDayGroup::rowsTop() const { return _labelHeight + kLabelGap; }

int HistoryDayGroup::rowsHeight(int width) const {
    // Each hairline takes a pixel of height: three rows of 60 make 182. place adds the same pixel
    // per row, and the two must agree.
    int h = hairlineCount();
    for (const Slot& slot : _slots) h += slotHeight(slot, width);
    return h;
}

int HistoryDayGroup::heightForWidth(int width) const { return rowsTop() + rowsHeight(width) + kBottom; }

QSize HistoryDayGroup::sizeHint() const {
    // At the width it has, so no row is measured at another.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

// Counts as rowsHeight does, for a day without a group: three rows of 60 give 3 × 61 − 1 = 182,
// plus label and margins.
int HistoryDayGroup::estimatedHeight(const HistoryDay& day, int width) {
    int h = 0;
    for (const TranscriptionModel& item : day.items) h += TranscriptionItem::estimatedHeight(item, width) + 1;
    static const int label =
        int(std::ceil(engine::TextLayout::measure(QStringLiteral("TODAY"), dayLabelStyle()).height()));
    return label + kLabelGap + h - (day.items.empty() ? 0 : 1) + kBottom;
}

// top and bottom are in the group's own coordinates and are widened by kRowMargin, so rows just
// outside are ready before they scroll in. True means rows were built or dropped, and the group's
// height may then differ from before.
bool HistoryDayGroup::showSpan(int width, int top, int bottom) {
    top -= kRowMargin;
    bottom += kRowMargin;
    bool changed = false;
    int y = rowsTop();
    for (Slot& slot : _slots) {
        const int h = slotHeight(slot, width);
        // Overlap is strict: a row that only touches the widened edge is not built.
        const bool inSpan = y + h > top && y < bottom;
        if (inSpan && !slot.row) {
            build(slot, width);
            changed = true;
        } else if (!inSpan && slot.row) {
            drop(slot);
            changed = true;
        }
        // Asked again, since a row just built has a measured height in place of its estimate and
        // the rows below shift with it.
        y += slotHeight(slot, width) + 1;
    }
    if (!changed) return false;
    updateShown();
    place();
    return true;
}

void HistoryDayGroup::build(Slot& slot, int width) {
    slot.row = new TranscriptionItem(slot.item, _actionsFor(slot.item), _area);
    // Before the geometry is set, so the height asked for there is that of the whole text.
    if (slot.expanded) slot.row->showExpanded();
    // Laid out at its width at once, so its text is measured (and its "See more" decided) at the
    // width it shows at, not at a widget's first size.
    slot.row->setGeometry(0, 0, width, slotHeight(slot, width));
    slot.row->show();
    // Applies the layout now and not on a later event, so the text has its width and has decided
    // on "See more" before place asks for heights.
    slot.row->layout()->activate();
    // The height read above was taken before "See more" was decided, so it must not be remembered;
    // the next slotHeight measures anew.
    slot.width = -1;
}

void HistoryDayGroup::drop(Slot& slot) {
    // Its height at the width it had stays with the slot, and so does its expansion.
    slot.expanded = slot.row->isExpanded();
    // Read once more, because the row may have changed since it was last measured. With a width of
    // −1 the height is ignored and the estimate serves.
    if (slot.width >= 0) slot.height = slot.row->rowHeight(slot.width);
    slot.row->hide();
    slot.row->deleteLater();
    slot.row = nullptr;
}

void HistoryDayGroup::updateShown() {
    _shown.clear();
    for (const Slot& slot : _slots)
        if (slot.row) _shown.push_back(slot.row);
}

void HistoryDayGroup::resizeEvent(QResizeEvent*) { place(); }

// Positions label, panel and built rows from the same slotHeight values that heightForWidth adds
// up, leaving empty room for rows not built. It does not change the group's own size.
void HistoryDayGroup::place() {
    const int w = width();
    _labelText->setGeometry(0, 0, w, _labelHeight);
    const int rows = rowsHeight(w);
    _panel->setGeometry(0, rowsTop(), w, rows);
    _area->hairlines.clear();
    int y = 0;
    for (size_t i = 0; i < _slots.size(); ++i) {
        // Recorded for rows without a widget too, so the lines do not depend on which rows are
        // built.
        if (i > 0) _area->hairlines.push_back(y);
        const int h = slotHeight(_slots[i], w);
        if (_slots[i].row) _slots[i].row->setGeometry(0, y, w, h);
        y += h + 1;
    }
    // The hairlines can move while the area keeps its size, and then nothing else would repaint
    // it.
    _area->update();
}

// --- PressingKey

PressingKey::PressingKey(KeySpec spec, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _cap = new SetupKeycap(std::move(spec), false, kSize);
    layout->addWidget(_cap, 0, Qt::AlignCenter);
    // Starts or stops the beat when the motion setting changes. Before the first show nothing is
    // needed, as restart reads the setting then.
    connect(&engine::MotionPreference::instance(), &engine::MotionPreference::changed, this, [this] {
        if (_started) restart();
    });
}

// Both callbacks capture this, so neither may fire once the key is gone.
PressingKey::~PressingKey() {
    _timer.cancel();
    _release.cancel();
}

void PressingKey::setSpec(KeySpec spec) {
    if (spec == _cap->spec()) return;
    _cap->setSpec(std::move(spec));
}

void PressingKey::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show starts the beat; later ones leave it as it runs.
    if (_started) return;
    _started = true;
    restart();
}

// Cancels both timers and lifts the key first, so with reduced motion it rests unpressed and is
// never stuck down.
void PressingKey::restart() {
    _timer.cancel();
    _release.cancel();
    _pressed = false;
    _cap->setPressed(false);
    if (reduceMotion()) return;
    _timer = engine::Scheduler::instance().postDelayed(kPeriod, [this] { tick(); });
}

void PressingKey::tick() {
    // Set again before the press, so kPeriod runs from press to press and the time held is not
    // added. For the key to be seen going up, kHeld has to be shorter than kPeriod.
    _timer = engine::Scheduler::instance().postDelayed(kPeriod, [this] { tick(); });
    _pressed = true;
    _cap->setPressed(true);
    _release = engine::Scheduler::instance().postDelayed(kHeld, [this] {
        _pressed = false;
        _cap->setPressed(false);
    });
}

// --- EmptyHistoryState

EmptyHistoryState::EmptyHistoryState(KeySpec spec, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(0);
    _key = new PressingKey(std::move(spec));
    column->addWidget(_key, 0, Qt::AlignHCenter);
    column->addSpacing(22);
    auto* title = new VeskText(QStringLiteral("Hold it and start talking"), jakartaStyle(18, 700, Qt::black, -0.4));
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* message = new VeskText(QStringLiteral("Your dictations will show up here."), interStyle(13.5, 400, grey()));
    message->setObjectName(QStringLiteral("emptyMessage"));
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(message, 0, Qt::AlignHCenter);
    // The equal stretches above and below keep the block centred vertically.
    outer->addStretch(1);
    outer->addWidget(new FadeInOnce(block, 0, 8));
    outer->addStretch(1);
}

// Reaches only the keycap, so the press cycle goes on without a restart.
void EmptyHistoryState::setSpec(const KeySpec& spec) { _key->setSpec(spec); }

} // namespace vesk
