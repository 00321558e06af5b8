/*
 * Draws and times the kit's moving parts: fading wrappers, looping indicators, a counting number
 * and the placeholders built from them. A looping widget owns a cycle that watches its show and
 * hide events, takes frames from the shared ticker and is read back in the widget's paint code.
 * The entrance and the page stack each keep one linear progress from 0 to 1, and their setProgress
 * turns it into an opacity and a rise for a SubtreeFade. Reduce-motion or being hidden takes a run
 * to its end value, so nothing waits half-way. The set of seen entrance keys is shared by the
 * whole process.
 */
#include "app/config/components/vesk_motion.h"

#include "app/config/components/backdrop_blur.h"
#include "app/config/components/glass_button.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_panel.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/painter_state_guard.h"
#include "engine/scheduler.h"
#include "engine/subtree_picture.h"

#include <QEvent>
#include <QPainter>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace vesk {

// Takes the content over as a child, then hands it to the fade, which places and paints it from
// then on; the handlers below forward resize, show and paint to it.
FadedContent::FadedContent(QWidget* content, QWidget* parent) : QWidget(parent) {
    content->setParent(this);
    _fade.setContent(content);
}

void FadedContent::resizeEvent(QResizeEvent*) { _fade.place(); }

void FadedContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _fade.takePicture(); // a fade under way when shown: its frames copy one picture
}

void FadedContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _fade.paint(p);
}

// --- RepeatingCycle

RepeatingCycle::RepeatingCycle(QWidget* widget, std::chrono::milliseconds period)
    : QObject(widget), _widget(widget), _period(period), _startedAt(engine::AnimationTicker::instance().now()),
      _still(reduceMotion()) {
    // Show and hide are learnt through this filter, so the frames begin with the widget's next
    // Show event, not with the cycle's construction.
    widget->installEventFilter(this);
}

// Takes the time since construction modulo the period: with 900 ms, 2025 ms after the start leaves
// 225, so 0.25. The start is not moved while the widget is hidden, so a widget shown again picks
// up where the clock stands. The period must not be zero, as it divides.
double RepeatingCycle::value() const {
    const auto elapsed = (engine::AnimationTicker::instance().now() - _startedAt).count() % _period.count();
    return double(elapsed) / double(_period.count());
}

bool RepeatingCycle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _widget) {
        if (event->type() == QEvent::Show) {
            // Read again at each Show, so a changed reduce-motion setting takes hold the next time
            // the widget is shown.
            _still = reduceMotion();
            if (!_still)
                _frames = engine::AnimationTicker::instance().listen(
                    [this](std::chrono::milliseconds) { _widget->update(); });
            // The live mark goes with the frames: set while the cycle moves, left off when it
            // stands still, cleared on hide.
            engine::SubtreePicture::setLive(_widget, !_still);
        } else if (event->type() == QEvent::Hide) {
            _frames.cancel(); // nothing to see: no frames
            engine::SubtreePicture::setLive(_widget, false);
        }
    }
    // The event is passed on, so the widget still handles its own show and hide.
    return QObject::eventFilter(watched, event);
}

// --- VeskDots

VeskDots::VeskDots(std::optional<QColor> color, double size, QWidget* parent)
    : QWidget(parent), _color(color.value_or(VeskTheme::lightTheme().colorScheme.primary)), _size(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The hint is computed from _size, which the initializer list has set by now.
    setFixedSize(sizeHint());
}

void VeskDots::setColor(const QColor& color) {
    if (color == _color) return;
    _color = color;
    update();
}

// Rounded up so that a fractional size is not cut at the edge: a dot size of 6 gives 26.4 x 12, so
// 27 x 12.
QSize VeskDots::sizeHint() const { return QSize(int(std::ceil(4.4 * _size)), int(std::ceil(2 * _size))); }

