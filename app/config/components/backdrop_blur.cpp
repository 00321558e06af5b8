#include "app/config/components/backdrop_blur.h"

#include "engine/blur.h"
#include "engine/device_pixels.h"
#include "engine/painter_state_guard.h"
#include "engine/render_beneath.h"
#include "engine/scheduler.h"
#include "engine/subtree_fade.h"
#include "engine/subtree_picture.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vesk {

namespace {

constexpr const char* kAtParentOrigin = engine::SubtreeFade::kPaintedAtParentOrigin;

// The widget whose backdrop is being taken; the renders of that moment are not news of change.
const QWidget* capturingWidget() { return engine::SubtreeFade::capturingWidget(); }

// The sigma, in pixels of its grid, a wide blur is made at.
constexpr double kSmallSigma = 3;

// Every backdrop alive, for invalidate(). UI thread only.
std::vector<BackdropBlur*>& backdrops() {
    static std::vector<BackdropBlur*> all;
    return all;
}

// A pixel ratio whose device grid holds every logical pixel edge.
bool wholeRatio(double dpr) { return dpr >= 1 && std::abs(dpr - std::round(dpr)) < 1e-9; }

QRect devicePixels(const QRect& logical, double dpr) {
    return QRect((QPointF(logical.topLeft()) * dpr).toPoint(), (QSizeF(logical.size()) * dpr).toSize());
}

// The ratio of the device painted into: a widget's painter redirected into a sharper picture
// reports the widget's own ratio, its transform the picture's.
double paintingRatio(const QPainter& painter) {
    const double ratio = engine::SubtreePicture::deviceRatio(painter);
    if (wholeRatio(ratio)) return ratio;
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

bool isOpaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255) return false;
    }
    return true;
}

// Beyond the window the picture repeats its edge, so the blur does not fade toward the border.
void extendEdges(QImage& image, const QRect& inside) {
    if (inside.isEmpty()) return;
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        const int sy = std::clamp(y, inside.top(), inside.bottom());
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if (y == sy && x >= inside.left() && x <= inside.right()) continue;
            dst[x] = src[std::clamp(x, inside.left(), inside.right())];
        }
    }
}

} // namespace

BackdropBlur::BackdropBlur(QWidget* widget, double sigma) : QObject(widget), _widget(widget) {
    backdrops().push_back(this);
    setSigma(sigma);
}

BackdropBlur::~BackdropBlur() {
    std::erase(backdrops(), this);
    if (capturingWidget() == _widget) engine::SubtreeFade::setCapturing(nullptr);
}

void BackdropBlur::invalidate(const QWidget* subtree) {
    if (!subtree) return;
    for (BackdropBlur* b : backdrops())
        if (b->_widget && (b->_widget == subtree || subtree->isAncestorOf(b->_widget))) b->_dirty = true;
}

void BackdropBlur::setSigma(double sigma) {
    sigma = std::max(0.0, sigma);
    if (sigma == _sigma) return;
    if (_sigma <= 0 && sigma > 0) qApp->installEventFilter(this);
    if (_sigma > 0 && sigma <= 0) qApp->removeEventFilter(this);
    _sigma = sigma;
    _dirty = true;
    _blurred = QImage();
    _composedBlurs = -1;
}

bool BackdropBlur::capturing(const QWidget* subtree) { return engine::SubtreeFade::capturing(subtree); }

void BackdropBlur::setPaintedAtParentOrigin(QWidget* subtree, bool painted) {
    if (subtree) subtree->setProperty(kAtParentOrigin, painted ? QVariant(true) : QVariant());
}

QRect BackdropBlur::shownRect() const { return QRect(engine::shownPos(_widget), _widget->size()); }

QRect BackdropBlur::readArea() const {
    const int margin = engine::blurMargin(_sigma);
    // As far as the blur reads, and as far as a composed picture reaches.
    const QMargins grown(std::max(margin, _room.left()), std::max(margin, _room.top()),
                         std::max(margin, _room.right()), std::max(margin, _room.bottom()));
    return shownRect().marginsAdded(grown);
}

bool BackdropBlur::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _widget && event->type() == QEvent::Show) _dirty = true;
    if (event->type() != QEvent::Paint || capturingWidget() || !_widget || _dirty) return false;
    auto* painted = qobject_cast<QWidget*>(watched);
    if (!painted || painted == _widget || painted->window() != _widget->window()) return false;
    // An ancestor paints beneath whenever anything inside repaints; its own look changes only
    // where it says so (invalidate).
    if (painted->isWindow() || painted->isAncestorOf(_widget) || _widget->isAncestorOf(painted)
        || engine::isOuterLayerOf(painted, _widget))
        return false;
    const QPoint pos = engine::shownPos(painted);
    const QRegion where = static_cast<QPaintEvent*>(event)->region().translated(pos);
    const QRegion part = where & _area;
    if (part.isEmpty()) return false;
    // Painted whole where it lies beneath: a repaint of everything (an expose, a render of the
    // window) more likely than a change, checked once the painting is over.
    if ((QRegion(_area & QRect(pos, painted->size())) - where).isEmpty()) later();
    else _news += part;
    return false;
}

