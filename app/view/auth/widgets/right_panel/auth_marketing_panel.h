#pragma once

// The right half of the sign-in screen: two slides taking turns (a headline over a mock pill,
// then the showcase carousel), on a soft gradient. Decoration only: it takes no input and
// reads nothing of the application. Place it in the sign-in layout; it starts when first shown.

#include "app/view/auth/widgets/right_panel/components/app_showcase_carousel.h"
#include "engine/scheduler.h"
#include "engine/ticker.h"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace vesk {

// A screen reader reads its headlines and what the showcase dictates as one text.
class AuthMarketingPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
public:
    static constexpr std::chrono::milliseconds kSpeakSlide{8000};
    static constexpr std::chrono::milliseconds kShowcaseSlide{28000};
    static constexpr std::chrono::milliseconds kSwitch{520};

    explicit AuthMarketingPanel(QWidget* parent = nullptr);
    ~AuthMarketingPanel() override;

    [[nodiscard]] QString spokenText() const;
    // 0: the headline, 1: the showcase.
    [[nodiscard]] int slide() const { return _slide; }
    [[nodiscard]] bool slideTimerPending() const { return _slideTimer.isActive(); }
    // The showcase while its slide is on screen (also while it fades out), else null.
    [[nodiscard]] const AppShowcaseCarousel* carousel() const { return _carousel.get(); }
    // Where the showcase is painted, in this widget's coordinates.
    [[nodiscard]] QRectF carouselArea() const;
    // True while frames are asked of the ticker.
    [[nodiscard]] bool animating() const { return _frames.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void schedule();
    void switchSlide();
    // Where a slide paints anything, on whole pixels.
    [[nodiscard]] QRegion slideBounds(int slide) const;
    // What a switch's frame paints: both slides, each where it rises from.
    [[nodiscard]] QRegion switchRegion() const;
    void paintSlide(QPainter& painter, int slide, const QRectF& rect, std::chrono::milliseconds now) const;
    void paintSpeakSlide(QPainter& painter, const QRectF& rect, std::chrono::milliseconds now) const;
    void paintShowcaseSlide(QPainter& painter, const QRectF& rect, std::chrono::milliseconds now) const;

    int _slide = 0;
    bool _started = false;
    engine::TaskHandle _slideTimer;
    std::optional<std::chrono::milliseconds> _switchedAt; // the last switch, while it runs
    std::chrono::milliseconds _speakPillSince{0};
    std::chrono::milliseconds _lastFrameAt{0}; // the moment the last frame's repaint was asked for
    std::unique_ptr<AppShowcaseCarousel> _carousel;
    engine::AnimationTicker::Subscription _frames;
    // The gradient and its edge line, drawn once per size and pixel ratio.
    mutable QImage _background;
};

} // namespace vesk
