/*
 * Draws and measures themed widgets in the vesk look on top of Qt's Fusion style. Polishing
 * prepares a widget once: it attaches the glass background, field frame or scroll bar timer that
 * later calls look up through the helpers' `of` functions, so it has to come before painting. The
 * drawing functions hand a widget that is not themed straight to Fusion and paint the others with
 * the looks of the light theme. Sizes, sub-rectangles and metrics use the same paddings and
 * constants as the painting, so a number changed in one place usually has a partner elsewhere in
 * the code.
 */
#include "app/config/theme/vesk_style.h"

#include "app/config/components/glass_button_style.h"
#include "app/config/components/glass_input_border.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_tooltip.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/colors.h"
#include "engine/painter_state_guard.h"
#include "engine/scheduler.h"
#include "engine/text_layout.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>

namespace vesk {

namespace {

using engine::colors::argb;
using engine::colors::withOpacity;

const VeskTheme& theme() { return VeskTheme::lightTheme(); }
const VeskControlLooks& looks() { return theme().controls; }

// A null widget counts as not themed, so style calls made without a widget end up in Fusion.
bool themed(const QWidget* widget) { return widget && VeskTheme::isThemed(widget); }

// The flat flag splits push buttons in two: raised ones get glass, flat ones are text buttons.
// Painting, sizing and polishing all rely on this split, so exactly one of the two tests can be
// true for a themed push button.
bool isGlassPushButton(const QWidget* w) {
    auto* b = qobject_cast<const QPushButton*>(w);
    return b && !b->isFlat() && themed(w);
}

bool isTextButton(const QWidget* w) {
    auto* b = qobject_cast<const QPushButton*>(w);
    return b && b->isFlat() && themed(w);
}

// Does not ask whether the box is themed; both callers have settled that before they get here.
bool isSwitch(const QWidget* w) { return qobject_cast<const QCheckBox*>(w) && w->property("veskSwitch").toBool(); }

// A line edit of its own (not the editor inside a spin box or combo box) whose owner has not
// given it a frame of its own.
bool isStandardField(const QWidget* w) {
    // The kind first: whether a widget is themed is asked of each of its ancestors.
    const bool field = qobject_cast<const QLineEdit*>(w)
                           ? !qobject_cast<const QAbstractSpinBox*>(w->parentWidget())
                                 && !qobject_cast<const QComboBox*>(w->parentWidget())
                           : qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w);
    // The opt-out property is read during polish, so it has to be set before the widget is first
    // polished. Setting it later does not take away a frame that already exists.
    return field && themed(w) && !w->property("veskOwnFrame").toBool();
}

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// A disabled button keeps its ink and fades it by the style's disabled opacity, unlike text
// buttons, which switch to the theme's disabled colour.
QColor buttonInk(const QStyleOption* option) {
    const auto& style = glassButtonStyle();
    return (option->state & QStyle::State_Enabled) ? style.content : withOpacity(style.content, style.disabledOpacity);
}

// Icon then label, centred in `box`.
void paintIconAndLabel(QPainter* p, const QRectF& box, const QIcon& icon, int iconSize, const QString& text,
                       const engine::TextStyle& textStyle, const QStyleOption* option) {
    // Measured with the same text style that paints it, so the centring below matches what is
    // drawn.
    const QSizeF textSize = engine::TextLayout::measure(text, textStyle);
    const bool hasIcon = !icon.isNull();
    // The gap exists only between two things: an icon alone or a label alone is centred without
    // it.
    const double gap = hasIcon && !text.isEmpty() ? 8 : 0;
    const double total = (hasIcon ? iconSize : 0) + gap + std::min(textSize.width(), box.width());
    // With a 20 px icon and a 60 px label the total is 20 + 8 + 60 = 88, so drawing starts 44 px
    // left of the centre and the label begins 28 px after that.
    double x = box.center().x() - total / 2;
    if (hasIcon) {
        const QIcon::Mode mode = (option->state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QRectF iconBox(x, box.center().y() - iconSize / 2.0, iconSize, iconSize);
        icon.paint(p, iconBox.toAlignedRect(), Qt::AlignCenter, mode);
        x += iconSize + gap;
    }
    // The label gets the room from x to the right edge and a single line. It is left-aligned
    // because x already holds the centring.
    if (!text.isEmpty())
        engine::TextLayout::paint(*p, QRectF(x, box.top(), box.right() - x, box.height()), text, textStyle,
                                  Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// Shows a scroll bar's thumb for a moment after each scroll, on the engine's scheduler.
class ScrollbarActivity final : public QObject {
public:
    // Counted from the last scroll, press or release, not from the first one.
    static constexpr std::chrono::milliseconds kLinger{800};

    // The bar is the parent and so owns this object. The property is how `of` finds it again,
    // which also lets polish see that a bar already has one.
    explicit ScrollbarActivity(QScrollBar* bar) : QObject(bar), _bar(bar) {
        bar->setProperty("veskScrollActivity", QVariant::fromValue(static_cast<QObject*>(this)));
        // Qt then repaints the bar when the pointer enters or leaves, which is when its thumb has
        // to appear, widen or vanish.
        bar->setAttribute(Qt::WA_Hover);
        connect(bar, &QScrollBar::valueChanged, this, [this] { poke(); });
        connect(bar, &QScrollBar::sliderPressed, this, [this] { poke(); });
        connect(bar, &QScrollBar::sliderReleased, this, [this] { poke(); });
    }
    // The pending task captures this object, so it is cancelled before the object goes away.
    ~ScrollbarActivity() override { _wait.cancel(); }

    // A static cast, because the class has no Q_OBJECT macro and qobject_cast could not name it.
    // It relies on nothing but this class storing a value under that property name. The result is
    // null for a null bar or one without a timer.
    static ScrollbarActivity* of(const QWidget* bar) {
        return bar ? static_cast<ScrollbarActivity*>(bar->property("veskScrollActivity").value<QObject*>()) : nullptr;
    }
    [[nodiscard]] bool active() const { return _active; }

    // Restarts the wait rather than adding a second one. With scrolls at 0 ms and 500 ms the first
    // task is cancelled and the thumb goes at 1300 ms, not at 800 ms.
    void poke() {
        _active = true;
        _wait.cancel();
        _wait = engine::Scheduler::instance().postDelayed(kLinger, [this] {
            _active = false;
            if (_bar) _bar->update();
        });
        // The flag is already set here, so this repaint finds the thumb shown; the one in the
        // delayed task finds it cleared.
        if (_bar) _bar->update();
    }

private:
    // Guarded because the bar is a parent that may already be partly destroyed while its children
    // are being deleted.
    QPointer<QScrollBar> _bar;
    bool _active = false;
    engine::TaskHandle _wait;
};

} // namespace

// Fusion is named as the base so that whatever is not drawn here looks alike on each platform; a
// proxy style without a base would use the native one. The proxy owns the style it is given.
VeskStyle::VeskStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// A second call does nothing while this style is the application's. The application takes
// ownership of the new style.
void VeskStyle::install() {
    if (instance()) return;
    QApplication::setStyle(new VeskStyle);
}

// Null when the application's current style is of another class.
VeskStyle* VeskStyle::instance() { return qobject_cast<VeskStyle*>(QApplication::style()); }

// A widget that is not a scroll bar counts as shown. A bar shows its thumb while the pointer is
// over it, while it is dragged, or while its timer still runs, so a long drag without movement
// does not make it vanish.
bool VeskStyle::scrollbarShown(const QWidget* scrollBar) {
    auto* bar = qobject_cast<const QScrollBar*>(scrollBar);
    if (!bar) return true;
    auto* activity = ScrollbarActivity::of(bar);
    return bar->underMouse() || bar->isSliderDown() || (activity && activity->active());
}

// Works out the thumb for painting and, through subControlRect, for the mouse, so what is seen and
// what is grabbed stay in step. The position along the bar does not depend on hover; only the
// thickness does.
QRectF VeskStyle::scrollbarThumb(const QStyleOptionSlider& option, const QWidget* widget) {
    const auto& bar = looks().scrollbar;
    const bool horizontal = option.orientation == Qt::Horizontal;
    const bool wide =
        (option.state & State_MouseOver) || (option.state & State_Sunken) || (widget && widget->underMouse());
    const double thickness = wide ? bar.hoverThickness : bar.thickness;
    const QRect r = option.rect;
    const double length = horizontal ? r.width() : r.height();
    // Held at zero for a bar shorter than its two end gaps.
    const double track = std::max(0.0, length - 2 * bar.endGap);
    const double range = double(option.maximum - option.minimum);
    // The thumb's share of the track is the page's share of the content. With a track of 200, a
    // range of 300 and a page of 100 it is 200 * 100 / 400 = 50. It is at least 24 px so it can be
    // grabbed, but the inner min lets a track shorter than that win, which also keeps the clamp's
    // bounds in order. An empty range fills the track and avoids a division by zero.
    const double thumb =
        range <= 0 ? track
                   : std::clamp(track * option.pageStep / (range + option.pageStep), std::min(24.0, track), track);
    // The thumb travels over what it leaves free of the track: 200 - 50 = 150 px for a range of
    // 300, so position 100 puts it at 50.
    const double at = range <= 0 ? 0 : (track - thumb) * double(option.sliderPosition - option.minimum) / range;
    // An upside-down bar measures from the far end: in the same example 200 - 50 - 50 = 100.
    const double start = bar.endGap + (option.upsideDown ? track - thumb - at : at);
    // QRect's bottom() and right() name the last pixel inside, hence the + 1 to reach the real
    // edge. A vertical bar at 0 that is 14 px wide, with a side gap of 2 and a thickness of 8,
    // gets x = 13 + 1 - 2 - 8 = 4.
    if (horizontal) return QRectF(r.left() + start, r.bottom() + 1 - bar.sideGap - thickness, thumb, thickness);
    // In right-to-left layouts a vertical bar sits on the left, so its thumb hugs the left edge
    // instead.
    const bool rtl = option.direction == Qt::RightToLeft;
    const double x = rtl ? r.left() + bar.sideGap : r.right() + 1 - bar.sideGap - thickness;
    return QRectF(x, r.top() + start, thickness, thumb);
}

// Qt calls this before a widget is first shown and again when the style is reapplied, so the field
// and scroll bar branches check for an existing helper before making one. The base runs first, so
// the settings made here win over Fusion's.
void VeskStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Every new widget comes here (a list builds rows while it scrolls): its kind is looked at
    // before whether it is themed, which asks each of its ancestors.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        if (!themed(widget)) return;
        // The flat flag is read at this moment; a text button gets no glass and is filled by
        // PE_PanelButtonCommand instead.
        if (!button->isFlat()) GlassButtonBackground::attach(button);
        // Makes Qt repaint on enter and leave, without which the hover fill would not follow the
        // pointer.
        button->setAttribute(Qt::WA_Hover);
        button->setCursor(Qt::PointingHandCursor);
    } else if (auto* tool = qobject_cast<QToolButton*>(widget)) {
        if (themed(widget)) GlassIconBackground::attach(tool);
    } else if (isStandardField(widget)) {
        // Once a frame exists the panel primitives, contents rectangle, frame width and line edit
        // size all switch to the glass variant, since each of them asks for it.
        if (GlassFieldFrame::of(widget)) return;
        new GlassFieldFrame(widget, looks().inputDecoration.radius);
        // Multi-line editors take their padding as contents margins, because SE_LineEditContents
        // serves line edits alone. The viewport stops filling itself, as its opaque background
        // would cover what lies behind the text.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
            area->setFrameShape(QFrame::NoFrame);
            area->setContentsMargins(looks().inputDecoration.contentPadding);
            area->viewport()->setAutoFillBackground(false);
        }
    } else if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        // No Tab stop of its own, which a screen reader meets as a nameless filler: Tab goes to
        // the controls inside and the area scrolls to show the one it reaches.
        scroll->setFocusPolicy(Qt::NoFocus);
    } else if (auto* bar = qobject_cast<QScrollBar*>(widget)) {
        if (themed(widget) && !ScrollbarActivity::of(bar)) new ScrollbarActivity(bar);
    } else if (qobject_cast<QMenu*>(widget)) {
        // Font and palette are set on the menu itself because menu rows are measured with the same
        // text look; see CT_MenuItem.
        if (!themed(widget)) return;
        // A popup is a window of its own and takes nothing from the content it opens over.
        widget->setFont(engine::TextLayout::font(looks().popupMenu.text));
        widget->setPalette(theme().palette());
    } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)
               || qobject_cast<QTabBar*>(widget) || qobject_cast<QSlider*>(widget)) {
        if (themed(widget)) widget->setAttribute(Qt::WA_Hover);
    }
}

