#pragma once

#include "app/config/components/glass_painter.h"
#include "app/config/components/glass_value.h"

#include <QColor>
#include <QMarginsF>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vesk {

class GlassLayer;

// The four looks of a text field.
enum class GlassFieldState { rest, focused, error, disabled };

// Where a floating label cuts the field's top edge: from `start` along the edge, `extent` wide,
// raised by `fraction` (0 resting inside the field, 1 floating).
struct LabelGap {
    double start = 0;
    double extent = 0;
    double fraction = 0;
};

// The glass border of a text field. It strokes no line of its own: it paints the field state's
// glass (em 14) over the field's rectangle, blended toward another border while the field
// changes state, with a notch in the top edge for a floating label.
class GlassInputBorder {
public:
    explicit GlassInputBorder(GlassFieldState state = GlassFieldState::rest, double radius = 14,
                              std::shared_ptr<const GlassInputBorder> blendTarget = {}, double blend = 0);

    static constexpr double kEm = 14;
    [[nodiscard]] static const GlassRecipePtr& recipeFor(GlassFieldState state);

    [[nodiscard]] GlassFieldState state() const { return _state; }
    [[nodiscard]] double radius() const { return _radius; }
    [[nodiscard]] const std::shared_ptr<const GlassInputBorder>& blendTarget() const { return _blendTarget; }
    [[nodiscard]] double blend() const { return _blend; }

    [[nodiscard]] QMarginsF dimensions() const { return {}; }
    [[nodiscard]] QPainterPath getOuterPath(const QRectF& rect) const;
    // The same state with the radius scaled and no blend.
    [[nodiscard]] GlassInputBorder scale(double t) const;
    // This border on its way from `a` (none: growing in from nothing).
    [[nodiscard]] GlassInputBorder lerpFrom(const std::optional<GlassInputBorder>& a, double t) const;
    // This border on its way to `b`.
    [[nodiscard]] GlassInputBorder lerpTo(const GlassInputBorder& b, double t) const;
    // The state's recipe (or the look it started from), blended toward the target's when there is one.
    [[nodiscard]] GlassRecipePtr recipe() const;
    // This border as it looks now, as the start of another blend: a state change in the middle
    // of one carries on from the look on screen instead of the state's own.
    [[nodiscard]] GlassInputBorder frozen() const;

    // The notch a floating label cuts, in the rectangle's coordinates; empty when there is none.
    [[nodiscard]] static QRectF notch(const QRectF& rect, const LabelGap& gap,
                                      Qt::LayoutDirection direction = Qt::LeftToRight);
    void paint(QPainter& painter, const QRectF& rect, const std::optional<LabelGap>& gap = {},
               Qt::LayoutDirection direction = Qt::LeftToRight) const;
    // How far the glass of any field state reaches beyond the field.
    [[nodiscard]] static QMarginsF reach(double radius);

    bool operator==(const GlassInputBorder& other) const;

private:
    GlassFieldState _state;
    double _radius;
    std::shared_ptr<const GlassInputBorder> _blendTarget;
    double _blend;
    GlassRecipePtr _start; // none: the state's recipe
};

// Gives a text field (a line edit, a text area or a field-like box) its glass border: the state
// follows the widget's focus, its enabled state and an error flag (an error outranks focus), and
// every change blends over 220 ms. The glass lies in the kit's outer layer behind the widget.
class GlassFieldFrame : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTransition{220};

    // `focusSource` is the widget whose focus counts (the field itself when null).
    GlassFieldFrame(QWidget* field, double radius, QWidget* focusSource = nullptr);
    ~GlassFieldFrame() override;

    // The frame of a field, or null.
    [[nodiscard]] static GlassFieldFrame* of(const QWidget* field);

    void setError(bool error);
    [[nodiscard]] bool hasError() const { return _error; }
    void setRadius(double radius);
    // A colour laid under the glass inside the field's rounded outline; none by default.
    void setFill(std::optional<QColor> fill);
    [[nodiscard]] const std::optional<QColor>& fill() const { return _fill; }
    // The label's notch, asked at each paint; and what is painted over the glass (a label).
    void setGap(std::function<std::optional<LabelGap>()> gap);
    // Where in the field its glass lies (all of it by default), from the field's rectangle.
    void setArea(std::function<QRectF(const QRectF&)> area);
    // `room` is how far the overlay reaches beyond the field.
    void setOverlay(std::function<void(QPainter&, const QRectF&)> overlay, QMargins room = {});

    [[nodiscard]] GlassFieldState state() const { return _state; }
    // The border as painted now.
    [[nodiscard]] GlassInputBorder border() const;
    [[nodiscard]] GlassLayer* layer() const { return _layer; }
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] GlassFieldState currentState() const;
    void follow();

    QPointer<QWidget> _field;
    QPointer<QWidget> _focusSource;
    double _radius;
    bool _error = false;
    std::optional<QColor> _fill;
    GlassFieldState _state;
    std::optional<GlassInputBorder> _from;
    GlassValue _t;
    GlassLayer* _layer = nullptr;
    std::function<std::optional<LabelGap>()> _gap;
    std::function<void(QPainter&, const QRectF&)> _overlay;
    std::function<QRectF(const QRectF&)> _area;
    QMargins _overlayRoom;
};

} // namespace vesk
