#pragma once

#include "app/config/components/glass_value.h"
#include "engine/subtree_fade.h"
#include "engine/text_layout.h"
#include "engine/ticker.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace vesk {

class GlassButton;

using engine::SubtreeFade;

// Shows its one child at an opacity as one picture, so the child's own overlaps do not show
// through the fade; the child itself stands out of sight meanwhile.
class FadedContent : public QWidget {
public:
    explicit FadedContent(QWidget* content, QWidget* parent = nullptr);
    void setOpacity(double opacity) { _fade.set(opacity, 0); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SubtreeFade _fade{this, true};
};

// A value running from 0 to 1 again and again while its widget is shown, with the frames of the
// engine's ticker repainting the widget; it stands still under reduce-motion.
class RepeatingCycle : public QObject {
public:
    RepeatingCycle(QWidget* widget, std::chrono::milliseconds period);

    [[nodiscard]] bool still() const { return _still; }
    // Where the cycle stands now, 0..1.
    [[nodiscard]] double value() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _widget;
    std::chrono::milliseconds _period;
    std::chrono::milliseconds _startedAt;
    bool _still;
    engine::AnimationTicker::Subscription _frames;
};

// The three-dot activity indicator: 4.4 x 2 dots wide and high, a wave running left to right
// every 900 ms. Under reduce-motion the dots stand still, opaque and raised.
class VeskDots : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCycle{900};

    explicit VeskDots(std::optional<QColor> color, double size, QWidget* parent = nullptr);

    struct Dot {
        QPointF centre;
        double opacity;
    };
    // The three dots as painted now.
    [[nodiscard]] std::vector<Dot> dots() const;
    [[nodiscard]] QColor color() const { return _color; }
    void setColor(const QColor& color);
    [[nodiscard]] double dotSize() const { return _size; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
    double _size;
    RepeatingCycle _cycle{this, kCycle};
};

// The shimmering placeholder bar: a light band sweeping across every 1400 ms, standing still in
// the middle under reduce-motion.
class VeskSkeleton : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCycle{1400};

    VeskSkeleton(double width, double height, double radius = 6, QWidget* parent = nullptr);

    // The band's centre in box units, -1 at the left edge and +1 at the right.
    [[nodiscard]] double bandCentre() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _width, _height, _radius;
    RepeatingCycle _cycle{this, kCycle};
};

// A number that counts up: from 0 when first shown, then from what it shows to each new value,
// over 1100 ms with glassEase; hidden, it stands at its value. `format` turns the fractional
// number into text.
// A screen reader reads the value it counts to.
class CountUpText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString spokenText READ spokenText)
public:
    using Format = std::function<QString(double)>;
    static constexpr std::chrono::milliseconds kDuration{1100};

    CountUpText(double value, Format format, engine::TextStyle style, QWidget* parent = nullptr);

    void setValue(double value);
    [[nodiscard]] double value() const { return _value; }
    [[nodiscard]] double shown() const { return _shown.value(); }
    [[nodiscard]] QString text() const { return _format ? _format(_shown.value()) : QString(); }
    [[nodiscard]] QString spokenText() const { return _format ? _format(_value) : QString(); }
    // Figures of one width, so the number does not jitter while it counts; and a text too wide
    // for the widget shrinks until it fits instead of losing its end.
    void setTabularFigures(bool tabular);
    void setShrinkToFit(bool shrink);
    // The pixel size the text is drawn at now.
    [[nodiscard]] double fittedPixelSize() const;
    // The width of `text` at the style's own size.
    [[nodiscard]] double naturalWidth(const QString& text) const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void runTo(double value);

    double _value;
    GlassValue _shown;
    bool _started = false;
    Format _format;
    engine::TextStyle _style;
    bool _tabular = false;
    bool _shrink = false;
};

// A staggered entrance: the child fades in while rising `offset` px into place, 420 ms after
// min(index, 8) x 30 ms. A child whose `onceKey` was seen before in this run shows at once, so list
// rows animate the first time they are ever shown and never again; one hidden meanwhile (its tab,
// its window) has arrived when it shows again.
class FadeInOnce : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDuration{420};
    static constexpr std::chrono::milliseconds kStagger{30};

    FadeInOnce(QWidget* child, int index, double offset, std::optional<QString> onceKey = {},
               QWidget* parent = nullptr);
    ~FadeInOnce() override;

    [[nodiscard]] QWidget* child() const { return _child; }
    // The entrance paints one picture of the child taken as it starts; a child whose look
    // changed meanwhile says so here (a new size or layout is noticed without).
    void childChanged();
    // 0 before the entrance, 1 once in place.
    [[nodiscard]] double progress() const { return _c; }
    [[nodiscard]] double opacity() const;
    [[nodiscard]] double rise() const;
    // Every key seen in this run; it only grows.
    [[nodiscard]] static const QSet<QString>& seen();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setProgress(double c);

    QWidget* _child;
    double _offset;
    double _c = 0;
    SubtreeFade _fade{this};
    QImage _picture; // the child as the entrance shows it, while it plays
    engine::Animation _animation;
    engine::TaskHandle _start;
};

// Pages of which only the one at `index` shows, all kept alive; the control is as large as the
// largest. A new page fades in while rising 6 px over 320 ms; the old one goes at once.
class FadeIndexedStack : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDuration{320};
    static constexpr double kRise = 6;

    FadeIndexedStack(int index, const std::vector<QWidget*>& children, QWidget* parent = nullptr);

    void setIndex(int index);
    [[nodiscard]] int index() const;
    [[nodiscard]] QWidget* currentPage() const;
    [[nodiscard]] double progress() const { return _c; }
    [[nodiscard]] double opacity() const;
    [[nodiscard]] double rise() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setProgress(double c);

    std::vector<QWidget*> _pages;
    int _index = -1;
    double _c = 1;
    SubtreeFade _fade{this, true};
    engine::Animation _animation;
};

// The placeholder of an empty list: an icon on clear glass, a title, a message and, when given,
// a teal button with a plus; it rises into place each time it is created.
class VeskEmptyState : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString icon; // an icon file of the asset folder
        QString title;
        QString message;
        std::optional<QString> actionLabel; // no button when absent
        QString actionIcon = QStringLiteral("icons/plus.svg");
        std::function<void()> onAction;
    };
    static constexpr int kMaxWidth = 340;

    explicit VeskEmptyState(Params params, QWidget* parent = nullptr);

    [[nodiscard]] FadeInOnce* entrance() const { return _entrance; }
    [[nodiscard]] GlassButton* actionButton() const { return _action; }

private:
    FadeInOnce* _entrance;
    GlassButton* _action = nullptr;
};

// The placeholder of a loading list: a glass panel of shimmering rows, a long bar at the start
// and a short one at the end of each, with thin dividers between.
class VeskSkeletonList : public QWidget {
    Q_OBJECT
public:
    explicit VeskSkeletonList(int rows, QWidget* parent = nullptr);

    // The bars of each row: the start one, then the end one.
    [[nodiscard]] std::vector<std::pair<VeskSkeleton*, VeskSkeleton*>> bars() const { return _bars; }
    [[nodiscard]] int dividerCount() const { return _dividers; }

private:
    std::vector<std::pair<VeskSkeleton*, VeskSkeleton*>> _bars;
    int _dividers = 0;
};

} // namespace vesk