std::vector<VeskDots::Dot> VeskDots::dots() const {
    const double v = _cycle.value();
    std::vector<Dot> out;
    for (int i = 0; i < 3; ++i) {
        // Each dot runs a sixth of a cycle behind the one to its left. The added 1 keeps the
        // remainder positive: v = 0.1 and i = 2 give 0.77 instead of -0.23. Standing still, 0.5 is
        // the top of the wave.
        const double phase = _cycle.still() ? 0.5 : std::fmod(v - i / 6.0 + 1, 1.0);
        // A smooth wave: 0 at phase 0, 1 at phase 0.5, and back to 0 at phase 1, so the cycle
        // repeats without a jump.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase);
        // The centres stand at 0.5, 2.2 and 3.9 dot sizes, so the outer dots touch the widget's
        // left and right edges.
        const double x = _size / 2 + i * (4.4 * _size - _size) / 2;
        // The centre moves between 1.25 sizes (w = 0, opacity 0.55) and 0.59 sizes (w = 1, opacity
        // 1) from the top. With a radius of half a size the dot stays within 0.09 .. 1.75, inside
        // the height of 2; a wider swing would be clipped.
        out.push_back({QPointF(x, _size + _size * (0.25 - 0.66 * w)), 0.55 + 0.45 * w});
    }
    return out;
}

void VeskDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (const Dot& dot : dots()) {
        p.setBrush(engine::colors::scaleOpacity(_color, dot.opacity));
        p.drawEllipse(dot.centre, _size / 2, _size / 2);
    }
}

// --- VeskSkeleton

VeskSkeleton::VeskSkeleton(double width, double height, double radius, QWidget* parent)
    : QWidget(parent), _width(width), _height(height), _radius(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize VeskSkeleton::sizeHint() const { return QSize(int(std::ceil(_width)), int(std::ceil(_height))); }

// Runs from -1.5 to +1.5 over a cycle, beyond both edges of the bar, and passes the middle at half
// time.
double VeskSkeleton::bandCentre() const { return _cycle.still() ? 0 : 3 * _cycle.value() - 1.5; }

void VeskSkeleton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Box units -1 .. +1 across the bar; the gradient spans s - 1 .. s + 1.
    const double s = bandCentre();
    // Maps box units to pixels. For a bar 100 wide and a cycle at 0.25 the centre is -0.75, so the
    // gradient runs from -37.5 to 62.5; beyond its ends it pads with the base colour.
    auto x = [this](double u) { return (u + 1) / 2 * _width; };
    QLinearGradient band(x(s - 1), 0, x(s + 1), 0);
    band.setStops(
        {{0, VeskColors::skeletonBase()}, {0.5, VeskColors::skeletonShine()}, {1, VeskColors::skeletonBase()}});
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, _width, _height), _radius, _radius);
    p.fillPath(bar, band);
}

// --- CountUpText

CountUpText::CountUpText(double value, Format format, engine::TextStyle style, QWidget* parent)
    : QWidget(parent), _value(value), _shown([this] { update(); }), _format(std::move(format)),
      _style(std::move(style)) {
    installKitAccessibility();
    setAttribute(Qt::WA_TranslucentBackground);
    // Counted as started, so the first show runs nothing and a later setValue goes to runTo, which
    // jumps.
    if (reduceMotion()) {
        _shown.jumpTo(_value);
        _started = true;
    }
}

// The first show counts up from 0. Later shows return early, because hideEvent has left the number
// at its value. Qt already reports the widget visible here, which runTo needs in order to animate.
void CountUpText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_started) return;
    _started = true;
    runTo(_value);
}

void CountUpText::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Nobody sees it count: no frames until it shows again.
    _shown.jumpTo(_value);
    // Cleared here as well, as the run that would clear the mark at its end has been cut short.
    engine::SubtreePicture::setLive(this, false);
}

void CountUpText::setValue(double value) {
    if (value == _value) return;
    _value = value;
    if (!_started) return; // counts up from 0 once shown
    runTo(value);
}

void CountUpText::runTo(double value) {
    // A count that cannot be seen, is not wanted or has no distance to go becomes a jump. The
    // shown text may change width at once, hence the new geometry.
    if (reduceMotion() || !isVisible() || value == _shown.value()) {
        _shown.jumpTo(value);
        updateGeometry();
        return;
    }
    // Marked before the run begins, so the callback at its end is what clears the mark.
    engine::SubtreePicture::setLive(this, true);
    _shown.runTo(value, kDuration, glassEase, GlassValue::Pace::whole,
                 [this] { engine::SubtreePicture::setLive(this, false); });
}

void CountUpText::setTabularFigures(bool tabular) {
    _tabular = tabular;
    updateGeometry();
    update();
}

