/*
 * Builds the shared page of a vocabulary tab: a header, an action bar with search, sort and sync,
 * and a scrolling column of tiles over one glass panel. Input goes one way, from the widgets into
 * the VocabularySource; the controller's change signal then runs refresh, which reads statuses and
 * keys back and hands them to the column. The nested Rows object sits between the two: it builds,
 * fills and stores tiles by key as the column asks for them. Loading starts in mount, after the
 * column's first frame, and the column must be destroyed before the Rows it points to.
 */
#include "app/view/dashboard/vocabulary_tab.h"

#include "app/config/components/glass_button.h"
#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/pinned_scroll_column.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_popup_menu.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/dashboard/tab_parts.h"
#include "app/view/dashboard/vocabulary_source.h"
#include "app/view_model/controllers/session/session_controller.h"
#include "engine/async.h"
#include "engine/change_notifier.h"
#include "engine/svg_icon.h"

#include <QApplication>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

constexpr double kBarHeight = 48;
constexpr QSize kSearchSize{280, 36};
constexpr int kBarButton = 36;

// The sort and sync buttons of the action bar: a grey icon, turned by `angle`, on a round glass
// disc while `disc` is on.
class BarIconButton final : public GlassControl {
public:
    BarIconButton(QString icon, QString name, QWidget* parent = nullptr)
        : GlassControl(parent), _icon(std::move(icon)) {
        setAccessibleName(name);
        setFixedSize(kBarButton, kBarButton);
        const GlassPainter disc(VeskGlass::button(), 999, 14);
        // The layer exists from the start and draws nothing while the disc is off, so switching
        // the disc needs only a repaint. Its room is measured from a painter with the same
        // arguments as the one that draws.
        _glass = new GlassLayer(this, GlassLayer::roomFor(disc.reach()), [this](QPainter& p, const QRectF& box) {
            if (_disc) GlassPainter(VeskGlass::button(), 999, 14).paint(p, box);
        });
    }
    // Repaints the glass layer alone, as the icon looks the same with and without the disc;
    // setAngle is the reverse and repaints only the button.
    void setDisc(bool disc) {
        if (disc == _disc) return;
        _disc = disc;
        _glass->update();
    }
    [[nodiscard]] bool disc() const { return _disc; }
    void setAngle(double angle) {
        _angle = angle;
        update();
    }
    [[nodiscard]] double angle() const { return _angle; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the centre before the rotation, so the icon turns about its own
        // middle. Its 22 px box has corners about 15.6 px from there, inside the button's 18 px
        // half width, so no angle clips it.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(_angle);
        engine::SvgIcon::paint(p, QRectF(-11, -11, 22, 22), VeskAssets::of(this).path(_icon), tabLook().grey);
    }

private:
    QString _icon;
    double _angle = 0;
    bool _disc = false;
    GlassLayer* _glass;
};

