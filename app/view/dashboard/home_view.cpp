/*
 * Puts together the dashboard's home tab: a column in which the header scrolls away, the
 * statistics and the history title stay pinned and the history is built row by row, next to a
 * fixed column of learning links. Change signals from the session, transcription and dictation
 * controllers lead to refreshSession, refresh and refreshRetrying, which copy controller state
 * into the widgets. The history passes through _days: refresh regroups it and then tells the
 * column, which asks Rows for counts, widgets and heights. What the user does to an entry comes
 * back through the callbacks of actionsFor. Dialogs and awaited work can outlast the view, so such
 * code holds it through a QPointer.
 */
#include "app/view/dashboard/home_view.h"

#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_motion.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/repositories/dictation_audio_store.h"
#include "app/utils/hot_key_formatter.h"
#include "app/utils/snackbar_utils.h"
#include "app/view/dashboard/learning_center.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view_model/controllers/dashboard/transcription_controller.h"
#include "app/view_model/controllers/dictation/dictation_controller.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/async.h"
#include "engine/log.h"
#include "engine/plugins/file_dialogs.h"
#include "engine/svg_icon.h"
#include "private_files/atomic_file.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

// A band of the page's colour behind a pinned header.
class Band final : public QWidget {
public:
    explicit Band(QWidget* child) {
        // Qt fills an auto-filled widget with its palette's Window role, so both settings are
        // needed. Without the fill, history rows would show through the band as they scroll under
        // it.
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, tabLook().page);
        setPalette(palette);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child, 0, Qt::AlignVCenter);
    }
};

// The end of the history: dots while more pages may come, else 40 px of space.
class HistoryFooter final : public QWidget {
public:
    HistoryFooter() {
        // Rows::estimatedHeight gives the same 40 for the footer, so the two must change together.
        // The height stays when the dots are hidden, which leaves the space below the last day.
        setFixedHeight(40);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        dots = new VeskDots(std::nullopt, 6);
        layout->addWidget(dots, 0, Qt::AlignCenter);
    }
    VeskDots* dots;
};

// A statistic's icon on a rounded square of teal at 8 %.
class IconSquare final : public QWidget {
public:
    explicit IconSquare(QString icon) : _icon(std::move(icon)) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = tabLook().teal;
        tint.setAlphaF(0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        // The 20 px icon at offset 8 is centred in the 36 px square: 8 + 20 + 8.
        engine::SvgIcon::paint(p, QRectF(8, 8, 20, 20), VeskAssets::of(this).path(_icon), tabLook().teal);
    }

private:
    QString _icon;
};

// The right column's line along its left edge.
class RightColumn final : public QWidget {
public:
    RightColumn() { setFixedWidth(HomeView::kRightColumn); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, 1, height()), tabLook().line);
    }
};

} // namespace

// --- HomeStats

HomeStats HomeStats::of(const LifetimeStats& lifetime) {
    HomeStats s;
    s.words = lifetime.totalWords;
    // Less than one second, negative values included, counts as nothing saved; 90 seconds give
    // 1.5.
    s.savedMinutes = lifetime.savedSeconds < 1 ? 0 : double(lifetime.savedSeconds) / 60.0;
    const double minutes = double(lifetime.totalSeconds) / 60.0;
    // The check keeps a user without any dictation time from dividing by zero. 300 words in 120
    // seconds are 300 / 2 = 150 words per minute.
    s.wordsPerMinute = minutes > 0 ? std::lround(double(lifetime.totalWords) / minutes) : 0;
    return s;
}

// --- DashboardHeader

