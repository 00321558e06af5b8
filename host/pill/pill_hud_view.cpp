/*
 * Draws the floating pill and turns pointer input on it into signals. A model change posts one
 * sync(), which builds a PillScene, lays it out as _content and, if the change is to animate,
 * keeps the old scene in _leaving and starts a spring from the shown size to the new one. While
 * something moves, keepTicking() holds a ticker subscription whose frame() asks for a repaint.
 * Painting works out every moving value from the scheduler's clock and advances no animation
 * itself. Hit testing uses the settled surface, drawing the displayed one.
 */
#include "host/pill/pill_hud_view.h"

#include "engine/blur.h"
#include "engine/colors.h"
#include "engine/curves.h"
#include "engine/motion_preference.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "engine/svg_icon.h"
#include "engine/focus.h"
#include "engine/text_layout.h"
#include "host/glass/glass_shapes.h"
#include "host/pill/mic_level_model.h"
#include "host/pill/pill_accessible.h"
#include "host/pill/pill_marks.h"
#include "host/pill/pill_palette.h"
#include "host/pill/status_hud_model.h"

#include <QFile>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>

namespace vesk::host {

using namespace std::chrono_literals;
using Kind = PillItem::Kind;
using Look = PillItem::ButtonLook;
using engine::colors::withOpacity;

namespace {

// Clicks reach the pill within this distance of its surface.
constexpr double kHitSlop = 2;

// t is not clamped, so a spring value past 1 carries beyond b: lerp(100, 200, 1.05) is 205.
// Callers that can't take this clamp t or the result.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// The two kinds of content change: one view replacing another, or the compact pill moving
// to another phase (its elements cross-fade, the surface springs to the new size).
bool replacesView(const PillScene& from, const PillScene& to) {
    const PillContentKind a = PillLayout::kindOf(from), b = PillLayout::kindOf(to);
    if (a != b) return true;
    // One notice card following another has the same kind, so the ids decide: notice 4 giving way
    // to notice 5 is a replacement, while new texts under id 4 are not.
    return to.phase == PillPhase::Notice && from.state.notice.id != to.state.notice.id;
}

// Any other difference, such as the notice's hovered flag, swaps the content without restarting
// the spring.
bool animates(const PillScene& from, const PillScene& to) {
    return from.phase != to.phase || from.state.notice.id != to.state.notice.id || from.state.handsFreeHint != to.state.handsFreeHint;
}

// The element at the leading end, drawn once while the compact pill changes phase.
bool isLeading(const PillItem& item) {
    // A glyph of another size is not a leading one and cross-fades with the rest.
    return item.kind == Kind::AppIcon || (item.kind == Kind::Glyph && item.glyphSize == 11);
}


} // namespace

// The first scene is taken over at rest: from and to values are equal and the transition length is
// zero, so nothing springs in. The models and the scheduler are held by reference and must outlive
// the view.
PillHUDView::PillHUDView(const StatusHUDModel& model, const MicLevelModel& micLevel, QString symbolFolder,
                         engine::Scheduler& scheduler, engine::AnimationTicker* ticker, QWidget* parent)
    : QWidget(parent), _model(model), _mic(micLevel), _symbolFolder(std::move(symbolFolder)), _scheduler(scheduler),
      _ticker(ticker) {
    PillAccessible::install();
    setObjectName(QStringLiteral("PillHUDView"));
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    _scene = PillScene::from(model, false);
    _content = PillLayout::layout(_scene);
    _fromSize = _toSize = _content.size;
    _fromRadius = _toRadius = _content.radius;
    _levelsFrom = _levelsTo = _mic.levels();
    _closeFrom = _closeTo = _scene.state.notice.hovered ? 1 : 0;
    connect(&model, &StatusHUDModel::changed, this, &PillHUDView::scheduleSync);
    connect(&micLevel, &MicLevelModel::changed, this, &PillHUDView::levelsChanged);
    // Posted rather than emitted here, so a listener connected right after construction still
    // hears the first size. If a sync() has reported a size by then, this does nothing.
    _scheduler.post([self = QPointer<PillHUDView>(this)] {
        if (self && !self->_reportedSize) {
            self->_reportedSize = self->_toSize;
            emit self->onSurfaceSize(self->_toSize);
        }
    });
}

PillHUDView::~PillHUDView() = default;

std::chrono::milliseconds PillHUDView::now() const { return _scheduler.now(); }

void PillHUDView::setDark(bool dark) {
    if (dark == _scene.dark) return;
    // Every ink, fill and glass changes at once, without a transition.
    _scene.dark = dark;
    _content = PillLayout::layout(_scene);
    // The snapshots hold pixels in the old theme's colours, and the laid-out items carry colours
    // too, so both are made anew, for the leaving content as well. A running transition keeps its
    // clock and goes on.
    _leavingSnapshot.reset();
    _enteringSnapshot.reset();
    if (_leaving) {
        _leaving->scene.dark = dark;
        _leaving->content = PillLayout::layout(_leaving->scene);
    }
    update();
}

void PillHUDView::setOpaque(bool opaque) {
    _opaque = opaque;
    update();
}

// Many model changes before the posted call runs end in one sync(), which reads the model's state
// at that time. The QPointer covers a view destroyed in between.
void PillHUDView::scheduleSync() {
    if (_syncPosted) return;
    _syncPosted = true;
    _scheduler.post([self = QPointer<PillHUDView>(this)] {
        if (self) self->sync();
    });
}

// Takes over the model's state. What is on screen is measured first, then scene and content are
// replaced, then targets, ticking and signals follow from the new content.
void PillHUDView::sync() {
    // Cleared first, so a model change made by a listener further down posts a sync of its own.
    _syncPosted = false;
    const PillScene next = PillScene::from(_model, _scene.dark);
    const std::chrono::milliseconds t = now();
    const bool newNotice = next.phase == PillPhase::Notice && next.state.notice.id != _scene.state.notice.id;
    const bool newSpokenState = PillAccessible::spokenPhase(next.phase) && next.phase != _scene.phase;
    // Under the desktop's reduce-motion setting a change shows at once, neither springing
    // nor fading.
    const bool still = engine::MotionPreference::instance().reduceMotion();
    // Puts the start back by a whole length, so the transition counts as over: at t = 5000 with a
    // length of 900 the start becomes 4100. The check for a finished transition below then drops
    // the leaving content.
    if (still) _transitionStart = t - _transitionLength;
    if (animates(_scene, next) && !still) {
        // An interrupted spring goes on from what is shown: caught at 120 on its way from 40 to
        // 200, the next one starts at 120. The order matters, as displayedRadius() reads _fromSize
        // and both readings depend on _transitionStart, so those two are written last.
        const QSizeF shownSize = displayedSize();
        _fromRadius = displayedRadius();
        _fromSize = shownSize;
        const bool replace = replacesView(_scene, next);
        _sameKind = !replace;
        // Must copy _scene and _content before they are replaced below. There is room for one
        // leaving content, so a change in mid-transition drops the one that was still fading.
        _leaving = Shown{_scene, replace ? _content : PillLayout::layout(_scene, shownSize)};
        _leavingSnapshot.reset();
        _transitionStart = t;
        // Rounded up to whole milliseconds, so the transition is not cut off before the spring's
        // settling time.
        _transitionLength = std::chrono::milliseconds(
            qint64(std::ceil(engine::curves::springSettlingSeconds(springResponse, springDamping) * 1000)));
    }
    // Read before _content is replaced: dots that stay across a sync keep their start time, and
    // their animation does not jump back to its beginning.
    const bool hadDots = _content.find(Kind::Dots) != nullptr;
    // Its picture shows the content about to be replaced. During a running transition the next
    // paint makes a new one.
    _enteringSnapshot.reset();
    _scene = next;
    _content = PillLayout::layout(_scene);
    if (!hadDots && _content.find(Kind::Dots)) _dotsSince = t;
    _toSize = _content.size;
    _toRadius = _content.radius;
    // With no transition running, from follows to, and a change of size shows at once. During one,
    // from stays, so the running spring heads for the new target.
    if (t - _transitionStart >= _transitionLength) {
        _fromSize = _toSize;
        _fromRadius = _toRadius;
        _leaving.reset();
    }
    const double hovered = _scene.state.notice.hovered ? 1 : 0;
    // A new notice shows its close button in its final state without a fade, and its text from the
    // top. An update of the same notice keeps the scroll position.
    if (newNotice) {
        _closeFrom = _closeTo = hovered;
        _scroll = 0;
    } else if (hovered != _closeTo) {
        // Read before _closeTo and _closeStart change, since closeOpacity() is computed from them.
        // A button shown at 0.6 when the pointer leaves fades from 0.6 to 0, not from 1.
        _closeFrom = closeOpacity();
        _closeTo = hovered;
        _closeStart = t;
    }
    // The pointer may rest where a button has just gone, and no move event would come to clear the
    // highlight.
    if (_hovered != PillControl::None && !_content.button(_hovered)) _hovered = PillControl::None;
    // Reports the target as soon as it is known, before the spring has moved, and once for each
    // new size.
    if (!_reportedSize || *_reportedSize != _toSize) {
        _reportedSize = _toSize;
        emit onSurfaceSize(_toSize);
    }
    // Comes after all start times and targets are set, because isAnimating() decides by them.
    keepTicking();
    update();
    // A new notice or recording state is read out at once; the pill keeps the focus where it was.
    if (newNotice || newSpokenState) engine::announce(this);
    // A change that needs no animation may get no frame, so frame() alone would not report it.
    if (displayedSurfaceRect() != _lastDisplayed) {
        _lastDisplayed = displayedSurfaceRect();
        emit onDisplayedSurfaceChanged();
    }
}

void PillHUDView::levelsChanged() {
    // Starts from the levels as drawn now, before the target and its time are overwritten, so a
    // change within the 60 ms step bends the bars instead of making them jump. Levels are kept up
    // to date without a pulse on show; they just ask for no frames then.
    _levelsFrom = displayedLevels();
    _levelsTo = _mic.levels();
    _levelsAt = now();
    if (_content.find(Kind::Pulse)) {
        keepTicking();
        update();
    }
}

// The result has as many levels as the target; one with no earlier value rises from 0. Halfway
// through the step, 30 ms in, a level going from 0.2 to 0.8 stands at 0.5.
std::vector<double> PillHUDView::displayedLevels() const {
    const double t = std::clamp(double((now() - _levelsAt).count()) / double(levelStep.count()), 0.0, 1.0);
    std::vector<double> levels(_levelsTo.size());
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = lerp(i < _levelsFrom.size() ? _levelsFrom[i] : 0, _levelsTo[i], t);
    return levels;
}

// Processing dots are left out, since they run without an end; keepTicking() asks about them
// separately.
bool PillHUDView::isAnimating() const {
    const auto t = now();
    return t - _transitionStart < _transitionLength || t - _closeStart < closeFade
           || (t - _levelsAt < levelStep && _content.find(Kind::Pulse));
}

// Takes or gives up the ticker as needed. frame() calls it last, so the ticking ends by itself
// once nothing moves, and an active subscription is kept rather than doubled.
void PillHUDView::keepTicking() {
    const bool needed = isAnimating() || _content.find(Kind::Dots) || (_leaving && _leaving->content.find(Kind::Dots));
    if (!needed) {
        _frames.cancel();
        return;
    }
    if (_frames.isActive()) return;
    // Without a ticker of its own the view uses the shared one.
    engine::AnimationTicker& ticker = _ticker ? *_ticker : engine::AnimationTicker::instance();
    _frames = ticker.listen([this](std::chrono::milliseconds t) { frame(t); });
}

// The ticker's time goes unused: start times were taken from the scheduler's clock, and elapsed
// times must be measured on the same one.
void PillHUDView::frame(std::chrono::milliseconds) {
    if (_leaving && now() - _transitionStart >= _transitionLength) {
        // Done before keepTicking(), so dots in content that has gone no longer hold the ticker.
        _leaving.reset();
        _leavingSnapshot.reset();
        _enteringSnapshot.reset();
        _fromSize = _toSize;
        _fromRadius = _toRadius;
    }
    update();
    if (displayedSurfaceRect() != _lastDisplayed) {
        _lastDisplayed = displayedSurfaceRect();
        emit onDisplayedSurfaceChanged();
    }
    keepTicking();
}

double PillHUDView::transitionValue() const {
    const auto elapsed = now() - _transitionStart;
    // Gives exactly 1 at the end, so the surface rests on its target and not on the spring's last
    // approximation.
    if (elapsed >= _transitionLength) return 1;
    return engine::curves::spring(springResponse, springDamping, double(elapsed.count()) / 1000.0);
}

// Shrinking with an overshoot could fall below zero: from 100 to 2 at 1.05 gives -2.9, which is
// held at 0.
QSizeF PillHUDView::displayedSize() const {
    const double s = transitionValue();
    return {std::max(0.0, lerp(_fromSize.width(), _toSize.width(), s)),
            std::max(0.0, lerp(_fromSize.height(), _toSize.height(), s))};
}

// Limited to half the shorter side of the size drawn now: a 60 by 18 surface takes at most 9,
// whatever the two end radii are.
double PillHUDView::displayedRadius() const {
    const QSizeF size = displayedSize();
    return std::clamp(lerp(_fromRadius, _toRadius, transitionValue()), 0.0, std::min(size.width(), size.height()) / 2);
}

// Built from the target size, so buttons can be hit at their final places while the spring still
// runs. In a view of 400 by 200 a target of 100 by 30 lies at x 150, y 154, its bottom 16 above
// the view's.
QRectF PillHUDView::surfaceRect() const {
    return QRectF(width() / 2.0 - _toSize.width() / 2, height() - surfaceLift - _toSize.height(), _toSize.width(),
                  _toSize.height());
}

// The bottom edge and the centre line are those of surfaceRect(), so the pill grows upwards and to
// both sides.
QRectF PillHUDView::displayedSurfaceRect() const {
    const QSizeF size = displayedSize();
    return QRectF(width() / 2.0 - size.width() / 2, height() - surfaceLift - size.height(), size.width(),
                  size.height());
}

QRegion PillHUDView::inputShape() const {
    // Asked at every pointer movement; the shape only changes when the surface does.
    const QRectF hit = surfaceRect().adjusted(-kHitSlop, -kHitSlop, kHitSlop, kHitSlop);
    if (hit != _inputShapeFor || _toRadius != _inputShapeRadius) {
        _inputShapeFor = hit;
        _inputShapeRadius = _toRadius;
        // The radius grows with the rectangle, so the margin stays even around the corners: a 100
        // by 30 surface of radius 15 gives a 104 by 34 region of radius 17.
        _inputShape = GlassShape::region(hit, _toRadius + kHitSlop);
    }
    return _inputShape;
}

// Content keeps its own size and is centred: 80 wide in a surface of 100 it starts 10 in. In a
// smaller surface it sticks out on both sides, and paintView() clips it.
QRectF PillHUDView::contentRect(const PillContent& content, const QRectF& surface) {
    return QRectF(surface.center() - QPointF(content.size.width() / 2, content.size.height() / 2), content.size);
}

// Items are placed relative to the content's corner, so the point is moved there first. Use the
// result at once, as sync() and setDark() replace _content.
const PillItem* PillHUDView::itemAt(QPointF point) const {
    const QPointF local = point - contentRect(_content, surfaceRect()).topLeft();
    const PillControl control = _content.controlAt(local);
    if (control != PillControl::None) return _content.button(control);
    return nullptr;
}

PillControl PillHUDView::controlAt(QPointF point) const {
    const PillItem* item = itemAt(point);
    return item ? item->control : PillControl::None;
}

// A reader can press a button that has gone in the meantime; such a press is dropped.
void PillHUDView::press(PillControl control) {
    if (control != PillControl::None && _content.button(control)) fire(control);
}

void PillHUDView::fire(PillControl control) {
    // The id comes from the scene on screen, not from the model, which may already hold another
    // notice whose sync is pending.
    const qint64 id = _scene.state.notice.id;
    switch (control) {
    case PillControl::Pill:
        // In other phases a click on the pill itself does nothing.
        if (_scene.phase == PillPhase::Idle) emit onTapPill();
        break;
    case PillControl::Action: emit onAction(id); break;
    case PillControl::SecondaryAction: emit onSecondaryAction(id); break;
    case PillControl::Dismiss: emit onDismiss(id); break;
    case PillControl::PasteLast: emit onPasteLast(); break;
    case PillControl::OpenDashboard: emit onOpenDashboard(); break;
    case PillControl::None: break;
    }
}

void PillHUDView::mouseMoveEvent(QMouseEvent* event) {
    const PillControl control = controlAt(event->position());
    if (control != _hovered) {
        _hovered = control;
        update();
    }
}

void PillHUDView::mousePressEvent(QMouseEvent* event) {
    // Remembers the control and waits for the release. A press of any other button clears it,
    // which calls off a left click in progress.
    _pressed = event->button() == Qt::LeftButton ? controlAt(event->position()) : PillControl::None;
    if (event->button() == Qt::RightButton && _scene.phase == PillPhase::Hover
        && surfaceRect().contains(event->position()))
        emit cardMenuRequested(event->globalPosition().toPoint());
}

void PillHUDView::mouseReleaseEvent(QMouseEvent* event) {
    // Forgotten on every release, whichever button it was, so no press carries over to a later
    // click. Pressing one button, sliding to another and letting go there fires neither.
    const PillControl pressed = std::exchange(_pressed, PillControl::None);
    if (event->button() != Qt::LeftButton || pressed == PillControl::None) return;
    if (controlAt(event->position()) == pressed) fire(pressed);
}

void PillHUDView::leaveEvent(QEvent* event) {
    // No move event follows once the pointer is outside, so the highlight has to end here.
    _hovered = PillControl::None;
    update();
    QWidget::leaveEvent(event);
}

// Scrolls the transcript when the pointer is over it and it has more text than fits. Otherwise the
// event is ignored and Qt offers it to the parent.
void PillHUDView::wheelEvent(QWheelEvent* event) {
    const PillItem* text = _content.find(Kind::Transcript);
    const QRectF content = contentRect(_content, surfaceRect());
    if (!text || !text->scrolls || !text->rect.translated(content.topLeft()).contains(event->position())) {
        event->ignore();
        return;
    }
    // A touchpad's pixel distance is used as it is; a wheel notch of 120 becomes 51 points. A
    // positive delta moves back towards the start of the text.
    const double step =
        event->pixelDelta().isNull() ? event->angleDelta().y() / 120.0 * 3 * 17 : double(event->pixelDelta().y());
    const double limit = text->contentHeight + PillLayout::transcriptTrailingRoom - PillLayout::transcriptViewport;
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    _scroll = std::clamp(_scroll - step, 0.0, std::max(0.0, limit));
    update();
    event->accept();
}

bool PillHUDView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const PillItem* item = itemAt(help->pos());
        if (item && !item->help.isEmpty()) {
            const QRectF content = contentRect(_content, surfaceRect());
            // The item's rectangle is given in the view's coordinates, so the tip goes away when
            // the pointer leaves the item.
            QToolTip::showText(help->globalPos(), item->help, this, item->rect.translated(content.topLeft()).toRect());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

void PillHUDView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintView(p);
}

QImage PillHUDView::renderImage(double dpr) const {
    // Sized in device pixels, 600 by 200 for a view of 300 by 100 at 2. With the ratio set before
    // painting starts, paintView() still draws in the view's own points.
    QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    QPainter p(&image);
    paintView(p);
    return image;
}

// Paints the glass, then the leaving content, then the current one on top. It reads the clock
// several times and changes nothing but caches.
void PillHUDView::paintView(QPainter& p) const {
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF surface = displayedSurfaceRect();
    const double radius = displayedRadius();
    const bool raised = _scene.phase == PillPhase::Hover || _scene.phase == PillPhase::Notice;
    {
        // Between two sizes each frame's surface is one of its own.
        std::optional<engine::PictureCache::MotionScope> motion;
        if (now() - _transitionStart < _transitionLength && displayedSize() != _toSize) motion.emplace();
        GlassSurface::paint(p, surface, radius, {_scene.dark, raised, _opaque});
    }

    // Set after the glass, so whatever the glass draws outside its outline is kept while the
    // content is cut to it. Intersecting keeps a clip the caller has set.
    p.setClipPath(GlassShape::path(surface, radius), Qt::IntersectClip);
    const double s = transitionValue();
    // The size may overshoot, but opacity, scale and blur may not: at s = 1.03 the surface is
    // still larger than its target while q is 1 and the old content is no longer drawn.
    const double q = std::clamp(s, 0.0, 1.0);
    const bool leaving = _leaving && q < 1;
    // Only the compact pill follows the surface's size; every other kind ignores it.
    const bool compact = _content.kind == PillContentKind::Compact;
    const PillContent current =
        compact && surface.size() != _content.size ? PillLayout::layout(_scene, surface.size()) : _content;
    if (leaving) {
        if (_sameKind) {
            // Both phases are laid out for the size drawn in this frame, so their elements move
            // along with the surface while they cross-fade.
            PillContent old = PillLayout::layout(_leaving->scene, surface.size());
            // If the new content has an icon or glyph, the old leading element goes at once, so
            // the two don't show through each other.
            if (current.find(Kind::AppIcon) || current.find(Kind::Glyph))
                old.items.erase(std::remove_if(old.items.begin(), old.items.end(), isLeading), old.items.end());
            paintContent(p, _leaving->scene, old, surface, 1 - q, 1, false);
        } else {
            // Old and new mirror each other. At q = 0.5 both have opacity 0.5, scale 0.98 and blur
            // 2; from there the old goes on to 0, 0.96 and 4, the new to 1, 1 and 0.
            paintContent(p, _leaving->scene, _leaving->content, surface, 1 - q, 1 - 0.04 * q, false,
                         materializeBlur * q, &_leavingSnapshot);
        }
    }
    const bool materialize = leaving && !_sameKind;
    if (materialize)
        paintContent(p, _scene, current, surface, q, 0.96 + 0.04 * q, true, materializeBlur * (1 - q),
                     &_enteringSnapshot);
    else
        paintContent(p, _scene, current, surface, leaving ? q : 1, 1, true);
}

// Expects `surface` in the view's coordinates and moves the origin to the content's corner, which
// the items are relative to. `current` is false for leaving content, which then shows no hover
// highlight and no scroll position.
void PillHUDView::paintContent(QPainter& p, const PillScene& scene, const PillContent& content, const QRectF& surface,
                               double opacity, double scale, bool current, double blur,
                               std::optional<Snapshot>* snapshot) const {
    if (opacity <= 0) return;
    const engine::PainterStateGuard saved(p);
    p.setOpacity(p.opacity() * opacity);
    if (scale != 1) {
        // Grows from the bottom centre, where the pill sits.
        p.translate(surface.center().x(), surface.bottom());
        p.scale(scale, scale);
        p.translate(-surface.center().x(), -surface.bottom());
    }
    p.translate(contentRect(content, surface).topLeft());
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // With a snapshot the items are painted once and only the picture is blurred, so dots, pulse
    // and highlights stand still in it until it is dropped.
    if (blur > 0 && snapshot) {
        if (!*snapshot || (*snapshot)->picture.devicePixelRatio() != dpr) {
            Snapshot shot;
            // The margin is sized for the strongest blur, so one picture serves the whole
            // transition. blurMargin() is asked in device pixels and brought back to points: 13 at
            // a ratio of 2 gives 7, plus 2 makes 9.
            shot.margin = std::ceil(double(engine::blurMargin(materializeBlur * dpr)) / dpr) + 2;
            const QSizeF area = content.size.grownBy(QMarginsF(shot.margin, shot.margin, shot.margin, shot.margin));
            shot.picture = QImage((area * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            shot.picture.setDevicePixelRatio(dpr);
            shot.picture.fill(Qt::transparent);
            QPainter inner(&shot.picture);
            inner.setRenderHint(QPainter::Antialiasing);
            inner.setRenderHint(QPainter::SmoothPixmapTransform);
            inner.translate(shot.margin, shot.margin);
            for (const PillItem& item : content.items) paintItem(inner, scene, item, current);
            // Painting ends before the picture is moved away from under its painter.
            inner.end();
            *snapshot = std::move(shot);
        }
        Snapshot& shot = **snapshot;
        // Quarter device pixels: frames of nearly the same blur share one.
        const int key = int(std::lround(blur * dpr * 4));
        if (key != shot.blurKey) {
            shot.blurKey = key;
            // Starts from the sharp picture each time, so blurs do not add up from frame to frame.
            shot.blurred = engine::blurImage(shot.picture, key / 4.0);
        }
        // Set back by the margin, which puts the content itself at the origin.
        p.drawImage(QPointF(-shot.margin, -shot.margin), shot.blurred);
    } else {
        // Drawn scaled, every frame's pictures are of a scale of their own.
        std::optional<engine::PictureCache::MotionScope> motion;
        if (scale != 1) motion.emplace();
        for (const PillItem& item : content.items) {
            if (item.popsIn && opacity < 1) {
                // Scaled from half its size around its centre as it fades in (or out).
                const engine::PainterStateGuard popped(p);
                const engine::PictureCache::MotionScope scaling;
                const QPointF centre = item.rect.center();
                p.translate(centre);
                // At opacity 0.4 the item is drawn at 0.7 of its size.
                p.scale(0.5 + 0.5 * opacity, 0.5 + 0.5 * opacity);
                p.translate(-centre);
                paintItem(p, scene, item, current);
                continue;
            }
            paintItem(p, scene, item, current);
        }
    }
}

void PillHUDView::paintItem(QPainter& p, const PillScene& scene, const PillItem& item, bool current) const {
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    switch (item.kind) {
    case Kind::Text:
        engine::TextLayout::paint(p, item.rect, item.text, item.style, item.alignment, item.maxLines);
        break;
    case Kind::Glyph: VeskGlyph::paint(p, item.rect.center(), item.glyphSize, item.color, item.scale, item.glow); break;
    case Kind::Symbol: {
        QRectF box = item.rect;
        // A given glyph size replaces the item's box with a square of that size around the same
        // centre.
        if (item.glyphSize > 0) {
            box.setSize(QSizeF(item.glyphSize, item.glyphSize));
            box.moveCenter(item.rect.center());
        }
        const QString path = symbolPath(item.symbol);
        // The fallback serves both for a missing file and for one that could not be painted.
        if (!symbolExists(path) || !engine::SvgIcon::paint(p, box, path, item.color))
            if (!item.fallbackSymbol.isEmpty())
                engine::SvgIcon::paint(p, box, symbolPath(item.fallbackSymbol), item.color);
        break;
    }
    case Kind::AppIcon: {
        // Asked for at the device's ratio to stay sharp. The pixmap can be smaller than requested,
        // so all of it is stretched to the item's rectangle.
        const QPixmap icon = scene.state.appIcon.pixmap(item.rect.size().toSize(), dpr);
        if (!icon.isNull()) p.drawPixmap(item.rect, icon, QRectF(icon.rect()));
        break;
    }
    case Kind::Pulse: RecordingPulse::paint(p, item.rect, displayedLevels(), item.colors); break;
    case Kind::Dots: ProcessingDots::paint(p, item.rect, item.color, now() - _dotsSince); break;
    case Kind::ProgressFill: p.fillRect(item.rect, item.color); break;
    case Kind::KeyCap: KeyCap::paint(p, item.rect, item.text, scene.dark); break;
    case Kind::Button:
        // The pill's own button is just a click area and draws nothing. The highlight needs
        // current content and an enabled button.
        if (item.control != PillControl::Pill)
            paintButton(p, scene, item, current && item.enabled && _hovered == item.control, current);
        break;
    case Kind::Transcript: paintTranscript(p, item, current); break;
    }
}

QString PillHUDView::symbolPath(const QString& name) const {
    return _symbolFolder + QLatin1Char('/') + name + QStringLiteral(".svg");
}

// Missing files are remembered as well, so a symbol that uses its fallback is not looked for on
// disk again.
bool PillHUDView::symbolExists(const QString& path) const {
    // Painted every frame; the symbol folder does not change while the view lives.
    const auto known = _symbolExists.constFind(path);
    if (known != _symbolExists.cend()) return *known;
    return *_symbolExists.insert(path, QFile::exists(path));
}

// t runs on past 1 after the fade, so the resting value relies on easeOut() staying at 1 there.
// With equal ends the result is that value at any time.
double PillHUDView::closeOpacity() const {
    const double t = double((now() - _closeStart).count()) / double(closeFade.count());
    return lerp(_closeFrom, _closeTo, engine::curves::easeOut(t));
}

void PillHUDView::paintButton(QPainter& p, const PillScene& scene, const PillItem& item, bool hovered,
                              bool current) const {
    const bool dark = scene.dark;
    const QColor ink = PillColors::buttonInk(dark);
    const auto symbol = [&](const QString& name, const QRectF& rect, const QColor& color) {
        engine::SvgIcon::paint(p, rect, symbolPath(name), color);
    };
    const engine::PainterStateGuard saved(p);
    const QRectF r = item.rect;
    switch (item.look) {
    case Look::Icon: {
        QPainterPath circle;
        circle.addEllipse(r);
        p.fillPath(circle, withOpacity(ink, hovered ? 0.14 : 0.07));
        symbol(item.symbol, QRectF(r.center() - QPointF(5.5, 5.5), QSizeF(11, 11)),
               withOpacity(ink, hovered ? 0.95 : 0.75));
        break;
    }
    case Look::Dismiss: {
        // The fade's values belong to the current notice. A leaving one goes by the hovered flag
        // of its own scene, or it would follow its successor's fade.
        const double opacity = current ? closeOpacity() : (scene.state.notice.hovered ? 1 : 0);
        if (opacity <= 0) break;
        p.setOpacity(p.opacity() * opacity);
        QPainterPath circle;
        circle.addEllipse(r);
        if (hovered) p.fillPath(circle, withOpacity(ink, 0.12));
        symbol(item.symbol, QRectF(r.center() - QPointF(4, 4), QSizeF(8, 8)), withOpacity(ink, hovered ? 0.9 : 0.45));
        break;
    }
    case Look::Capsule: {
        QPainterPath capsule = GlassShape::path(r, r.height() / 2);
        QColor content;
        if (item.prominent && dark) {
            p.fillPath(capsule, withOpacity(PillColors::paper(), hovered ? 1.0 : 0.9));
            content = Qt::black;
        } else if (item.prominent) {
            // The opacity stays in force until the function returns, so label and symbol dim
            // together with the body.
            if (hovered) p.setOpacity(p.opacity() * 0.88);
            QLinearGradient body(r.topLeft(), r.bottomLeft());
            body.setColorAt(0, PillColors::prominentTop());
            body.setColorAt(1, PillColors::prominentBottom());
            p.fillPath(capsule, body);
            p.strokePath(GlassShape::path(r, r.height() / 2, 0.5), QPen(withOpacity(PillColors::paper(), 0.14), 1));
            content = Qt::white;
        } else {
            p.fillPath(capsule, withOpacity(dark ? PillColors::paper() : PillColors::shade(), hovered ? 0.16 : 0.08));
            content = dark ? withOpacity(PillColors::paper(), 0.92) : PillColors::primaryInk(false);
        }
        // Only the colour is replaced: it depends on the look and theme chosen above, while font
        // and size stay the item's.
        engine::TextStyle style = item.style;
        style.color = content;
        double x = r.left() + 10;
        if (!item.symbol.isEmpty()) {
            symbol(item.symbol, QRectF(x, r.center().y() - 4.75, 9.5, 9.5), content);
            x += 9.5 + 4;
        }
        // With a symbol in a capsule 100 wide starting at 0, the text begins at 23.5 and gets 67.5
        // points, one of them from the right padding.
        engine::TextLayout::paint(p, QRectF(x, r.top(), r.right() - 10 - x + 1, r.height()), item.text, style,
                                  Qt::AlignLeft | Qt::AlignVCenter, 1);
        break;
    }
    }
}

// Text that fits is painted straight onto the view. Longer text goes through an image of the
// visible part, which cuts it off and lets it fade.
void PillHUDView::paintTranscript(QPainter& p, const PillItem& item, bool current) const {
    // Each line's box is the font's line plus the 2 points between lines, with the glyphs
    // centred in it: one point up puts the first line at the top of the block.
    const QRectF block = item.rect.translated(0, -1);
    if (!item.scrolls) {
        engine::TextLayout::paint(p, QRectF(block.topLeft(), QSizeF(block.width(), item.contentHeight + 2)), item.text,
                                  item.style, Qt::AlignLeft | Qt::AlignTop);
        return;
    }
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Counts the painter's own scale too, so the image's pixels match the device's: a ratio of 2
    // under a scale of 0.5 needs one pixel per point. It takes the horizontal scale for both
    // directions.
    const double scale = dpr * p.worldTransform().m11();
    QImage viewport((item.rect.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    viewport.fill(Qt::transparent);
    viewport.setDevicePixelRatio(scale);
    {
        QPainter v(&viewport);
        v.setRenderHint(QPainter::Antialiasing);
        // Leaving content is drawn from the top.
        v.translate(0, -1 - (current ? _scroll : 0));
        engine::TextLayout::paint(v, QRectF(0, 0, item.rect.width(), item.contentHeight + 2), item.text, item.style,
                                  Qt::AlignLeft | Qt::AlignTop);
        // The fade belongs to the visible part and must not move with the scrolled text.
        v.resetTransform();
        // The cut-off end of the text fades out.
        QLinearGradient fade(0, 0, 0, item.rect.height());
        fade.setColorAt(0, Qt::black);
        fade.setColorAt(0.78, Qt::black);
        fade.setColorAt(1, Qt::transparent);
        // Multiplies what is there by the gradient's alpha: in a part 100 high the text is full
        // down to 78, half at 89 and gone at 100. Done directly on the view, this would erase the
        // glass as well, hence the separate image.
        v.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        v.fillRect(QRectF(QPointF(0, 0), item.rect.size()), fade);
    }
    p.drawImage(item.rect.topLeft(), viewport);
}

} // namespace vesk::host
