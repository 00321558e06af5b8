/*
 * Stacks sections in one scrolled column and keeps only the list rows near the view as live
 * widgets. relayout() places everything by hand from _offset, the scroll position that the bar
 * merely mirrors. Changes to the content go through scheduleLayout(), which folds many into one
 * queued layout, while scrolling and resizing lay out at once. Row heights begin as estimates and
 * are replaced by measured ones, remembered by key, once a row is built; since this can change the
 * total height, a layout may take several passes.
 */
#include "app/config/components/pinned_scroll_column.h"

#include "app/config/components/vesk_accessible.h"

#include <QEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>

namespace vesk {

namespace {

// How far one wheel notch scrolls.
constexpr int kNotch = 100;

} // namespace

PinnedScrollColumn::PinnedScrollColumn(QWidget* parent)
    : QWidget(parent), _viewport(new QWidget(this)), _bar(new QScrollBar(Qt::Vertical, this)) {
    _viewport->setObjectName(QStringLiteral("columnViewport"));
    _viewport->installEventFilter(this);
    // Pinned bands are stacked over the entries that scroll beneath them, so Qt would read them
    // after the entries: a reader meets the sections in their order, the entries in the list's.
    setAccessibleChildOrder(_viewport, [this] { return readingOrder(); });
    _bar->hide();
    // Only moves of the bar itself arrive here, as the column blocks the bar's signals during its
    // own updates.
    connect(_bar, &QScrollBar::valueChanged, this, [this](int value) { setOffset(value); });
}

// Rows still built are deleted directly instead of through release(), so the list is not called
// any more.
PinnedScrollColumn::~PinnedScrollColumn() {
    // Entries go before the list that made them may be gone.
    for (QWidget* widget : std::as_const(_built)) delete widget;
    _built.clear();
}

void PinnedScrollColumn::setSideMargins(int margins) {
    _margins = margins;
    scheduleLayout();
}

// Sections are laid out in the order of these calls. The height counts for spacing and pinned
// sections; the others are measured in relayout() and pass 0.
void PinnedScrollColumn::add(Kind kind, QWidget* widget, int height) {
    if (widget) {
        widget->setParent(_viewport);
        widget->installEventFilter(this);
        widget->show();
    }
    _sections.push_back({kind, widget, height});
    scheduleLayout();
}

void PinnedScrollColumn::addScrolling(QWidget* widget) { add(Kind::scrolling, widget, 0); }
void PinnedScrollColumn::addSpacing(int height) { add(Kind::spacing, nullptr, height); }
void PinnedScrollColumn::addPinned(QWidget* widget, int height) { add(Kind::pinned, widget, height); }
void PinnedScrollColumn::addFill(QWidget* widget) { add(Kind::fill, widget, 0); }

// To be called once: each call adds another rows section, and all of them would show the same
// entries. The list is stored first because rowsChanged() reads it.
void PinnedScrollColumn::setRows(Rows* rows) {
    _rows = rows;
    add(Kind::rows, nullptr, 0);
    rowsChanged();
}

void PinnedScrollColumn::setRowsBackground(QWidget* widget) {
    _rowsBackground = widget;
    widget->setParent(_viewport);
    widget->hide();
    widget->lower();
    scheduleLayout();
}

// Replaces the entries but keeps the widgets of those still listed, updating them in place.
// Widgets and heights are found by key, so keys have to be unique within the list.
void PinnedScrollColumn::rowsChanged() {
    if (!_rows) return;
    // A keystroke in a search of thousands of entries comes here each time: one look-up an entry.
    ++_listing;
    std::vector<Entry> next;
    const int n = _rows->count();
    next.reserve(size_t(n));
    std::vector<QWidget*> stillBuilt;
    for (int i = 0; i < n; ++i) {
        QString key = _rows->key(i);
        int height = 0;
        if (auto measured = _measured.find(key); measured != _measured.end()) {
            // Marks the height as used by this listing, which spares it in the purge below.
            measured->listing = _listing;
            height = measured->height;
        } else {
            height = _rows->estimatedHeight(i);
        }
        if (!_built.isEmpty()) {
            if (auto built = _built.constFind(key); built != _built.constEnd()) {
                _rows->update(i, *built);
                stillBuilt.push_back(*built);
            }
        }
        next.push_back({std::move(key), height});
    }
    // In the old list's order, so that what the list keeps is handed over in a stable order.
    for (const Entry& e : _entries) {
        auto built = _built.constFind(e.key);
        if (built == _built.cend() || std::find(stillBuilt.begin(), stillBuilt.end(), *built) != stillBuilt.end())
            continue;
        // Copied out before the erase, which invalidates the iterator. The loop runs over
        // _entries, so erasing from _built does not disturb it.
        QWidget* widget = *built;
        _built.erase(built);
        release(e.key, widget, false);
    }
    // Only now, since the loop above still needed the old order.
    _entries = std::move(next);
    // Heights of entries no longer listed go now and then, not at every change.
    if (_measured.size() > 2 * qsizetype(_entries.size()) + 256) {
        // With 1000 entries this happens at 2257 remembered heights. Until then an entry that
        // drops out of a search and returns gets its measured height back instead of an estimate.
        _measured.removeIf([this](const std::pair<const QString&, Measured&>& entry) {
            return entry.second.listing != _listing;
        });
    }
    scheduleLayout();
}

void PinnedScrollColumn::setOffset(int offset) {
    const int clamped = std::clamp(offset, 0, _maxOffset);
    if (clamped == _offset) return;
    _offset = clamped;
    {
        const QSignalBlocker quiet(_bar);
        _bar->setValue(_offset);
    }
    // The layout may pull _offset back further when newly measured rows shorten the content, so
    // the signal is sent afterwards, with the settled value.
    relayout();
    emit scrolled(_offset);
}

QList<QWidget*> PinnedScrollColumn::readingOrder() const {
    QList<QWidget*> order;
    for (const Section& s : _sections) {
        if (s.kind != Kind::rows) {
            if (s.widget) order << s.widget;
            continue;
        }
        if (_rowsBackground) order << _rowsBackground;
        for (const auto& [index, row] : builtRows()) order << row;
    }
    return order;
}

std::vector<std::pair<int, QWidget*>> PinnedScrollColumn::builtRows() const {
    std::vector<std::pair<int, QWidget*>> out;
    for (int i = 0; i < int(_entries.size()); ++i) {
        auto it = _built.constFind(_entries[size_t(i)].key);
        if (it != _built.constEnd()) out.emplace_back(i, *it);
    }
    return out;
}

// Null for an index outside the list and also for an entry too far from the view to have a widget.
QWidget* PinnedScrollColumn::builtRow(int index) const {
    if (index < 0 || index >= int(_entries.size())) return nullptr;
    return _built.value(_entries[size_t(index)].key, nullptr);
}

// Clearing the flag turns a layout already queued into a no-op.
void PinnedScrollColumn::layoutNow() {
    _layoutPending = false;
    relayout();
}

void PinnedScrollColumn::resizeEvent(QResizeEvent*) { relayout(); }

void PinnedScrollColumn::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    // Touchpads report pixels, taken as they are. A wheel reports 120 per notch: 120 * 100 / 120
    // scrolls 100 px, a half notch of 60 scrolls 50.
    const int delta = !pixels.isNull() ? pixels.y() : event->angleDelta().y() * kNotch / 120;
    if (delta == 0) return;
    setOffset(_offset - delta);
    event->accept();
}