DashboardHeader::DashboardHeader(QWidget* parent) : QWidget(parent) {
    engine::TextStyle style = VeskTheme::lightTheme().textTheme.headlineMedium;
    style.weight = 800;
    style.color = Qt::black;
    style.letterSpacing = -1.2;
    // The three parts are direct children without a layout, and flow() places them by hand. It
    // adds no gap between them, so the space that ends this text and the one that starts _rest do
    // that work.
    _hold = new VeskText(QStringLiteral("Hold "), style, this);
    _key = new VeskText(QString(), jakartaStyle(24, 900, tabLook().teal, -0.5));
    _key->setObjectName(QStringLiteral("headerKey"));
    auto* inside = new QWidget;
    auto* pad = new QHBoxLayout(inside);
    pad->setContentsMargins(14, 4, 14, 4);
    pad->addWidget(_key);
    _chip = new GlassSurface(inside, VeskGlass::button(), 12, 18, this);
    _rest = new VeskText(QStringLiteral(" to dictate anywhere!"), style, this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height grows when the parts wrap, so a layout has to ask heightForWidth instead of
    // relying on the one-line size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DashboardHeader::setKeyLabel(const QString& label) {
    if (label == _key->text()) return;
    _key->setText(label);
    // The chip's layouts keep their size until told: the flow below needs the new one.
    for (QWidget* w : {_key->parentWidget(), static_cast<QWidget*>(_chip)}) {
        w->layout()->invalidate();
        w->updateGeometry();
    }
    // The new label may change the number of lines, which the parent's layout must learn. The
    // direct flow() call is needed as well, because no resize event comes when the header's own
    // size stays the same.
    updateGeometry();
    flow(width(), true);
}

QString DashboardHeader::keyLabel() const { return _key->text(); }

// Breaks lines greedily, and measures and places in the same pass so that the height reported to
// the layout fits the positions used later. With parts 60, 50 and 200 wide in a width of 250, the
// first two take 110 and the third would reach 310, so it starts a second line.
int DashboardHeader::flow(int width, bool place) const {
    const QWidget* parts[] = {_hold, _chip, _rest};
    int x = 0, y = 0, lineHeight = 0;
    std::vector<std::pair<const QWidget*, QPoint>> line;
    // A part's vertical position depends on the tallest part of its line, so parts wait in `line`
    // until it is complete and are then centred in its height.
    auto endLine = [&] {
        for (auto& [w, at] : line)
            if (place)
                const_cast<QWidget*>(w)->setGeometry(
                    QRect(QPoint(at.x(), y + (lineHeight - w->sizeHint().height()) / 2), w->sizeHint()));
        y += lineHeight;
        line.clear();
        x = 0;
        lineHeight = 0;
    };
    for (const QWidget* w : parts) {
        const QSize s = w->sizeHint();
        // The test for x > 0 gives a part wider than the whole header a line of its own, without
        // an empty line before it.
        if (x > 0 && x + s.width() > width) endLine();
        line.emplace_back(w, QPoint(x, 0));
        x += s.width();
        lineHeight = std::max(lineHeight, s.height());
    }
    // The loop closes a line only when another part overflows it, so the last one is still open
    // here.
    endLine();
    return y;
}

int DashboardHeader::heightForWidth(int width) const { return flow(width, false); }
QSize DashboardHeader::sizeHint() const {
    // A width this large keeps all parts on one line, so the hint is the unwrapped width with the
    // height of a single line.
    return {_hold->sizeHint().width() + _chip->sizeHint().width() + _rest->sizeHint().width(), flow(100000, false)};
}
void DashboardHeader::resizeEvent(QResizeEvent*) { flow(width(), true); }

// --- StatCard

StatCard::StatCard(QString label, QString icon, double value, Format format, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _label = new VeskText(label, interStyle(11, 500, tabLook().grey));
    column->addWidget(_label);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* square = new IconSquare(std::move(icon));
    row->addWidget(square);
    engine::TextStyle number = VeskTheme::lightTheme().textTheme.headlineMedium;
    number.color = tabLook().teal;
    number.pixelSize = 24;
    number.weight = 800;
    number.letterSpacing = -0.5;
    _number = new CountUpText(value, std::move(format), number);
    // Digits of equal width keep the number from jittering sideways while it counts up.
    _number->setTabularFigures(true);
    _number->setShrinkToFit(true);
    // The number takes all the width the icon leaves, and shrinks when a long value does not fit
    // there.
    row->addWidget(_number, 1);
    column->addLayout(row);
}

void StatCard::setValue(double value) { _number->setValue(value); }
QString StatCard::label() const { return _label->text(); }

// --- StatsRow

StatsRow::StatsRow(const HomeStats& stats, QWidget* parent) : QWidget(parent) {
    // The order is fixed: setStats addresses the cards by index, and each one keeps the format
    // function given here for every value it shows later.
    _cards = {new StatCard(QStringLiteral("Dictated Words"), QStringLiteral("icons/bookmark.svg"), double(stats.words),
                           &StatsRow::words, this),
              new StatCard(QStringLiteral("Saved Minutes"), QStringLiteral("icons/timer.svg"), stats.savedMinutes,
                           &StatsRow::minutes, this),
              new StatCard(QStringLiteral("Dictated WPM"), QStringLiteral("icons/hourglass.svg"),
                           double(stats.wordsPerMinute), &StatsRow::whole, this)};
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void StatsRow::setStats(const HomeStats& stats) {
    _cards[0]->setValue(double(stats.words));
    _cards[1]->setValue(stats.savedMinutes);
    _cards[2]->setValue(double(stats.wordsPerMinute));
}

QString StatsRow::words(double v) {
    if (v >= 1000) {
        // Tenths of thousands, halves away from zero.
        const long tenths = std::lround(v / 100.0);
        // The tenth is kept even when it is zero: 1234 becomes 12 tenths and "1.2k", while 1950
        // rounds up to 20 tenths and "2.0k". There is no larger unit, so a million reads
        // "1000.0k".
        return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QLatin1Char('k');
    }
    return QString::number(std::lround(v));
}

QString StatsRow::minutes(double v) {
    if (v >= 10) return QString::number(std::lround(v));
    // Rounding comes before the test for a whole number: 3.04 becomes 30 tenths and "3", 3.26
    // becomes 33 and "3.3", and 9.97 becomes 100 and "10", in line with the format used from 10
    // on.
    const long tenths = std::lround(v * 10);
    if (tenths % 10 == 0) return QString::number(tenths / 10);
    // In C++ the remainder takes the sign of tenths, so abs keeps a minus sign from appearing
    // after the point.
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(std::abs(tenths % 10));
}

QString StatsRow::whole(double v) { return QString::number(std::lround(v)); }

// Works from the width asked about, not from the current one, since a layout asks before it
// resizes. The first card stands for all three; at 60 px each, the stack takes 3 * 60 + 2 * 16 =
// 212.
int StatsRow::heightForWidth(int width) const {
    const int card = _cards[0]->sizeHint().height();
    return width < kStackBelow ? 3 * card + 2 * kStackGap : card;
}

QSize StatsRow::sizeHint() const { return {600, heightForWidth(600)}; }

void StatsRow::resizeEvent(QResizeEvent*) {
    const int card = _cards[0]->sizeHint().height();
    if (isStacked()) {
        for (int i = 0; i < 3; ++i) _cards[size_t(i)]->setGeometry(0, i * (card + kStackGap), width(), card);
        return;
    }
    // Two dividers' widths come off before the rest is shared. At 600 px each card gets (600 - 64)
    // / 3 = 178, and the cards start at 0, 210 and 420.
    const int w = std::max(0, (width() - 2 * kDivider) / 3);
    for (int i = 0; i < 3; ++i) _cards[size_t(i)]->setGeometry(i * (w + kDivider), (height() - card) / 2, w, card);
}

void StatsRow::paintEvent(QPaintEvent*) {
    if (isStacked()) return;
    QPainter p(this);
    // Has to stay the same formula as in resizeEvent, or the lines leave the middle of the gaps.
    // At 600 px they are centred on 194 and 404, halfway through the gaps 178 to 210 and 388 to
    // 420.
    const int w = std::max(0, (width() - 2 * kDivider) / 3);
    for (int i = 1; i < 3; ++i) {
        const double x = i * w + (i - 1) * kDivider + kDivider / 2.0;
        p.fillRect(QRectF(x - 0.5, 4, 1, height() - 8), tabLook().line);
    }
}

// --- the history's entries

class HomeView::Rows final : public PinnedScrollColumn::Rows {
public:
    explicit Rows(HomeView* view) : _view(view) {}
    bool shown = false;

    // The footer is one more entry after the last day, so its index equals the number of days.
    // While shown is false there are no entries at all, not even the footer.
    int count() const override { return shown ? int(_view->_days.size()) + 1 : 0; }
    // A day is known by its label because its index moves when another day is added before it.
    QString key(int index) const override {
        return isFooter(index) ? QStringLiteral("footer") : _view->_days[size_t(index)].label;
    }
    QWidget* build(int index) override {
        if (isFooter(index)) {
            auto* footer = new HistoryFooter;
            // A new footer takes its dots' visibility from the same code that later updates it.
            update(index, footer);
            return footer;
        }
        const HistoryDay& day = _view->_days[size_t(index)];
        auto* group = new HistoryDayGroup(day, actions());
        // Each day is wrapped in an entrance, while the footer is not. groupOf and the static
        // casts in this class depend on that, so callers must rule out the footer's index first.
        return new FadeInOnce(group, index, 8, QStringLiteral("history:") + day.label);
    }
    void update(int index, QWidget* built) override {
        if (isFooter(index)) {
            const bool more = _view->_transcriptions && _view->_transcriptions->hasMore();
            static_cast<HistoryFooter*>(built)->dots->setVisible(more);
            return;
        }
        auto* entrance = static_cast<FadeInOnce*>(built);
        // The entrance takes its size from the group, so it is told when set() reports a change.
        if (groupOf(built)->set(_view->_days[size_t(index)])) entrance->childChanged();
    }
    void showSpan(int index, QWidget* built, int width, int top, int bottom) override {
        if (isFooter(index)) return;
        if (groupOf(built)->showSpan(width, top, bottom)) static_cast<FadeInOnce*>(built)->childChanged();
    }
    int heightOf(QWidget* built, int width) const override {
        // An entrance takes its child's size; the group's height depends on the width.
        if (auto* entrance = qobject_cast<FadeInOnce*>(built)) return entrance->child()->heightForWidth(width);
        // No index is passed here, so the widget's type decides: the footer is no FadeInOnce and
        // takes the general measure.
        return PinnedScrollColumn::Rows::heightOf(built, width);
    }
    int estimatedHeight(int index) const override {
        if (isFooter(index)) return 40;
        const int width = _view->_column->width() - 2 * int(tabLook().padding);
        // Before its first layout the column may be narrower than its two margins, and the
        // difference would be negative. The floor of 200 keeps the estimate usable until real
        // widths arrive.
        return HistoryDayGroup::estimatedHeight(_view->_days[size_t(index)], std::max(width, 200));
    }
    static HistoryDayGroup* groupOf(QWidget* built) {
        return static_cast<HistoryDayGroup*>(static_cast<FadeInOnce*>(built)->child());
    }

private:
    [[nodiscard]] bool isFooter(int index) const { return index == int(_view->_days.size()); }
    [[nodiscard]] HistoryDayGroup::ActionsFor actions() const {
        // The bare view pointer is valid for as long as the rows exist, because ~HomeView deletes
        // the column before anything else in the view goes.
        return [view = _view](const TranscriptionModel& item) { return view->actionsFor(item); };
    }
    HomeView* _view;
};

// --- HomeView

HomeView::HomeView(Deps deps, QWidget* parent)
    : QWidget(parent), _deps(std::move(deps)), _session(_deps.session), _transcriptions(_deps.transcriptions),
      _dictation(_deps.dictation) {
    // Qt no longer clears the background before painting, so paintEvent must go on filling the
    // whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The calls on the column below run in the order in which its parts appear from top to bottom.
    _column = new PinnedScrollColumn;
    _column->setObjectName(QStringLiteral("homeColumn"));
    const int padding = int(tabLook().padding);
    _column->setSideMargins(padding);
    _column->addSpacing(padding);
    _header = new DashboardHeader;
    _column->addScrolling(_header);
    _column->addSpacing(20);
    _stats = new StatsRow(HomeStats());
    _statsBand = new Band(_stats);
    _column->addPinned(_statsBand, kStatsHeight);
    _column->addSpacing(20);
    engine::TextStyle titleStyle = VeskTheme::lightTheme().textTheme.headlineSmall;
    titleStyle.weight = 800;
    titleStyle.color = Qt::black;
    titleStyle.letterSpacing = -1;
    auto* title = new VeskText(QStringLiteral("History"), titleStyle);
    title->setObjectName(QStringLiteral("historyTitle"));
    _titleBand = new Band(title);
    _column->addPinned(_titleBand, kTitleHeight);

    _skeletonHolder = new QWidget;
    auto* skeletonColumn = new QVBoxLayout(_skeletonHolder);
    skeletonColumn->setContentsMargins(0, 24, 0, padding);
    _skeleton = new VeskSkeletonList(6);
    skeletonColumn->addWidget(_skeleton);
    _column->addScrolling(_skeletonHolder);
    _empty = new EmptyHistoryState(KeySpec::of(QString()));
    _column->addFill(_empty);
    _rows = std::make_unique<Rows>(this);
    // The column gets a plain pointer while _rows keeps the ownership, so the Rows object must
    // outlive the column.
    _column->setRows(_rows.get());
    _column->addSpacing(padding);
    row->addWidget(_column, 1);

    auto* right = new RightColumn;
    auto* inRight = new QVBoxLayout(right);
    // The left margin is one pixel wider than the others to make room for the line that
    // RightColumn paints at x = 0.
    inRight->setContentsMargins(17, 16, 16, 16);
    const LearningLinks links = _deps.links.value_or(LearningLinks{});
    _learning = new LearningCenterPanel(links, _deps.urls);
    inRight->addWidget(_learning);
    row->addWidget(right);

    connect(_column, &PinnedScrollColumn::scrolled, this, [this] { onScroll(); });
    if (_transcriptions) connect(_transcriptions, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    if (_dictation) connect(_dictation, &engine::ChangeNotifier::changed, this, [this] { refreshRetrying(); });
    if (_session) connect(_session, &engine::ChangeNotifier::changed, this, [this] { refreshSession(); });
    // The signals report only later changes, so whatever the controllers already hold is read once
    // here. No row is built yet, so the running retry is just remembered, as the baseline for
    // refreshRetrying.
    refreshSession();
    if (_dictation) _retrying = _dictation->retryingTranscriptionId();
    refresh();
    // The view may be destroyed before its first frame, hence the guarded pointer. _mounted is set
    // before the fetch starts, so a change signalled by that fetch already makes refresh() look at
    // the controller's list.
    engine::afterFirstFrame(_column, [self = QPointer<HomeView>(this)] {
        if (!self || !self->_transcriptions) return;
        self->_mounted = true;
        engine::fireAndForget(self->_transcriptions->fetchTranscriptions(true), "HomeView.fetchTranscriptions");
    });
}

// The page's colour over every pixel: the tab is opaque, so nothing beneath it is painted first
// (the dashboard's first frame counts the tab's paints as its own).
void HomeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), tabLook().page);
}

