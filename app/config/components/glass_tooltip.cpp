/*
 * Runs the application's tooltips from one event filter. Entering a widget leads to hover, which
 * picks the target and schedules show; show builds the card and places it in the overlay. Leaving,
 * pressing, typing, scrolling or hiding the target leads to hide, which drops the scheduled task,
 * the target and the card together. So there is at most one target and one card at a time.
 */
#include "app/config/components/glass_tooltip.h"

#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/overlay.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include <cmath>

namespace vesk {

namespace {

constexpr const char* kDelayProperty = "veskTooltipDelayMs";

GlassTooltips*& instance() {
    static GlassTooltips* tooltips = nullptr;
    return tooltips;
}

// The card paints its glass within itself, with room around the glass for its shadow.
class TooltipCard final : public QWidget {
public:
    TooltipCard(QString text, QWidget* overlay) : QWidget(overlay), _text(std::move(text)) {
        setObjectName(QStringLiteral("glassTooltip"));
        // Otherwise a card lying under the pointer would take the mouse from the widget it
        // describes.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        const auto& style = glassTooltipStyle();
        _room = GlassLayer::roomFor(GlassPainter(VeskGlass::tooltip(), style.radius, 13).reach());
        _lines = engine::TextLayout::lines(_text, engine::TextLayout::font(style.text), style.maxWidth);
        double w = 0;
        for (const auto& l : _lines) w = std::max(w, l.width);
        const double lineHeight = QFontMetricsF(engine::TextLayout::font(style.text)).lineSpacing();
        // The glass box starts inside the widget by the room on the left and top. Text 83.2 wide
        // becomes 84 + 10 + 10 = 104.
        _box = QRectF(_room.left(), _room.top(), std::ceil(w) + style.padding.left() + style.padding.right(),
                      std::ceil(lineHeight * double(_lines.size())) + style.padding.top() + style.padding.bottom());
        resize(QSize(int(std::ceil(_box.width())), int(std::ceil(_box.height()))).grownBy(_room));
    }

    [[nodiscard]] const QString& text() const { return _text; }
    [[nodiscard]] QSize cardSize() const { return _box.size().toSize(); }
    [[nodiscard]] QMargins room() const { return _room; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& style = glassTooltipStyle();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        GlassDecoration{VeskGlass::tooltip(), style.radius}.paint(p, _box.topLeft(), _box.size());
        engine::TextLayout::paint(p, _box.marginsRemoved(QMarginsF(style.padding)), _lines,
                                  engine::TextLayout::font(style.text, this), style.text);
    }

private:
    QString _text;
    QMargins _room;
    QRectF _box;
    std::vector<engine::TextLine> _lines;
};

QString tooltipOf(const QWidget* w) { return w ? w->toolTip() : QString(); }

} // namespace

GlassTooltipStyle::GlassTooltipStyle() : text(interStyle(12, 500, Qt::white, -0.05)) {}

const GlassTooltipStyle& glassTooltipStyle() {
    static const GlassTooltipStyle style;
    return style;
}

// Needs the QApplication to exist, as it becomes the parent and the object filtered.
void GlassTooltips::install() {
    if (instance()) return;
    instance() = new GlassTooltips;
    instance()->setParent(qApp);
    qApp->installEventFilter(instance());
}

void GlassTooltips::setDelay(QWidget* widget, std::chrono::milliseconds delay) {
    // Kept as a property on the widget itself, so it goes when the widget does and needs no table
    // here.
    widget->setProperty(kDelayProperty, qlonglong(delay.count()));
}

std::chrono::milliseconds GlassTooltips::delayOf(const QWidget* widget) {
    const QVariant v = widget ? widget->property(kDelayProperty) : QVariant();
    // A stored 0 is valid and is used; only a widget without the property gets kDelay.
    return v.isValid() ? std::chrono::milliseconds(v.toLongLong()) : kDelay;
}

QWidget* GlassTooltips::card() { return instance() ? instance()->_card.data() : nullptr; }

QString GlassTooltips::shownText() {
    // The cast holds because show is the one place that sets a card, and it makes a TooltipCard.
    auto* c = static_cast<TooltipCard*>(card());
    return c ? c->text() : QString();
}

bool GlassTooltips::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    switch (event->type()) {
    // Returning true keeps Qt from showing its own tooltip as well.
    case QEvent::ToolTip:
        // Ours where there is an overlay to show them in.
        return engine::OverlayLayer::of(widget) != nullptr && !tooltipOf(widget).isEmpty();
    case QEvent::Enter: hover(widget); break;
    case QEvent::Leave:
        if (widget == _target) hide();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel: hide(); break;
    case QEvent::Hide:
        if (widget == _target || (_target && widget->isAncestorOf(_target))) hide();
        break;
    default: break;
    }
    return false;
}

void GlassTooltips::hover(QWidget* widget) {
    // The nearest ancestor with a text becomes the target, so a label inside a button shows the
    // button's tooltip. The climb ends at the window.
    QWidget* target = widget;
    while (target && tooltipOf(target).isEmpty() && !target->isWindow()) target = target->parentWidget();
    if (target && tooltipOf(target).isEmpty()) target = nullptr;
    // Moving between children of one target neither restarts the wait nor closes the card.
    if (target == _target) return;
    // Has to come before the new target is set, since it clears the target and cancels the wait.
    hide();
    if (!target || !engine::OverlayLayer::of(target)) return;
    _target = target;
    _wait = engine::Scheduler::instance().postDelayed(delayOf(target), [this] { show(); });
}

void GlassTooltips::show() {
    QWidget* target = _target;
    engine::OverlayLayer* overlay = target ? engine::OverlayLayer::of(target) : nullptr;
    // Checked again because the widget may have gone, been hidden or lost its text during the
    // wait.
    if (!target || !overlay || !target->isVisible() || tooltipOf(target).isEmpty()) return;
    auto* card = new TooltipCard(tooltipOf(target), overlay);
    const auto& style = glassTooltipStyle();
    const QRect at(target->mapTo(overlay->window(), QPoint(0, 0)) - overlay->mapTo(overlay->window(), QPoint(0, 0)),
                   target->size());
    const QSize box = card->cardSize();
    const QMargins room = card->room();
    double x = at.center().x() - box.width() / 2.0;
    // QRect's bottom is its last row, hence the 1. A target at 100 and 30 high gives 129 + 1 + 8 =
    // 138; a card 27 high in an overlay of 150 would end at 165, so it goes above, at 100 - 8 - 27
    // = 65.
    double y = at.bottom() + 1 + style.gap;
    if (y + box.height() > overlay->height()) y = at.top() - style.gap - box.height();
    // The inner max keeps the upper bound from falling below 8, which std::clamp requires: a card
    // of 320 in an overlay of 300 sits at 8.
    x = std::clamp(x, 8.0, std::max(8.0, overlay->width() - 8.0 - box.width()));
    // x and y place the glass box, so the room around it is taken off to get the widget's corner.
    card->move(int(std::lround(x)) - room.left(), int(std::lround(y)) - room.top());
    overlay->insert(card);
    _card = card;
}

void GlassTooltips::hide() {
    _wait.cancel();
    _target = nullptr;
    if (_card) {
        _card->hide();
        // Deferred, as this can run while an event is still being delivered.
        _card->deleteLater();
        _card = nullptr;
    }
}

} // namespace vesk