bool PinnedScrollColumn::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A child's new size wish reaches the viewport, which has no layout of its own.
    const bool wish = (watched == _viewport && type == QEvent::LayoutRequest)
                      || (watched != _viewport && (type == QEvent::ShowToParent || type == QEvent::HideToParent));
    // Showing or hiding counts as well, because a hidden widget has height 0 in heightOf().
    if (wish) scheduleLayout();
    return QWidget::eventFilter(watched, event);
}

void PinnedScrollColumn::scheduleLayout() {
    // Building, showing and placing rows raises the same events that lead here, so requests made
    // during a layout are dropped; otherwise a layout could keep asking for the next.
    if (_layoutPending || _inLayout) return;
    _layoutPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!_layoutPending) return;
            _layoutPending = false;
            relayout();
        },
        Qt::QueuedConnection);
}

int PinnedScrollColumn::Rows::heightOf(QWidget* built, int width) const {
    return PinnedScrollColumn::heightOf(built, width);
}

int PinnedScrollColumn::heightOf(QWidget* widget, int width) {
    // isHidden() is true only for a widget hidden itself, so contents are measured properly even
    // before the window is shown.
    if (!widget || widget->isHidden()) return 0;
    const int forWidth = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
    return forWidth >= 0 ? forWidth : std::max(widget->sizeHint().height(), widget->minimumHeight());
}

