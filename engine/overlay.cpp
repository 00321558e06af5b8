/*
 * Keeps a transparent layer stretched over its host widget and masks it to the union of its
 * visible children, so clicks elsewhere reach what lies beneath. Inserted entries and full-size
 * barriers become child widgets. Event filters on the host and on the children feed changes of
 * size, position and visibility into one mask rebuild, which also hides the layer while it has
 * nothing to show.
 */
#include "engine/overlay.h"

#include "engine/scheduler.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace vesk::engine {

namespace {

class Barrier final : public QWidget {
public:
    Barrier(QColor color, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), _color(color), _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("overlayBarrier"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A fully transparent barrier skips painting but still blocks input, since the mask is
        // built from its geometry, not its pixels.
        if (_color.alpha() == 0) return;
        QPainter(this).fillRect(rect(), _color);
    }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        // A press that is dragged off the barrier before release does not count as a tap.
        if (_onTap && rect().contains(e->position().toPoint())) _onTap();
    }

private:
    QColor _color;
    std::function<void()> _onTap;
};

} // namespace

OverlayLayer::OverlayLayer(QWidget* host) : QWidget(host), _host(host) {
    setObjectName(QStringLiteral("overlayLayer"));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(host->rect());
    host->installEventFilter(this);
    raise();
    updateMask();
}

void OverlayLayer::insert(QWidget* entry) {
    entry->setParent(this);
    entry->installEventFilter(this);
    // Changing a widget's parent hides it, so it must be shown again here.
    entry->show();
    entry->raise();
    raise();
    updateMask();
}

QWidget* OverlayLayer::insertBarrier(QColor color, std::function<void()> onTap) {
    auto* barrier = new Barrier(color, std::move(onTap), this);
    // Sized before insertion, so the first mask already spans the layer: in an 800x600 layer the
    // barrier claims all 800x600.
    barrier->setGeometry(rect());
    insert(barrier);
    return barrier;
}

// Counts hidden children, barriers and outer layers too, not just visible entries.
int OverlayLayer::entryCount() const {
    return static_cast<int>(findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
}

// Climbs from the widget itself towards the window and returns the nearest layer, whether that is
// an ancestor or a direct child of one.
OverlayLayer* OverlayLayer::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* layer = qobject_cast<OverlayLayer*>(const_cast<QWidget*>(w))) return layer;
        if (auto* layer = w->findChild<OverlayLayer*>(QString(), Qt::FindDirectChildrenOnly)) return layer;
    }
    return nullptr;
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host) {
        if (event->type() == QEvent::Resize) {
            setGeometry(_host->rect());
            // Barrier has no meta-object of its own, so it is found by name: a type lookup would match every entry.
            for (auto* barrier : findChildren<QWidget*>(QStringLiteral("overlayBarrier"), Qt::FindDirectChildrenOnly))
                barrier->setGeometry(rect());
            updateMask();
        } else if (event->type() == QEvent::ChildAdded) {
            // Pages added later must stay below the layer.
            Scheduler::instance().post([layer = QPointer<OverlayLayer>(this)] {
                // The layer may be gone by the time the posted task runs.
                if (layer) layer->raise();
            });
        }
    } else if (watched->parent() == this) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: updateMask(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayLayer::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    // Every child shapes the mask, entries and the outer layers that paint around them alike.
    if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
    if (event->removed()) updateMask();
}

void OverlayLayer::updateMask() {
    QRegion region;
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(this)) region += child->geometry();
    // Hidden while empty: an empty mask would mean no mask at all.
    if (region.isEmpty()) {
        hide();
        return;
    }
    setMask(region);
    show();
}

} // namespace vesk::engine