void CountUpText::setShrinkToFit(bool shrink) {
    _shrink = shrink;
    updateGeometry();
    update();
}

// Measures at the style's own size, ignoring any shrinking, with the same figure mode that
// paintEvent draws in; measuring in the other mode would give a width that does not match the
// painted text.
double CountUpText::naturalWidth(const QString& text) const {
    return _tabular ? engine::TextLayout::tabularWidth(text, _style) : engine::TextLayout::measure(text, _style).width();
}

// Scales the size by the room over the need, then corrects by measuring. A text needing 100 px at
// size 20 in a widget 80 wide starts at 16; if it still measures 82 there, the next step gives 16
// x 0.99 x 80 / 82, about 15.45. Text that fits, or measures nothing, keeps the style's size,
// which also keeps the division from meeting a zero.
double CountUpText::fittedPixelSize() const {
    if (!_shrink) return _style.pixelSize;
    // Sized for the wider of the final and the shown text, so the size holds still while it counts.
    const QString final = _format ? _format(_value) : QString();
    const QString now = text();
    const double need = std::max(naturalWidth(final), naturalWidth(now));
    if (need <= width() || need <= 0) return _style.pixelSize;
    // Letter spacing does not scale with the size: one more step takes up what it leaves over.
    engine::TextStyle smaller = _style;
    smaller.pixelSize = _style.pixelSize * std::max(0.0, double(width())) / need;
    const auto widthAt = [&](const QString& t) {
        return _tabular ? engine::TextLayout::tabularWidth(t, smaller) : engine::TextLayout::measure(t, smaller).width();
    };
    // Sizes and advances do not scale exactly: a few small steps down until it fits.
    for (int step = 0; step < 4; ++step) {
        // Both texts are measured again at each step, since either may be the wider one: counting
        // down from 1000 to 9, the shown one is.
        const double still = std::max(widthAt(final), widthAt(now));
        if (still <= width() || still <= 0) break;
        smaller.pixelSize *= 0.99 * double(width()) / still;
    }
    return smaller.pixelSize;
}

