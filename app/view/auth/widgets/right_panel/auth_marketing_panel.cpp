#include "app/view/auth/widgets/right_panel/auth_marketing_panel.h"

#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/onboarding_canvas.h"
#include "engine/curves.h"
#include "engine/text_layout.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

using engine::TextLayout;
using engine::TextStyle;
using std::chrono::milliseconds;


const QString kStop = QStringLiteral("Stop typing.");
const QString kStart = QStringLiteral("Start saying it.");
const QString kLine = QStringLiteral("Your voice, typed out \u2014 in every app on your computer.");

constexpr double kRise = 0.04; // of the slide's height

milliseconds now() { return engine::AnimationTicker::instance().now(); }

TextStyle lineStyle() { return interStyle(15, 500, QColor(0, 0, 0, 140), 0, 1.5); }

QRectF speakInner(const QRectF& r) { return r.adjusted(40, 30, -40, -46); }

// The headline slide's mock pill: the only part of that slide that moves.
QRectF speakPill(const QRectF& r) {
    const QRectF inner = speakInner(r);
    const QSizeF size = mockPillLook(false, 1.0, 0).size;
    return QRectF(QPointF(inner.center().x() - size.width() / 2, inner.bottom() - size.height()), size);
}

} // namespace

AuthMarketingPanel::AuthMarketingPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

// The slide timer would otherwise call into a freed panel when it fires.
AuthMarketingPanel::~AuthMarketingPanel() { _slideTimer.cancel(); }

void AuthMarketingPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_started) {
        _started = true;
        _speakPillSince = now();
        schedule();
    }
    _frames = engine::AnimationTicker::instance().listen([this](milliseconds at) {
        if (_switchedAt && at - *_switchedAt >= kSwitch) {
            _switchedAt.reset();
            if (_slide == 0) _carousel.reset();
            update();
            return;
        }
        // Between switches only the pill's bars or the showcase move; the headlines stay.
        if (_switchedAt) update();
        else if (_slide == 0) update(speakPill(rect()).toAlignedRect().adjusted(-1, -1, 1, 1));
        else update(QRectF(0, carouselArea().top() - 8, width(), height()).toAlignedRect() & rect());
    });
}

void AuthMarketingPanel::hideEvent(QHideEvent* event) {
    _frames.cancel(); // nothing to see: no frames
    QWidget::hideEvent(event);
}

void AuthMarketingPanel::schedule() {
    _slideTimer.cancel();
    _slideTimer = engine::Scheduler::instance().postDelayed(_slide == 0 ? kSpeakSlide : kShowcaseSlide,
                                                            [this] { switchSlide(); });
}

void AuthMarketingPanel::switchSlide() {
    _slide = 1 - _slide;
    _switchedAt = now();
    if (_slide == 1) _carousel = std::make_unique<AppShowcaseCarousel>(*_switchedAt);
    else _speakPillSince = *_switchedAt;
    schedule();
    update();
}

QRectF AuthMarketingPanel::carouselArea() const {
    const QRectF r = QRectF(rect()).adjusted(0, 30, 0, -8);
    const double title = onboardingSerif(34).pixelSize * 1.05;
    return r.adjusted(0, title + 22, 0, 0);
}

void AuthMarketingPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const double dpr = devicePixelRatioF();
    if (_background.isNull() || _background.devicePixelRatio() != dpr || _background.size() != (r.size() * dpr).toSize()) {
        // Opaque, so each frame copies it instead of blending it.
        _background = QImage((r.size() * dpr).toSize(), QImage::Format_RGB32);
        _background.setDevicePixelRatio(dpr);
        QPainter bp(&_background);
        QLinearGradient gradient(r.topRight(), r.bottomLeft());
        gradient.setColorAt(0, QColor::fromRgba(0xFFFFFDF0));
        gradient.setColorAt(0.38, QColor::fromRgba(0xFFF4F1E5));
        gradient.setColorAt(0.72, QColor::fromRgba(0xFFE7F0EC));
        gradient.setColorAt(1, QColor::fromRgba(0xFFEFE9EE));
        bp.fillRect(r, gradient);
        bp.fillRect(QRectF(0, 0, 1, r.height()), QColor::fromRgba(0xFFE8E8E8));
    }
    p.drawImage(QPointF(0, 0), _background);

    const milliseconds at = now();
    if (!_switchedAt || at - *_switchedAt >= kSwitch) {
        paintSlide(p, _slide, r, at);
        return;
    }
    const double progress = std::clamp(double((at - *_switchedAt).count()) / double(kSwitch.count()), 0.0, 1.0);
    // Each slide goes through a picture, so its fade does not show its own overlaps.
    const auto layered = [&](int slide, double value) {
        if (value <= 0) return;
        QImage layer((r.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            paintSlide(lp, slide, r, at);
        }
        p.save();
        p.setOpacity(value);
        p.drawImage(QPointF(0, kRise * r.height() * (1 - value)), layer);
        p.restore();
    };
    layered(1 - _slide, engine::curves::easeIn(1 - progress));
    layered(_slide, engine::curves::easeOutCubic(progress));
}

void AuthMarketingPanel::paintSlide(QPainter& p, int slide, const QRectF& r, milliseconds at) const {
    if (slide == 0) paintSpeakSlide(p, r, at);
    else paintShowcaseSlide(p, r, at);
}

void AuthMarketingPanel::paintSpeakSlide(QPainter& p, const QRectF& r, milliseconds at) const {
    const QRectF inner = speakInner(r);
    const MockPillLook pill = mockPillLook(false, 1.0,
                                           double((at - _speakPillSince).count() % AppShowcaseCarousel::kPillCycle.count()) /
                                               double(AppShowcaseCarousel::kPillCycle.count()));
    const QRectF upper(inner.left(), inner.top(), inner.width(), inner.height() - pill.size.height());

    const TextStyle stop = onboardingSerif(58, false);
    const TextStyle start = onboardingSerif(62, true);
    const TextStyle line = lineStyle();
    const QSizeF stopSize = TextLayout::measure(kStop, stop);
    const QSizeF startSize = TextLayout::measure(kStart, start);
    const QSizeF lineSize = TextLayout::measure(kLine, line, inner.width());
    const double width = std::min(inner.width(), std::max({stopSize.width(), startSize.width(), lineSize.width()}));
    const double height = stopSize.height() + startSize.height() + 20 + lineSize.height();
    const QPointF origin(upper.center().x() - width / 2, upper.center().y() - height / 2);

    TextLayout::paint(p, QRectF(origin, QSizeF(width, stopSize.height())), kStop, stop);
    TextLayout::paint(p, QRectF(origin + QPointF(18, stopSize.height() - 6), QSizeF(startSize.width() + 4, startSize.height())),
                      kStart, start);
    TextLayout::paint(p, QRectF(origin + QPointF(0, stopSize.height() + startSize.height() + 20), QSizeF(width, lineSize.height())),
                      kLine, line);
    paintMockPill(p, speakPill(r).topLeft(), pill);
}

void AuthMarketingPanel::paintShowcaseSlide(QPainter& p, const QRectF& r, milliseconds at) const {
    const TextStyle upright = onboardingSerif(34, false);
    const TextStyle italic = onboardingSerif(34, true);
    const QString parts[] = {QStringLiteral("Works "), QStringLiteral("wherever"), QStringLiteral(" you do.")};
    const TextStyle* styles[] = {&upright, &italic, &upright};
    double widths[3];
    double total = 0;
    for (int i = 0; i < 3; ++i) total += widths[i] = TextLayout::measure(parts[i], *styles[i]).width();
    const QRectF titleRow = r.adjusted(28, 30, -28, 0);
    const double titleH = upright.pixelSize * 1.05;
    double x = titleRow.center().x() - total / 2;
    for (int i = 0; i < 3; ++i) {
        TextLayout::paint(p, QRectF(x, titleRow.top(), widths[i] + 2, titleH), parts[i], *styles[i]);
        x += widths[i];
    }
    if (_carousel) _carousel->paint(p, carouselArea(), at);
}

} // namespace vesk