// The deletion must happen in this body, while _rows and _days still exist. Left to QWidget's
// destructor, the column would go only after those members had been destroyed.
HomeView::~HomeView() {
    // The column's entries call back into this view while they go.
    delete _column;
}

void HomeView::refreshSession() {
    // Without a session the shortcut is empty and the statistics are zero. The same shortcut feeds
    // the header and the empty state, so the two cannot name different keys.
    const QString key = _session ? _session->user().hotKeySettings.dictationShortcut : QString();
    _header->setKeyLabel(HotKeyFormatter::format(key));
    _empty->setSpec(KeySpec::of(key));
    _stats->setStats(_session ? HomeStats::of(_session->user().lifetime) : HomeStats());
}

void HomeView::refresh() {
    // Static, so that `list` can refer to it for the rest of the call when there is no controller.
    static const ApiResponse<std::vector<TranscriptionModel>> none;
    const auto& list = _transcriptions ? _transcriptions->transcriptions() : none;
    // Until this tab asks for its first page the controller holds what an earlier dashboard
    // loaded, maybe another account's: the first frame shows the loading state instead, and
    // builds no rows that the refresh would drop at once.
    const bool empty = !_mounted || !list.data || list.data->empty();
    // Without a controller this stays true, and the skeleton remains instead of a claim that the
    // history is empty.
    const bool loading = !_transcriptions || !_mounted || list.status == Status::loading;
    const QDate today = historyToday();
    // Labels name days relative to today: a new day names them all anew.
    if (empty || today != _daysToday) _days.clear();
    _daysToday = today;
    // The groups of the last pass are handed in along with the new list, so this also handles a
    // page added to days already shown.
    if (!empty) regroupHistoryByDay(_days, *list.data, today);
    // At most one of skeleton, empty state and rows is shown. An empty list shows the skeleton
    // while loading and the empty state afterwards; a list with entries keeps its rows even while
    // the next page loads.
    _skeletonHolder->setVisible(loading && empty);
    _empty->setVisible(!loading && empty);
    _rows->shown = !empty;
    // Must come last: the column answers by asking Rows, which reads _days and shown, and both
    // have to be final by then.
    _column->rowsChanged();
}

