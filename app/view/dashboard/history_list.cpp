#include "app/view/dashboard/history_list.h"

#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/glass_tooltip.h"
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
#include "engine/svg_icon.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace vesk {

namespace {

const QLocale& usLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QDateTime localDateTime(const DateTime& t) {
    const DateTime::Parts p = t.toLocal().parts();
    return {QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second)};
}

QColor teal() { return tabLook().teal; }
QColor grey() { return tabLook().grey; }
QColor red() { return QColor::fromRgba(0xFFE53935); }

// The hairline between two rows of a day: 0.5 px of teal at 10 %, 16 px in from each side.
class Hairline final : public QWidget {
public:
    Hairline() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = teal();
        c.setAlphaF(0.10);
        p.fillRect(QRectF(16, 0, std::max(0, width() - 32), 0.5), c);
    }
};

} // namespace

// --- formatting

QString historyDayLabel(const DateTime& timestamp, const QDate& today) {
    const QDate day = localDateTime(timestamp).date();
    if (day == today) return QStringLiteral("TODAY");
    // The calendar day before: a day of 23 or 25 hours is still yesterday.
    if (day == today.addDays(-1)) return QStringLiteral("YESTERDAY");
    return usLocale().toString(day, QStringLiteral("MMMM d, yyyy")).toUpper();
}