void BackdropBlur::refresh(const QRect& area, double dpr) {
    engine::SubtreeFade::setCapturing(_widget);
    QImage snapshot = engine::renderBeneath(_widget, area, dpr);
    engine::SubtreeFade::setCapturing(nullptr);
    _dirty = false;
    _news = QRegion();
    const QSize windowSize = _widget->window()->size();
    if (area == _area && dpr == _dpr && windowSize == _windowSize && snapshot == _snapshot && !_blurred.isNull())
        return;
    _area = area;
    _dpr = dpr;
    _windowSize = windowSize;
    _snapshot = snapshot;
    blurSnapshot();
}

void BackdropBlur::refreshPart(const QRegion& news) {
    const QRect part = news.boundingRect() & _area; // `news` may be _news itself
    _news = QRegion();
    if (part.isEmpty() || _snapshot.isNull()) return;
    if (!wholeRatio(_dpr)) {
        refresh(_area, _dpr);
        return;
    }
    engine::SubtreeFade::setCapturing(_widget);
    const QImage fresh = engine::renderBeneath(_widget, part, _dpr);
    engine::SubtreeFade::setCapturing(nullptr);
    const QRect at = devicePixels(part.translated(-_area.topLeft()), _dpr) & _snapshot.rect();
    if (fresh.size() != at.size()) {
        refresh(_area, _dpr);
        return;
    }
    bool same = true;
    const qsizetype bytes = qsizetype(at.width()) * 4;
    for (int y = 0; y < at.height() && same; ++y)
        same = std::memcmp(fresh.constScanLine(y), _snapshot.constScanLine(at.top() + y) + at.left() * 4, bytes) == 0;
    if (same) return;
    for (int y = 0; y < at.height(); ++y)
        std::memcpy(_snapshot.scanLine(at.top() + y) + at.left() * 4, fresh.constScanLine(y), bytes);
    blurSnapshot();
}

void BackdropBlur::blurSnapshot() {
    // Only as far as the blur reads: the snapshot may reach farther, for a composed picture.
    const int margin = engine::blurMargin(_sigma);
    const QRect read = shownRect().adjusted(-margin, -margin, margin, margin).translated(-_area.topLeft());
    const QRect window = QRect(QPoint(), _windowSize).translated(-_area.topLeft());
    QImage padded = _snapshot.copy(devicePixels(read, _dpr));
    padded.setDevicePixelRatio(1);
    extendEdges(padded, devicePixels(window.translated(-read.topLeft()), _dpr) & padded.rect());
    // A wide Gaussian holds no detail of a few pixels: it is made on a grid a few pixels per
    // sigma and drawn back up, a small part of the work.
    const double sigma = _sigma * _dpr;
    const int step = std::max(1, int(sigma / kSmallSigma));
    QImage blurred;
    if (step == 1) {
        blurred = engine::blurImage(padded, sigma);
    } else {
        const QSize small((padded.width() + step - 1) / step, (padded.height() + step - 1) / step);
        const QImage reduced = padded.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        blurred = engine::blurImage(reduced, sigma / step)
                      .scaled(small * step, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    _blurred = blurred.copy(devicePixels(QRect(QPoint(margin, margin), _widget->size()), _dpr));
    _blurred.setDevicePixelRatio(_dpr);
    ++_blurs;
}

void BackdropBlur::later() {
    if (_posted) return;
    _posted = true;
    engine::Scheduler::instance().post(this, [this] {
        if (!_widget) return;
        _posted = false;
        const int before = _blurs;
        // At the ratio asked for, else the one last painted at: a render into a sharper picture
        // keeps its own.
        double dpr = _laterDpr > 0 ? _laterDpr : _dpr;
        if (dpr <= 0) dpr = _widget->devicePixelRatioF();
        _laterDpr = 0;
        refresh(readArea(), dpr);
        if (_blurs != before) repaintShown();
    });
}

void BackdropBlur::repaintShown() const {
    // A subtree painted as a picture shows through its parent's painting.
    for (QWidget* w = _widget; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kAtParentOrigin).toBool() && w->parentWidget()) w->parentWidget()->update();
    _widget->update();
    // A composed picture shows the snapshot beyond the widget too.
    if (!_composed.isNull()) _widget->window()->update(_composedRect);
}

void BackdropBlur::prepare(QPainter& painter, const QRectF& box) {
    const QRect area = readArea();
    // The device's own ratio: a render into a sharper picture blurs at that picture's ratio, so
    // the blur is copied, not stretched.
    const double dpr = paintingRatio(painter);
    const bool whole = _dirty || area != _area || dpr != _dpr || _widget->window()->size() != _windowSize;
    if (!whole && _news.isEmpty()) return;
    // Inside an ancestor's own painting (a fade paints its subtree as a picture) that ancestor
    // cannot paint again for the snapshot: take it once the painting is over.
    bool ancestorPainting = false;
    for (const QWidget* w = _widget->parentWidget(); w && !ancestorPainting; w = w->parentWidget())
        ancestorPainting = w->testAttribute(Qt::WA_WState_InPaintEvent);
    if (ancestorPainting) {
        if (whole) {
            _dirty = true;
            _laterDpr = dpr;
        }
        later();
        return;
    }
    const int before = _blurs;
    if (whole) refresh(area, dpr);
    else refreshPart(_news);
    // A blur spreads beyond the part that changed: the rest of the widget follows.
    if (_blurs != before && painter.hasClipping() && !painter.clipBoundingRect().contains(box)) repaintShown();
}

void BackdropBlur::paint(QPainter& painter, const QRectF& box, double radius) {
    if (_sigma <= 0 || !_widget || _widget->isWindow() || capturingWidget()) return;
    prepare(painter, box);
    if (_blurred.isNull()) return;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    const engine::PainterStateGuard saved(painter);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, _blurred);
}