void PinnedScrollColumn::relayout() {
    // Setting geometries can lead back here; a nested run would move rows while the outer one is
    // still walking them.
    if (_inLayout) return;
    _inLayout = true;
    _viewport->setGeometry(rect());
    const int viewHeight = height();
    const int width = std::max(0, this->width() - 2 * _margins);
    // A measured row may change the extent; a few passes settle it.
    for (int pass = 0; pass < 4; ++pass) {
        int y = 0;
        int pinnedBottom = 0;
        bool changed = false;
        std::vector<QWidget*> pinned;
        for (const Section& s : _sections) {
            switch (s.kind) {
            case Kind::spacing: y += s.height; break;
            case Kind::scrolling:
            case Kind::fill: {
                int h = heightOf(s.widget, width);
                // Fills the rest of the view but never shrinks below its own height. With a view
                // of 600 and y = 450, a widget of 100 gets 150 and one of 200 keeps 200.
                if (s.kind == Kind::fill && s.widget && !s.widget->isHidden()) h = std::max(h, viewHeight - y);
                if (s.widget) s.widget->setGeometry(_margins, y - _offset, width, h);
                y += h;
                break;
            }
            case Kind::pinned: {
                const int h = s.widget && !s.widget->isHidden() ? s.height : 0;
                // Moves with the content until it meets the bands pinned above it, then stays
                // there. At content position 300, offset 280 and with 40 px pinned above, the top
                // is max(20, 40) = 40.
                const int top = std::max(y - _offset, pinnedBottom);
                if (s.widget) {
                    s.widget->setGeometry(_margins, top, width, h);
                    pinned.push_back(s.widget);
                }
                pinnedBottom = top + h;
                y += h;
                break;
            }
            case Kind::rows: {
                changed = placeRows(y, width, _offset, _offset + viewHeight);
                const int top = y;
                // Summed after placeRows(), which may just have replaced estimates with measured
                // heights.
                for (const Entry& e : _entries) y += e.height;
                if (_rowsBackground) {
                    _rowsBackground->setGeometry(_margins, top - _offset, width, y - top);
                    _rowsBackground->setVisible(y > top);
                }
                break;
            }
            }
        }
        // Rows built in this pass were added on top of the stack, so the bands are raised again to
        // cover them.
        for (QWidget* w : pinned) w->raise();
        _maxOffset = std::max(0, y - viewHeight);
        // The content became shorter than the scroll position allows. Everything was placed for
        // the old offset, so another pass is needed.
        if (_offset > _maxOffset) {
            _offset = _maxOffset;
            changed = true;
        }
        if (!changed) break;
    }
    {
        // A new range can change the bar's value by itself, which would call setOffset() in the
        // middle of the layout.
        const QSignalBlocker quiet(_bar);
        _bar->setRange(0, _maxOffset);
        _bar->setPageStep(viewHeight);
        _bar->setValue(_offset);
    }
    const int barWidth = _bar->sizeHint().width();
    // The bar lies over the column and takes no width from it, so showing it cannot change the
    // height of a row.
    _bar->setGeometry(this->width() - barWidth, 0, barWidth, viewHeight);
    _bar->setVisible(_maxOffset > 0);
    _bar->raise();
    keepRowsInTabOrder();
    _inLayout = false;
}