// The action bar's row with its hairline along the bottom.
class ActionBar final : public QWidget {
public:
    ActionBar() { setFixedHeight(int(kBarHeight)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The line lies inside the bar's fixed height, at its bottom edge, so it adds nothing to
        // the layout.
        const double w = tabLook().lineWidth;
        p.fillRect(QRectF(0, height() - w, width(), w), tabLook().line);
    }
};

// Walks the outline clockwise from the end of the top left corner; Qt counts angles
// counter-clockwise, hence the -90 sweeps. A radius of 0 skips its arcs and leaves square corners.
// For a 100 by 50 box with top 10 and bottom 0 it runs (10,0), (90,0), arc to (100,10), (100,50),
// (0,50), (0,10), arc back to (10,0).
QPainterPath tilePath(const QRectF& box, double top, double bottom) {
    QPainterPath path;
    path.moveTo(box.left() + top, box.top());
    path.lineTo(box.right() - top, box.top());
    if (top > 0) path.arcTo(QRectF(box.right() - 2 * top, box.top(), 2 * top, 2 * top), 90, -90);
    path.lineTo(box.right(), box.bottom() - bottom);
    if (bottom > 0)
        path.arcTo(QRectF(box.right() - 2 * bottom, box.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    path.lineTo(box.left() + bottom, box.bottom());
    if (bottom > 0) path.arcTo(QRectF(box.left(), box.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.lineTo(box.left(), box.top() + top);
    if (top > 0) path.arcTo(QRectF(box.left(), box.top(), 2 * top, 2 * top), 180, -90);
    path.closeSubpath();
    return path;
}

} // namespace

// --- VocabularyTile

VocabularyTile::VocabularyTile(QWidget* parent) : QWidget(parent) {
    // A list item named by its text, and a Tab stop that shows the row's actions while the focus
    // is in the row.
    setAccessibleRole(this, QAccessible::ListItem);
    setFocusPolicy(Qt::TabFocus);
    // The signal is application-wide, so a tile hears of focus moves in other rows too and can
    // tell when the focus has left it. `now` is null when no widget of the application has the
    // focus, which counts as outside.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        setFocusInside(now && (now == this || isAncestorOf(now)));
    });
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(20, 0, 20, 0);
    _row->setSpacing(0);
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent); // until it is placed first or last
}

// Returns whether the place changed, which Rows::update uses to decide if a running entrance needs
// a new picture. A single row is both first and last and gets all four corners round.
bool VocabularyTile::setPlace(bool first, bool last) {
    if (first == _first && last == _last) return false;
    _first = first;
    _last = last;
    // A row between the first and the last covers its box: what lies beneath goes unpainted.
    setAttribute(Qt::WA_OpaquePaintEvent, !first && !last);
    // The hairline lies under the row, in a pixel of its own.
    setFixedHeight(kHeight + (last ? 0 : 1));
    // The bottom margin takes up the hairline's pixel, so the content keeps the same kHeight area
    // in every row and doesn't shift when a row becomes the last.
    _row->setContentsMargins(20, 0, 20, last ? 0 : 1);
    updateGeometry();
    if (parentWidget()) parentWidget()->updateGeometry();
    update();
    return true;
}

// The height must agree with the fixed height set in setPlace, because Rows::heightOf reports this
// hint to the column.
QSize VocabularyTile::sizeHint() const { return {QWidget::sizeHint().width(), kHeight + (_last ? 0 : 1)}; }

void VocabularyTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = isHovered() ? tabLook().hover : QColor(Qt::white);
    if (_first || _last) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPath(tilePath(QRectF(rect()), _first ? kRadius : 0, _last ? kRadius : 0));
    } else {
        p.fillRect(rect(), fill); // the same pixels as the path without corners, at a rectangle's cost
    }
    // Drawn at y = kHeight, the extra pixel that setPlace adds; the last row has no such pixel and
    // so no line.
    if (!_last) p.fillRect(QRectF(0, kHeight, width(), tabLook().lineWidth), tabLook().line);
}

// Compares isHovered before and after the flag changes, so hoverChanged runs only if the focus
// made a difference to it. The flag has to be set before that call, since the answer depends on
// it.
void VocabularyTile::setFocusInside(bool inside) {
    if (inside == _focusInside) return;
    const bool was = isHovered();
    _focusInside = inside;
    if (isHovered() != was) hoverChanged();
    update();
}

void VocabularyTile::enterEvent(QEnterEvent* event) {
    // Set before hoverChanged, so that whatever reacts there already sees the new state.
    _hovered = true;
    hoverChanged();
    update();
    QWidget::enterEvent(event);
}

void VocabularyTile::leaveEvent(QEvent* event) {
    _hovered = false;
    hoverChanged();
    update();
    QWidget::leaveEvent(event);
}

// --- VocabularyTab

// The tiles of the controller's list, each inside its entrance. A tile that leaves the view or the
// search waits, hidden, for its item to come back, up to kKept of them; an item that went takes
// its tile with it.
class VocabularyTab::Rows final : public PinnedScrollColumn::Rows {
public:
    // With 200 tiles waiting, keeping one more deletes the one that has waited longest.
    static constexpr size_t kKept = 200;
    // Later entrances start no later than the tenth's.
    static constexpr int kMaxStagger = 10;

    explicit Rows(VocabularyTab* tab) : _tab(tab) {}
    // Kept tiles are out of the column's hands, so they are freed here. The column is deleted
    // earlier, in ~VocabularyTab; a tile that went with it has left a null QPointer, and deleting
    // null does nothing.
    ~Rows() override {
        for (auto& [key, entrance] : _kept) delete entrance.data();
    }

    // The keys shown now, in display order. An index passed to the methods below is a position in
    // this vector, so after replacing it the column must be told through rowsChanged, as refresh
    // does.
    std::vector<QString> keys;