void HomeView::refreshRetrying() {
    // The dictation controller changes with every dictation; only a retry shows here.
    std::optional<QString> retrying;
    if (_dictation) retrying = _dictation->retryingTranscriptionId();
    if (retrying == _retrying) return;
    _retrying = retrying;
    // Only built rows have buttons to bring up to date; rows built later ask actionsFor
    // themselves. The index test leaves out the footer, which groupOf cannot unwrap.
    for (const auto& [index, built] : _column->builtRows())
        if (index < int(_days.size()) && Rows::groupOf(built)->refreshActions())
            static_cast<FadeInOnce*>(built)->childChanged();
}

void HomeView::onScroll() {
    if (!_transcriptions) return;
    // With a maximum offset of 1000, loading starts from offset 800. A list too short to scroll
    // passes this test at once.
    if (_column->offset() < _column->maxOffset() - kLoadAhead) return;
    // Scroll signals keep coming near the end, so a running load must stop further requests for
    // the same page.
    if (_transcriptions->transcriptions().status == Status::loading || !_transcriptions->hasMore()) return;
    engine::fireAndForget(_transcriptions->fetchTranscriptions(false), "HomeView.fetchTranscriptions");
}

// Visibility relative to this view gives the right answer even while the tab itself is hidden.
bool HomeView::showsSkeleton() const { return _skeletonHolder->isVisibleTo(this); }
bool HomeView::showsEmptyState() const { return _empty->isVisibleTo(this); }