void PinnedScrollColumn::keepRowsInTabOrder() {
    QWidget* window = this->window();
    if (!_rows || _built.isEmpty() || window == this) return;
    // Qt puts a widget made later at the end of its window's focus chain, so entries (and the
    // parts they build as they scroll in) would be reached after everything beside the column.
    // Their controls belong right after the column's own, entry by entry in list order.
    QHash<const QWidget*, int> position;
    for (int i = 0; i < int(_entries.size()); ++i)
        if (QWidget* built = _built.value(_entries[size_t(i)].key)) position.insert(built, i);
    // The entry a widget lies in; -1 outside the entries, -2 in one no longer shown.
    const auto entryOf = [&](QWidget* w) {
        // Climbs to the ancestor that is a direct child of the viewport; that one decides the
        // answer.
        for (; w && w != this; w = w->parentWidget()) {
            if (w->parentWidget() != _viewport) continue;
            if (const auto at = position.constFind(w); at != position.cend()) return *at;
            const bool section = w == _rowsBackground || std::any_of(_sections.begin(), _sections.end(),
                                                                      [w](const Section& s) { return s.widget == w; });
            return section ? -1 : -2;
        }
        return -1;
    };
    std::vector<QWidget*> stops;               // every Tab stop of the window, in chain order
    std::vector<std::pair<int, QWidget*>> own; // the entries' stops, with their entry
    int anchor = -1;                           // the last stop before the entries'
    bool pastColumn = false;
    // The focus chain is a ring through the window itself, so meeting the window again ends the
    // walk.
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        const bool inside = isAncestorOf(w);
        pastColumn = pastColumn || inside;
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        const int entry = inside ? entryOf(w) : -1;
        if (entry == -2) continue;
        if (entry >= 0) own.emplace_back(entry, w);
        else if (inside || !pastColumn) anchor = int(stops.size());
        stops.push_back(w);
    }
    // Stable, so the controls within one entry keep their order among themselves.
    std::stable_sort(own.begin(), own.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Take a stop A before the column, a header H in it, B after it, and rows made late: A, H, B,
    // r1, r0. The anchor is H, index 1, as B comes after the column. Index 2 should hold r0 but
    // holds B, so the loop below rebuilds the chain as A, H, r0, r1, B.
    bool inOrder = true;
    for (size_t k = 0; k < own.size() && inOrder; ++k)
        inOrder = size_t(anchor + 1) + k < stops.size() && stops[size_t(anchor + 1) + k] == own[k].second;
    if (inOrder) return;
    // With no stop before the rows, the first one stays where it is and the others are chained to
    // it.
    QWidget* previous = anchor >= 0 ? stops[size_t(anchor)] : nullptr;
    for (const auto& [entry, stop] : own) {
        if (previous) QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

bool PinnedScrollColumn::placeRows(int top, int width, int viewTop, int viewBottom) {
    if (!_rows) return false;
    bool changed = false;
    int y = top;
    for (int i = 0; i < int(_entries.size()); ++i) {
        Entry& e = _entries[size_t(i)];
        // Judged by the height known so far. If that was an estimate and proves wrong, the next
        // pass decides again with the measured one.
        const bool inView = y + e.height > viewTop - kCacheExtent && y < viewBottom + kCacheExtent;
        auto built = _built.constFind(e.key);
        if (!inView) {
            if (built != _built.constEnd()) dropRow(e.key);
            y += e.height;
            continue;
        }
        QWidget* widget = built != _built.constEnd() ? *built : nullptr;
        if (!widget) {
            widget = _rows->build(i);
            widget->setParent(_viewport);
            widget->installEventFilter(this);
            _built.insert(e.key, widget);
            widget->show();
        }
        // The view in the row's own coordinates: a row at 500 in a view from 450 to 1050 gets -50
        // to 550. It comes before the measuring, so anything the row changes for this span counts
        // in its height.
        _rows->showSpan(i, widget, width, viewTop - y, viewBottom - y);
        // Built entries are measured at every pass: their layouts keep the answer per width.
        const int h = _rows->heightOf(widget, width);
        _measured.insert(e.key, {h, _listing});
        if (h != e.height) {
            e.height = h;
            changed = true;
        }
        widget->setGeometry(_margins, y - _offset, width, e.height);
        // Advances by the measured height, so the rows below are placed correctly in this same
        // pass.
        y += e.height;
    }
    return changed;
}

void PinnedScrollColumn::dropRow(const QString& key) {
    auto it = _built.constFind(key);
    if (it == _built.cend()) return;
    QWidget* widget = *it;
    _built.erase(it);
    // Deletion is deferred because a wheel event over a row reaches the column by way of that row,
    // which may therefore still be receiving it.
    release(key, widget, true);
}

// The caller has already taken the widget out of _built. The filter goes first, so that hiding
// does not ask for a layout. When keep() returns true the list has taken the widget over, and it
// is not deleted here.
void PinnedScrollColumn::release(const QString& key, QWidget* widget, bool later) {
    widget->removeEventFilter(this);
    widget->hide();
    if (_rows && _rows->keep(key, widget)) return;
    if (later) widget->deleteLater();
    else delete widget;
}

} // namespace vesk