    int count() const override { return int(keys.size()); }
    QString key(int index) const override { return keys[size_t(index)]; }
    // Prefers the tile kept under the same key and makes a new one if there is none or its widget
    // has gone meanwhile. Either way update fills it, since the item's content or place may have
    // changed while it waited.
    QWidget* build(int index) override {
        const QString& key = keys[size_t(index)];
        FadeInOnce* entrance = nullptr;
        if (auto kept = _kept.find(key); kept != _kept.end()) {
            entrance = kept->second.data();
            _kept.erase(kept);
            // The key must leave the queue along with the map. A stale entry near the front would
            // later evict the same tile too early, once it had been kept again.
            std::erase(_order, key);
        }
        // The stagger follows the row's index up to the cap: row 3 gets 3, row 25 gets 10.
        if (!entrance)
            entrance = new FadeInOnce(_tab->makeTile(), std::min(index, kMaxStagger), 8, _tab->_texts.oncePrefix + key);
        update(index, entrance);
        return entrance;
    }
    void update(int index, QWidget* built) override {
        VocabularyTile* tile = tileOf(built);
        // Both results are stored before they are tested: written directly into the `||`, setPlace
        // would be skipped whenever fillTile returned true.
        const bool filled = _tab->fillTile(tile, index);
        const bool placed = tile->setPlace(index == 0, index + 1 == count());
        // A keystroke updates every tile in view; during its entrance an unchanged one keeps its
        // picture instead of rendering its subtree again.
        if (filled || placed) static_cast<FadeInOnce*>(built)->childChanged();
    }
    int heightOf(QWidget* built, int) const override { return tileOf(built)->sizeHint().height(); }
    // Exact for every row but the last, which has no hairline and is one pixel lower.
    int estimatedHeight(int) const override { return VocabularyTile::kHeight + 1; }
    // Called when a tile leaves the column. False means the item is no longer listed and the tile
    // isn't taken; true means it now waits here until build reuses it, setListed drops it or newer
    // ones push it out.
    bool keep(const QString& key, QWidget* built) override {
        if (!_listed.contains(key)) return false;
        _kept[key] = static_cast<FadeInOnce*>(built);
        _order.push_back(key);
        while (_order.size() > kKept) {
            if (auto oldest = _kept.find(_order.front()); oldest != _kept.end()) {
                oldest->second->deleteLater();
                _kept.erase(oldest);
            }
            _order.erase(_order.begin());
        }
        return true;
    }
    // The keys of all the controller's items, searched or not: kept tiles of the others go. A
    // search leaves the list as it was, and then nothing need be looked at again.
    void setListed(std::vector<QString> listed) {
        // The comparison includes the order, so a reordered list passes on and rebuilds the set,
        // but drops no tile because every key is still in it.
        if (listed == _listedKeys) return;
        _listedKeys = std::move(listed);
        _listed = QSet<QString>(_listedKeys.begin(), _listedKeys.end());
        for (auto it = _kept.begin(); it != _kept.end();) {
            if (_listed.contains(it->first)) {
                ++it;
                continue;
            }
            // The key is removed from the queue while the iterator still points to it; erase then
            // returns the next entry, which is why this branch doesn't advance the iterator
            // itself.
            delete it->second.data();
            std::erase(_order, it->first);
            it = _kept.erase(it);
        }
    }
    // The casts are unchecked and hold only for widgets made by build, where a FadeInOnce wraps
    // the tile from makeTile.
    static VocabularyTile* tileOf(QWidget* built) {
        return static_cast<VocabularyTile*>(static_cast<FadeInOnce*>(built)->child());
    }

private:
    VocabularyTab* _tab;
    std::vector<QString> _listedKeys;
    QSet<QString> _listed;
    // QPointer, as a waiting widget can still be deleted by its parent; build then finds null and
    // makes a new one.
    std::map<QString, QPointer<FadeInOnce>> _kept;
    std::vector<QString> _order; // kept keys, the longest kept first
};