// Releases the button's glass before the base lets go of the widget. It is asked of each abstract
// button, themed or not.
void VeskStyle::unpolish(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) StandardButtonGlass::detach(button);
    QProxyStyle::unpolish(widget);
}

// The glass of buttons, tool buttons and fields is not painted here: for those with an attached
// helper the matching primitive draws nothing, or Fusion's panel would show together with the
// glass.
void VeskStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* p,
                              const QWidget* widget) const {
    if (!themed(widget)) return QProxyStyle::drawPrimitive(element, option, p, widget);
    const engine::PainterStateGuard saved(*p);
    p->setRenderHint(QPainter::Antialiasing);
    switch (element) {
    case PE_PanelButtonCommand:
        // Sunken is tested before hover because a pressed button is normally under the pointer
        // too, and the deeper fill has to win.
        if (isTextButton(widget)) {
            // A text button: a soft fill under the pointer, a deeper one while pressed.
            const QColor fill = (option->state & State_Sunken)      ? theme().highlight
                                : (option->state & State_MouseOver) ? theme().hover
                                                                    : QColor(Qt::transparent);
            // At rest the fill is transparent, so a text button shows no box.
            p->fillPath(rounded(QRectF(option->rect), looks().textButton.radius), fill);
        } else if (!isGlassPushButton(widget)) {
            // Reached by themed widgets that are not push buttons but use the same primitive.
            QProxyStyle::drawPrimitive(element, option, p, widget);
        }
        break;
    case PE_FrameFocusRect:
    case PE_FrameButtonBevel:
    case PE_FrameDefaultButton:
    case PE_PanelButtonBevel: break; // the glass shows state itself
    case PE_PanelButtonTool:
        if (!GlassIconBackground::of(widget)) QProxyStyle::drawPrimitive(element, option, p, widget);
        break;
    case PE_PanelLineEdit:
    case PE_FrameLineEdit:
        if (!GlassFieldFrame::of(widget)) QProxyStyle::drawPrimitive(element, option, p, widget);
        break;
    case PE_IndicatorCheckBox: {
        const bool on = option->state & State_On;
        const bool enabled = option->state & State_Enabled;
        if (isSwitch(widget)) {
            const auto& sw = looks().switchLook;
            // With the 36 by 20 indicator from pixelMetric the track is 34 by 18 and the thumb 18
            // - 4 = 14 across. Off, it starts at x = 1 + 2 = 3; on, at 35 - 2 - 14 = 19.
            const QRectF track = QRectF(option->rect).adjusted(1, 1, -1, -1);
            p->fillPath(rounded(track, track.height() / 2), on ? sw.trackOn : sw.trackOff);
            const double d = track.height() - 4;
            const QRectF thumb(on ? track.right() - 2 - d : track.left() + 2, track.top() + 2, d, d);
            p->setPen(Qt::NoPen);
            p->setBrush(on ? sw.thumbOn : sw.thumbOff);
            p->drawEllipse(thumb);
        } else {
            const auto& box = looks().checkbox;
            const double w = box.borderWidth;
            // A stroke lies half on each side of its path, so the path is inset by half the border
            // plus one spare pixel. For an 18 px box and a border of 2 the path is 14 px wide and
            // the outline reaches 16.
            const QRectF r = QRectF(option->rect).adjusted(w / 2 + 1, w / 2 + 1, -w / 2 - 1, -w / 2 - 1);
            const QColor border = enabled ? box.border : theme().disabled;
            // Grown by half the border so the filled box is as large as the outlined one, 16 px in
            // the same example, and the box does not change size when ticked.
            if (on)
                p->fillPath(rounded(r.adjusted(-w / 2, -w / 2, w / 2, w / 2), box.radius),
                            enabled ? box.fill : theme().disabled);
            else {
                p->setPen(QPen(border, w));
                p->setBrush(Qt::NoBrush);
                p->drawPath(rounded(r, box.radius));
            }
            if (on) {
                // The three points are fractions of the box, so the tick scales with the
                // indicator; the pen width stays fixed.
                QPainterPath check;
                check.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
                check.lineTo(r.left() + r.width() * 0.43, r.top() + r.height() * 0.72);
                check.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.30);
                p->setPen(QPen(box.check, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p->setBrush(Qt::NoBrush);
                p->drawPath(check);
            }
        }
        break;
    }
    case PE_IndicatorRadioButton: {
        const bool on = option->state & State_On;
        const QColor c = on ? looks().radio.selected : looks().radio.unselected;
        // The 20 px indicator gives a 16 px ring path, whose 2 px pen still fits inside, and an 8
        // px dot when selected.
        const QRectF r = QRectF(option->rect).adjusted(2, 2, -2, -2);
        p->setPen(QPen(c, 2));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(r);
        if (on) {
            p->setPen(Qt::NoPen);
            p->setBrush(c);
            p->drawEllipse(r.adjusted(4, 4, -4, -4));
        }
        break;
    }
    // SH_ToolTip_Mask uses the same radius; the two have to agree or the window's corners would
    // not follow the glass.
    case PE_PanelTipLabel:
        GlassDecoration{VeskGlass::tooltip(), glassTooltipStyle().radius}.paint(*p, QPointF(option->rect.topLeft()),
                                                                                QSizeF(option->rect.size()));
        break;
    case PE_PanelMenu:
    case PE_FrameMenu: {
        const auto& menu = looks().popupMenu;
        // The half-pixel inset puts a 1 px outline on pixel centres, so its straight edges stay
        // sharp under antialiasing.
        const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // Both elements draw the outline, but only the panel fills; a filling frame would paint
        // over whatever is already inside the menu.
        if (element == PE_PanelMenu) p->fillPath(rounded(r, menu.radius), menu.background);
        p->setPen(QPen(menu.border, menu.borderWidth));
        p->setBrush(Qt::NoBrush);
        p->drawPath(rounded(r, menu.radius));
        break;
    }
    default: QProxyStyle::drawPrimitive(element, option, p, widget); break;
    }
}

void VeskStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* p,
                            const QWidget* widget) const {
    if (!themed(widget)) return QProxyStyle::drawControl(element, option, p, widget);
    const engine::PainterStateGuard saved(*p);
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::TextAntialiasing);
    switch (element) {
    case CE_PushButton: {
        // qstyleoption_cast gives null for an option of another type; the control is then left
        // undrawn.
        auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!button) break;
        if (isGlassPushButton(widget)) {
            // Content and glass shrink together.
            const auto* background = GlassButtonBackground::of(widget);
            // Scaling happens around the centre: with the centre at x = 60 and a scale of 0.95,
            // the left edge at 0 moves to 60 - 57 = 3. A button without a background is drawn at
            // full size.
            const double s = background ? background->scale() : 1;
            const QPointF c = QRectF(option->rect).center();
            p->translate(c);
            p->scale(s, s);
            p->translate(-c);
            const auto& style = glassButtonStyle();
            paintIconAndLabel(p, QRectF(option->rect).marginsRemoved(QMarginsF(style.padding)), button->icon,
                              style.iconSize, button->text, withColor(style.label, buttonInk(option)), option);
        } else if (isTextButton(widget)) {
            // This case replaces the base's whole push button drawing, bevel included, so the
            // hover and pressed fill has to be asked for here, before the label goes on top.
            drawPrimitive(PE_PanelButtonCommand, option, p, widget);
            const auto& text = looks().textButton;
            // A screen may set its own colour and weight on one text button.
            const QVariant color = widget->property("veskLabelColor");
            const QVariant weight = widget->property("veskLabelWeight");
            engine::TextStyle label = text.label;
            if (weight.isValid()) label.weight = weight.toInt();
            const QColor own = color.isValid() ? color.value<QColor>() : text.content;
            // A disabled button drops its own colour as well, so the state stays visible whatever
            // a screen has set.
            const QColor ink = (option->state & State_Enabled) ? own : theme().disabled;
            paintIconAndLabel(p, QRectF(option->rect).marginsRemoved(QMarginsF(text.padding)), button->icon,
                              glassButtonStyle().iconSize, button->text, withColor(label, ink), option);
        } else {
            QProxyStyle::drawControl(element, option, p, widget);
        }
        break;
    }
    case CE_ShapedFrame: {
        auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        // Frames that are plain lines become dividers, centred across the frame's rectangle: in a
        // frame 3 px high a 1 px line covers 1 to 2. Other shapes stay with Fusion.
        if (frame && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)) {
            const auto& divider = looks().divider;
            const QRectF r(option->rect);
            const QRectF line =
                frame->frameShape == QFrame::HLine
                    ? QRectF(r.left(), r.center().y() - divider.thickness / 2, r.width(), divider.thickness)
                    : QRectF(r.center().x() - divider.thickness / 2, r.top(), divider.thickness, r.height());
            p->fillRect(line, divider.color);
        } else {
            QProxyStyle::drawControl(element, option, p, widget);
        }
        break;
    }
    case CE_ProgressBarGroove: {
        const QRectF r(option->rect);
        // Half the shorter side gives full round ends in either direction.
        p->fillPath(rounded(r, std::min(r.width(), r.height()) / 2), looks().progress.track);
        break;
    }
    case CE_ProgressBarContents: {
        auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        // An empty range, which Qt uses for a busy bar, draws no fill; leaving here also avoids
        // dividing by zero below.
        if (!bar || bar->maximum <= bar->minimum) break;
        const double f =
            std::clamp(double(bar->progress - bar->minimum) / double(bar->maximum - bar->minimum), 0.0, 1.0);
        if (f <= 0) break;
        const QRectF r(option->rect);
        const double h = std::min(r.width(), r.height());
        // A small share is widened to the bar's height so the round ends keep their shape: 1 % of
        // a 200 by 6 bar would be 2 px and is drawn 6 px wide. Zero progress has already left
        // above and shows nothing.
        const QRectF fill(r.left(), r.top(), std::max(f * r.width(), h), r.height());
        p->fillPath(rounded(fill, h / 2), looks().progress.bar);
        break;
    }
    // Empty on purpose in effect: a themed progress bar shows no percentage text.
    case CE_ProgressBarLabel: break;
    case CE_MenuItem: {
        auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (!item) break;
        const auto& menu = looks().popupMenu;
        const QRectF r(option->rect);
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            p->fillRect(QRectF(r.left() + 8, r.center().y(), r.width() - 16, 1), looks().divider.color);
            break;
        }
        const bool enabled = item->state & State_Enabled;
        // A disabled row gets no highlight even when it is the selected one.
        if ((item->state & State_Selected) && enabled) p->fillPath(rounded(r.adjusted(6, 1, -6, -1), 8), theme().hover);
        // Qt puts a shortcut after a tab in the item's text, so "&Save\tCtrl+S" is drawn as
        // "Save". CT_MenuItem cuts the text in the same way before measuring; both have to change
        // together.
        const QString text = item->text.section(QLatin1Char('\t'), 0, 0);
        engine::TextStyle style = withColor(menu.text, enabled ? menu.text.color : theme().disabled);
        engine::TextLayout::paint(*p, r.adjusted(18, 0, -18, 0), QString(text).remove(QLatin1Char('&')), style,
                                  Qt::AlignLeft | Qt::AlignVCenter, 1);
        break;
    }
    case CE_MenuEmptyArea:
    case CE_MenuBarEmptyArea: break;
    // Tabs have no shape of their own; the selected one is told apart by its label style and the
    // indicator drawn with the label.
    case CE_TabBarTabShape: break;
    case CE_TabBarTabLabel: {
        auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (!tab) break;
        const auto& bar = looks().tabBar;
        const bool selected = tab->state & State_Selected;
        const engine::TextStyle style = selected ? bar.selectedLabel : bar.label;
        const QRectF r(option->rect);
        const QSizeF size = engine::TextLayout::measure(tab->text, style);
        engine::TextLayout::paint(*p, r, QString(tab->text).remove(QLatin1Char('&')), style, Qt::AlignCenter, 1);
        if (selected) {
            const double w = std::min(size.width(), r.width());
            p->fillRect(QRectF(r.center().x() - w / 2, r.bottom() + 1 - bar.indicatorWeight, w, bar.indicatorWeight),
                        bar.indicator);
        }
        break;
    }
    default: QProxyStyle::drawControl(element, option, p, widget); break;
    }
}

void VeskStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* p,
                                   const QWidget* widget) const {
    if (!themed(widget)) return QProxyStyle::drawComplexControl(control, option, p, widget);
    if (control == CC_ScrollBar) {
        auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // A hidden thumb or a bar with nothing to scroll paints nothing at all, groove included.
        if (!bar || !scrollbarShown(widget) || bar->maximum <= bar->minimum) return;
        const auto& look = looks().scrollbar;
        const bool active = (bar->state & State_Sunken) || (widget && widget->underMouse());
        const QRectF thumb = scrollbarThumb(*bar, widget);
        const engine::PainterStateGuard saved(*p);
        p->setRenderHint(QPainter::Antialiasing);
        // The radius is capped at half the shorter side, so a thin thumb gets round ends rather
        // than a radius larger than it can hold.
        p->fillPath(rounded(thumb, std::min(look.radius, std::min(thumb.width(), thumb.height()) / 2)),
                    active ? look.activeThumb : look.thumb);
        return;
    }
    if (control == CC_Slider) {
        auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!slider) return;
        const auto& look = looks().slider;
        // Handle and groove come from the base, since this style's subControlRect only replaces
        // scroll bars. The drawing therefore follows the geometry the mouse uses.
        const QRect handle = subControlRect(control, option, SC_SliderHandle, widget);
        const QRectF groove(subControlRect(control, option, SC_SliderGroove, widget));
        const engine::PainterStateGuard saved(*p);
        p->setRenderHint(QPainter::Antialiasing);
        if (slider->orientation == Qt::Horizontal) {
            const QRectF track(groove.left(), groove.center().y() - 2, groove.width(), 4);
            p->fillPath(rounded(track, 2), look.inactive);
            // The active part ends under the handle's centre, where the knob painted later hides
            // the join.
            p->fillPath(rounded(QRectF(track.left(), track.top(), handle.center().x() - track.left(), 4), 2),
                        look.active);
        } else {
            const QRectF track(groove.center().x() - 2, groove.top(), 4, groove.height());
            p->fillPath(rounded(track, 2), look.inactive);
            // A vertical slider fills from the handle down to the bottom, where Qt places the
            // minimum by default.
            p->fillPath(rounded(QRectF(track.left(), handle.center().y(), 4, track.bottom() - handle.center().y()), 2),
                        look.active);
        }
        // A 20 px handle gives a 16 px knob and, with 6 px more on each side, a 28 px halo. The
        // halo is painted first so that the knob lies on top.
        const double d = std::min(handle.width(), handle.height()) - 4;
        const QRectF knob(QPointF(handle.center()) - QPointF(d / 2, d / 2), QSizeF(d, d));
        if (slider->state & (State_MouseOver | State_Sunken)) {
            p->setPen(Qt::NoPen);
            p->setBrush(look.overlay);
            p->drawEllipse(knob.adjusted(-6, -6, 6, 6));
        }
        p->setPen(Qt::NoPen);
        p->setBrush(look.thumb);
        p->drawEllipse(knob);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, p, widget);
}

