#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QScrollBar;

namespace vesk {

// One scrolling column of sections in order: widgets that scroll away, bands that stay pinned at
// the top once reached (below the pinned bands before them), a widget that fills at least the rest
// of the viewport, and a lazily built list at the end. Only the list entries in view (and a short
// margin beyond) have widgets; entries are keyed, so a change of the list keeps the widgets of the
// entries that stay and builds or drops only the others.
class PinnedScrollColumn : public QWidget {
    Q_OBJECT
public:
    // The list's entries, asked for by index.
    class Rows {
    public:
        virtual ~Rows() = default;
        [[nodiscard]] virtual int count() const = 0;
        // Stable across changes while the entry stays.
        [[nodiscard]] virtual QString key(int index) const = 0;
        [[nodiscard]] virtual QWidget* build(int index) = 0;
        // Brings a built widget up to date after a change of the list.
        virtual void update(int index, QWidget* built) { (void)index, (void)built; }
        // Where the viewport lies over a built entry, from `top` to `bottom` in the entry's own
        // coordinates at `width`, told before each measure: an entry that builds its own parts
        // lazily builds those reaching into it (and a margin of its own).
        virtual void showSpan(int index, QWidget* built, int width, int top, int bottom) {
            (void)index, (void)built, (void)width, (void)top, (void)bottom;
        }
        // A built entry's height at `width`; by default its height for width, else its size hint.
        [[nodiscard]] virtual int heightOf(QWidget* built, int width) const;
        // Takes over a widget the column no longer shows (hidden, still a child of the column),
        // to hand it out again from build; false lets the column delete it.
        virtual bool keep(const QString& key, QWidget* built) {
            (void)key, (void)built;
            return false;
        }
        // The height assumed for an entry never built.
        [[nodiscard]] virtual int estimatedHeight(int index) const {
            (void)index;
            return 120;
        }
    };

    // Built beyond the viewport's edges, so that slow scrolls find their rows ready.
    static constexpr int kCacheExtent = 250;

    explicit PinnedScrollColumn(QWidget* parent = nullptr);
    ~PinnedScrollColumn() override;

    // Left and right of every section.
    void setSideMargins(int margins);
    void addScrolling(QWidget* widget);
    void addSpacing(int height);
    void addPinned(QWidget* widget, int height);
    void addFill(QWidget* widget);
    // The list after the sections added so far; the column does not own `rows`.
    void setRows(Rows* rows);
    // Laid under the list's entries across their whole extent, hidden while the list is empty.
    void setRowsBackground(QWidget* widget);
    // The list changed: entries are matched by key.
    void rowsChanged();

    [[nodiscard]] int offset() const { return _offset; }
    [[nodiscard]] int maxOffset() const { return _maxOffset; }
    void setOffset(int offset);
    // The built entries in list order, with their indices.
    [[nodiscard]] std::vector<std::pair<int, QWidget*>> builtRows() const;
    [[nodiscard]] QWidget* builtRow(int index) const;
    // The viewport's widgets as they are read: the sections in order, the entries in the list's.
    [[nodiscard]] QList<QWidget*> readingOrder() const;
    [[nodiscard]] QScrollBar* scrollBar() const { return _bar; }
    // Lays out now instead of on the next turn.
    void layoutNow();

signals:
    void scrolled(int offset);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Kind { scrolling, spacing, pinned, fill, rows };
    struct Section {
        Kind kind;
        QPointer<QWidget> widget;
        int height = 0;
    };
    struct Entry {
        QString key;
        int height = 0;
    };
    // A height an entry was measured at, and the change of the list that last listed it.
    struct Measured {
        int height = 0;
        quint64 listing = 0;
    };

    void add(Kind kind, QWidget* widget, int height);
    void scheduleLayout();
    void relayout();
    [[nodiscard]] static int heightOf(QWidget* widget, int width);
    // Builds and places the entries from `top` (content coordinates) that reach into the view
    // from `viewTop` to `viewBottom` and kCacheExtent beyond; true when a measured height changed
    // the extent.
    bool placeRows(int top, int width, int viewTop, int viewBottom);
    void keepRowsInTabOrder();
    void dropRow(const QString& key);
    // Hands a widget no longer shown to the list, else deletes it (`later` while it may be busy).
    void release(const QString& key, QWidget* widget, bool later);

    QWidget* _viewport;
    QScrollBar* _bar;
    std::vector<Section> _sections;
    Rows* _rows = nullptr;
    QPointer<QWidget> _rowsBackground;
    std::vector<Entry> _entries;
    QHash<QString, QWidget*> _built;
    // Kept across changes of the list, so an entry that stays keeps its height without the old
    // list being hashed again.
    QHash<QString, Measured> _measured;
    quint64 _listing = 0;
    int _margins = 0;
    int _offset = 0;
    int _maxOffset = 0;
    bool _layoutPending = false;
    bool _inLayout = false;
};

} // namespace vesk