VocabularyTab::VocabularyTab(Texts texts, SessionController* session, engine::ChangeNotifier* controller,
                             std::unique_ptr<VocabularySource> source, QWidget* parent)
    : QWidget(parent), _texts(std::move(texts)), _session(session), _source(std::move(source)),
      _rows(std::make_unique<Rows>(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _column = new PinnedScrollColumn;
    _column->setObjectName(QStringLiteral("tabColumn"));
    _column->setAutoFillBackground(true);
    QPalette palette = _column->palette();
    palette.setColor(QPalette::Window, tabLook().page);
    _column->setPalette(palette);
    layout->addWidget(_column);
    const int padding = int(tabLook().padding);
    _column->setSideMargins(padding);
    _column->addSpacing(padding);
    _column->addScrolling(buildHeader());
    _column->addSpacing(32);
    _column->addScrolling(buildActionBar());
    _column->addSpacing(16);

    // Holds what stands in for the rows, the skeleton or the empty view; showContent picks one or
    // hides the holder altogether.
    _holder = new QWidget;
    _content = new QVBoxLayout(_holder);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(0);
    _skeleton = new VeskSkeletonList(5);
    _content->addWidget(_skeleton);
    _column->addScrolling(_holder);
    _panel = new GlassPanel(new QWidget, 14, std::nullopt, VeskGlass::panel());
    // It lies on the column's page alone: rows fading in over it then show a copied glass, not
    // one blended anew over the page at every frame.
    _panel->setGround(tabLook().page);
    _column->setRowsBackground(_panel);
    // The column gets a plain pointer while the tab keeps ownership, which fixes the order of
    // destruction in ~VocabularyTab.
    _column->setRows(_rows.get());
    _column->addSpacing(padding);

    connect(controller, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    if (_session) connect(_session, &engine::ChangeNotifier::changed, this, [this] { refresh(); });
    // The column paints; the tab itself lies under it and never does.
    engine::afterFirstFrame(_column, [self = QPointer<VocabularyTab>(this)] {
        if (self) self->mount();
    });
}

VocabularyTab::~VocabularyTab() {
    // The menu was opened on the sort button, which goes with the column, so it is dismissed
    // first. The column is then deleted by hand: left to ~QWidget, it would go after this class's
    // members, when _rows is already destroyed.
    if (_sortMenu) _sortMenu->dismiss();
    // The column's entries call back into this tab while they go.
    delete _column;
}

// Covers only the rows the column has built at the moment, which can be fewer than the keys in the
// list.
std::vector<VocabularyTile*> VocabularyTab::tiles() const {
    std::vector<VocabularyTile*> out;
    for (const auto& row : _column->builtRows()) out.push_back(Rows::tileOf(row.second));
    return out;
}

QWidget* VocabularyTab::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = VeskText::heading(_texts.title, tabTitleStyle());
    texts->addWidget(title);
    auto* description = new VeskText(_texts.description, tabDescriptionStyle());
    description->setMaxLines(0);
    texts->addWidget(description);
    row->addLayout(texts, 1);
    _add = makeGlassButton(_texts.addLabel, QStringLiteral("icons/plus.svg"), true, [this] { openNewEditor(); });
    _add->setObjectName(QStringLiteral("addButton"));
    row->addWidget(_add, 0, Qt::AlignTop);
    return header;
}

// Creates the widgets that mount, refresh and the sync methods use without a null check, so the
// constructor has to call it before any of them can run.
QWidget* VocabularyTab::buildActionBar() {
    auto* bar = new ActionBar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new VeskText(_texts.barTitle, interStyle(20, 800, Qt::black, -1)));
    row->addStretch(1);

    auto* field = new QWidget;
    auto* inside = new QHBoxLayout(field);
    inside->setContentsMargins(14, 0, 12, 0);
    inside->setSpacing(8);
    inside->addWidget(new VeskIcon(QStringLiteral("icons/magnifyingglass.svg"), 18, tabLook().grey));
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("searchField"));
    _search->setProperty("veskOwnFrame", true);
    _search->setFrame(false);
    _search->setPlaceholderText(_texts.searchHint);
    _search->setAccessibleName(_texts.searchHint);
    _search->setFont(engine::TextLayout::font(interStyle(13)));
    QPalette palette = _search->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, tabLook().ink);
    palette.setColor(QPalette::PlaceholderText, tabLook().grey);
    _search->setPalette(palette);
    _search->setAttribute(Qt::WA_MacShowFocusRect, false);
    _search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    inside->addWidget(_search, 1);
    _clear = new FlatIconButton(QStringLiteral("icons/xmark.svg"), 16, tabLook().grey, QStringLiteral("Clear search"));
    _clear->hide();
    inside->addWidget(_clear);
    auto* surface = new GlassFieldSurface(field, GlassFieldState::rest, 999);
    surface->setFixedSize(kSearchSize);
    row->addWidget(surface, 0, Qt::AlignVCenter);
    // Typing, the clear button and mount all arrive here, as each changes the field's text.
    // _sameList helps only a refresh that runs inside setSearchQuery; a later one finds it false
    // and asks for the keys again, and setListed then sees that they are equal.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _clear->setVisible(!text.isEmpty());
        // A search leaves the list as it was: its keys need no new look.
        _sameList = true;
        _source->setSearchQuery(text);
        _sameList = false;
    });
    connect(_clear, &QAbstractButton::clicked, _search, &QLineEdit::clear);

    row->addSpacing(12);
    auto* sort = new BarIconButton(QStringLiteral("icons/arrow.up.arrow.down.svg"), QStringLiteral("Sort list"));
    sort->setToolTip(QStringLiteral("Sort list"));
    // _sort, like _sync below, is later cast back to BarIconButton unchecked, so it must always
    // hold one.
    _sort = sort;
    row->addWidget(sort, 0, Qt::AlignVCenter);
    connect(sort, &QAbstractButton::clicked, this, [this] { openSortMenu(); });

    row->addSpacing(12);
    _syncStatus = new QWidget;
    auto* status = new QHBoxLayout(_syncStatus);
    status->setContentsMargins(0, 0, 6, 0);
    status->setSpacing(4);
    _syncText = new VeskText(QString(), interStyle(12, 600, tabLook().green));
    status->addWidget(_syncText);
    _syncCheck = new VeskIcon(QStringLiteral("icons/checkmark.circle.fill.svg"), 14, tabLook().green);
    status->addWidget(_syncCheck);
    _syncStatus->hide();
    row->addWidget(_syncStatus, 0, Qt::AlignVCenter);
    auto* syncButton =
        new BarIconButton(QStringLiteral("icons/arrow.triangle.2.circlepath.svg"), QStringLiteral("Sync"));
    _sync = syncButton;
    row->addWidget(syncButton, 0, Qt::AlignVCenter);
    connect(syncButton, &QAbstractButton::clicked, this, [this] { startSync(); });
    return bar;
}