QSize CountUpText::sizeHint() const {
    // Room for the final text, so counting does not move what stands beside it.
    std::optional<engine::TextLayout::Transient> counting;
    // The optional holds the marker until the function returns, so it covers the measuring below;
    // a number at rest makes none.
    if (_shown.value() != _value) counting.emplace(); // each number shows for a frame
    const double height = engine::TextLayout::measure(QStringLiteral("0"), _style).height();
    const double width = std::max(naturalWidth(_format ? _format(_value) : QString()), naturalWidth(text()));
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// With shrinking on, a layout may narrow the widget to any width and fittedPixelSize makes up for
// it; the height stays that of the unshrunk text.
QSize CountUpText::minimumSizeHint() const {
    if (!_shrink) return QWidget::minimumSizeHint();
    return QSize(0, sizeHint().height());
}

void CountUpText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A number on its way to the value shows for a frame: kept, a day of count-ups would crowd
    // out the texts that stay.
    std::optional<engine::TextLayout::Transient> counting;
    if (_shown.value() != _value) counting.emplace();
    engine::TextStyle style = _style;
    // Set on a copy, as _style must keep the full size that each fit starts from.
    style.pixelSize = fittedPixelSize();
    if (_tabular) engine::TextLayout::paintTabular(p, QRectF(rect()), text(), style, Qt::AlignLeft | Qt::AlignVCenter);
    else engine::TextLayout::paint(p, QRectF(rect()), text(), style, Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// --- FadeInOnce

namespace {
QSet<QString>& seenKeys() {
    static QSet<QString> keys; // for the run of the application
    return keys;
}

// In place over a child that paints all its pixels, an entrance hides what lies beneath it, so
// lower siblings (a list's glass panel) skip that part.
void followChildOpacity(FadeInOnce* entrance) {
    const QWidget* child = entrance->child();
    // While the child is translucent or shifted, the pixels beneath show through; claiming opacity
    // then would make Qt leave them unpainted. A hidden child paints nothing, so it does not count
    // either.
    const bool opaque =
        entrance->progress() >= 1 && child && !child->isHidden() && child->testAttribute(Qt::WA_OpaquePaintEvent);
    if (opaque != entrance->testAttribute(Qt::WA_OpaquePaintEvent))
        entrance->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}
} // namespace

const QSet<QString>& FadeInOnce::seen() { return seenKeys(); }

FadeInOnce::FadeInOnce(QWidget* child, int index, double offset, std::optional<QString> onceKey, QWidget* parent)
    : QWidget(parent), _child(child), _offset(offset) {
    if (_child) {
        _child->setParent(this);
        _child->installEventFilter(this);
        _fade.setContent(_child);
    }

    // A known key skips the wait, the animation and the reduce-motion test.
    if (onceKey && seenKeys().contains(*onceKey)) {
        setProgress(1);
        return;
    }
    // Recorded at construction, not when the entrance ends: a second control made with the same
    // key while the first still plays stands in place at once. Under reduce-motion the key is
    // recorded too.
    if (onceKey) seenKeys().insert(*onceKey);
    setProgress(0);
    if (reduceMotion()) {
        setProgress(1);
        return;
    }
    // Index 3 waits 90 ms; index 8 and above wait 240 ms, so a long list does not keep its last
    // rows back; a negative index counts as 0.
    const auto wait = kStagger * std::min(std::max(index, 0), 8);
    auto run = [this] {
        _animation.start(
            _c, 1, kDuration,
            [this](double c) {
                // A frame of an entrance nobody sees (a tab or window not shown): it has ended.
                if (_animation.isRunning() && !isVisible()) {
                    // Stopped first, then set to 1 below, so no later frame pulls the progress
                    // back. A control not yet shown when a frame arrives therefore skips the rest
                    // of its entrance.
                    _animation.stop();
                    c = 1;
                }
                setProgress(c);
            },
            engine::curves::linear);
    };
    // The delayed start is cancelled with the control, so a row that is gone never starts.
    if (wait.count() == 0) run();
    else _start = engine::Scheduler::instance().postDelayed(wait, run);
}

FadeInOnce::~FadeInOnce() { _start.cancel(); }

// The animation is linear because opacity and rise each bend the same progress with a curve of
// their own; an eased animation would apply easing twice.
double FadeInOnce::opacity() const { return engine::curves::easeOut(_c); }

double FadeInOnce::rise() const { return _offset * (1 - glassEase(_c)); }

// Every change of the progress goes through here. It is stored first, because opacity(), rise()
// and followChildOpacity read it back. At 1 the picture is dropped, since the child then shows
// itself and the memory is no longer needed.
void FadeInOnce::setProgress(double c) {
    _c = c;
    if (_c >= 1) _picture = QImage();
    _fade.set(opacity(), rise());
    followChildOpacity(this);
}

QSize FadeInOnce::sizeHint() const { return _child ? _child->sizeHint() : QSize(); }

QSize FadeInOnce::minimumSizeHint() const { return _child ? _child->minimumSizeHint() : QSize(); }

// Catches reduce-motion turned on between construction and showing. The entrance may still be
// waiting or already running, so both are ended.
void FadeInOnce::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_c < 1 && reduceMotion()) {
        _start.cancel();
        _animation.stop();
        setProgress(1);
    }
}

void FadeInOnce::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // An entrance nobody sees has ended by the time it shows again: no frames meanwhile.
    if (_c >= 1) return;
    // A start still waiting must go too, or it would replay the entrance on a child already in
    // place.
    _start.cancel();
    _animation.stop();
    setProgress(1);
}

void FadeInOnce::resizeEvent(QResizeEvent*) {
    _picture = QImage();
    _fade.place();
}

