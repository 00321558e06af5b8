#include "engine/render_beneath.h"

#include "engine/outer_layer.h"
#include "engine/subtree_fade.h"

#include <QWidget>

#include <vector>

namespace vesk::engine {

namespace {

// Renders `widget` (with its children or without) where it shows, into `image` covering `area`.
void renderInto(QImage& image, const QRect& area, QWidget* widget, QWidget::RenderFlags flags) {
    const QPoint pos = shownPos(widget);
    const QRect part = area & QRect(pos, widget->size());
    if (part.isEmpty()) return;
    // The region's top left lands on the offset.
    widget->render(&image, part.topLeft() - area.topLeft(), QRegion(part.translated(-pos)), flags);
}

bool atParentOrigin(const QWidget* widget) { return widget->property(SubtreeFade::kPaintedAtParentOrigin).toBool(); }

} // namespace

QPoint shownPos(const QWidget* widget) {
    QPoint pos;
    for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (!atParentOrigin(w)) pos += w->pos();
    return pos;
}

bool isOuterLayerOf(const QWidget* candidate, const QWidget* widget) {
    const auto* layer = qobject_cast<const OuterLayer*>(candidate);
    return layer && layer->control() && (layer->control() == widget || widget->isAncestorOf(layer->control()));
}

QImage renderBeneath(const QWidget* widget, const QRect& area, double dpr) {
    QImage image((QSizeF(area.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    std::vector<QWidget*> chain;
    for (auto* w = const_cast<QWidget*>(widget); w; w = w->isWindow() ? nullptr : w->parentWidget()) chain.push_back(w);
    for (std::size_t i = chain.size() - 1; i >= 1; --i) {
        QWidget* ancestor = chain[i];
        std::vector<QWidget*> beneath;
        for (QObject* object : ancestor->children()) {
            if (object == chain[i - 1]) break;
            auto* child = qobject_cast<QWidget*>(object);
            // A subtree shown as a picture is painted by its parent, already drawn above.
            if (!child || child->isWindow() || !child->isVisible() || isOuterLayerOf(child, widget) || atParentOrigin(child))
                continue;
            // One that paints every pixel of the area hides what lies under it (pages frozen under a dialog).
            if (child->testAttribute(Qt::WA_OpaquePaintEvent) && QRect(shownPos(child), child->size()).contains(area))
                beneath.clear();
            beneath.push_back(child);
        }
        const bool hidden = !beneath.empty() && beneath.front()->testAttribute(Qt::WA_OpaquePaintEvent)
                            && QRect(shownPos(beneath.front()), beneath.front()->size()).contains(area);
        // Only the window paints its background unasked; a child paints its own when it fills one.
        if (!hidden)
            renderInto(image, area, ancestor, ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        for (QWidget* child : beneath) renderInto(image, area, child, QWidget::DrawChildren);
    }
    return image;
}

} // namespace vesk::engine