namespace {

// Groups `items` from `from` on after `days`, the last of which they may continue.
void appendHistoryDays(std::vector<HistoryDay>& days, const std::vector<TranscriptionModel>& items, size_t from,
                       const QDate& today) {
    QDate current = days.empty() ? QDate() : localDateTime(days.back().items.back().timestamp).date();
    for (size_t i = from; i < items.size(); ++i) {
        const TranscriptionModel& item = items[i];
        const QDate day = localDateTime(item.timestamp).date();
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

void regroupHistoryByDay(std::vector<HistoryDay>& days, const std::vector<TranscriptionModel>& items,
                         const QDate& today) {
    size_t kept = 0, at = 0;
    for (; kept < days.size(); ++kept) {
        const std::vector<TranscriptionModel>& same = days[kept].items;
        // Rows copied from one list share their text, so equal rows compare at once.
        if (at + same.size() > items.size() || !std::equal(same.begin(), same.end(), items.begin() + qsizetype(at)))
            break;
        at += same.size();
    }
    days.erase(days.begin() + qsizetype(kept), days.end());
    appendHistoryDays(days, items, at, today);
}

QDate historyToday() {
    return QDateTime::fromMSecsSinceEpoch(engine::Scheduler::instance().wallClockMs()).date();
}

QString historyTime(const DateTime& timestamp) {
    return usLocale().toString(localDateTime(timestamp).time(), QStringLiteral("hh:mm AP"));
}

QString historyTimeTooltip(const TranscriptionModel& item) {
    return usLocale().toString(localDateTime(item.timestamp).date(), QStringLiteral("MMM d, yyyy"))
           + QStringLiteral(" • ") + QString::number(item.durationSeconds) + QStringLiteral("s");
}

QString historyDuration(std::int64_t seconds) {
    const std::int64_t s = std::max<std::int64_t>(0, seconds);
    return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString extractedAudioName(const TranscriptionModel& item, const QString& extension) {
    return QStringLiteral("VeskVoice ") + localDateTime(item.timestamp).toString(QStringLiteral("yyyy-MM-dd HH.mm"))
           + QLatin1Char('.') + extension;
}

// --- ActionIcon

ActionIcon::ActionIcon(QString icon, QString tooltip, QWidget* parent) : GlassControl(parent), _icon(std::move(icon)) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(sizeHint());
    const GlassPainter disc(VeskGlass::button(), 999, 14);
    _glass = new GlassLayer(this, GlassLayer::roomFor(disc.reach()), [this](QPainter& p, const QRectF& box) {
        if (_disc <= 0) return;
        const engine::PainterStateGuard saved(p);
        p.setOpacity(p.opacity() * _disc);
        GlassPainter(VeskGlass::button(), 999, 14).paint(p, box);
    });
}

void ActionIcon::setHovered(bool hovered) {
    if (hovered == _hovered) return;
    _hovered = hovered;
    update();
    if (reduceMotion()) {
        _fade.stop();
        _disc = hovered ? 1 : 0;
        _glass->update();
        return;
    }
    _fade.start(
        _disc, hovered ? 1 : 0, kFade,
        [this](double v) {
            _disc = v;
            _glass->update();
        },
        engine::curves::easeInOut);
}

void ActionIcon::enterEvent(QEnterEvent* event) {
    setHovered(true);
    GlassControl::enterEvent(event);
}

void ActionIcon::leaveEvent(QEvent* event) {
    setHovered(false);
    GlassControl::leaveEvent(event);
}

void ActionIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18);
    engine::SvgIcon::paint(p, box, VeskAssets::path(_icon), _hovered ? teal() : grey());
}

// --- TextLink

TextLink::TextLink(QString text, engine::TextStyle style, bool underline, QWidget* parent)
    : QAbstractButton(parent), _style(std::move(style)), _underline(underline) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TextLink::setActive(bool active) {
    _active = active;
    setEnabled(active);
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize TextLink::sizeHint() const {
    const QSizeF s = engine::TextLayout::measure(text(), _style);
    return {int(std::ceil(s.width())) + 1, int(std::ceil(s.height()))};
}

void TextLink::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font = engine::TextLayout::font(_style, this);
    font.setUnderline(_underline && _active);
    const std::vector<engine::TextLine> lines = engine::TextLayout::lines(text(), font, 0, 1);
    engine::TextLayout::paint(p, QRectF(rect()), lines, font, _style);
}

// --- TranscriptText

TranscriptText::TranscriptText(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

engine::TextStyle TranscriptText::style() {
    engine::TextStyle s = VeskTheme::lightTheme().textTheme.bodyMedium;
    s.lineHeight = 1.4;
    s.color = Qt::black;
    return s;
}

void TranscriptText::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    _measured = {};
    updateGeometry();
    update();
    const bool over = overflows(width());
    if (over != _overflows) {
        _overflows = over;
        emit overflowChanged(over);
    }
}

void TranscriptText::setExpanded(bool expanded) {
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
    if (reduceMotion()) {
        _fade.stop();
        step(to);
        return;
    }
    _fade.start(_t, to, kFade, step, engine::curves::easeInOut);
}

const TranscriptText::Measured& TranscriptText::measured(int width) const {
    for (const Measured& m : _measured)
        if (m.width == width) return m;
    const engine::TextStyle s = style();
    Measured& m = _measured[_nextMeasured];
    _nextMeasured = (_nextMeasured + 1) % _measured.size();
    m = {width, engine::TextLayout::measure(_text, s, width, kCollapsedLines).height(),
         engine::TextLayout::measure(_text, s, width, 0).height()};
    return m;
}

bool TranscriptText::overflows(int width) const {
    if (width <= 0 || _text.isEmpty()) return false;
    const Measured& m = measured(width);
    return m.all > m.two + 0.5;
}

int TranscriptText::heightForWidth(int width) const {
    const Measured& m = measured(width);
    return int(std::ceil(m.two + (m.all - m.two) * _t));
}

QSize TranscriptText::sizeHint() const { return {200, heightForWidth(200)}; }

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
    if (_t < 1) {
        const engine::PainterStateGuard saved(p);
        p.setOpacity(1 - _t);
        engine::TextLayout::paint(p, box, _text, style(), Qt::AlignLeft | Qt::AlignTop, kCollapsedLines);
    }
    if (_t > 0) {
        const engine::PainterStateGuard saved(p);
        p.setOpacity(_t);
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

    _textArea = new QWidget;
    auto* column = new QVBoxLayout(_textArea);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _text = new TranscriptText;
    column->addWidget(_text);
    _seeMore = new TextLink(QStringLiteral("See more"), interStyle(12, 600, teal()), false);
    _seeMore->setObjectName(QStringLiteral("seeMore"));
    _seeMore->hide();
    column->addWidget(_seeMore, 0, Qt::AlignLeft);
    connect(_text, &TranscriptText::overflowChanged, this, [this] { apply(); });
    connect(_seeMore, &QAbstractButton::clicked, this, [this] {
        _text->setExpanded(!_text->isExpanded());
        apply();
    });

    _retryLine = new QWidget;
    auto* retry = new QHBoxLayout(_retryLine);
    retry->setContentsMargins(0, 0, 0, 0);
    retry->setSpacing(0);
    _dots = new VeskDots(teal(), 4.5);
    retry->addWidget(_dots);
    retry->addSpacing(8);
    _transcribing = new VeskText(QStringLiteral("Transcribing…"), interStyle(14, 400, grey()));
    retry->addWidget(_transcribing);
    _retry = new TextLink(QStringLiteral("Retry"), interStyle(14, 600, teal()), true);
    _retry->setObjectName(QStringLiteral("retryLink"));
    retry->addWidget(_retry);
    _retryRest = new VeskText(QString(), interStyle(14, 400, grey()));
    retry->addWidget(_retryRest, 1);
    connect(_retry, &QAbstractButton::clicked, this, [this] {
        if (_actions.onRetry) _actions.onRetry();
    });
    column->addWidget(_retryLine);

    row->addWidget(_textArea, 1);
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
    if (_menu) _menu->dismiss();
}

bool TranscriptionItem::set(TranscriptionModel item, Actions actions) {
    // The actions follow from the item and the retry: the same ones show the same row.
    const bool same = item == _item && actions.isRetrying == _actions.isRetrying
                      && bool(actions.onRetry) == bool(_actions.onRetry)
                      && bool(actions.onExtractAudio) == bool(_actions.onExtractAudio);
    _item = std::move(item);
    _actions = std::move(actions);
    if (same) return false;
    apply();
    return true;
}

void TranscriptionItem::apply() {
    _time->setText(historyTime(_item.timestamp));
    _time->setToolTip(historyTimeTooltip(_item));
    const bool failed = _item.isFailed();
    _text->setVisible(!failed);
    _text->setText(failed ? QString() : _item.transcribedText);
    const bool overflows = !failed && _text->overflows(_text->width());
    _seeMore->setText(_text->isExpanded() ? QStringLiteral("See less") : QStringLiteral("See more"));
    _seeMore->setVisible(overflows);
    _seeMore->updateGeometry();
    _retryLine->setVisible(failed);
    _dots->setVisible(_actions.isRetrying);
    _transcribing->setVisible(_actions.isRetrying);
    _retry->setVisible(!_actions.isRetrying);
    _retry->setActive(bool(_actions.onRetry));
    _retryRest->setVisible(!_actions.isRetrying);
    _retryRest->setText(QStringLiteral(" your ") + historyDuration(_item.durationSeconds)
                        + QStringLiteral(" transcription"));
    _copy->setVisible(!failed);
    if (_menu && _actions.isRetrying) _menu->dismiss();
}

QString TranscriptionItem::timeText() const { return _time->text(); }

bool TranscriptionItem::showsSeeMore() const { return _seeMore->isVisibleTo(this); }

QString TranscriptionItem::retryLineText() const {
    if (!_item.isFailed()) return {};
    if (_actions.isRetrying) return _transcribing->text();
    return _retry->text() + _retryRest->text();
}

void TranscriptionItem::copy() {
    const QString text = _item.transcribedText;
    setClipboardText(text);
    SnackbarUtils::showResponsiveSnackBar(QStringLiteral("Copied!"), SnackbarType::success);
}

std::vector<TranscriptionItem::MenuAction> TranscriptionItem::menuActions() const {
    std::vector<MenuAction> out;
    if (_actions.onRetry && !_actions.isRetrying)
        out.push_back({_item.isFailed() ? QStringLiteral("Retry transcription") : QStringLiteral("Retry transcript"),
                       QStringLiteral("icons/arrow.triangle.2.circlepath.svg"), false, _actions.onRetry});
    if (_actions.onExtractAudio)
        out.push_back({QStringLiteral("Extract audio"), QStringLiteral("icons/audio.file.svg"), false,
                       _actions.onExtractAudio});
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
    const std::vector<MenuAction> actions = menuActions();
    VeskPopupMenu::Params params;
    params.entryHeight = 36;
    params.offset = QPointF(0, 32);
    for (const MenuAction& a : actions) params.entries.push_back({a.label, a.icon, a.destructive, false});
    _menu = VeskPopupMenu::open(_more, params);
    if (!_menu) return;
    connect(_menu, &VeskPopupMenu::chosen, this, [actions](int index) {
        const auto& run = actions[size_t(index)].run;
        if (run) run();
    });
}

// --- HistoryDayGroup

HistoryDayGroup::HistoryDayGroup(const HistoryDay& day, const ActionsFor& actionsFor, QWidget* parent)
    : QWidget(parent), _label(day.label) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(10);
    auto* label = new VeskText(day.label, interStyle(11, 700, grey(), 1.2));
    label->setObjectName(QStringLiteral("dayLabel"));
    column->addWidget(label);
    auto* rows = new QWidget;
    _rows = new QVBoxLayout(rows);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    auto* panel = new GlassPanel(rows, 16, std::nullopt, VeskGlass::panel());
    column->addWidget(panel);
    set(day, actionsFor);
}