HistoryDayGroup* HomeView::builtGroup(int index) const {
    // The footer's index equals the number of days, so it is turned away here together with
    // indexes outside the list.
    if (index < 0 || index >= int(_days.size())) return nullptr;
    auto* entrance = qobject_cast<FadeInOnce*>(_column->builtRow(index));
    return entrance ? qobject_cast<HistoryDayGroup*>(entrance->child()) : nullptr;
}

std::vector<HistoryDayGroup*> HomeView::builtGroups() const {
    std::vector<HistoryDayGroup*> out;
    // The footer is among the built rows too; builtGroup returns null for it and so keeps it out
    // of the result.
    for (const auto& [index, widget] : _column->builtRows())
        if (auto* group = builtGroup(index)) out.push_back(group);
    return out;
}

bool HomeView::showsMoreDots() const {
    if (_days.empty()) return false;
    QWidget* footer = _column->builtRow(int(_days.size()));
    auto* dots = footer ? footer->findChild<VeskDots*>() : nullptr;
    return dots && dots->isVisibleTo(footer);
}

// The callbacks hold a copy of the item and a guarded view, since they run whenever the user acts,
// perhaps after the list has changed. Retry and extraction stay unset without a recording, while
// deletion is offered for every entry.
TranscriptionItem::Actions HomeView::actionsFor(const TranscriptionModel& item) {
    TranscriptionItem::Actions actions;
    const bool hasAudio = item.audioPath && !item.audioPath->isEmpty();
    QPointer<HomeView> self(this);
    actions.onDelete = [self, item] {
        if (self) self->confirmDelete(item);
    };
    if (hasAudio) {
        actions.onRetry = [self, item] {
            if (self) self->retryTranscription(item);
        };
        actions.onExtractAudio = [self, item] {
            if (self) self->extractAudio(item);
        };
    }
    // The test for docId matters: two empty optionals compare equal, so an entry without an id
    // would otherwise appear to be retrying whenever no retry runs.
    actions.isRetrying = _dictation && item.docId && _dictation->retryingTranscriptionId() == item.docId;
    return actions;
}

