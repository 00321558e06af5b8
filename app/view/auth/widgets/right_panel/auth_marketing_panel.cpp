#include "app/view/auth/widgets/right_panel/auth_marketing_panel.h"

#include "app/config/components/vesk_accessible.h"
#include "app/config/components/vesk_text.h"
#include "app/config/theme/vesk_theme.h"
#include "app/view/auth/onboarding_canvas.h"
#include "engine/curves.h"
#include "engine/device_pixels.h"
#include "engine/painter_state_guard.h"
#include "engine/picture_cache.h"
#include "engine/text_layout.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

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

// The headline slide's three lines, laid out above its pill; the italic one moved (18, -6).
struct SpeakText {
    QRectF stop, start, line;
    [[nodiscard]] QRectF bounds() const { return stop | start | line; }
};

SpeakText speakText(const QRectF& r) {
    const QRectF inner = speakInner(r);
    const QRectF upper(inner.left(), inner.top(), inner.width(), inner.height() - speakPill(r).height());
    const QSizeF stop = TextLayout::measure(kStop, onboardingSerif(58, false));
    const QSizeF start = TextLayout::measure(kStart, onboardingSerif(62, true));
    const QSizeF line = TextLayout::measure(kLine, lineStyle(), inner.width());
    const double width = std::min(inner.width(), std::max({stop.width(), start.width(), line.width()}));
    const double height = stop.height() + start.height() + 20 + line.height();
    const QPointF origin(upper.center().x() - width / 2, upper.center().y() - height / 2);
    SpeakText t;
    t.stop = QRectF(origin, QSizeF(width, stop.height()));
    t.start = QRectF(origin + QPointF(18, stop.height() - 6), QSizeF(start.width() + 4, start.height()));
    t.line = QRectF(origin + QPointF(0, stop.height() + start.height() + 20), QSizeF(width, line.height()));
    return t;
}

QRectF showcaseTitleRow(const QRectF& r) {
    return QRectF(r.left() + 28, r.top() + 30, r.width() - 56, onboardingSerif(34, false).pixelSize * 1.05);
}

// Text paints a little past its boxes (the italic's overhang, descenders): what a picture of it keeps.
constexpr QMarginsF kTextReach{16, 10, 16, 14};

} // namespace