QAbstractButton* VocabularyTab::clearButton() const { return _clear; }

// Empty both without a session and without a uid; mount takes an empty id as a reason not to load.
QString VocabularyTab::userId() const {
    if (!_session) return {};
    return _session->user().uid.value_or(QString());
}

void VocabularyTab::mount() {
    const QString uid = userId();
    if (!uid.isEmpty()) engine::fireAndForget(_source->load(uid), "VocabularyTab.load");
    // The search survives a new dashboard.
    _search->setText(_source->searchQuery());
    // Needed besides setText, which emits nothing if the stored query is empty and the field
    // unchanged. When it does emit, a refresh inside it skips the listed keys, and this one
    // supplies them.
    refresh();
}

void VocabularyTab::openSortMenu() {
    VeskPopupMenu::Params params;
    params.caption = QStringLiteral("SORT BY");
    params.offset = QPointF(0, 36);
    const QString current = _source->sortOption();
    // The entries keep the order of sortOptions, so the index that `chosen` delivers can be used
    // directly to look up the option.
    for (const QString& option : _texts.sortOptions)
        params.entries.push_back({option, QString(), false, option == current});
    _sortMenu = VeskPopupMenu::open(_sort, params);
    if (!_sortMenu) return;
    // Only after the null check, because `closed` is what takes the disc off again and without a
    // menu it would stay on.
    static_cast<BarIconButton*>(_sort)->setDisc(true);
    connect(_sortMenu, &VeskPopupMenu::chosen, this,
            [this](int index) { _source->setSortOption(_texts.sortOptions[size_t(index)]); });
    connect(_sortMenu, &VeskPopupMenu::closed, this, [this] {
        // Cleared on closing, so that the destructor doesn't dismiss a menu that is already
        // closed.
        _sortMenu = nullptr;
        static_cast<BarIconButton*>(_sort)->setDisc(false);
    });
}

double VocabularyTab::syncAngle() const { return static_cast<BarIconButton*>(_sync)->angle(); }