// Qt uses these rectangles to decide what a click on a scroll bar hits.
QRect VeskStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                const QWidget* widget) const {
    if (control == CC_ScrollBar && themed(widget)) {
        auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!bar) return {};
        const QRect r = option->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        // No widget is passed, so the hover test rests on the option alone. That can change just
        // the thickness, which is not used below.
        const QRectF thumb = scrollbarThumb(*bar, nullptr);
        // The whole thickness takes the pointer, so the thumb is easy to grab.
        const QRect slider = horizontal ? QRect(int(thumb.left()), r.top(), int(std::ceil(thumb.width())), r.height())
                                        : QRect(r.left(), int(thumb.top()), r.width(), int(std::ceil(thumb.height())));
        switch (sub) {
        case SC_ScrollBarSlider: return slider;
        case SC_ScrollBarGroove: return r;
        // The two page areas meet the slider without gap or overlap. In a bar covering 0 to 199
        // with the slider on 10 to 59, the first is 10 px long and the second starts at 60 and is
        // 199 - 59 = 140 px long. The end gaps belong to them too.
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(r.left(), r.top(), slider.left() - r.left(), r.height())
                              : QRect(r.left(), r.top(), r.width(), slider.top() - r.top());
        case SC_ScrollBarAddPage:
            return horizontal ? QRect(slider.right() + 1, r.top(), r.right() - slider.right(), r.height())
                              : QRect(r.left(), slider.bottom() + 1, r.width(), r.bottom() - slider.bottom());
        default: return {}; // no arrow buttons
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QRect VeskStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    // Insets the text by the padding that CT_LineEdit adds to the size; changing one alone would
    // squeeze the text or leave spare room.
    if (element == SE_LineEditContents && GlassFieldFrame::of(widget))
        return option->rect.marginsRemoved(looks().inputDecoration.contentPadding);
    if (element == SE_PushButtonFocusRect && themed(widget)) return {};
    return QProxyStyle::subElementRect(element, option, widget);
}

int VeskStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (themed(widget)) {
        switch (metric) {
        // Room for the widest thumb plus its gap, even while the thumb is thin, so widening on
        // hover moves nothing in the layout.
        case PM_ScrollBarExtent: return int(looks().scrollbar.hoverThickness + looks().scrollbar.sideGap);
        // The same minimum as in scrollbarThumb; keep the two equal.
        case PM_ScrollBarSliderMin: return 24;
        // These sizes become the rectangle that PE_IndicatorCheckBox draws into.
        case PM_IndicatorWidth: return isSwitch(widget) ? 36 : 18;
        case PM_IndicatorHeight: return isSwitch(widget) ? 20 : 18;
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight: return 20;
        case PM_ButtonIconSize:
            if (qobject_cast<const QPushButton*>(widget)) return glassButtonStyle().iconSize;
            break;
        case PM_DefaultFrameWidth:
            // The glass frame replaces the native one, and padding is supplied separately, so a
            // frame width here would inset the text twice.
            if (GlassFieldFrame::of(widget)) return 0;
            break;
        case PM_MenuHMargin: return 0;
        case PM_MenuVMargin: return 6;
        case PM_MenuPanelWidth: return 1;
        case PM_ToolTipLabelFrameWidth: return 6;
        default: break;
        }
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize VeskStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const {
    if (themed(widget)) {
        switch (type) {
        // Ignores the size passed in and measures the label as paintIconAndLabel does, with the
        // same 8 px gap. A 60.3 px label with a 20 px icon needs 88.3, rounded up to 89 so the
        // text is not cut, plus padding.
        case CT_PushButton: {
            auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            const bool text = isTextButton(widget);
            const QMargins pad = text ? looks().textButton.padding : glassButtonStyle().padding;
            const engine::TextStyle label = text ? looks().textButton.label : glassButtonStyle().label;
            const QSizeF textSize = engine::TextLayout::measure(button ? button->text : QString(), label);
            const bool hasIcon = button && !button->icon.isNull();
            const double w =
                textSize.width() + (hasIcon ? glassButtonStyle().iconSize + (textSize.width() > 0 ? 8 : 0) : 0);
            QSize s(int(std::ceil(w)) + pad.left() + pad.right(),
                    int(std::ceil(textSize.height())) + pad.top() + pad.bottom());
            // The minimum size is for glass buttons; text buttons stay as small as their label and
            // padding.
            if (!text) s = s.expandedTo(glassButtonStyle().minimumSize);
            return s;
        }
        case CT_LineEdit:
            if (GlassFieldFrame::of(widget)) {
                const QMargins pad = looks().inputDecoration.contentPadding;
                return size + QSize(pad.left() + pad.right(), pad.top() + pad.bottom());
            }
            break;
        case CT_MenuItem: {
            auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            // Separators keep the offered width and are 9 px high, the line itself being 1 px.
            if (item && item->menuItemType == QStyleOptionMenuItem::Separator) return QSize(size.width(), 9);
            const QString text =
                item ? item->text.section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')) : QString();
            const QSizeF t = engine::TextLayout::measure(text, looks().popupMenu.text);
            // The 36 px added to the width are the 18 px that CE_MenuItem leaves on each side of
            // the text; the second 36 is the row height.
            return QSize(int(std::ceil(t.width())) + 36, 36);
        }
        default: break;
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int VeskStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        // The wait is looked up per widget, so two controls may differ.
        if (themed(widget)) return int(GlassTooltips::delayOf(widget).count());
        break;
    case SH_ScrollBar_Transient:
        // Tells Qt that these bars come and go, in keeping with scrollbarShown.
        if (themed(widget)) return 1;
        break;
    case SH_Menu_Mask:
    case SH_ToolTip_Mask:
        // Without a mask object to fill, an option or a themed widget, the base answers. A region
        // has whole-pixel edges, so the rounded path is turned into an integer polygon first;
        // returning 1 reports that the mask has been filled in.
        if (auto* mask = qstyleoption_cast<QStyleHintReturnMask*>(returnData); mask && option && themed(widget)) {
            const double radius = hint == SH_Menu_Mask ? looks().popupMenu.radius : glassTooltipStyle().radius;
            mask->region = QRegion(rounded(QRectF(option->rect), radius).toFillPolygon().toPolygon());
            return 1;
        }
        break;
    default: break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace vesk
