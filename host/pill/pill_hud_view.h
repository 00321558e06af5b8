#pragma once

#include "engine/scheduler.h"
#include "engine/ticker.h"
#include "host/pill/glass_surface.h"
#include "host/pill/pill_layout.h"

#include <QHash>
#include <QRegion>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace vesk::host {

class MicLevelModel;
class StatusHUDModel;

// The floating pill: the compact pill of every phase, the hover card and the notice cards on
// the pill's own glass, at the bottom centre of the panel. It reads the models and reports
// what the user does through the callbacks; it never writes a model. Model writes of one
// event-loop turn reach the screen as one change; content changes animate on the engine's
// ticker (a spring for size, shape and content, an ease-out for the close button).
class PillHUDView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double surfaceLift = 16;      // the surface's bottom above the panel's
    static constexpr double springResponse = 0.42; // seconds
    static constexpr double springDamping = 0.82;
    static constexpr std::chrono::milliseconds closeFade{180};
    static constexpr std::chrono::milliseconds levelStep{60};
    // The blur of content that has not yet appeared or has gone, in points.
    static constexpr double materializeBlur = 4;

    PillHUDView(const StatusHUDModel& model, const MicLevelModel& micLevel, QString symbolFolder,
                engine::Scheduler& scheduler, engine::AnimationTicker* ticker = nullptr, QWidget* parent = nullptr);
    ~PillHUDView() override;

    void setDark(bool dark);
    [[nodiscard]] bool isDark() const { return _scene.dark; }
    // No compositor: an opaque surface without shadows.
    void setOpaque(bool opaque);
    [[nodiscard]] bool isOpaque() const { return _opaque; }

    [[nodiscard]] const PillScene& scene() const { return _scene; }
    [[nodiscard]] const PillContent& content() const { return _content; }
    // The settled surface in the view's coordinates, and the shape clicks reach (grown by
    // the hit slop around it).
    [[nodiscard]] QRectF surfaceRect() const;
    [[nodiscard]] QRegion inputShape() const;
    // The surface as drawn now, mid-animation included, and its corner radius.
    [[nodiscard]] QRectF displayedSurfaceRect() const;
    [[nodiscard]] double displayedRadius() const;
    [[nodiscard]] bool isAnimating() const;
    [[nodiscard]] double transcriptScroll() const { return _scroll; }

    // Paints the view as it is at this moment into `painter` (the view's coordinates).
    void paintView(QPainter& painter) const;
    // The view drawn into an image of its size.
    [[nodiscard]] QImage renderImage(double devicePixelRatio = 1) const;
    // Runs a shown button as a click on it does (a screen reader's press).
    void press(PillControl control);

signals:
    // Notice buttons name the notice they belong to.
    void onAction(qint64 noticeId);
    void onSecondaryAction(qint64 noticeId);
    void onDismiss(qint64 noticeId);
    void onPasteLast();
    void onOpenDashboard();
    void onTapPill();
    // The surface's size whenever it settles on a new one (also the first).
    void onSurfaceSize(QSizeF size);
    // Every frame whose drawn surface moved or changed size.
    void onDisplayedSurfaceChanged();
    // A right click on the hover card, at `at` on the desktop.
    void cardMenuRequested(QPoint at);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Shown {
        PillScene scene;
        PillContent content;
    };

    // The content painted once at rest, with room for its blur, and its last blurred form.
    struct Snapshot {
        QImage picture;
        double margin = 0; // points around the content
        int blurKey = -1;
        QImage blurred;
    };

    void scheduleSync();
    void sync();
    void levelsChanged();
    void frame(std::chrono::milliseconds now);
    void keepTicking();
    [[nodiscard]] double transitionValue() const;
    [[nodiscard]] QSizeF displayedSize() const;
    // The content's rectangle inside a surface rectangle.
    [[nodiscard]] static QRectF contentRect(const PillContent& content, const QRectF& surface);
    [[nodiscard]] PillControl controlAt(QPointF point) const;
    [[nodiscard]] const PillItem* itemAt(QPointF point) const;
    void fire(PillControl control);
    // The content drawn at a stage of its transition: faded, scaled from the bottom centre and,
    // while it materializes, blurred by `blur` points through `snapshot`.
    void paintContent(QPainter& painter, const PillScene& scene, const PillContent& content, const QRectF& surface,
                      double opacity, double scale, bool current, double blur = 0,
                      std::optional<Snapshot>* snapshot = nullptr) const;
    void paintItem(QPainter& painter, const PillScene& scene, const PillItem& item, bool current) const;
    void paintButton(QPainter& painter, const PillScene& scene, const PillItem& item, bool hovered, bool current) const;
    [[nodiscard]] double closeOpacity() const;
    [[nodiscard]] QString symbolPath(const QString& name) const;
    [[nodiscard]] bool symbolExists(const QString& path) const;
    void paintTranscript(QPainter& painter, const PillItem& item, bool current) const;
    [[nodiscard]] std::vector<double> displayedLevels() const;
    [[nodiscard]] std::chrono::milliseconds now() const;

    const StatusHUDModel& _model;
    const MicLevelModel& _mic;
    QString _symbolFolder;
    engine::Scheduler& _scheduler;
    engine::AnimationTicker* _ticker;
    bool _opaque = false;
    bool _syncPosted = false;

    PillScene _scene;
    PillContent _content;
    std::optional<Shown> _leaving;
    // Kept for one transition: a frame blurs the picture, it never paints the content again.
    mutable std::optional<Snapshot> _leavingSnapshot;
    mutable std::optional<Snapshot> _enteringSnapshot;
    QSizeF _fromSize, _toSize;
    double _fromRadius = 9, _toRadius = 9;
    std::chrono::milliseconds _transitionStart{-100000};
    std::chrono::milliseconds _transitionLength{0};
    bool _sameKind = true;
    std::optional<QSizeF> _reportedSize;
    mutable QRectF _inputShapeFor;
    mutable double _inputShapeRadius = -1;
    mutable QRegion _inputShape;
    mutable QHash<QString, bool> _symbolExists;
    QRectF _lastDisplayed;

    double _closeFrom = 0, _closeTo = 0;
    std::chrono::milliseconds _closeStart{-100000};

    std::vector<double> _levelsFrom, _levelsTo;
    std::chrono::milliseconds _levelsAt{-100000};

    std::chrono::milliseconds _dotsSince{0};
    double _scroll = 0;
    PillControl _hovered = PillControl::None;
    PillControl _pressed = PillControl::None;
    engine::AnimationTicker::Subscription _frames;
};

} // namespace vesk::host