bool HistoryDayGroup::set(const HistoryDay& day, const ActionsFor& actionsFor) {
    bool changed = false;
    std::vector<TranscriptionItem*> shown;
    std::set<QString> keys;
    for (const TranscriptionModel& item : day.items) {
        // A row not stored yet has no id; its time keeps it apart.
        const QString key = item.docId.value_or(item.timestamp.toIso8601String());
        keys.insert(key);
        auto found = _byKey.find(key);
        if (found != _byKey.end()) {
            changed = found->second->set(item, actionsFor(item)) || changed;
            shown.push_back(found->second);
        } else {
            auto* row = new TranscriptionItem(item, actionsFor(item));
            _byKey.emplace(key, row);
            shown.push_back(row);
        }
    }
    for (auto it = _byKey.begin(); it != _byKey.end();) {
        if (!keys.count(it->first)) {
            delete it->second;
            it = _byKey.erase(it);
        } else {
            ++it;
        }
    }
    if (shown == _shown) return changed;
    for (QWidget* line : _hairlines) delete line;
    _hairlines.clear();
    while (_rows->count() > 0) delete _rows->takeAt(0);
    for (size_t i = 0; i < shown.size(); ++i) {
        if (i > 0) {
            auto* line = new Hairline;
            _hairlines.push_back(line);
            _rows->addWidget(line);
        }
        _rows->addWidget(shown[i]);
    }
    _shown = std::move(shown);
    return true;
}

int HistoryDayGroup::hairlineCount() const { return int(_hairlines.size()); }

int HistoryDayGroup::heightForWidth(int width) const {
    // Rows of failed items alone have no height for width of their own.
    return layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->totalSizeHint().height();
}

// --- PressingKey

PressingKey::PressingKey(KeySpec spec, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _cap = new SetupKeycap(std::move(spec), false, kSize);
    layout->addWidget(_cap, 0, Qt::AlignCenter);
    connect(&engine::MotionPreference::instance(), &engine::MotionPreference::changed, this, [this] {
        if (_started) restart();
    });
}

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
    if (_started) return;
    _started = true;
    restart();
}

void PressingKey::restart() {
    _timer.cancel();
    _release.cancel();
    _pressed = false;
    _cap->setPressed(false);
    if (reduceMotion()) return;
    _timer = engine::Scheduler::instance().postDelayed(kPeriod, [this] { tick(); });
}

void PressingKey::tick() {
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
    outer->addStretch(1);
    outer->addWidget(new FadeInOnce(block, 0, 8));
    outer->addStretch(1);
}

void EmptyHistoryState::setSpec(const KeySpec& spec) { _key->setSpec(spec); }

} // namespace vesk