bool BackdropBlur::composable(const QPainter& painter) const {
    // A fading subtree is painted as a translucent picture: its glass must stay glass.
    for (const QWidget* w = _widget; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kAtParentOrigin).toBool()) return false;
    const QTransform toDevice = painter.deviceTransform();
    const double dpr = paintingRatio(painter);
    return painter.opacity() >= 1 && wholeRatio(dpr) && toDevice.type() <= QTransform::TxScale
           && toDevice.m11() == dpr && toDevice.m22() == dpr;
}

bool BackdropBlur::paintComposed(QPainter& painter, const QRectF& box, double radius, const QMargins& room,
                                 const QByteArray& glassKey, const GlassFunction& glass) {
    if (_sigma <= 0 || !_widget || _widget->isWindow() || !composable(painter)) return false;
    // Inside another's backdrop: the picture as it stands, without taking anything anew.
    if (capturingWidget()) return !_composed.isNull() && drawComposed(painter, box);
    _room = room;
    prepare(painter, box);
    if (_blurred.isNull() || _dirty || !_news.isEmpty()) return false;
    const QRect own = shownRect();
    const QRect target = own.marginsAdded(room) & QRect(QPoint(), _windowSize);
    if (!_area.contains(target) || target.isEmpty()) return false;
    QByteArray key = glassKey;
    key += QByteArray::number(radius) + ' ' + QByteArray::number(box.width()) + ' ' + QByteArray::number(box.height());
    if (_composedBlurs != _blurs || _composedKey != key || _composedRect != target) {
        _composedBlurs = _blurs;
        _composedKey = key;
        _composedRect = target;
        _composed = _snapshot.copy(devicePixels(target.translated(-_area.topLeft()), _dpr));
        if (!isOpaque(_composed)) {
            _composed = QImage(); // a translucent window: the glass blends over it each time
        } else {
            _composed.setDevicePixelRatio(_dpr);
            QPainter q(&_composed);
            q.setRenderHint(QPainter::Antialiasing);
            q.translate(-QPointF(target.topLeft()));
            {
                QPainterPath clip;
                clip.addRoundedRect(QRectF(own), radius, radius);
                const engine::PainterStateGuard saved(q);
                q.setClipPath(clip);
                engine::drawDevicePixels(q, devicePixels(own.translated(-target.topLeft()), _dpr).topLeft(), _blurred);
            }
            glass(q, QRectF(own));
            q.end();
            // Opaque premultiplied pixels are the same bits without alpha: drawn as a plain copy.
            (void)_composed.reinterpretAsFormat(QImage::Format_RGB32);
        }
    }
    return !_composed.isNull() && drawComposed(painter, box);
}

bool BackdropBlur::drawComposed(QPainter& painter, const QRectF& box) const {
    const QPointF at =
        painter.deviceTransform().map(box.topLeft() + QPointF(_composedRect.topLeft() - shownRect().topLeft()));
    const QPoint pixel = at.toPoint();
    if (std::abs(at.x() - pixel.x()) > 1e-6 || std::abs(at.y() - pixel.y()) > 1e-6) return false;
    engine::drawDevicePixels(painter, pixel, _composed);
    return true;
}

} // namespace vesk