void FadeInOnce::paintEvent(QPaintEvent*) {
    // As the fade paints its content, but from one picture for all the entrance's frames: a row
    // of a long list rises in over many of them.
    if (!_fade.fading() || !_child || opacity() <= 0 || SubtreeFade::capturing(_child)) return;
    const double dpr = devicePixelRatioF();
    // A dropped picture measures 0 x 0 and so fails this test, which is how childChanged and a
    // resize get a new one. The size is in device pixels: a 200 x 50 child at a ratio of 1.5 needs
    // 300 x 75.
    if (_picture.size() != _child->size() * dpr || _picture.devicePixelRatio() != dpr) {
        _picture = QImage(_child->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        _picture.setDevicePixelRatio(dpr);
        // A new QImage holds undefined pixels, and the render below draws no window background, so
        // whatever the child leaves unpainted must start out clear.
        _picture.fill(Qt::transparent);
        _child->render(&_picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QPainter p(this);
    // The opacity applies to the finished picture, so overlapping parts of the child do not show
    // through one another.
    p.setOpacity(opacity());
    // The rise is mostly a fraction of a pixel; smoothing keeps the picture from moving in
    // whole-pixel steps.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(0, rise());
    p.drawImage(QPointF(0, 0), _picture);
}

// Drops the picture so that the next frame renders the child anew. The opacity is checked even
// after the entrance, since the child may have changed its opaque attribute.
void FadeInOnce::childChanged() {
    _picture = QImage();
    if (_c < 1) update();
    followChildOpacity(this);
}

bool FadeInOnce::eventFilter(QObject* watched, QEvent* event) {
    // The child's size wishes are this control's.
    if (watched == _child && event->type() == QEvent::LayoutRequest) {
        // A new layout may look different at the same size, which the size test in paintEvent
        // would miss.
        childChanged();
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

// --- FadeIndexedStack

FadeIndexedStack::FadeIndexedStack(int index, const std::vector<QWidget*>& children, QWidget* parent)
    : QWidget(parent), _pages(children) {
    // An explicit hide keeps a page hidden when the stack itself is shown; the chosen page alone
    // is shown again below. The pointers must not be null.
    for (QWidget* page : _pages) {
        page->setParent(this);
        page->installEventFilter(this);
        page->hide();
    }
    if (!_pages.empty()) {
        // An index out of range is brought to the nearest page: 7 of three pages becomes 2, and -1
        // becomes 0. With no pages _index stays -1, and currentPage() returns null.
        _index = std::clamp(index, 0, int(_pages.size()) - 1);
        _pages[size_t(_index)]->show();
        _fade.setContent(_pages[size_t(_index)]);
    }
    setProgress(1); // no entrance when first shown
}

int FadeIndexedStack::index() const { return _index; }

QWidget* FadeIndexedStack::currentPage() const { return _index >= 0 ? _pages[size_t(_index)] : nullptr; }

double FadeIndexedStack::opacity() const { return engine::curves::easeOut(_c); }

double FadeIndexedStack::rise() const { return kRise * (1 - glassEase(_c)); }

// Hidden pages count too, so switching does not resize the stack. Width and height are taken
// apart: 300 x 100 and 200 x 400 give 300 x 400.
QSize FadeIndexedStack::sizeHint() const {
    QSize s(0, 0);
    for (QWidget* page : _pages) s = s.expandedTo(page->sizeHint());
    return s;
}

QSize FadeIndexedStack::minimumSizeHint() const {
    QSize s(0, 0);
    for (QWidget* page : _pages) s = s.expandedTo(page->minimumSizeHint());
    return s;
}

// Unlike the constructor, ignores an index out of range instead of clamping it; the current index
// is ignored too, so its page does not fade in again.
void FadeIndexedStack::setIndex(int index) {
    if (index == _index || index < 0 || index >= int(_pages.size())) return;
    QWidget* old = currentPage();
    // Ends any fade while the old page is still the fade's content; once the new page is set, the
    // old one could not be brought back from it.
    _fade.set(1, 0);
    if (old) {
        old->setGeometry(rect());
        old->hide(); // the old page goes at once
    }
    _index = index;
    QWidget* page = currentPage();
    _fade.setContent(page);
    page->show();
    // A hidden window paints no frame of a fade.
    if (reduceMotion() || !isVisible()) {
        // A fade from the previous switch may still be running and would go on changing the
        // progress of the new page.
        _animation.stop();
        setProgress(1);
        return;
    }
    // Set before the run begins, so a repaint ahead of its first frame does not flash the page in
    // place.
    setProgress(0);
    _fade.takePicture();
    _animation.start(
        0, 1, kDuration, [this](double c) { setProgress(c); }, engine::curves::linear);
}

void FadeIndexedStack::setProgress(double c) {
    _c = c;
    _fade.set(opacity(), rise());
}

void FadeIndexedStack::resizeEvent(QResizeEvent*) {
    // The current page is left to the fade, which may be holding it elsewhere while it plays.
    for (QWidget* page : _pages)
        if (page != currentPage()) page->setGeometry(rect());
    _fade.place();
}

void FadeIndexedStack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _fade.paint(p);
}

bool FadeIndexedStack::eventFilter(QObject* watched, QEvent* event) {
    // A hidden page's request matters as well, because the size hints take in all pages.
    if (event->type() == QEvent::LayoutRequest && std::find(_pages.begin(), _pages.end(), watched) != _pages.end())
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

// --- VeskEmptyState

VeskEmptyState::VeskEmptyState(Params params, QWidget* parent) : QWidget(parent) {
    // The widgets here are made without a parent and get one from the layout or wrapper that takes
    // them: block goes into centre, centre into the entrance, and the entrance into this widget's
    // layout.
    auto* block = new QWidget;
    block->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 64, 0, 64);
    column->setSpacing(0);

    auto* icon = new VeskIcon(params.icon, 30, VeskTheme::lightTheme().colorScheme.primary);
    auto* iconHolder = new QWidget;
    auto* iconLayout = new QVBoxLayout(iconHolder);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(icon, 0, Qt::AlignCenter);
    auto* circle = new GlassSurface(iconHolder, VeskGlass::button(), 999, 18);
    circle->setFixedSize(72, 72);
    column->addWidget(circle, 0, Qt::AlignHCenter);

    column->addSpacing(18);
    auto* title = new VeskText(params.title, jakartaStyle(17, 700, VeskColors::headingInk(), -0.3));
    title->setMaxLines(0);
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(title);

    column->addSpacing(6);
    auto* message =
        new VeskText(params.message, interStyle(13.5, 400, VeskTheme::lightTheme().colorScheme.tertiary, 0, 1.5));
    message->setMaxLines(0);
    message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(message);

    if (params.actionLabel) {
        column->addSpacing(20);
        GlassButton::Params button;
        button.label = *params.actionLabel;
        button.icon = params.actionIcon;
        button.size = GlassSize::medium;
        button.tone = GlassTone::solid;
        _action = new GlassButton(button);
        // An empty function is not connected, since calling one on a click would throw. With the
        // button as context, the connection ends when the button does.
        if (params.onAction) QObject::connect(_action, &GlassButton::clicked, _action, params.onAction);
        column->addWidget(_action, 0, Qt::AlignHCenter);
    }

    auto* centre = new QWidget;
    auto* centring = new QHBoxLayout(centre);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addWidget(block, 1, Qt::AlignHCenter | Qt::AlignTop);
    // Index 0 starts without a wait, and without a key nothing is recorded as seen, so the next
    // instance rises again.
    _entrance = new FadeInOnce(centre, 0, 8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_entrance);
}

// --- VeskSkeletonList

namespace {

// A hairline across the panel.
class ThinDivider final : public QWidget {
public:
    ThinDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Half a pixel high and centred in the widget's one pixel, with a quarter left above and
        // below.
        p.fillRect(QRectF(0, 0.25, width(), 0.5), VeskColors::listDivider());
    }
};

} // namespace

// Builds the rows in a plain column that the glass panel then takes. With 0 rows the panel is
// empty and has no dividers.
VeskSkeletonList::VeskSkeletonList(int rows, QWidget* parent) : QWidget(parent) {
    auto* column = new QWidget;
    auto* list = new QVBoxLayout(column);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (int i = 0; i < rows; ++i) {
        // A divider goes before each row but the first, so 5 rows have 4.
        if (i > 0) {
            list->addWidget(new ThinDivider);
            ++_dividers;
        }
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 14, 0, 14);
        // Uneven widths without randomness, so the same row looks the same each time: 120, 157,
        // 194, 141, 178 and so on, within 120 .. 209.
        auto* start = new VeskSkeleton(120 + (37 * i) % 90, 12, 6);
        auto* end = new VeskSkeleton(54, 10, 6);
        line->addWidget(start, 0, Qt::AlignVCenter);
        line->addStretch(1);
        line->addWidget(end, 0, Qt::AlignVCenter);
        list->addWidget(row);
        // Kept for bars(); the row owns both through Qt's parent chain, so the pointers last as
        // long as the row.
        _bars.emplace_back(start, end);
    }
    auto* panel = new GlassPanel(column, 16, QMargins(18, 8, 18, 8), VeskGlass::panel());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
}

} // namespace vesk