void HomeView::confirmDelete(const TranscriptionModel& item) {
    // The confirmed task takes only the controller and the id, not the view, so it can finish
    // after the tab has gone. Both are checked when it runs, because the controller may disappear
    // while the question is open.
    QPointer<TranscriptionController> controller = _transcriptions;
    const std::optional<QString> id = item.docId;
    confirmThen(
        this, QStringLiteral("Delete Transcription?"),
        QStringLiteral("This action cannot be undone. Are you sure you want to delete this specific transcription?"),
        [controller, id]() -> QCoro::Task<void> {
            if (!controller || !id) co_return;
            auto deleting = controller->deleteTranscription(*id);
            co_await deleting;
        },
        "HomeView.delete");
}

void HomeView::retryTranscription(const TranscriptionModel& item) {
    // These checks are what runRetry relies on when it uses the controller without testing it.
    if (!item.docId || !_dictation) return;
    engine::fireAndForget(runRetry(*item.docId), "HomeView.retry");
}

// The id is taken by value so that it lives in the coroutine's frame; a reference could dangle
// once the caller has returned.
QCoro::Task<void> HomeView::runRetry(QString id) {
    QPointer<HomeView> self(this);
    QPointer<DictationController> dictation = _dictation;
    auto retrying = dictation->retryTranscription(id);
    const bool recovered = co_await retrying;
    // The view may have been closed during the wait, and then the outcome is not announced.
    if (!self) co_return;
    if (recovered)
        SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Transcript recovered and copied to clipboard!"),
                                              SnackbarType::success);
    else SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Retry failed — please try again."), SnackbarType::error);
}