void VocabularyTab::startSync() {
    // A click during a running sync is ignored, so neither a second sync nor a second spin starts.
    if (_source->syncStatus() == Status::loading) return;
    const QString uid = userId();
    auto* button = static_cast<BarIconButton*>(_sync);
    _spinStart = engine::AnimationTicker::instance().now();
    // The spin starts before the sync. A sync that finishes at once reaches stopSpin inside the
    // call below; in the opposite order the spin would begin after it and nothing would end it.
    _spin = engine::AnimationTicker::instance().listen([this, button](std::chrono::milliseconds now) {
        // One turn a second.
        const double turns = double((now - _spinStart).count() % 1000) / 1000.0;
        button->setAngle(360.0 * turns);
    });
    engine::fireAndForget(runSync(uid), "VocabularyTab.sync");
}

QCoro::Task<void> VocabularyTab::runSync(QString uid) {
    // The tab can be destroyed while the sync is awaited, so it is touched afterwards only through
    // this pointer. The uid is taken by value, which keeps it alive in the coroutine's frame.
    QPointer<VocabularyTab> self(this);
    auto syncing = _source->sync(uid);
    co_await syncing;
    if (self) self->stopSpin();
}

void VocabularyTab::stopSpin() {
    // Cancelled before the angle is reset, so no further tick turns the icon away from upright.
    _spin.cancel();
    static_cast<BarIconButton*>(_sync)->setAngle(0);
}

// isVisibleTo asks whether the label would show if the tab were shown, so the text is also right
// while the tab itself is hidden.
QString VocabularyTab::syncStatusText() const { return _syncStatus->isVisibleTo(this) ? _syncText->text() : QString(); }

// Brings the whole page in line with the source and can be called at any time, as it derives
// everything from current state. Any sync status other than completed or loading hides the label.
void VocabularyTab::refresh() {
    switch (_source->syncStatus()) {
    case Status::completed:
        _syncText->setText(QStringLiteral("Synced"));
        _syncText->setTextStyle(interStyle(12, 600, tabLook().green));
        _syncCheck->show();
        _syncStatus->show();
        break;
    case Status::loading:
        _syncText->setText(QStringLiteral("Syncing..."));
        _syncText->setTextStyle(interStyle(12, 500, tabLook().grey));
        _syncCheck->hide();
        _syncStatus->show();
        break;
    default: _syncStatus->hide(); break;
    }

    const bool loading = _source->listStatus() == Status::loading;
    // Must come before rowsChanged: tiles leaving the column are offered to keep, which decides by
    // these keys.
    if (!_sameList) _rows->setListed(_source->listedKeys());
    // While the list loads the column gets no rows, so the skeleton stands alone even if older
    // items are still there.
    _rows->keys = loading ? std::vector<QString>() : currentKeys();
    _column->rowsChanged();
    if (loading) {
        showContent(_skeleton);
    } else if (!_rows->keys.empty()) {
        delete _emptyView;
        _emptyView = nullptr;
        _emptyForSearch.reset();
        showContent(nullptr);
    } else {
        const bool searching = !_source->searchQuery().isEmpty();
        // The empty view is rebuilt only when its kind changes. Typing on from one search without
        // matches to another keeps the same view; clearing the search of an empty list swaps it.
        // After a reset, _emptyForSearch equals neither true nor false.
        if (!_emptyView || _emptyForSearch != searching) {
            delete _emptyView;
            VeskEmptyState::Params params = searching ? _texts.emptySearch : _texts.empty;
            // The action is set only if the texts give it a label, and opens the same editor as
            // the header's add button.
            if (params.actionLabel) params.onAction = [this] { openNewEditor(); };
            _emptyView = new VeskEmptyState(params);
            _emptyForSearch = searching;
            _content->addWidget(_emptyView);
        }
        showContent(_emptyView);
    }
    // Tests and the next frame see the tiles of this list, not the last one's.
    _column->layoutNow();
}

// Shows the given view and hides the other. Null hides the holder as well, so it takes up no room
// above the rows.
void VocabularyTab::showContent(QWidget* content) {
    for (QWidget* w : {static_cast<QWidget*>(_skeleton), static_cast<QWidget*>(_emptyView)})
        if (w) w->setVisible(w == content);
    _holder->setVisible(content != nullptr);
}

} // namespace vesk