AuthMarketingPanel::AuthMarketingPanel(QWidget* parent) : QWidget(parent) {
    installKitAccessibility();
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
    _lastFrameAt = now();
    _frames = engine::AnimationTicker::instance().listen([this](milliseconds at) {
        const milliseconds since = std::exchange(_lastFrameAt, at);
        if (_switchedAt && at - *_switchedAt >= kSwitch) {
            update(switchRegion()); // while the leaving slide still counts
            _switchedAt.reset();
            if (_slide == 0) _carousel.reset();
            return;
        }
        // Between switches only the pill's bars or what moves in the showcase; the headlines stay.
        // A frame painted a little after its tick still lies inside: the region reaches a frame on.
        if (_switchedAt) update(switchRegion());
        else if (_slide == 0) update(speakPill(rect()).toAlignedRect().adjusted(-1, -1, 1, 1));
        else if (_carousel)
            update(_carousel->changed(carouselArea(), since, at + engine::AnimationTicker::kFrameInterval) & rect());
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
    if (_slide == 1) {
        _carousel = std::make_unique<AppShowcaseCarousel>(*_switchedAt, showcaseApps(), VeskAssets::of(this).root());
    } else {
        _speakPillSince = *_switchedAt;
    }
    schedule();
    update(switchRegion());
}

QRegion AuthMarketingPanel::slideBounds(int slide) const {
    const QRectF r = rect();
    QRegion bounds;
    if (slide == 0) {
        bounds = QRegion(speakText(r).bounds().marginsAdded(kTextReach).toAlignedRect()) |
                 QRegion(speakPill(r).marginsAdded(QMarginsF(24, 24, 24, 32)).toAlignedRect()); // its shadow
    } else {
        bounds = QRegion(showcaseTitleRow(r).marginsAdded(kTextReach).toAlignedRect());
        if (_carousel) bounds |= _carousel->bounds(carouselArea());
    }
    return bounds & rect();
}

QRegion AuthMarketingPanel::switchRegion() const {
    // Each slide rises into place as it fades in: each of its parts reaches that much lower.
    const int rise = int(std::ceil(kRise * height()));
    QRegion region;
    for (int slide = 0; slide < 2; ++slide)
        for (const QRect& part : slideBounds(slide)) region |= part.adjusted(0, 0, 0, rise);
    return region & rect();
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
    const double dpr = p.deviceTransform().m11() > 0 ? p.deviceTransform().m11() : devicePixelRatioF();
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
    // Pixel for pixel: through the painter's scale Qt would resample it.
    engine::drawDevicePixels(p, p.deviceTransform().map(QPointF(0, 0)).toPoint(), _background);

    const milliseconds at = now();
    if (!_switchedAt || at - *_switchedAt >= kSwitch) {
        paintSlide(p, _slide, r, at);
        return;
    }
    const double progress = std::clamp(double((at - *_switchedAt).count()) / double(kSwitch.count()), 0.0, 1.0);
    // Each slide goes through a picture, so its fade does not show its own overlaps.
    // Each slide fades as a whole. Its parts never overlap one another and each is one picture
    // already (the pill is grouped as it fades), so they are drawn faded one by one, the slide
    // risen by whole device pixels so the pictures stay on their grid.
    const auto layered = [&](int slide, double value) {
        if (value <= 0) return;
        const engine::PainterStateGuard saved(p);
        p.setOpacity(value);
        p.translate(0, std::round(kRise * r.height() * (1 - value) * dpr) / dpr);
        paintSlide(p, slide, r, at);
    };
    layered(1 - _slide, engine::curves::easeIn(1 - progress));
    layered(_slide, engine::curves::easeOutCubic(progress));
}

QString AuthMarketingPanel::spokenText() const {
    QStringList said{kStop, kStart, kLine, QStringLiteral("Works wherever you do.")};
    for (const ShowcaseApp& app : showcaseApps()) said << QString(app.text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return said.join(QLatin1Char(' '));
}

void AuthMarketingPanel::paintSlide(QPainter& p, int slide, const QRectF& r, milliseconds at) const {
    if (slide == 0) paintSpeakSlide(p, r, at);
    else paintShowcaseSlide(p, r, at);
}

void AuthMarketingPanel::paintSpeakSlide(QPainter& p, const QRectF& r, milliseconds at) const {
    const MockPillLook pill = mockPillLook(false, 1.0,
                                           double((at - _speakPillSince).count() % AppShowcaseCarousel::kPillCycle.count()) /
                                               double(AppShowcaseCarousel::kPillCycle.count()));
    const SpeakText t = speakText(r);
    const QRectF area = t.bounds().marginsAdded(kTextReach);
    // The headlines never change: one kept picture.
    engine::PictureCache::paint(p, QByteArrayLiteral("marketing-speak-text"), area, [&](QPainter& lp) {
        const QPointF to = -area.topLeft();
        TextLayout::paint(lp, t.stop.translated(to), kStop, onboardingSerif(58, false));
        TextLayout::paint(lp, t.start.translated(to), kStart, onboardingSerif(62, true));
        TextLayout::paint(lp, t.line.translated(to), kLine, lineStyle());
    });
    paintMockPill(p, speakPill(r).topLeft(), pill);
}

void AuthMarketingPanel::paintShowcaseSlide(QPainter& p, const QRectF& r, milliseconds at) const {
    const QRectF titleRow = showcaseTitleRow(r);
    const QRectF area = titleRow.marginsAdded(kTextReach);
    engine::PictureCache::paint(p, QByteArrayLiteral("marketing-showcase-title"), area, [&](QPainter& lp) {
        const TextStyle upright = onboardingSerif(34, false);
        const TextStyle italic = onboardingSerif(34, true);
        const QString parts[] = {QStringLiteral("Works "), QStringLiteral("wherever"), QStringLiteral(" you do.")};
        const TextStyle* styles[] = {&upright, &italic, &upright};
        double widths[3];
        double total = 0;
        for (int i = 0; i < 3; ++i) total += widths[i] = TextLayout::measure(parts[i], *styles[i]).width();
        double x = titleRow.center().x() - total / 2 - area.left();
        for (int i = 0; i < 3; ++i) {
            TextLayout::paint(lp, QRectF(x, titleRow.top() - area.top(), widths[i] + 2, titleRow.height()), parts[i],
                              *styles[i]);
            x += widths[i];
        }
    });
    if (_carousel) _carousel->paint(p, carouselArea(), at);
}

} // namespace vesk
