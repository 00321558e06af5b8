/*
 * Shows short messages as a glass card at the bottom of the root navigator's overlay, one at a
 * time. showResponsiveSnackBar removes the card on screen and inserts a new VeskToast, which
 * measures itself, starts its entrance and sets its own dismissal timer. Hovering stops that timer
 * and leaving starts a shorter one; when it fires, exit runs the entrance value back to 0 and
 * calls the dismiss callback, which deletes the widget. awaitAccountWrite uses the same routine to
 * report a failed write.
 */
#include "app/utils/snackbar_utils.h"

#include "app/config/components/glass_layer.h"
#include "app/config/components/glass_painter.h"
#include "app/config/components/vesk_accessible.h"
#include "app/config/routes/routes.h"
#include "app/config/theme/vesk_glass.h"
#include "app/config/theme/vesk_theme.h"
#include "engine/curves.h"
#include "engine/log.h"
#include "engine/navigator.h"
#include "engine/overlay.h"
#include "engine/painter_state_guard.h"
#include "engine/text_layout.h"

#include <QCoroTask>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vesk {

namespace {

// A QPointer, so it turns null by itself when the overlay is destroyed and takes the toast with
// it.
QPointer<VeskToast>& toastOnScreen() {
    static QPointer<VeskToast> toast;
    return toast;
}

// The toast's card glass, as its own look and size set it.
GlassPainter cardGlass() { return GlassPainter(VeskGlass::dialog(), defaultVeskToast().radius, 15); }

void paintGlyph(QPainter& p, QPointF c, double size, SnackbarType type, QColor color) {
    // Rounded marks on a filled disc, as icon sets draw them at 20 of 24 units.
    const double u = size / 24.0;
    // At size 18 one unit is 0.75 px, which gives a disc of radius 7.5 and a mark 1.65 px wide.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, 10 * u, 10 * u);
    QPen mark(Qt::white, 2.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (type) {
    case SnackbarType::info:
        p.drawLine(c + QPointF(0, -0.5 * u), c + QPointF(0, 5 * u));
        // With a round cap, a point is drawn as a dot as wide as the pen.
        p.drawPoint(c + QPointF(0, -4.5 * u));
        break;
    case SnackbarType::success: {
        QPainterPath check;
        check.moveTo(c + QPointF(-4.5 * u, 0.3 * u));
        check.lineTo(c + QPointF(-1.3 * u, 3.5 * u));
        check.lineTo(c + QPointF(4.8 * u, -3 * u));
        p.drawPath(check);
        break;
    }
    case SnackbarType::error:
        p.drawLine(c + QPointF(0, -5 * u), c + QPointF(0, 0.8 * u));
        p.drawPoint(c + QPointF(0, 4.5 * u));
        break;
    }
}

} // namespace

QString toString(SnackbarType type) {
    switch (type) {
    case SnackbarType::info: return QStringLiteral("SnackbarType.info");
    case SnackbarType::success: return QStringLiteral("SnackbarType.success");
    case SnackbarType::error: return QStringLiteral("SnackbarType.error");
    }
    return {};
}

QColor VeskToastStyle::colorOf(SnackbarType type) {
    switch (type) {
    case SnackbarType::info: return VeskTheme::lightTheme().colorScheme.primary; // deep teal
    case SnackbarType::success: return VeskColors::successGreen();
    case SnackbarType::error: return VeskTheme::lightTheme().colorScheme.error;
    }
    return {};
}

const VeskToastStyle& defaultVeskToast() {
    static const VeskToastStyle style;
    return style;
}

void SnackbarUtils::showResponsiveSnackBar(const QString& message, SnackbarType type) {
    engine::Navigator* navigator = navigatorKey().currentState();
    engine::OverlayLayer* overlay = navigator ? navigator->overlay() : nullptr;
    if (!overlay) return;
    // The old toast goes at once, without its exit; its timer goes with it.
    delete toastOnScreen().data();
    // The callback is built before the toast exists, so it holds a shared slot that is filled
    // right after construction. The slot is a QPointer and reads null once the toast is gone.
    auto self = std::make_shared<QPointer<VeskToast>>();
    auto* toast = new VeskToast(
        message, type,
        [self] {
            // Clears the record only if it still names this toast, so a late dismissal cannot
            // forget a newer one.
            if (toastOnScreen() == *self) toastOnScreen() = nullptr;
            if (VeskToast* t = *self) {
                t->hide();
                // The callback runs inside the toast's own animation, so the deletion waits for
                // the event loop.
                t->deleteLater();
            }
        },
        overlay);
    *self = toast;
    toastOnScreen() = toast;
    // Read out at once, wherever the focus is, by its showing as an alert (once: a second
    // announcement would be heard twice); it never takes the focus itself.
    overlay->insert(toast);
}

std::chrono::milliseconds VeskToast::readingTime(const QString& message) {
    // 50 code units give 2200 + 2000 = 4200 ms. The upper limit is reached at 95 units.
    return std::chrono::milliseconds(std::clamp<qint64>(2200 + 40 * qint64(message.size()), 2200, 6000));
}

VeskToast::VeskToast(QString message, SnackbarType type, std::function<void()> onDismiss, QWidget* overlay)
    : QWidget(overlay), _message(std::move(message)), _type(type), _onDismiss(std::move(onDismiss)) {
    setObjectName(QStringLiteral("veskToast"));
    setFocusPolicy(Qt::NoFocus);
    setAccessibleRole(this, QAccessible::AlertMessage);
    setAccessibleName(_message);
    // Without tracking, move events arrive only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    const auto& style = defaultVeskToast();
    _font = VeskTheme::lightTheme().bodyFont(style.fontPixelSize);
    _font.setWeight(QFont::Weight(style.fontWeight));
    _font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    // The overlay's resize events are what keep the toast in place, see eventFilter.
    if (overlay) overlay->installEventFilter(this);
    // Room for the card's shadows, and below it for the entrance that rises into place.
    QMargins room = GlassLayer::roomFor(cardGlass().reach());
    room.setBottom(room.bottom() + int(std::ceil(style.enterOffset)));
    // The card is drawn at its exact fractional size from the box's corner, not at the widget's
    // rounded-up size.
    _glass = new GlassLayer(
        this, room, [this](QPainter& p, const QRectF& box) { paintCard(p, QRectF(box.topLeft(), _card.size())); });
    relayout();
    // The value runs linearly and paintCard applies the easing, so the way out follows the same
    // curves backwards.
    _entrance.start(
        0, 1, style.enterDuration,
        [this](double v) {
            _t = v;
            _glass->update();
        },
        engine::curves::linear);
    // The reading time runs from creation, during the entrance.
    scheduleDismiss(readingTime(_message));
}

VeskToast::~VeskToast() {
    // Both hold callbacks that capture this toast, so neither may outlive it. This matters when a
    // new message deletes the toast in mid-animation.
    _timer.cancel();
    _entrance.stop();
}

void VeskToast::relayout() {
    QWidget* overlay = parentWidget();
    if (!overlay) return;
    const auto& style = defaultVeskToast();
    const QMargins& pad = style.padding;
    // In an overlay 400 px wide, 352 px are available and 293 remain for text after padding, glyph
    // and gap. The lower limit of 1 keeps the text width positive in a very narrow overlay.
    const int available = std::min(style.maxWidth, overlay->width() - 2 * style.sideInset);
    const double textMax = std::max(1, available - pad.left() - pad.right() - style.glyphSize - style.glyphGap);

    _lines.clear();
    double natural = 0;
    for (const engine::TextLine& line : engine::TextLayout::lines(_message, _font, textMax, style.maxLines)) {
        _lines << line.text.trimmed();
        natural = std::max(natural, line.width);
    }
    // An empty message still counts as one line, so the card keeps its height.
    if (_lines.isEmpty()) _lines << QString();
    _textWidth = std::min(natural, textMax);

    const double lineHeight = style.fontPixelSize * style.lineHeight;
    const double cardW = pad.left() + style.glyphSize + style.glyphGap + _textWidth + pad.right();
    // One line is 13.5 × 1.35 = 18.225 px high, just above the 18 px glyph. With the padding the
    // card is 38.225 px and the widget 39.
    const double cardH = pad.top() + std::max<double>(style.glyphSize, lineHeight * _lines.size()) + pad.bottom();
    const int w = int(std::ceil(cardW));
    const int h = int(std::ceil(cardH));
    _card = QRectF(0, 0, cardW, cardH);
    // Centred across and placed up from the bottom edge: a 39 px toast in a 600 px overlay starts
    // at y = 535.
    setGeometry((overlay->width() - w) / 2, overlay->height() - style.bottomInset - h, w, h);
    if (_glass) _glass->update();
}

void VeskToast::paintEvent(QPaintEvent*) {
    QPainter p(this);
    _glass->paintInControl(p);
}

void VeskToast::paintCard(QPainter& p, const QRectF& card) const {
    const auto& style = defaultVeskToast();
    const engine::PainterStateGuard saved(p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double s = glassEase(_t);
    p.setOpacity(engine::curves::easeOut(_t));
    const QPointF centre = card.center();
    // Moves to the card's centre, scales, and moves back, so the card grows about its middle. With
    // s at 0.5 it is drawn at scale 0.98 and 7 px below its resting place.
    p.translate(centre.x(), centre.y() + style.enterOffset * (1 - s));
    const double scale = style.enterScale + (1 - style.enterScale) * s;
    p.scale(scale, scale);
    p.translate(-centre);

    cardGlass().paint(p, card);
    const QMargins& pad = style.padding;
    const QRectF content = card.marginsRemoved(QMarginsF(pad));
    paintGlyph(p, QPointF(content.left() + style.glyphSize / 2.0, content.center().y()), style.glyphSize, _type,
               VeskToastStyle::colorOf(_type));

    engine::TextStyle text;
    text.pixelSize = style.fontPixelSize;
    text.lineHeight = style.lineHeight;
    text.color = style.textColor;
    std::vector<engine::TextLine> lines;
    for (const QString& line : _lines) lines.push_back({line, 0});
    const double textLeft = content.left() + style.glyphSize + style.glyphGap;
    engine::TextLayout::paint(p, QRectF(textLeft, content.top(), content.right() - textLeft, content.height()), lines,
                              _font, text, Qt::AlignLeft | Qt::AlignVCenter);
}

void VeskToast::mouseMoveEvent(QMouseEvent* event) {
    setHovered(_card.contains(event->position()));
    QWidget::mouseMoveEvent(event);
}

void VeskToast::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

bool VeskToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        relayout();
        // Laid out once more after the layer has finished its own resize, which may size its
        // entries to the whole layer.
        QMetaObject::invokeMethod(
            this, [this] { relayout(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void VeskToast::setHovered(bool hovered) {
    // Each mouse move over the card comes through here, so an unchanged state must do nothing.
    if (hovered == _hovered) return;
    _hovered = hovered;
    if (hovered) {
        _timer.cancel();
    } else if (!_exiting) {
        // Leaving gives a fresh 1500 ms, not what was left of the reading time. Once the exit has
        // begun, hovering no longer changes anything.
        scheduleDismiss(defaultVeskToast().hoverLeaveDelay);
    }
}

void VeskToast::scheduleDismiss(std::chrono::milliseconds after) {
    // At most one dismissal is pending, because a new one replaces the old.
    _timer.cancel();
    _timer = engine::Scheduler::instance().postDelayed(after, [this] { exit(); });
}

void VeskToast::exit() {
    if (_exiting) return;
    _exiting = true;
    // The exit takes time in proportion to how far the toast had come in: from 0.5 it lasts 120 ms
    // of the full 240. It lasts at least 1 ms, so a duration of zero is not passed on.
    const auto duration =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::milliseconds(qint64(std::lround(defaultVeskToast().exitDuration.count() * _t))));
    _entrance.start(
        _t, 0, duration,
        [this](double v) {
            _t = v;
            _glass->update();
        },
        engine::curves::linear,
        [this] {
            // A copy is called, so the function object stays alive even if the call destroys the
            // toast that owns the original.
            if (auto dismiss = _onDismiss) dismiss();
        });
}

// All three parameters are taken by value and so live in the coroutine's frame while the write is
// pending. Exceptions from the write end here, and the caller learns of them only through false.
QCoro::Task<bool> awaitAccountWrite(QCoro::Task<void> write, QString logPrefix, QString message) {
    QString error;
    try {
        co_await std::move(write);
        co_return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    engine::logLine(logPrefix + QStringLiteral("Update failed -> ") + error);
    SnackbarUtils::showResponsiveSnackBar(message, SnackbarType::info);
    co_return false;
}

} // namespace vesk