void HomeView::extractAudio(const TranscriptionModel& item) {
    if (!item.audioPath || item.audioPath->isEmpty()) return;
    const QString source = *item.audioPath;
    // The entry stores only a path, and the file may have been removed since, so this is checked
    // before the user is asked for a target.
    if (!QFileInfo(source).isFile()) {
        SnackbarUtils::showResponsiveSnackBar(QStringLiteral("The audio for this dictation is no longer available."),
                                              SnackbarType::error);
        return;
    }
    const QString extension = DictationAudioStore::extensionFor(source);
    const QString suggested = extractedAudioName(item, extension);
    QPointer<HomeView> self(this);
    // Captures by reference, which is fine because it is called only within this function. The log
    // gets the detail and the user a general message, but only if the view is still there after
    // the dialog.
    auto fail = [&](const QString& error) {
        engine::logLine(QStringLiteral("HomeView: extract audio failed: ") + error);
        if (self)
            SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Could not save the audio file."),
                                                  SnackbarType::error);
    };
    if (!_deps.fileDialogs) return fail(QStringLiteral("no save dialog"));
    std::optional<QString> target;
    try {
        target = _deps.fileDialogs->saveFile(QStringLiteral("Extract audio"), suggested, {extension});
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    // No target means the user cancelled, which is not a failure and gets no message.
    if (!target || target->isEmpty()) return;
    // Replaces a file the user chose to overwrite, through a staged copy: a failure leaves both
    // the kept recording and what stood at the target as they were.
    const QString error = private_files::copyFile(source, *target);
    // copyFile reports success with an empty string.
    if (!error.isEmpty()) return fail(error);
    if (self) SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Audio saved!"), SnackbarType::success);
}

} // namespace vesk
